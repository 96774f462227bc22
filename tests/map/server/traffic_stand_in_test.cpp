/*
 * Calls traffic_without_simconnect() directly and checks its two kinds of reply, a fixed refusal
 * for other simulators and a connection failure for the MSFS family.
 */
#include "map/server/traffic_stand_in.h"

#include <gtest/gtest.h>

namespace vistaro {
namespace {

using nimbulon::Json;

// An unset simulator is treated like a foreign one. The dump is compared as text, so the order of
// the keys counts too.
TEST(TrafficWithoutSimConnect, OtherSimulatorsGetTheMsfsOnlyReply) {
    for (const std::optional<std::string>& sim :
         {std::optional<std::string>(), std::optional<std::string>("P3Dv5"),
          std::optional<std::string>("XP12")}) {
        const Json r = traffic_without_simconnect(sim);
        EXPECT_EQ(
            r.dump(),
            R"({"ok":false,"traffic":[],"count":0,"source":"traffic_isolated",)"
            R"("error":"Traffic is currently available only for FS2020/FS2024.",)"
            R"("debug":["Ownship comes from Sentaro. Direct AI traffic remains MSFS-only for now."]})");
    }
}

// The names vary in case and form, and all must count as MSFS. The error text is left open, but it
// must also be the only debug entry.
TEST(TrafficWithoutSimConnect, MsfsGetsTheSetupFailureOfAMissingClient) {
    for (const char* sim : {"FS2024", "FS2020", "fs2020", "MSFS 2024"}) {
        const Json r = traffic_without_simconnect(std::string(sim));
        EXPECT_EQ(r["ok"], false) << sim;
        EXPECT_EQ(r["source"], "simconnect") << sim;
        EXPECT_EQ(r["count"], 0);
        EXPECT_FALSE(r.contains("paused"));
        EXPECT_EQ(r["debug"], Json::array({r["error"]}));
    }
}

}  // namespace
}  // namespace vistaro
