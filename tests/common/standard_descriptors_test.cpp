// A parent that closed some of descriptors 0-2: each is opened on /dev/null,
// so the next file opened gets a descriptor of its own.
#include "common/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

bool is_dev_null(int fd) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
           S_ISCHR(a.st_mode);
}

// Runs in a child: closes `closed`, mends, and answers with its exit code:
// 0 when the closed ones are /dev/null, the others untouched and the next
// open gets descriptor 3 or above.
int run_child(const std::vector<int>& closed) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int fd : closed) {
            ::close(fd);
        }
        if (!nimbulon::open_missing_standard_descriptors()) {
            ::_exit(10);
        }
        for (int fd = 0; fd <= 2; ++fd) {
            const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            if (::fcntl(fd, F_GETFD) == -1) {
                ::_exit(20 + fd);
            }
            if (was_closed && !is_dev_null(fd)) {
                ::_exit(30 + fd);
            }
        }
        const int next = ::open("/proc/self/status", O_RDONLY);
        ::_exit(next >= 3 ? 0 : 40 + next);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const auto& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        EXPECT_EQ(run_child(closed), 0);
    }
}

TEST(StandardDescriptors, OpenOnesAreLeftAlone) {
    // The test's own output stays where it was.
    struct stat before {};
    ASSERT_EQ(::fstat(1, &before), 0);
    EXPECT_TRUE(nimbulon::open_missing_standard_descriptors());
    struct stat after {};
    ASSERT_EQ(::fstat(1, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
}

}  // namespace
