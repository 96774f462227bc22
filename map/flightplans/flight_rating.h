// The holder of the current flight's rating, which the map page sets and
// reads back. It lives in memory only: Vistaro opens no track file.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "map/core/config.h"

namespace vistaro {

class TrackLogger {
  public:
    // Reads the recorder settings once; opens nothing and does not fail.
    explicit TrackLogger(const ConfigMap& config);
    TrackLogger(const TrackLogger&) = delete;
    TrackLogger& operator=(const TrackLogger&) = delete;

    bool enabled() const { return enabled_; }
    // flight_recorder_interval_seconds, else track_log_interval_seconds,
    // else 1.0; never below 0.1.
    double interval_seconds() const { return interval_seconds_; }

    // Stores the value as a whole rating 0..5 and returns what was stored:
    // a fraction is cut toward zero, true is 1, a text of a whole number is
    // read, anything else (null, other text, lists, maps, NaN) counts as 0.
    std::int64_t set_rating(const nimbulon::Json& rating);
    // {"ok": true, "rating": ..., "edited": ..., "path": ... or null}.
    nimbulon::Json get_rating_state() const;
    bool edited() const;

  private:
    const bool enabled_;
    const double interval_seconds_;

    // The rating state; the rating routes read and set it under the lock.
    mutable std::recursive_mutex lock_;
    std::int64_t rating_ = 0;
    bool edited_ = false;
    std::optional<std::string> path_;
};

}  // namespace vistaro
