/*
 * Checks the HTTP side of the flight rating and flight plan routes, with the work behind them
 * replaced by callbacks. A test sets its callback, calls start(), sends real requests to the port
 * and compares status and exact body. This shows which query value reaches the search, and how a
 * search that reports failure differs from one that throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/json.h"
#include "server_fixture.h"

namespace vistaro::testing {
namespace {

using nimbulon::Json;

class FlightplanRoutesTest : public ServerTest {
  protected:
    // The simulator names the callback received, in order of the calls.
    std::vector<std::string> asked;
};

TEST_F(FlightplanRoutesTest, FlightRatingSendsTheHoldersStateInItsOrder) {
    rating_state = [] {
        return Json{{"ok", true}, {"rating", 0}, {"edited", false}, {"path", nullptr}};
    };
    start();
    const RawReply r = get(port, "/flight_rating");
    EXPECT_EQ(r.status, 200);
    // The raw text is compared, so member order and the spaces after colons and commas are fixed
    // too.
    EXPECT_EQ(r.body, R"({"ok": true, "rating": 0, "edited": false, "path": null})");
}

TEST_F(FlightplanRoutesTest, FlightplanDebugPassesSimulatorBeforeSimAsItCame) {
    flightplan = [this](std::string_view sim) {
        // Makes a string of its own from the view, so the name can still be read after the request
        // is over.
        asked.emplace_back(sim);
        return Json{{"ok", false}, {"error", "no current flightplan found"}};
    };
    start();
    struct Case {
        const char* target;
        const char* passed;
    };
    // "simulator" wins over "sim" wherever it stands in the query, but an empty "simulator" gives
    // way to "sim". "%20none" is decoded to " none" and keeps its space, and with neither
    // parameter the search gets an empty name.
    const Case cases[] = {
        {"/flightplan_debug?sim=FS2020", "FS2020"},
        {"/flightplan_debug?sim=MSFS2024&simulator=xp12", "xp12"},
        {"/flightplan_debug", ""},
        {"/flightplan_debug?simulator=%20none", " none"},
        {"/flightplan_debug?simulator=&sim=P3Dv5", "P3Dv5"},
    };
    for (const Case& c : cases) {
        asked.clear();
        const RawReply r = get(port, c.target);
        // "ok" false is still a 200 answer.
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, R"({"ok": false, "error": "no current flightplan found"})");
        // Comparing the whole list also proves that one request starts exactly one search.
        EXPECT_EQ(asked, std::vector<std::string>{c.passed}) << c.target;
    }
}

TEST_F(FlightplanRoutesTest, AFailingSearchGives500WithWaypointsAndAConsoleLine) {
    // Throwing is what leads to status 500. The exception's text appears both in the reply and on
    // the console.
    flightplan = [](std::string_view) -> Json { throw std::runtime_error("disk gone"); };
    start();
    ::testing::internal::CaptureStdout();
    const RawReply r = get(port, "/flightplan_debug?simulator=XP12");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"ok": false, "error": "disk gone", "waypoints": []})");
    EXPECT_NE(out.find("[FLTPLAN] error=disk gone\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace vistaro::testing
