// Time as the programs see it: wall time for timestamps, steady time for
// ages and spacings, and sleeping; tests pass a FakeClock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>

namespace nimbulon {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch.
    virtual double wall_time() const = 0;
    // Seconds on a clock that never jumps.
    virtual double steady_time() const = 0;
    virtual void sleep_for(double seconds) = 0;
    // Sleeps like sleep_for, but wakes as soon as `stop` is requested, so an
    // owner can join a thread that waits here; false when it was woken so.
    virtual bool sleep_for(double seconds, std::stop_token stop);
};

class SystemClock final : public Clock {
  public:
    double wall_time() const override;
    double steady_time() const override;
    void sleep_for(double seconds) override;
    bool sleep_for(double seconds, std::stop_token stop) override;
};

// The process-wide real clock.
Clock& system_clock();

// Broken-down local and UTC time of a wall timestamp.
struct CivilTime {
    int year, month, day, hour, minute, second;
    int microsecond;
};
CivilTime local_civil_time(double wall);
CivilTime utc_civil_time(double wall);

// strftime-style formatting of local or UTC time (no locale).
std::string format_local_time(double wall, const char* pattern);
std::string format_utc_time(double wall, const char* pattern);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" with truncated milliseconds.
std::string iso_utc_millis(double wall);
// "YYYY-MM-DDTHH:MM:SS" local time.
std::string iso_local_seconds(double wall);

}  // namespace nimbulon
