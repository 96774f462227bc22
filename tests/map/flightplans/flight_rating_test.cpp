/*
 * Checks how TrackLogger takes its settings from a ConfigMap and how it turns arbitrary JSON into
 * a rating from 0 to 5. set_rating() returns the value it stored and get_rating_state() reports
 * it, so most checks compare the two. The last test calls set_rating() from several threads at
 * once.
 */
#include "map/flightplans/flight_rating.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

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
        // The map starts empty, so skipping this set leaves the key absent, which is not the same
        // as a value of 0.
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

TEST(TrackLogger, RatingStateStartsEmptyInItsKeyOrder) {
    const TrackLogger logger{ConfigMap()};
    EXPECT_EQ(nimbulon::dump_json(logger.get_rating_state(), nimbulon::JsonStyle::kSpaced),
              R"({"ok": true, "rating": 0, "edited": false, "path": null})");
}

TEST(TrackLogger, SetRatingStoresAWholeNumberFrom0To5) {
    using nimbulon::Json;
    struct Case {
        Json value;
        std::int64_t stored;
    };
    // Numbers lose their fraction and are then clamped: 3.9 gives 3, 7 gives 5. Strings must hold
    // a whole number, with spaces and a sign allowed, so "4.5" gives 0 and not 4. Arrays, objects
    // and null give 0.
    const Case cases[] = {
        {3, 3},
        {7, 5},
        {-2, 0},
        {3.9, 3},
        {2.9, 2},
        {-0.5, 0},
        {1e300, 5},
        {-1e300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {true, 1},
        {false, 0},
        {"4", 4},
        {" +4 ", 4},
        {"-3", 0},
        {"4.5", 0},
        {"four", 0},
        {"", 0},
        {"99999999999999999999999", 5},
        {"-99999999999999999999999", 0},
        {18446744073709551615ULL, 5},
        {nullptr, 0},
        {Json::array({3}), 0},
        {Json::object({{"rating", 3}}), 0},
    };
    TrackLogger logger{ConfigMap()};
    for (const Case& c : cases) {
        // Starts each row from 2, so a call that stored nothing would show up in every row but the
        // one that expects 2.
        logger.set_rating(Json(2));
        EXPECT_EQ(logger.set_rating(c.value), c.stored) << c.value.dump();
        EXPECT_EQ(logger.get_rating_state()["rating"], c.stored) << c.value.dump();
    }
    EXPECT_FALSE(logger.edited());
    EXPECT_TRUE(logger.get_rating_state()["path"].is_null());
}

TEST(TrackLogger, ConcurrentSetsEachReturnWhatTheyStored) {
    TrackLogger logger{ConfigMap()};
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed. -1 can't be a stored rating
    // and marks a thread that never wrote.
    std::vector<std::int64_t> returned(8, -1);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 200; ++k)
                returned[i] = logger.set_rating(nimbulon::Json(i % 6));
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(returned[i], i % 6);
    // Any thread may have written last, so only the range can be checked.
    const std::int64_t last = logger.get_rating_state()["rating"].get<std::int64_t>();
    EXPECT_GE(last, 0);
    EXPECT_LE(last, 5);
}

}  // namespace
}  // namespace vistaro
