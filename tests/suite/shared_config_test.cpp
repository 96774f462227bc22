// Sentaro, Vistaro and Ledaro rewrite one config.ini; each runs here as its
// own process hammering its own keys, at the same time.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/ini.h"

// POSIX requires programs to declare this themselves; it hands the test's environment to the
// writers.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nimbulon::IniDocument;
using nimbulon::IniMode;

// Starts the writer and returns at once, leaving the caller to wait for the process id. If the
// start fails, the failure is recorded and the id is not usable.
pid_t spawn_writer(const std::string& program, const fs::path& config, int count) {
    std::vector<std::string> args = {CONFIG_WRITER, program, config.string(),
                                     std::to_string(count)};
    std::vector<char*> argv;
    // By reference, because argv must point into the strings that args owns; pointers into loop
    // copies would dangle. args must not change until the spawn has returned.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // The argument list has no count, so the null pointer marks its end.
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, CONFIG_WRITER, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

class SharedConfig : public ::testing::Test {
  protected:
    SharedConfig() {
        root_ =
            fs::temp_directory_path() / ("nimbulon_shared_config_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "user");
        fs::create_directories(root_ / "dotfiles");
    }
    ~SharedConfig() override {
        // With an error code the removal does not throw, which would end the program from inside a
        // destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(SharedConfig, ThreeProgramsSavingAtOnceLoseNothingThroughALink) {
    // The last value is 999, which is odd, so the flags that alternate must end up true.
    constexpr int kSaves = 1000;
    // A dotfile manager's link to a private file elsewhere.
    const fs::path target = root_ / "dotfiles" / "config.ini";
    const fs::path config = root_ / "user" / "config.ini";
    { std::ofstream(target) << "[by_hand]\nnote = 50%%\n"; }
    // Mode 0600 is set before the writers start, so the later check shows whether their saves keep
    // it.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // A relative target is resolved from the link's own folder: from user/ it leads to
    // dotfiles/config.ini.
    fs::create_symlink("../dotfiles/config.ini", config);

    // All three are started before the first wait; waiting in between would run them one after
    // another and test no overlap.
    const pid_t pids[] = {spawn_writer("sentaro", config, kSaves),
                          spawn_writer("vistaro", config, kSaves),
                          spawn_writer("ledaro", config, kSaves)};
    for (const pid_t pid : pids) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    // A save that renamed a new file over the link's path would leave a plain file here and the
    // target out of date.
    ASSERT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(fs::read_symlink(config), "../dotfiles/config.ini");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing but the file and its lock file is left beside it.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
        beside.push_back(e.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"config.ini", "config.ini.lock"}));

    // Sentaro's reader is the strictest of the three.
    const nimbulon::IniFileRead read = nimbulon::read_ini_file(config, IniMode::kStrict);
    ASSERT_TRUE(read.document) << read.error;
    const IniDocument& doc = *read.document;
    const std::string last = std::to_string(kSaves - 1);
    EXPECT_EQ(doc.get("FlightTracker", "window_x"), last);
    EXPECT_EQ(doc.get("FlightTracker", "window_y"), "-" + last);
    EXPECT_EQ(doc.get("FlightTracker", "startup_tip_index"), last);
    EXPECT_EQ(doc.get("FlightTracker", "minimize_to_tray_on_close"), "1");
    EXPECT_EQ(doc.get("preferences_map", "zoom"), last);
    // The same true value is stored as "1" by one program and as "yes" by another, so the flags
    // are compared as text.
    EXPECT_EQ(doc.get("preferences_icons", "heliports"), "yes");
    EXPECT_EQ(doc.get("general", "app_version"), "1.0.3.82");
    EXPECT_EQ(doc.get("logbook_window", "width"), std::to_string(1000 + kSaves - 1));
    EXPECT_EQ(doc.get("logbook_window", "x"), last);
    // Six decimals are part of the stored form: 1700000999.000000.
    EXPECT_EQ(doc.get("logbook", "last_tracked_flight_scan_mtime"),
              std::to_string(1700000000 + kSaves - 1) + ".000000");
    // No writer owns this section, so it shows that foreign keys survive. The doubled percent sign
    // in the file is an escape and is read as one.
    EXPECT_EQ(doc.get("by_hand", "note"), "50%");
}

}  // namespace
