/*
 * Reads the recorder's switch and its interval in seconds from the config, once, at construction.
 */
#include "map/flightplans/track_logger.h"

#include <algorithm>

namespace vistaro {

namespace {

double recorder_interval(const ConfigMap& config) {
    double seconds = 1.0;
    // This key wins whenever it is present; the other counts only without it.
    if (config.contains("flight_recorder_interval_seconds")) {
        seconds = config.number("flight_recorder_interval_seconds", 1.0);
    } else if (config.contains("track_log_interval_seconds")) {
        seconds = config.number("track_log_interval_seconds", 1.0);
    }
    // Zero, negative or tiny settings rise to 0.1 seconds.
    return std::max(0.1, seconds);
}

}  // namespace

TrackLogger::TrackLogger(const ConfigMap& config)
    : enabled_(config.yes_no("flight_recorder_enabled", true)),
      interval_seconds_(recorder_interval(config)) {}

}  // namespace vistaro
