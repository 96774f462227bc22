/*
 * Advances wall and steady time together under one mutex, while set_wall moves only the wall time,
 * like a system clock being corrected. Sleeps of zero or less change nothing.
 */
#include "tests/support/fake_clock.h"

namespace nimbulon {

double FakeClock::wall_time() const {
    std::lock_guard lock(mutex_);
    return wall_;
}
double FakeClock::steady_time() const {
    std::lock_guard lock(mutex_);
    return steady_;
}
void FakeClock::sleep_for(double seconds) {
    if (seconds > 0)
        advance(seconds);
}
void FakeClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    steady_ += seconds;
}
void FakeClock::set_wall(double wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

}  // namespace nimbulon
