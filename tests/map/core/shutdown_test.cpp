/*
 * Checks how the process ends: the pin callback runs first, output is flushed, and the exit status
 * is 0 even if the callback throws. EXPECT_EXIT runs each call in a child process, since
 * shutdown_app does not return.
 */
#include "map/core/shutdown.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "map/core/winsock_guard.h"

namespace vistaro {
namespace {

TEST(ShutdownApp, ReleasesThePinThenEndsWithStatusZero) {
    EXPECT_EXIT(shutdown_app([] { std::fputs("pin released\n", stderr); }),
                ::testing::ExitedWithCode(0), "pin released");
}

TEST(ShutdownApp, EndsWithStatusZeroWhenReleasingThePinFails) {
    EXPECT_EXIT(shutdown_app([] { throw std::runtime_error("no window"); }),
                ::testing::ExitedWithCode(0), "");
}

TEST(ShutdownApp, FlushesBufferedOutputBeforeItEnds) {
    // A buffered line must not be lost by ending without the usual exit path.
    EXPECT_EXIT(
        {
            std::setvbuf(stderr, nullptr, _IOFBF, 4096);
            std::fputs("buffered last words\n", stderr);
            shutdown_app({});
        },
        ::testing::ExitedWithCode(0), "buffered last words");
}

TEST(WinsockGuard, DoesNothingOnThisSystem) {
    ensure_winsock_guard();
    ensure_winsock_guard();
    EXPECT_FALSE(winsock_guard_started());
}

}  // namespace
}  // namespace vistaro
