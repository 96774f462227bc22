/*
 * Checks how TrackLogger derives its interval and enabled state from a ConfigMap, building a new
 * logger for each row and one from an empty map for the defaults.
 */
#include "map/flightplans/track_logger.h"

#include <gtest/gtest.h>

namespace vistaro {
namespace {

TEST(TrackLogger, TakesTheRecorderSettingsFromTheMap) {
    struct Case {
        const char* what;
        bool drop_recorder_interval;
        double recorder;
        double track;
        double expected;
    };
    const Case cases[] = {
        {"the recorder's interval comes first", false, 2.5, 4.0, 2.5},
        {"never below a tenth of a second", false, 0.01, 4.0, 0.1},
        {"a negative interval too", false, -3.0, 4.0, 0.1},
        {"the track interval when the recorder's is absent", true, 0.0, 4.0, 4.0},
    };
    for (const Case& c : cases) {
        ConfigMap config;
        config.set("flight_recorder_enabled", false);
        // Leaves the key out instead of storing 0, because only an absent key falls back to the
        // track interval. A stored value is used even when it is too small: 0.01 becomes 0.1, not
        // 4.0.
        if (!c.drop_recorder_interval) {
            config.set("flight_recorder_interval_seconds", c.recorder);
        }
        config.set("track_log_interval_seconds", c.track);
        const TrackLogger logger(config);
        EXPECT_DOUBLE_EQ(logger.interval_seconds(), c.expected) << c.what;
        EXPECT_FALSE(logger.enabled());
    }
    const TrackLogger empty{ConfigMap()};
    EXPECT_TRUE(empty.enabled());
    EXPECT_DOUBLE_EQ(empty.interval_seconds(), 1.0);
}

}  // namespace
}  // namespace vistaro
