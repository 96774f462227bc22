/*
 * Checks that sleeping moves both times of the fake clock while setting the wall time leaves the
 * steady one alone, and how a time in seconds becomes UTC and local text.
 */
#include "common/clock.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace nimbulon;

TEST(Clock, FakeClockMovesOnlyWhenTold) {
    FakeClock c(100.0, 5.0);
    EXPECT_EQ(c.wall_time(), 100.0);
    c.sleep_for(1.5);
    EXPECT_EQ(c.wall_time(), 101.5);
    EXPECT_EQ(c.steady_time(), 6.5);
    c.set_wall(50.0);
    EXPECT_EQ(c.steady_time(), 6.5);
}

TEST(Clock, TimeTexts) {
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ. Berlin is at UTC+1 in mid-March, hence 10:15 below.
    tzset();
    // 2024-03-14 09:15:02.9996 UTC
    const double t = 1710407702.9996;
    EXPECT_EQ(iso_utc_millis(t), "2024-03-14T09:15:02.999Z");  // milliseconds cut, not rounded
    EXPECT_EQ(iso_local_seconds(t), "2024-03-14T10:15:02");
    EXPECT_EQ(format_local_time(t, "%Y%m%d_%H%M%S"), "20240314_101502");
    // A fraction that rounds to a whole microsecond carries into the second.
    EXPECT_EQ(utc_civil_time(1710407702.9999996).second, 3);
    unsetenv("TZ");
    tzset();
}
