/*
 * Checks how running processes turn into simulator tiles and a current simulator name. The
 * detection functions work on a set of lower-case process names or on a fake process list, so no
 * simulator is needed. ProcessMonitor collects such a set on its own thread, and the last test
 * reads the real process table.
 */
#include "tracker/feed/process_monitor.h"
#include "tests/support/fake_process_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace sentaro;
using nimbulon::platform::FakeProcessList;

TEST(DetectSims, TilesAndCurrentSimulator) {
    struct Case {
        std::set<std::string> names;
        bool xplane_live;
        std::string xplane_version;
        SimActive tiles;
        std::optional<std::string> current;
    };
    // Tiles stand in the order FS2020, FS2024, P3D, X-Plane. With both flight simulator names
    // present, the 2024 one takes the tile and the name. An X-Plane process lights its tile but
    // does not become current; live data does that and then outranks the others. Version "11.55"
    // gives XP11, while "10" gives XP12.
    const Case cases[] = {
        {{}, false, "12", {}, std::nullopt},
        {{"flightsimulator.exe", "flightsimulator2024.exe"},
         false,
         "12",
         {false, true, false, false},
         "FS2024"},
        {{"flightsimulator.exe"}, false, "12", {true, false, false, false}, "FS2020"},
        {{"x-plane.exe"}, false, "12", {false, false, false, true}, std::nullopt},
        {{"x-plane.exe", "prepar3d.exe"}, false, "12", {false, false, true, true}, "P3Dv5"},
        {{"flightsimulator.exe"}, true, "12", {true, false, false, true}, "XP12"},
        {{}, true, "11.55", {false, false, false, true}, "XP11"},
        {{}, true, "10", {false, false, false, true}, "XP12"},
        {{"flight simulator 2024.exe"}, false, "12", {false, true, false, false}, "FS2024"},
    };
    for (const auto& c : cases) {
        int asked = 0;
        const SimDetection d = detect_sims(c.names, c.xplane_live, c.xplane_version, [&] {
            ++asked;
            return std::string("P3Dv5");
        });
        EXPECT_EQ(d.tiles, c.tiles);
        EXPECT_EQ(d.current_simulator, c.current);
        // The version lookup is passed as a callable and must run once when P3D is current and not
        // at all otherwise.
        EXPECT_EQ(asked, c.current == std::optional<std::string>("P3Dv5") ? 1 : 0);
    }
}

TEST(DetectSims, NativeLinuxXPlaneLightsTheTileBeforeAnyDatagram) {
    struct Case {
        nimbulon::platform::ProcessInfo process;
        bool counts;
    };
    // Both native binary names count, whatever the folder. The installer and the feed helper have
    // similar names and must not light the tile.
    const Case cases[] = {
        {{"X-Plane-x86_64", "/home/pilot/X-Plane 12/X-Plane-x86_64"}, true},
        {{"X-Plane-x86_64", "/home/pilot/X-Plane 11/X-Plane-x86_64"}, true},
        {{"X-Plane", "/opt/X-Plane 12/X-Plane"}, true},
        {{"X-Plane 12 Installer Linux", "/tmp/X-Plane 12 Installer Linux"}, false},
        {{"xplane-feed", "/usr/lib/nimbulon/xplane-feed"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process.name);
        FakeProcessList list;
        list.set({c.process, {"bash", "/bin/bash"}});
        const SimDetection d =
            detect_sims(tasklist_names(list), false, "12", [] { return std::string("P3Dv6"); });
        EXPECT_EQ(d.tiles, (SimActive{false, false, false, c.counts}));
        EXPECT_EQ(d.current_simulator, std::nullopt) << "current only once datagrams arrive";
    }
}

TEST(DetectP3d, VersionFromPathWords) {
    EXPECT_EQ(detect_p3d_version_from_path("C:\\Lockheed Martin\\Prepar3D v5\\Prepar3D.exe"),
              "P3Dv5");
    EXPECT_EQ(detect_p3d_version_from_path("/games/P3D V4/prepar3d.exe"), "P3Dv4");
    // A path without a version yields nullopt here, while the lookup over the process list below
    // falls back to "P3Dv6".
    EXPECT_EQ(detect_p3d_version_from_path("/games/sim/Prepar3D.exe"), std::nullopt);
    FakeProcessList list;
    list.set({{"Prepar3D.exe", "/games/sim/Prepar3D.exe"}});
    EXPECT_EQ(detect_running_p3d_version(list), "P3Dv6");
    list.set({{"prepar3d.exe", "/wine/Prepar3D v5/prepar3d.exe"}});
    EXPECT_EQ(detect_running_p3d_version(list), "P3Dv5");
}

TEST(ProcessMonitor, ScansInTheBackgroundAndLowerCases) {
    FakeProcessList list;
    list.set({{"FlightSimulator.exe", ""}, {"bash", "/bin/bash"}});
    // The first scan has to come right after construction: the loop below waits at most 3 s, far
    // less than the 60 s interval.
    ProcessMonitor monitor(list, 60.0);  // stop must not wait out the interval
    for (int i = 0; i < 300 && !monitor.scanned(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(monitor.names(), (std::set<std::string>{"flightsimulator.exe", "bash"}));
    const auto start = std::chrono::steady_clock::now();
    // stop() has to wake the sleeping thread, and a second call must do no harm. Both together get
    // 2 s.
    monitor.stop();
    monitor.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ProcessList, FindsThisProcess) {
    nimbulon::platform::ProcFsProcessList list;
    const auto names = tasklist_names(list);
    // Depends on the test binary being named tracker_tests; renaming the build target breaks this
    // line.
    EXPECT_EQ(names.count("tracker_tests"), 1u);
    // Backslashes count as separators on Linux too, and the letter case is kept, since lowering it
    // is left to the callers.
    EXPECT_EQ(nimbulon::platform::image_name_of("C:\\Sims\\FlightSimulator.exe"),
              "FlightSimulator.exe");
}
