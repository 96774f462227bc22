/*
 * Exercises how DesktopWindow finds a native host program, starts it, picks out and styles its
 * window, waits for it and then shuts the server down. The tests run against a temporary folder
 * tree and fake processes, windows and clock, so searches lasting seconds finish at once and
 * elapsed time can be checked. A test first arranges files, settings and fake behaviour, then
 * drives either the whole run or a single step. Results are read back from the fakes, the printed
 * lines and the recorded stop and close events.
 */
#include "map/window/desktop_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/map/window/window_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window_system.h"

namespace vistaro {
namespace {

using namespace vistaro::testing;
using nimbulon::platform::FakeWindowSystem;

// A host started through the fakes gets this id, so windows carrying it count as the host's own.
constexpr pid_t kHostPid = 4242;
constexpr pid_t kOwnPid = 777;

class DesktopRun : public ::testing::Test {
  protected:
    // Only paths are set here and no host or icon file is created, so a test that touches nothing
    // sees the "not found" outcome.
    DesktopRun() {
        folders.base_dir = tree.root / "base";
        folders.runtime_dir = tree.root / "runtime";
        folders.app_dir = tree.root / "programs" / "app";
        folders.current_dir = tree.root / "cwd";
    }

    // Built on first use so that a test can still change the folders beforehand. Later calls
    // return the same object, which keeps the process started by an earlier run.
    DesktopWindow& desktop() {
        if (!desktop_) {
            desktop_.emplace(config, own, processes, clock, folders,
                             [this](std::string_view line) { printed.emplace_back(line); });
            // A zero duration makes the repeated styling do nothing, so the styled ids after a run
            // come from the run's own single pass.
            desktop_->styling_seconds = 0.0;
        }
        return *desktop_;
    }
    // True means the host took over and was waited for; false means the caller has to fall back to
    // the browser. The two callbacks only log their names, which lets tests check both that they
    // ran and in which order.
    bool run() {
        return desktop().run_desktop_window(
            "http://127.0.0.1:8765",
            {[this] { events.push_back("stop"); }, [this] { events.push_back("close"); }});
    }
    std::vector<std::string> candidate_texts() {
        std::vector<std::string> out;
        for (const auto& p : desktop()._candidate_native_webview2_hosts()) {
            // Paths are made relative to the temporary root so the expected texts don't depend on
            // where it lies.
            out.push_back(fs::relative(p, tree.root).string());
        }
        return out;
    }

    // Declaration order matters: own is built from windows and processes from clock, so those must
    // come first. The window object is last and is therefore destroyed before what it was given.
    TempTree tree;
    HostFolders folders;
    ConfigMap config = ConfigMap::defaults();
    nimbulon::FakeClock clock;
    FakeWindowSystem windows;
    OwnWindows own{windows, kOwnPid};
    FakeHostProcesses processes{clock};
    std::vector<std::string> printed;
    std::vector<std::string> events;
    std::optional<DesktopWindow> desktop_;
};

TEST_F(DesktopRun, CandidatesVaryPlaceThenNameThenRootAndSkipRepeatedRoots) {
    folders.base_dir = folders.app_dir;  // searched once, in the first root's place
    const std::vector<std::string> c = candidate_texts();
    // Each root yields eight paths, four places times two names, so 4 * 8 = 32. Roots therefore
    // begin at indexes 0, 8, 16 and 24, and index 4 is where the second name starts over at the
    // first place.
    ASSERT_EQ(c.size(), 32u);  // four distinct roots
    const std::vector<std::string> head = {
        "programs/app/OmbrixWebView2Host.exe",
        "programs/app/webview2_runtime/OmbrixWebView2Host.exe",
        "programs/app/webview2_host/OmbrixWebView2Host.exe",
        "programs/app/runtime/OmbrixWebView2Host.exe",
        "programs/app/Ombrix WebView2 Host.exe",
    };
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 5), head);
    EXPECT_EQ(c[8], "runtime/OmbrixWebView2Host.exe");
    EXPECT_EQ(c[16], "cwd/OmbrixWebView2Host.exe");
    // The last root is the parent of the app folder, derived from it and not set separately.
    EXPECT_EQ(c[24], "programs/OmbrixWebView2Host.exe");
    EXPECT_EQ(c.back(), "programs/runtime/Ombrix WebView2 Host.exe");
}

TEST_F(DesktopRun, RootsAreComparedAsExactText) {
    // The trailing slash makes this a different text for the same folder, so it still counts as a
    // root. With base, app and the app's parent that gives four roots and 32 paths.
    folders.runtime_dir = folders.base_dir.string() + "/";
    folders.current_dir.clear();  // an empty root is skipped
    EXPECT_EQ(desktop()._candidate_native_webview2_hosts().size(), 32u);
}

TEST_F(DesktopRun, FindsTheFirstExistingHostAndPrefersTheBuiltName) {
    EXPECT_EQ(desktop()._find_native_webview2_host(), std::nullopt);

    fs::create_directories(folders.base_dir / "OmbrixWebView2Host.exe");  // a folder is no host
    tree.touch("base/Ombrix WebView2 Host.exe");
    tree.touch("base/webview2_host/OmbrixWebView2Host.exe");
    // The spaced name lies directly in base, yet loses: the unspaced name is tried in all four
    // places before the spaced one is tried in any.
    EXPECT_EQ(desktop()._find_native_webview2_host(),
              folders.base_dir / "webview2_host" / "OmbrixWebView2Host.exe");

    // At the same place, the name without an extension is preferred to the one ending in .exe.
    tree.touch("base/webview2_host/OmbrixWebView2Host");
    EXPECT_EQ(desktop()._find_native_webview2_host(),
              folders.base_dir / "webview2_host" / "OmbrixWebView2Host");
}

TEST_F(DesktopRun, IconNameOrderWinsOverFolderOrder) {
    EXPECT_EQ(desktop()._icon_file_for_host(), "");
    tree.touch("programs/app/app_icon.png");
    tree.touch("runtime/zozazedev_icon.png");
    // The app folder is searched before the runtime folder, but only within one icon name, so the
    // preferred name in runtime beats app_icon.png in app.
    EXPECT_EQ(desktop()._icon_file_for_host(),
              (folders.runtime_dir / "zozazedev_icon.png").string());
    tree.touch("programs/app/zozazedev_icon.png");
    EXPECT_EQ(desktop()._icon_file_for_host(), (folders.app_dir / "zozazedev_icon.png").string());
}

TEST_F(DesktopRun, CommandLinePassesThePositionOnlyWhenBothAreZeroOrMore) {
    struct Case {
        std::int64_t x, y;
        bool position;
    };
    // One negative coordinate drops both options, so 100,-1 passes no --x either, while 0,0 is a
    // valid position.
    const Case cases[] = {{100, -1, false}, {-5, 20, false}, {0, 0, true}, {640, 12, true}};
    for (const Case& c : cases) {
        // The settings change after the window object exists, so the command line must read them
        // at each call and not keep values from construction.
        config.set("window_width", std::int64_t{1400});
        config.set("window_height", std::int64_t{950});
        config.set("window_x", c.x);
        config.set("window_y", c.y);
        std::vector<std::string> expected = {
            "/opt/host dir/OmbrixWebView2Host", "--url=http://127.0.0.1:8765",
            "--title=Vistaro v1.0.3.82", "--width=1400", "--height=950"};
        if (c.position) {
            expected.push_back("--x=" + std::to_string(c.x));
            expected.push_back("--y=" + std::to_string(c.y));
        }
        EXPECT_EQ(desktop().host_command_line("/opt/host dir/OmbrixWebView2Host",
                                              "http://127.0.0.1:8765"),
                  expected)
            << c.x << "," << c.y;
    }
    const fs::path icon = tree.touch("programs/app/app_icon.ico");
    EXPECT_EQ(desktop().host_command_line("h", "u").back(), "--icon=" + icon.string());
}

TEST_F(DesktopRun, HostWindowIsTheLargestQualifyingWindowOfItsProcess) {
    struct Case {
        const char* what;
        std::vector<Shown> list;
        std::optional<std::uint64_t> chosen;
    };
    const Case cases[] = {
        {"empty title, 800x600", {window_of(1, "", kHostPid, 800, 600)}, 1},
        {"too narrow", {window_of(1, "", kHostPid, 699, 600)}, std::nullopt},
        {"too low", {window_of(1, "", kHostPid, 800, 499)}, std::nullopt},
        {"smallest size", {window_of(1, "Vistaro v1.0.3.82", kHostPid, 700, 500)}, 1},
        {"foreign title", {window_of(1, "Chromium", kHostPid, 800, 600)}, std::nullopt},
        {"title case differs", {window_of(1, "vistaro", kHostPid, 800, 600)}, std::nullopt},
        {"other process", {window_of(1, "Vistaro", 99, 800, 600)}, std::nullopt},
        {"hidden", {window_of(1, "Vistaro", kHostPid, 800, 600, false)}, std::nullopt},
        {"larger wins",
         {window_of(1, "Vistaro", kHostPid, 800, 600), window_of(2, "", kHostPid, 1320, 900)},
         2},
        {"equal area: larger id",
         {window_of(9, "Vistaro", kHostPid, 800, 600), window_of(3, "", kHostPid, 600, 800),
          window_of(5, "", kHostPid, 800, 600)},
         9},
    };
    for (const Case& c : cases) {
        show(windows, c.list);
        EXPECT_EQ(desktop()._find_wrapper_window_for_process(kHostPid), c.chosen) << c.what;
    }
    // Process id 0 stands for no process and never matches a window.
    EXPECT_EQ(desktop()._find_wrapper_window_for_process(0), std::nullopt);
}

TEST_F(DesktopRun, WithoutAHostItSaysSoAndLeavesTheServerServing) {
    EXPECT_FALSE(run());
    EXPECT_EQ(printed, std::vector<std::string>{std::string(kHostNotFoundLine)});
    EXPECT_TRUE(processes.started.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(DesktopRun, AFailedStartIsReportedAndNoProcessIsKept) {
    tree.touch("programs/app/OmbrixWebView2Host");
    processes.result = {false, -1, "Permission denied"};
    EXPECT_FALSE(run());
    EXPECT_EQ(printed,
              std::vector<std::string>{"Native WebView2 host failed to start: Permission denied"});
    EXPECT_EQ(desktop().host_process(), std::nullopt);
    EXPECT_TRUE(events.empty());
}

TEST_F(DesktopRun, AHostThatEndsBeforeItsWindowMeansTheBrowser) {
    tree.touch("programs/app/OmbrixWebView2Host");
    // No window is ever shown, so the search ends when the host does, after about 3 s. The server
    // is left running for the browser, the host isn't waited for, and its id stays recorded.
    processes.exits_after = 3.0;
    EXPECT_FALSE(run());
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(processes.waited, 0);
    EXPECT_EQ(desktop().host_process(), kHostPid);
    EXPECT_NEAR(clock.wall_time() - 1700000000.0, 3.0, 0.21);
}

TEST_F(DesktopRun, FoundWindowIsStyledThenTheRunWaitsUnpinsAndStopsTheServer) {
    const fs::path host = tree.touch("programs/app/OmbrixWebView2Host");
    config.set("window_pinned", true);
    // The window appears only after a second of polling, which shows that the run keeps searching
    // and doesn't give up after one look.
    processes.on_poll = [this](double elapsed) {
        if (elapsed >= 1.0) {
            show(windows, {window_of(31, "Vistaro v1.0.3.82", kHostPid, 1320, 900)});
        }
    };
    EXPECT_TRUE(run());
    ASSERT_EQ(processes.started.size(), 1u);
    EXPECT_EQ(processes.started[0][0], host.string());
    EXPECT_EQ(processes.started_in, folders.app_dir);
    EXPECT_EQ(windows.styled_ids(), std::vector<std::uint64_t>{31});
    EXPECT_EQ(own.last_window(), 31u);
    EXPECT_EQ(processes.waited, 1);
    // The fallback is true, so false here proves that the run stored the unpinned state.
    EXPECT_FALSE(config.yes_no("window_pinned", true));
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "close"}));
}

TEST_F(DesktopRun, AWindowLaterThanTheSearchStillWaitsForTheHost) {
    tree.touch("programs/app/OmbrixWebView2Host");
    processes.on_poll = [this](double elapsed) {
        // The search gives up after about 8 s, before this window appears. A host still alive at
        // that point counts as success: it goes unstyled but is waited for, and the server is
        // stopped afterwards.
        if (elapsed >= 9.0) {
            show(windows, {window_of(31, "Vistaro v1.0.3.82", kHostPid, 1320, 900)});
        }
    };
    EXPECT_TRUE(run());
    EXPECT_TRUE(windows.styled_ids().empty());
    EXPECT_EQ(processes.waited, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "close"}));
    const double searched = clock.wall_time() - 1700000000.0;
    EXPECT_GE(searched, 8.0);
    EXPECT_LT(searched, 8.5);
}

TEST_F(DesktopRun, AFailedWaitStillStopsTheServerAndPassesOn) {
    tree.touch("programs/app/OmbrixWebView2Host");
    show(windows, {window_of(31, "", kHostPid, 1320, 900)});
    processes.wait_throws = true;
    config.set("window_pinned", true);
    // The exception reaches the caller, but unpinning, stop and close must happen first, or the
    // server would outlive the failed wait.
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_FALSE(config.yes_no("window_pinned", true));
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "close"}));
}

TEST_F(DesktopRun, HostWindowOfAnotherProcessIsFoundByItsTitle) {
    // Process 31337 isn't the host, so the lookup by process finds nothing and the title decides.
    show(windows, {window_of(50, "Vistaro v1.0.3.82", 31337, 1000, 700)});
    EXPECT_EQ(desktop()._locate_native_wrapper_hwnd(kHostPid), 50u);
    show(windows, {});
    EXPECT_EQ(desktop()._locate_native_wrapper_hwnd(kHostPid), std::nullopt);
}

TEST_F(DesktopRun, StylingStopsWhenTheHostEndsOrTheTimeIsUp) {
    show(windows, {window_of(31, "", kHostPid, 1320, 900)});
    // The host is started directly because this test skips the full run, and styling continues
    // only while a host is alive.
    processes.start({}, {});
    processes.exits_after = 5.0;
    desktop()._style_native_window_repeatedly(kHostPid, 20.0);
    const double took = clock.wall_time() - 1700000000.0;
    EXPECT_GE(took, 5.0);
    EXPECT_LT(took, 5.0 + 0.36);
    const std::size_t passes = windows.styled_ids().size();
    // Fourteen or fifteen passes in about 5 s means one roughly every 0.35 s. The host's end at 5
    // s cuts the 20 s limit short.
    EXPECT_GE(passes, 14u);
    EXPECT_LE(passes, 15u);
    EXPECT_EQ(own.last_window(), 31u);

    desktop()._style_native_window_repeatedly(kHostPid, 0.0);
    EXPECT_EQ(windows.styled_ids().size(), passes) << "a zero duration makes no pass";
}

TEST_F(DesktopRun, StopHostAsksTheRunningHostToEnd) {
    desktop().stop_host();
    EXPECT_EQ(processes.terminated, 0) << "nothing started yet";
    tree.touch("programs/app/OmbrixWebView2Host");
    // Ending the host after half a second, with no window shown, makes the run return without
    // waiting. The process stays recorded, so the next stop request still reaches it.
    processes.exits_after = 0.5;
    run();
    desktop().stop_host();
    EXPECT_EQ(processes.terminated, 1);
}

}  // namespace
}  // namespace vistaro
