/*
 * Reads and waits on the system's clocks, and turns wall times in seconds since the epoch into
 * calendar fields and text. All the calendar functions go through split, so they share its range
 * check and its rounding.
 */
#include "common/clock.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace nimbulon {

double SystemClock::wall_time() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::steady_time() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_for(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Checks for a stop only before and after the plain sleep, so a request made meanwhile shows once
// the sleep is over. SystemClock overrides this with a wait that ends early.
bool Clock::sleep_for(double seconds, std::stop_token stop) {
    if (stop.stop_requested())
        return false;
    sleep_for(seconds);
    return !stop.stop_requested();
}

bool SystemClock::sleep_for(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    const auto wait = std::chrono::duration<double>(seconds > 0 ? seconds : 0.0);
    // The predicate is always false, so spurious wakeups go back to waiting and only the timeout
    // or a stop request ends it. The mutex guards no data; the wait merely needs a lock.
    woken.wait_for(lock, stop, wait, [] { return false; });
    return !stop.stop_requested();
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

namespace {

// Whole seconds and microseconds the way timestamps are usually split:
// the microseconds rounded half to even, a carry moving to the seconds.
std::tm split(double wall, bool local, int* micro_out) {
    // NaN, infinities and values outside the bounds become the epoch, which also keeps the cast to
    // time_t below defined.
    if (!std::isfinite(wall) || wall > 253402300799.0 || wall < -62135596800.0)
        wall = 0;
    // Floor, not truncation, keeps the fraction positive before 1970: -0.25 becomes second -1 and
    // 750000 microseconds.
    double whole = std::floor(wall);
    double micro = std::nearbyint((wall - whole) * 1e6);
    // 1.9999996 rounds to 1000000 microseconds, which becomes second 2 and 0.
    if (micro >= 1e6) {
        whole += 1;
        micro -= 1e6;
    }
    const auto t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (local) {
        localtime_r(&t, &tm);
    } else {
        gmtime_r(&t, &tm);
    }
    if (micro_out)
        *micro_out = static_cast<int>(micro);
    return tm;
}

CivilTime civil(double wall, bool local) {
    int micro = 0;
    const std::tm tm = split(wall, local, &micro);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro};
}

std::string format(double wall, const char* pattern, bool local) {
    const std::tm tm = split(wall, local, nullptr);
    char buf[256];
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    // strftime returns 0 when the result does not fit in buf, which gives an empty string.
    return std::string(buf, n);
}

}  // namespace

CivilTime local_civil_time(double wall) {
    return civil(wall, true);
}
CivilTime utc_civil_time(double wall) {
    return civil(wall, false);
}

std::string format_local_time(double wall, const char* pattern) {
    return format(wall, pattern, true);
}
std::string format_utc_time(double wall, const char* pattern) {
    return format(wall, pattern, false);
}

// Milliseconds are cut, not rounded: 999600 microseconds print as .999, so no second carry is
// needed here.
std::string iso_utc_millis(double wall) {
    const CivilTime c = utc_civil_time(wall);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", c.year, c.month, c.day,
                       c.hour, c.minute, c.second, c.microsecond / 1000);
}

std::string iso_local_seconds(double wall) {
    const CivilTime c = local_civil_time(wall);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                       c.minute, c.second);
}

}  // namespace nimbulon
