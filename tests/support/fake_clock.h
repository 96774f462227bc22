// A clock for tests that only moves when told to.
#pragma once

#include <mutex>

#include "common/clock.h"

namespace nimbulon {

// A clock that only moves when told to; sleeping advances it.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(double wall = 1700000000.0, double steady = 1000.0)
        : wall_(wall), steady_(steady) {}
    double wall_time() const override;
    double steady_time() const override;
    void sleep_for(double seconds) override;
    using Clock::sleep_for;
    void advance(double seconds);
    void set_wall(double wall);

  private:
    mutable std::mutex mutex_;
    double wall_;
    double steady_;
};

}  // namespace nimbulon
