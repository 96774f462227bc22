// A temporary folder tree whose files get chosen local modification times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vistaro::testing {

namespace fs = std::filesystem;

// Seconds since the epoch of today's local date at h:m:s.
inline std::time_t today_at(int hour, int minute, int second = 0) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime work out whether daylight saving applies at the new time. The flag for the
    // present moment can be wrong on a day when the clocks change.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Yesterday at 23:59 local time.
inline std::time_t yesterday_2359() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // On the first of a month this gives day 0, which mktime turns into the last day of the month
    // before.
    local.tm_mday -= 1;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

class PlanTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time in separate
        // folders.
        root = fs::temp_directory_path() /
               ("vistaro_plans_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run with the same process id may have left files behind.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes the file (folders made) and sets its modification time.
    std::string put(const fs::path& relative, std::time_t mtime, const std::string& bytes = "x") {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        // The temporary stream was closed at the end of the statement above. Writing after this
        // call would set the time to now again.
        touch(path, mtime);
        return path.string();
    }
    static void touch(const fs::path& path, std::time_t mtime, long nanoseconds = 0) {
        // The first entry is the access time, the second the modification time.
        const timespec times[2] = {{mtime, nanoseconds}, {mtime, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
    // Builds the path but does not create the folder.
    std::string dir(const fs::path& relative) const { return (root / relative).string(); }

    fs::path root;
};

}  // namespace vistaro::testing
