/*
 * Checks how a tool is brought to the front if its window is open, or else looked up in a list of
 * root folders and started. Windows, message boxes and the clock are fakes, but the programs are
 * real shell scripts that get executed. Each script leaves a marker file holding its working
 * folder, which shows both that it ran and which root it came from. Negative checks therefore wait
 * a short real time before looking for a marker.
 */
#include "tracker/app/tool_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/files.h"
#include "platform/folders.h"
#include "suite/ombrix_paths.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window_system.h"
#include "tracker/base/constants.h"

using namespace sentaro;
using nimbulon::platform::TopLevelWindow;
namespace fs = std::filesystem;

namespace {

class ToolLauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("sentaro_tools_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        for (const char* r : {"data", "files", "own"})
            fs::create_directories(dir_ / r);
        // The order matters: roots are searched from first to last, and the tests place programs
        // by index to show which one wins.
        roots_ = {dir_ / "data", dir_ / "files", dir_ / "own"};
        start_wall_ = clock_.wall_time();
    }
    void TearDown() override { fs::remove_all(dir_); }

    ToolLauncher launcher() { return ToolLauncher(windows_, boxes_, clock_, roots_); }

    // A program that notes, in a file of its own name, the folder it ran in.
    fs::path add_program(const fs::path& root, const std::string& name, bool executable = true) {
        // The marker depends on the name alone, so equal programs in two roots write the same
        // file, and its content tells them apart. It lies outside the roots, where the search does
        // not see it.
        const fs::path p = root / name;
        nimbulon::write_file_atomic(p, "#!/bin/sh\npwd > '" + marker(name).string() + "'\n");
        ::chmod(p.c_str(), executable ? 0755 : 0644);
        return p;
    }
    fs::path marker(const std::string& name) const { return dir_ / ("ran_" + name); }
    // The folder the program ran in, once it has run.
    std::string ran_in(const std::string& name) const {
        // The program runs in its own process and in real time, so this polls for up to 500 x 10
        // ms, about 5 seconds. The fake clock plays no part here.
        for (int i = 0; i < 500 && !fs::exists(marker(name)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The shell creates the marker through the redirection before pwd writes to it, so the
        // file can exist while still empty. The pause lets the text arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!fs::exists(marker(name)))
            return "";
        std::string text = nimbulon::read_file(marker(name)).value_or("");
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // This is fake time, the sum of what the launcher asked the clock to wait, and not the time
    // the test took.
    double waited() const { return clock_.wall_time() - start_wall_; }

    fs::path dir_;
    std::vector<fs::path> roots_;
    nimbulon::platform::FakeWindowSystem windows_;
    RecordingMessageBoxes boxes_;
    nimbulon::FakeClock clock_;
    double start_wall_ = 0;
};

}  // namespace

TEST_F(ToolLauncherTest, AnOpenWindowIsBroughtForwardAndNothingStarts) {
    add_program(roots_[0], "Vistaro");
    // Window 1 has no title and window 2 is not visible, so both are passed over. Window 3 matches
    // although the name is in capitals and in the middle of the title, and it is taken before
    // window 4 because it is listed first.
    windows_.windows = {{1, "", true, false},
                        {2, "Vistaro hidden", false, false},
                        {3, "Ombrix - VISTARO - Moving Map", true, true},
                        {4, "Vistaro 2", true, false}};
    launcher().launch_or_focus_tool("moving_map");

    EXPECT_EQ(windows_.fronted, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(windows_.restored, (std::vector<std::uint64_t>{3})) << "minimised, so restored";
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(waited(), 0.0);
    // A script started by mistake would need a moment to write its marker, so checking at once
    // could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(marker("Vistaro")));
}

TEST_F(ToolLauncherTest, TheLowerCaseProgramNameIsFoundFirst) {
    add_program(roots_[0], "Ledaro");
    add_program(roots_[0], "ledaro");
    launcher().launch_or_focus_tool("logbook");
    // The temporary folder may be reached through a symbolic link, while the script reports the
    // resolved folder, so the expected path is resolved too.
    EXPECT_EQ(ran_in("ledaro"), fs::canonical(roots_[0]).string());
    EXPECT_FALSE(fs::exists(marker("Ledaro")));
}

TEST_F(ToolLauncherTest, WithoutAWindowTheFirstRootHoldingTheToolStartsIt) {
    add_program(roots_[1], "Vistaro");
    add_program(roots_[2], "Vistaro");
    launcher().launch_or_focus_tool("moving_map");

    EXPECT_EQ(ran_in("Vistaro"), fs::canonical(roots_[1]).string());
    EXPECT_TRUE(boxes_.shown.empty());
    // The launcher waits 0.8 s on the fake clock after the start, then lists the windows a second
    // time. The tolerance covers rounding in the subtraction of two wall times.
    EXPECT_NEAR(waited(), 0.8, 1e-6);
    EXPECT_EQ(windows_.listings, 2) << "looked once before the start and once after";
}

// "Probaro" is the first name tried for this tool, yet "Ombrix_Analyzer" in the first root wins
// over it in the second: all names are tried in one root before the next root is looked at.
TEST_F(ToolLauncherTest, RootsAreSearchedBeforeNamesWithinThem) {
    add_program(roots_[0], "Ombrix_Analyzer");
    add_program(roots_[1], "Probaro");
    launcher().launch_or_focus_tool("analyzer");
    EXPECT_EQ(ran_in("Ombrix_Analyzer"), fs::canonical(roots_[0]).string());
    EXPECT_FALSE(fs::exists(marker("Probaro")));
}

// The title matches, but the window system reports that it could not bring the window forward. The
// launcher then goes on to start the program, so the user is not left with nothing.
TEST_F(ToolLauncherTest, AFailingFocusCountsAsNoWindow) {
    windows_.windows = {{7, "Ledaro", true, false}};
    windows_.bring_to_front_result = false;
    add_program(roots_[2], "Ledaro");
    launcher().launch_or_focus_tool("logbook");
    EXPECT_EQ(ran_in("Ledaro"), fs::canonical(roots_[2]).string());
}

TEST_F(ToolLauncherTest, AFailedStartIsShownAndNoOtherCandidateIsTried) {
    // A file without execute permission still counts as found. Its failed start ends the search,
    // so the working copy in the second root must not run.
    const fs::path broken = add_program(roots_[0], "Vistaro", /*executable=*/false);
    add_program(roots_[1], "Vistaro");
    launcher().launch_or_focus_tool("moving_map");

    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].title, "Sentaro");
    EXPECT_EQ(boxes_.shown[0].text,
              "Could not start:\n" + broken.string() + "\n\nPermission denied");
    // The wait of 0.8 s takes place even though the start failed.
    EXPECT_NEAR(waited(), 0.8, 1e-6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker("Vistaro")));
}

TEST_F(ToolLauncherTest, DevelopmentScriptRunsThroughTheShellAfterAllExecutables) {
    // Not executable: the shell runs it.
    add_program(roots_[0], "run_ledaro.sh", /*executable=*/false);
    add_program(roots_[2], "Ledaro");
    launcher().launch_or_focus_tool("logbook");
    EXPECT_EQ(ran_in("Ledaro"), fs::canonical(roots_[2]).string());
    EXPECT_FALSE(fs::exists(marker("run_ledaro.sh")));

    // With the last executable gone, the script in the first root is used. The marker left by the
    // first launch does no harm, as the script writes one under its own name.
    fs::remove(roots_[2] / "Ledaro");
    launcher().launch_or_focus_tool("logbook");
    EXPECT_EQ(ran_in("run_ledaro.sh"), fs::canonical(roots_[0]).string());
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ToolLauncherTest, NothingFoundNamesTheToolAndEveryFolderSearched) {
    struct Case {
        const char* key;
        std::string first_lines;
    };
    const std::vector<Case> cases = {
        {"moving_map", "Could not find Vistaro.\n\nExpected one of:\nvistaro, Vistaro"},
        {"logbook", "Could not find Ledaro.\n\nExpected one of:\nledaro, Ledaro"},
        // The analyzer does not ship with the suite; the box says so plainly.
        {"analyzer",
         "Probaro is not installed: it is not part of this suite.\n\nIt would be started from "
         "one of:\nProbaro, Ombrix_Analyzer"},
    };
    // Folders that bear a candidate's name must be passed over, or the launcher would try to
    // execute them.
    fs::create_directories(roots_[0] / "Probaro");  // a folder is not the program
    fs::create_directories(roots_[1] / "vistaro");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The recorder is shared by all cases, so it is emptied to make the count below refer to
        // this case alone.
        boxes_.shown.clear();
        launcher().launch_or_focus_tool(c.key);
        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_EQ(boxes_.shown[0].title, "Sentaro");
        EXPECT_EQ(boxes_.shown[0].text, c.first_lines + "\n\nFolders searched:\n" +
                                            roots_[0].string() + "\n" + roots_[1].string() + "\n" +
                                            roots_[2].string());
    }
    // Nothing was started in any of the cases, so no waiting was asked for, unlike after a failed
    // start.
    EXPECT_EQ(waited(), 0.0);
}

TEST_F(ToolLauncherTest, AnInstalledAnalyzerIsStartedLikeTheOthers) {
    add_program(roots_[2], "Ombrix_Analyzer");
    launcher().launch_or_focus_tool("analyzer");
    EXPECT_EQ(ran_in("Ombrix_Analyzer"), fs::canonical(roots_[2]).string());
    EXPECT_TRUE(boxes_.shown.empty());
}

// The argument true puts the program root of the folder layout in front of the other candidates;
// false leaves it out. The optional second argument replaces root_dir() as the last candidate.
TEST(ToolRoots, ProgramRootOnlyWhenTheFolderLayoutLoaded) {
    const fs::path files_root =
        nimbulon::platform::program_files_dir() / "Ombrix" / "Ombrix_Nimbulon";
    EXPECT_EQ(app_root_candidates(true),
              (std::vector<fs::path>{ombrix_paths::paths().program_root, files_root, root_dir()}));
    EXPECT_EQ(app_root_candidates(false), (std::vector<fs::path>{files_root, root_dir()}));
    EXPECT_EQ(app_root_candidates(false, "/usr/lib/nimbulon"),
              (std::vector<fs::path>{files_root, "/usr/lib/nimbulon"}));
}
