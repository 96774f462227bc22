/*
 * Checks the JSON reply and the console text of find_and_debug_flightplan() for a simulator name,
 * along with the folder lists and distances behind them. Each test lays out plan files with chosen
 * times under root, while FakeUserPlaces supplies the home folder, search roots, environment
 * variables and running processes. ask() then returns the reply together with what was printed.
 * Replies come in three shapes: no usable simulator, no plan found with the folders searched, and
 * a plan found, whose error is null unless the file failed to parse.
 */
#include "map/flightplans/flightplan_reply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "plan_tree.h"
#include "tests/support/fake_user_places.h"

namespace vistaro::testing {
namespace {

using nimbulon::Json;
using nimbulon::platform::FakeUserPlaces;

const fs::path kFixtures = fs::path(NIMBULON_TEST_DATA_DIR) / "fixtures";

// Reads the file unchanged, line ends and invalid bytes included. A fixture that cannot be opened
// gives an empty string, which then shows up as a plan without waypoints or a parse error.
std::string fixture_bytes(const char* name) {
    std::ifstream in(kFixtures / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items())
        out.push_back(key);
    return out;
}

class FlightplanReply : public PlanTree {
  protected:
    // The paths below are built from root, so the base class has to run its own SetUp() first.
    void SetUp() override {
        PlanTree::SetUp();
        places.home_dir = root / "home";
        places.roots = {root / "home", root / "mnt"};
        fs::create_directories(places.home_dir);
    }
    // The reply and what it wrote to the console.
    std::pair<Json, std::string> ask(const std::string& sim) {
        ::testing::internal::CaptureStdout();
        // Must run between the start of the capture and GetCapturedStdout(), which also ends it.
        // Each call therefore sees only its own output.
        Json reply = find_and_debug_flightplan(sim, places);
        return {reply, ::testing::internal::GetCapturedStdout()};
    }
    FakeUserPlaces places;
};

TEST_F(FlightplanReply, NoSimulatorAndUnsupportedSimulatorsWriteNothing) {
    // Case does not matter for these names, but spaces do: " none" further down is taken as an
    // unsupported simulator, and its error keeps the extra space.
    for (const char* sim : {"", "-", "none", "No Simulator", "NONE"}) {
        const auto [reply, out] = ask(sim);
        EXPECT_EQ(nimbulon::dump_json(reply),
                  R"({"ok":false,"error":"no simulator","waypoints":[]})")
            << sim;
        EXPECT_EQ(out, "");
    }
    struct Case {
        const char* sim;
        const char* error;
    };
    for (const Case& c :
         {Case{"FSX", "unsupported simulator FSX"}, Case{" none", "unsupported simulator  none"}}) {
        const auto [reply, out] = ask(c.sim);
        EXPECT_EQ(reply, (Json{{"ok", false}, {"error", c.error}, {"waypoints", Json::array()}}));
        EXPECT_EQ(out, "");
    }
}

TEST_F(FlightplanReply, XPlanePlanOfTodayWithItsRouteAndConsoleLines) {
    const fs::path plans = "home/X-Plane 12/Output/FMS plans";
    put(plans / "old.fms", yesterday_2359(), fixture_bytes("KSEA_KPDX.fms"));
    const std::string source =
        put(plans / "KSEA_KPDX.fms", today_at(0, 1), fixture_bytes("KSEA_KPDX.fms"));
    // Newer than KSEA_KPDX.fms by a minute, yet passed over because XP12 reads .fms plans. old.fms
    // has the right ending but dates from yesterday.
    put(plans / "other.pln", today_at(0, 2));

    const auto [reply, out] = ask("XP12");
    EXPECT_EQ(keys(reply),
              (std::vector<std::string>{"ok", "simulator", "source", "waypoints", "distance_nm",
                                        "start", "destination", "error"}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["simulator"], "XP12");
    EXPECT_EQ(reply["source"], source);
    EXPECT_EQ(reply["waypoints"].size(), 5u);
    EXPECT_EQ(reply["waypoints"][0],
              (Json{{"name", "KSEA"}, {"lat", 47.449889}, {"lon", -122.311778}}));
    EXPECT_EQ(reply["start"], "KSEA");
    EXPECT_EQ(reply["destination"], "KPDX");
    EXPECT_TRUE(reply["error"].is_null());
    // The reply carries the distance unrounded; only the console line cuts it to one decimal,
    // 117.2.
    const double distance = reply["distance_nm"].get<double>();
    EXPECT_NEAR(distance, 117.214035, 1e-6);
    EXPECT_EQ(out, fmt::format("[FLTPLAN] simulator=XP12\n[FLTPLAN] source={}\n"
                               "[FLTPLAN] waypoints=5 start=KSEA dest=KPDX distance_nm={:.1f}\n",
                               source, distance));
}

TEST_F(FlightplanReply, RunningXPlaneComesFirstAndIsSearchedOnce) {
    places.running = {{"bash", "/bin/bash"},
                      {"X-Plane-x86_64", (root / "mnt/X-Plane 12/X-Plane-x86_64").string()},
                      {"xplane-feed", ""}};
    // X-Plane 11 is asked for, but the running copy's folder leads. Then each root gives its 12
    // folder before its 11 folder, and mnt's 12 folder is left out as already listed. The process
    // with an empty path adds nothing.
    const std::vector<std::string> dirs = _default_flightplan_dirs("x-plane 11", places);
    EXPECT_EQ(dirs, (std::vector<std::string>{
                        dir("mnt/X-Plane 12/Output/FMS plans"),
                        dir("home/X-Plane 12/Output/FMS plans"),
                        dir("home/X-Plane 11/Output/FMS plans"),
                        dir("mnt/X-Plane 11/Output/FMS plans"),
                    }));
}

TEST_F(FlightplanReply, NoPlanTodayListsTheFoldersSearched) {
    const auto [reply, out] = ask("P3Dv5");
    const std::string docs = dir("home/Documents");
    // Although v5 is asked for, the folders of all listed versions are searched, newest first.
    EXPECT_EQ(reply, (Json{{"ok", false},
                           {"error", "no current flightplan found"},
                           {"simulator", "P3Dv5"},
                           {"searched",
                            {docs + "/Prepar3D v6 Files", docs + "/Prepar3D v5 Files",
                             docs + "/Prepar3D v4 Files", docs + "/Prepar3D Files"}},
                           {"waypoints", Json::array()}}));
    EXPECT_EQ(out, "[FLTPLAN] simulator=P3Dv5 no current flightplan found\n");
}

TEST_F(FlightplanReply, MsfsFamiliesExpandTheirAppDataPatterns) {
    places.vars["LOCALAPPDATA"] = dir("local");
    places.vars["APPDATA"] = dir("roaming");
    fs::create_directories(root /
                           "local/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState/"
                           "MISSIONS/Custom/CustomFlight");
    // Gets no CustomFlight folder, and none is expected below: the patterns yield only folders
    // that exist.
    fs::create_directories(root / "local/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalState");
    fs::create_directories(root / "roaming/Microsoft Flight Simulator 2024");
    fs::create_directories(root /
                           "roaming/Microsoft Flight Simulator/MISSIONS/Custom/CustomFlight");

    const std::string fs2020 =
        dir("local/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState");
    const std::string roaming2020 = dir("roaming/Microsoft Flight Simulator");
    std::vector<std::string> dirs2020 = _default_flightplan_dirs("MSFS", places);
    // 2020's last pattern also takes 2024's folder, in listing order.
    ASSERT_EQ(dirs2020.size(), 5u);
    // The last two entries come from one pattern in the order the file system lists them, which is
    // not fixed. The first three keep their places and are compared unsorted.
    std::sort(dirs2020.begin() + 3, dirs2020.end());
    EXPECT_EQ(dirs2020,
              (std::vector<std::string>{fs2020 + "/MISSIONS/Custom/CustomFlight", fs2020,
                                        roaming2020 + "/MISSIONS/Custom/CustomFlight", roaming2020,
                                        dir("roaming/Microsoft Flight Simulator 2024")}));

    std::vector<std::string> dirs2024 = _default_flightplan_dirs("MSFS2024", places);
    ASSERT_EQ(dirs2024.size(), 5u);
    // The 2024 folder is matched by both patterns and listed once, first.
    EXPECT_EQ(dirs2024[0], fs2020 + "/MISSIONS/Custom/CustomFlight");
    EXPECT_EQ(dirs2024[3], dir("roaming/Microsoft Flight Simulator 2024"));
    // Only entries 1 and 2 share a pattern, so only they are sorted; the others are checked at
    // their exact index.
    std::sort(dirs2024.begin() + 1, dirs2024.begin() + 3);
    EXPECT_EQ(dirs2024[1], fs2020);
    EXPECT_EQ(dirs2024[2], dir("local/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalState"));
    EXPECT_EQ(dirs2024[4], roaming2020);

    // "MSFS2024" reads .flt files: every waypoint is "WP".
    put("local/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalState/plan.flt", today_at(0, 1),
        fixture_bytes("KSEA_KPDX.flt"));
    put("roaming/Microsoft Flight Simulator/MISSIONS/Custom/CustomFlight/plan.pln", today_at(0, 2),
        fixture_bytes("KSEA_KPDX.pln"));
    // The .pln is a minute newer, but "WP" at both ends shows that the .flt was read.
    const auto [flt, flt_out] = ask("MSFS2024");
    EXPECT_EQ(flt["ok"], true);
    EXPECT_EQ(flt["start"], "WP");
    EXPECT_EQ(flt["destination"], "WP");
    // KPDX can only come from the .pln, since the .flt yields no name but "WP".
    const auto [pln, pln_out] = ask("FS2020");
    EXPECT_EQ(pln["destination"], "KPDX");

    // Without the variables and without a prefix the families have no folders.
    places.vars.clear();
    EXPECT_TRUE(_default_flightplan_dirs("FS2024", places).empty());
}

TEST_F(FlightplanReply, AFileThatDoesNotParseGivesTheFoundShapeWithItsError) {
    // Neither element is closed, so parsing fails after the file was already chosen. That is why
    // the reply still names its source.
    const std::string source = put("home/Documents/Prepar3D v4 Files/broken.pln", today_at(0, 1),
                                   "<FlightPlan><ATCWaypoint id=\"A\">");
    const auto [reply, out] = ask("Prepar3D v4");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["source"], source);
    EXPECT_EQ(reply["waypoints"], Json::array());
    EXPECT_EQ(reply["distance_nm"], 0.0);
    EXPECT_EQ(reply["start"], "");
    EXPECT_EQ(reply["destination"], "");
    ASSERT_TRUE(reply["error"].is_string());
    // The list of folders belongs only to the reply for no plan found.
    EXPECT_FALSE(reply.contains("searched"));
    EXPECT_NE(out.find("[FLTPLAN] parse_error=" + reply["error"].get<std::string>() + "\n"),
              std::string::npos)
        << out;
}

TEST_F(FlightplanReply, EmptyNamesAreWrittenAsADash) {
    // A waypoint needs two numbers on its line. With one the file is still valid, so the reply is
    // ok with no waypoints.
    put("home/X-Plane 11/Output/FMS plans/one.fms", today_at(0, 1), "47.5\n");
    const auto [empty, empty_out] = ask("XP11");
    EXPECT_EQ(empty["ok"], true);
    EXPECT_NE(empty_out.find("waypoints=0 start=- dest=- distance_nm=0.0\n"), std::string::npos)
        << empty_out;
    // A minute later than one.fms, so this file is now the one chosen. Its single waypoint is both
    // start and destination, with no leg to measure.
    put("home/X-Plane 11/Output/FMS plans/two.fms", today_at(0, 2), "1 KSEA 47.5 8.5\n");
    const auto [one, one_out] = ask("XP11");
    EXPECT_EQ(one["distance_nm"], 0.0);
    EXPECT_EQ(one["start"], one["destination"]);
}

TEST(PathDistance, SumsTheLegs) {
    EXPECT_EQ(_path_distance_nm({}), 0.0);
    EXPECT_EQ(_path_distance_nm({{"A", 10, 10}}), 0.0);
    // One degree along the equator on a sphere of radius 6371 km is 111.195 km, and divided by
    // 1.852 that is 60.0405 nautical miles.
    EXPECT_NEAR(_path_distance_nm({{"A", 0, 0}, {"B", 0, 1}}), 60.0405, 1e-4);
    // Out and back ends where it began, so a distance from first to last point would be 0; the sum
    // of the legs is twice 60.0405.
    EXPECT_NEAR(_path_distance_nm({{"A", 0, 0}, {"B", 0, 1}, {"C", 0, 0}}), 120.081, 1e-3);
}

}  // namespace
}  // namespace vistaro::testing
