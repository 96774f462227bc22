/*
 * Tests how the analyzer program is found and started. Each test gets its own folder tree, puts
 * small shell scripts where candidates are looked for, and then launches. Most tests pass a fake
 * start function that records the call and returns a chosen result, so no process runs; a few use
 * the real start and watch files that the script writes. The later tests cover AnalyzerLauncher,
 * which, unlike the free function launch_analyzer_app(), remembers a running analyzer between
 * calls.
 */
#include "map/core/analyzer_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace vistaro {
namespace {

using nimbulon::Json;

// One recorded call of the fake start function.
struct Start {
    std::vector<std::string> argv;
    std::optional<fs::path> working_dir;
};

// The targets are worked out in the constructor, before any program exists. Tests add programs
// afterwards, so which candidate exists must be decided at launch time.
class AnalyzerLauncherTest : public ::testing::Test {
  protected:
    AnalyzerLauncherTest() {
        // The process id and the test name keep tests that run in parallel out of each other's
        // folders. What an earlier run with the same id left behind is removed first.
        root = fs::path(::testing::TempDir()) /
               ("analyzer-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        app = root / "suite" / "Vistaro";
        install = root / "install";
        fs::create_directories(app);
        fs::create_directories(install);
        targets = analyzer_targets(app, install);
    }
    ~AnalyzerLauncherTest() override { fs::remove_all(root); }

    // Writes an executable file, making its parent folders as needed. The default script ends at
    // once with success.
    static void program(const fs::path& path, const std::string& text = "#!/bin/sh\nexit 0\n") {
        fs::create_directories(path.parent_path());
        nimbulon::write_file_atomic(path, text);
        fs::permissions(path, fs::perms::owner_all);
    }
    // Launches with the recording start function. By default the start succeeds with process id
    // 4242; a test passes another result to play a refusal.
    Json launch(nimbulon::platform::SpawnResult result = {true, 4242, ""}) {
        return launch_analyzer_app(targets,
                                   [this, result](const std::vector<std::string>& argv,
                                                  const std::optional<fs::path>& working_dir) {
                                       starts.push_back({argv, working_dir});
                                       return result;
                                   });
    }

    fs::path root, app, install;
    AnalyzerTargets targets;
    std::vector<Start> starts;
};

TEST_F(AnalyzerLauncherTest, CandidatesInTheirOrder) {
    const fs::path suite = root / "suite";
    EXPECT_EQ(targets.exe_candidates,
              (std::vector<fs::path>{install / "Probaro", app / "Probaro", suite / "Probaro",
                                     app / "Probaro" / "Probaro", suite / "Probaro" / "Probaro",
                                     app / "Vistaro - Analyzer", app / "Vistaro-Analyzer",
                                     app / "Ombrix Analyzer"}));
    EXPECT_EQ(targets.script, app / "run_probaro.sh");
    // A trailing separator does not move "one folder up".
    EXPECT_EQ(analyzer_targets(app / "", install).exe_candidates[2], suite / "Probaro");
}

TEST_F(AnalyzerLauncherTest, TheFirstExistingCandidateIsStartedInItsFolder) {
    // This also makes app / "Probaro" a folder. That is the path of an earlier candidate, which
    // has to be passed over.
    program(app / "Probaro" / "Probaro");  // candidate 4 only
    const Json reply = launch();
    EXPECT_EQ(reply, (Json{{"ok", true},
                           {"mode", "exe"},
                           {"path", nimbulon::path_text(app / "Probaro" / "Probaro")}}));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].argv, (std::vector<std::string>{(app / "Probaro" / "Probaro").string()}));
    EXPECT_EQ(starts[0].working_dir, app / "Probaro");
}

TEST_F(AnalyzerLauncherTest, OnlyTheFirstOfSeveralIsStarted) {
    program(install / "Probaro");
    program(app / "Vistaro - Analyzer");
    EXPECT_EQ(launch()["path"], nimbulon::path_text(install / "Probaro"));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].working_dir, install);
}

// The second program could be started, but the search ends at the first one that exists, even if
// its start fails. The error text of the start is handed on unchanged.
TEST_F(AnalyzerLauncherTest, ARefusedStartIsReportedAndEndsTheSearch) {
    program(install / "Probaro");
    program(app / "Vistaro-Analyzer");
    const Json reply = launch({false, -1, "Exec format error"});
    EXPECT_EQ(reply, (Json{{"ok", false}, {"error", "Exec format error"}}));
    EXPECT_EQ(starts.size(), 1u);
}

TEST_F(AnalyzerLauncherTest, AFolderOfTheProgramsNameIsNoProgram) {
    fs::create_directories(install / "Probaro");
    program(app / "Ombrix Analyzer");
    EXPECT_EQ(launch()["path"], nimbulon::path_text(app / "Ombrix Analyzer"));
}

TEST_F(AnalyzerLauncherTest, TheScriptFormComesLastAndNothingIsNotFound) {
    EXPECT_EQ(launch(), (Json{{"ok", false}, {"error", "Analyzer executable/script not found"}}));
    EXPECT_TRUE(starts.empty());

    program(app / "run_probaro.sh");
    EXPECT_EQ(launch(), (Json{{"ok", true},
                              {"mode", "script"},
                              {"path", nimbulon::path_text(app / "run_probaro.sh")}}));
    ASSERT_EQ(starts.size(), 1u);
    // The script itself is started: its interpreter line decides what runs it.
    EXPECT_EQ(starts[0].argv, (std::vector<std::string>{(app / "run_probaro.sh").string()}));
    EXPECT_EQ(starts[0].working_dir, app);
}

// launch_analyzer_app() keeps no state between calls; holding back a second start is the work of
// AnalyzerLauncher.
TEST_F(AnalyzerLauncherTest, EveryCallStartsAnotherProcess) {
    program(app / "Probaro");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(launch()["ok"], true);
    }
    EXPECT_EQ(starts.size(), 3u);
}

// The real start: the working folder is the program's, and a descriptor the
// map program holds open does not reach the analyzer.
TEST_F(AnalyzerLauncherTest, StartsARealProgramWithoutTheMapsDescriptors) {
    const fs::path marker = root / "ran.txt";
    const fs::path probe = root / "held-open.txt";
    nimbulon::write_file_atomic(probe, "x");
    // Opened without O_CLOEXEC, so a plain fork and exec would pass it on. It stays open until the
    // launch has returned.
    const int held = ::open(probe.c_str(), O_RDONLY);  // inheritable on purpose
    ASSERT_GE(held, 0);
    // The script writes its working folder first, then the target of each of its open descriptors.
    // It writes to a ".part" file and renames it at the end, so the loop below never reads a
    // half-written list.
    program(install / "Probaro",
            "#!/bin/sh\n{ pwd; for f in /proc/$$/fd/*; do readlink \"$f\"; done; } > '" +
                marker.string() + ".part'\nmv '" + marker.string() + ".part' '" + marker.string() +
                "'\n");
    const Json reply = launch_analyzer_app(targets);
    ::close(held);
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["mode"], "exe");
    std::optional<std::string> seen;
    // Waits up to 10 seconds, 1000 times 10 ms, as the launch doesn't wait for the script to
    // finish.
    for (int i = 0; i < 1000 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = nimbulon::read_file(marker);
    }
    ASSERT_TRUE(seen.has_value()) << "the analyzer did not run";
    const std::vector<std::string> lines = nimbulon::split(*seen, '\n');
    ASSERT_FALSE(lines.empty());
    // canonical() resolves symbolic links, so a temporary folder reached through a link is
    // compared by its real path.
    EXPECT_EQ(fs::path(lines[0]), fs::canonical(install));
    for (const std::string& line : lines) {
        EXPECT_NE(line, probe.string());
    }
}

TEST_F(AnalyzerLauncherTest, AFileThatCannotRunIsAnErrorNotASuccess) {
    // The file has its execute permission but no format the system can run, so the failure comes
    // from the start itself and not from the search.
    program(install / "Probaro", "no interpreter line\n");
    const Json reply = launch_analyzer_app(targets);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_FALSE(reply["error"].get<std::string>().empty());

    // With this candidate still there the search would stop at it and never reach the script form.
    fs::remove(install / "Probaro");
    nimbulon::write_file_atomic(app / "run_probaro.sh", "#!/bin/sh\nexit 0\n");  // not executable
    const Json script = launch_analyzer_app(targets);
    EXPECT_EQ(script["ok"], false);
    EXPECT_FALSE(script["error"].get<std::string>().empty());
}

// Many requests at once (a page, or a flood) start one analyzer; the next
// one starts only once it has ended, and a failed start is no running one.
TEST_F(AnalyzerLauncherTest, OneAnalyzerAtATime) {
    program(app / "Probaro");
    std::atomic<int> started{0};
    std::atomic<bool> running{false};
    // Needs no atomic: the client threads only read it, and it changes after all of them have been
    // joined.
    pid_t next_pid = 100;
    // The first function stands in for the start, the second tells whether the process with a
    // given id still runs. Both are called from the client threads.
    AnalyzerLauncher launcher(
        targets,
        [&](const std::vector<std::string>&, const std::optional<fs::path>&) {
            ++started;
            running = true;
            return nimbulon::platform::SpawnResult{true, next_pid, ""};
        },
        [&](pid_t pid) { return running && pid == next_pid; });
    std::vector<std::thread> clients;
    for (int i = 0; i < 51; ++i) {
        // Each client gets a success, also those for which nothing was started.
        clients.emplace_back([&] { EXPECT_EQ(launcher.launch()["ok"], true); });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(started, 1);
    const Json again = launcher.launch();
    EXPECT_EQ(again["mode"], "exe");
    EXPECT_EQ(started, 1);

    // Plays the end of process 100. The next launch must start anew, which sets running again, now
    // under id 101.
    running = false;
    next_pid = 101;
    EXPECT_EQ(launcher.launch()["ok"], true);
    EXPECT_EQ(started, 2);
}

// The running check always says yes. If a failed start were remembered as a running analyzer, the
// second launch would start nothing and the count would stay at 1.
TEST_F(AnalyzerLauncherTest, AFailedStartDoesNotBlockTheNext) {
    program(app / "Probaro");
    int started = 0;
    AnalyzerLauncher launcher(
        targets,
        [&](const std::vector<std::string>&, const std::optional<fs::path>&) {
            ++started;
            return nimbulon::platform::SpawnResult{false, -1, "Exec format error"};
        },
        [](pid_t) { return true; });
    EXPECT_EQ(launcher.launch()["ok"], false);
    EXPECT_EQ(launcher.launch()["ok"], false);
    EXPECT_EQ(started, 2);
}

// The real start: while the analyzer runs nothing else starts; once it has
// ended the next request starts it again.
TEST_F(AnalyzerLauncherTest, ARealAnalyzerIsStartedAgainOnlyAfterItEnded) {
    const fs::path runs = root / "runs.txt";
    const fs::path release = root / "release";
    // Each run adds one line to the runs file and then stays alive until the release file appears,
    // so the test decides when the analyzer ends.
    program(install / "Probaro", "#!/bin/sh\necho run >> '" + runs.string() + "'\nwhile [ ! -e '" +
                                     release.string() + "' ]; do sleep 0.02; done\n");
    AnalyzerLauncher launcher(targets);
    // Counts the runs so far; before the first line is written the file is missing, which counts
    // as 0.
    auto run_count = [&] {
        const std::optional<std::string> text = nimbulon::read_file(runs);
        return text ? std::count(text->begin(), text->end(), '\n') : std::ptrdiff_t{0};
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(launcher.launch()["ok"], true);
    }
    // The script writes its line some time after launch() has returned, so wait for it, at most 5
    // seconds.
    for (int i = 0; i < 500 && run_count() < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(run_count(), 1);
    // The release file stays in place, so runs started from here on end almost at once.
    nimbulon::write_file_atomic(release, "");
    // The waiter notes the end shortly after the script's last poll.
    for (int i = 0; i < 500 && run_count() < 2; ++i) {
        // Repeated because a launch made before the end is noted starts nothing.
        launcher.launch();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // At least 2, not exactly 2: a further run may already have been started before the count was
    // read.
    EXPECT_GE(run_count(), 2);
}

}  // namespace
}  // namespace vistaro
