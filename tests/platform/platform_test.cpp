/*
 * Runs the Linux platform layer against the real system: lock files, child processes, the
 * autostart entry and the standard folders. Each test gets an empty temporary folder as HOME, so
 * what is derived from HOME lands there and is removed afterwards. The child process tests let a
 * shell write what it sees into a file in that folder and read the file once the child has been
 * waited for. HOME belongs to the whole process, so these tests cannot run side by side in
 * threads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/files.h"
#include "platform/autostart.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/single_instance.h"

using namespace nimbulon;
using namespace nimbulon::platform;

namespace {

class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string, since the setenv below may invalidate the pointer getenv returned.
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        dir_ = fs::temp_directory_path() / ("nimbulon_platform_" + std::to_string(::getpid()));
        // The name holds only the process id, so the tests of one run share it and each has to
        // start from an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setenv("HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", old_home_.c_str(), 1);
        fs::remove_all(dir_);
    }
    std::string old_home_;
    fs::path dir_;
};

}  // namespace

TEST_F(TempHome, InstanceLockIsExclusiveAndItsFileStays) {
    std::unique_ptr<InstanceLock> first;
    ASSERT_EQ(InstanceLock::try_acquire("Global\\Sentaro_Single_Instance", &first),
              InstanceLock::Result::kAcquired);
    // The backslash in the name becomes an underscore; kept, it would be an odd but legal
    // character in a Linux file name.
    EXPECT_EQ(first->file().filename(), "Global_Sentaro_Single_Instance.lock");
    EXPECT_EQ(first->file().parent_path(), lock_dir());

    // A second open file description of the same file is refused, as a
    // second process would be.
    std::unique_ptr<InstanceLock> second;
    EXPECT_EQ(InstanceLock::try_acquire("Global\\Sentaro_Single_Instance", &second),
              InstanceLock::Result::kHeldElsewhere);
    EXPECT_EQ(second, nullptr);

    const fs::path file = first->file();
    // Destroying the object gives up the lock but not the file, so the next attempt locks the file
    // that is already there.
    first.reset();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(InstanceLock::try_acquire("Global\\Sentaro_Single_Instance", &second),
              InstanceLock::Result::kAcquired);
}

TEST_F(TempHome, ChildProcessesInheritNoDescriptors) {
    std::unique_ptr<InstanceLock> lock;
    ASSERT_EQ(InstanceLock::try_acquire("Inherit_Test", &lock), InstanceLock::Result::kAcquired);
    // A plain descriptor without O_CLOEXEC must be closed in the child too.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // 3 or more means it is none of the standard streams, so if inherited it would add a fifth
    // line to the listing.
    ASSERT_GE(leaked, 3);
    const fs::path out = dir_ / "fds.txt";
    // The output path is passed as $0 instead of being pasted into the script, so the shell does
    // not split or expand it.
    auto r =
        spawn_process({"/bin/sh", "-c", "ls /proc/self/fd > \"$0\"", out.string()}, dir_, false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(wait_process(r.pid), 0);
    auto text = read_file(out);
    ASSERT_TRUE(text);
    // 0, 1, 2 and the descriptor ls itself opens on /proc/self/fd.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 4) << *text;
    ::close(leaked);
}

TEST_F(TempHome, SpawnReportsMissingProgramAndUsesWorkingFolder) {
    // A program that cannot be run shows up as a failed spawn with an error text, not as a child
    // that starts and then exits.
    auto bad = spawn_process({"/nonexistent/tool"});
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.empty());
    const fs::path out = dir_ / "pwd.txt";
    auto r = spawn_process({"/bin/sh", "-c", "pwd > \"$0\"", out.string()}, dir_);
    ASSERT_TRUE(r.ok);
    wait_process(r.pid);
    EXPECT_EQ(read_file(out), dir_.string() + "\n");
}

TEST_F(TempHome, XdgAutostartWritesAndRemovesTheEntry) {
    unsetenv("XDG_CONFIG_HOME");
    XdgAutostart autostart;
    // A space, quotes and a percent sign all have a special meaning in the Exec line of a desktop
    // entry, so the arguments come back unchanged only if writing and reading agree on the
    // escaping.
    const std::vector<std::string> argv = {"/opt/My Tools/sentaro", "--arg=\"q\"", "100%"};
    autostart.enable("Sentaro", argv);
    EXPECT_TRUE(fs::exists(dir_ / ".config" / "autostart" / "Sentaro.desktop"));
    EXPECT_EQ(autostart.entry("Sentaro"), argv);
    autostart.disable("Sentaro");
    EXPECT_EQ(autostart.entry("Sentaro"), std::nullopt);
    autostart.disable("Sentaro");  // twice is no error
}

TEST_F(TempHome, FoldersFollowTheEnvironment) {
    EXPECT_EQ(home_dir(), dir_);
    setenv("OMBRIX_PROGRAM_DATA", "/srv/pd", 1);
    EXPECT_EQ(program_data_dir(), fs::path("/srv/pd"));
    unsetenv("OMBRIX_PROGRAM_DATA");
    EXPECT_EQ(program_data_dir(), fs::path("/var/lib"));
    EXPECT_TRUE(fs::exists(program_path()));
}

TEST_F(TempHome, DetachedChildrenAreReaped) {
    auto r = start_detached({"/bin/true"});
    ASSERT_TRUE(r.ok);
    // A zombie keeps its /proc entry until somebody reaps it; the test itself
    // never waits, so only the background waiter can make it go.
    const fs::path entry = fs::path("/proc") / std::to_string(r.pid);
    // Waits up to 300 times 10 ms, about 3 seconds, and stops as soon as the entry is gone.
    for (int i = 0; i < 300 && fs::exists(entry); ++i)
        ::usleep(10000);
    EXPECT_FALSE(fs::exists(entry));
}
