/*
 * Feeds hand-made Frames to a FlightState one at a time and checks the FlightRecord that each
 * update returns. Gaps and waits are measured between the Frames' own timestamps, while the fake
 * clock stands still. State carries over from Frame to Frame, so the order of the feed calls is
 * part of each test, and a fresh FlightState is made where earlier Frames must not count. The time
 * label and the record's JSON text are tested on their own at the end.
 */
#include "tracker/recording/flight_state.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace sentaro {
namespace {

using nimbulon::Json;

// An empty optional leaves its key out, which is not the same as false: a missing engine value
// counts as running. The defaults describe an aircraft on the ground with its engine on, so calls
// need to name only what differs.
Json frame(double t, double gs, std::optional<bool> on_ground = true,
           std::optional<bool> engine = true, std::optional<double> agl = std::nullopt,
           bool paused = false) {
    Json f = Json::object();
    f["timestamp"] = t;
    f["lat"] = 50.0;
    f["lon"] = 8.0;
    f["groundspeed_kt"] = gs;
    if (on_ground)
        f["on_ground"] = *on_ground;
    if (engine)
        f["engine_running"] = *engine;
    if (agl)
        f["altitude_agl_ft"] = *agl;
    f["session_paused"] = paused;
    return f;
}

class FlightStateTest : public ::testing::Test {
  protected:
    // Far from the Frame times used in these tests, so a time taken from the clock instead of the
    // Frame shows at once.
    nimbulon::FakeClock clock_{1700000000.0};
    FlightState state_{clock_};

    template <typename... Args>
    FlightRecord feed(Args&&... args) {
        return state_.update(frame(std::forward<Args>(args)...));
    }
    // Ground roll, takeoff and a climb to the given height, from time t.
    void take_off(double t, double agl) {
        // The first Frame starts the recording on the ground; a recording that starts in the air
        // never reports a takeoff. The last Frame sets the greatest height, and whether that is
        // 500 ft or more decides if a landing can follow.
        feed(t, 10, true);
        feed(t + 1, 60, true);
        feed(t + 2, 70, false, true, 50);
        feed(t + 3, 80, false, true, agl);
    }
};

TEST_F(FlightStateTest, StartNeedsMoreThanTwoKnotsARunningEngineAndNoPause) {
    EXPECT_FALSE(feed(0, 2.0).recording_active);
    EXPECT_FALSE(feed(1, 30, true, false).recording_active);                     // engine off
    EXPECT_FALSE(feed(2, 30, true, true, std::nullopt, true).recording_active);  // paused
    const FlightRecord r = feed(3, 2.01);
    EXPECT_TRUE(r.recording_active);
    EXPECT_TRUE(r.started_now);
    EXPECT_EQ(r.reason, "recording started");
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.session_started_at, 3.0);
    // A missing engine value counts as running.
    FlightState other(clock_);
    EXPECT_TRUE(other.update(frame(0, 5, true, std::nullopt)).recording_active);
}

TEST_F(FlightStateTest, TakeoffIsReportedOnceAndNeverForAStartInTheAir) {
    feed(0, 10, true);
    EXPECT_EQ(feed(1, 60, false).events, std::vector<std::string>{"takeoff"});
    feed(2, 60, true);  // touch-and-go
    EXPECT_TRUE(feed(3, 60, false).events.empty());

    FlightState air(clock_);
    air.update(frame(0, 100, false));
    air.update(frame(1, 100, true));
    EXPECT_TRUE(air.update(frame(2, 100, false)).events.empty());
}

TEST_F(FlightStateTest, LandingNeedsFiveHundredFeetAndRearmsAfterSixtySeconds) {
    take_off(0, 499);
    EXPECT_TRUE(feed(10, 60, true, true, 0).events.empty());  // never reached 500 ft
    feed(11, 60, false, true, 500);                           // first arming: no event
    const FlightRecord landed = feed(12, 60, true, true, 0);
    EXPECT_EQ(landed.events, std::vector<std::string>{"landing"});
    EXPECT_EQ(landed.landings, 1);

    // High again before the 60 s are over: not armed yet.
    EXPECT_TRUE(feed(13, 60, false, true, 800).events.empty());
    // The landing was at 12, so 71.9 is 59.9 s later and still too early. At 72 the time is up but
    // 499 ft is too low, and the Frame at 73 is the first to meet both conditions.
    EXPECT_TRUE(feed(71.9, 60, false, true, 800).events.empty());
    EXPECT_TRUE(feed(72, 60, false, true, 499).events.empty());
    EXPECT_EQ(feed(73, 60, false, true, 500).events, std::vector<std::string>{"landing_rearmed"});
    EXPECT_EQ(feed(74, 60, true, true, 0).landings, 2);
}

TEST_F(FlightStateTest, NoHeightAboveGroundMeansNoLanding) {
    take_off(0, 0);
    // The last height seen was 0 ft, and a Frame without a height must not count as having been
    // high enough.
    feed(5, 80, false);
    EXPECT_TRUE(feed(6, 60, true).events.empty());
}

TEST_F(FlightStateTest, FlightTimeCountsAirborneSecondsInStepsOfAtMostFive) {
    feed(100, 10, true);                             // start: adds nothing
    feed(101, 70, false);                            // 1 s airborne
    feed(121, 70, false);                            // 20 s gap: 5 s
    feed(119, 70, false);                            // time runs backwards: nothing
    feed(122, 70, false, true, std::nullopt, true);  // paused: nothing
    feed(123, 70, true);                             // on the ground: nothing
    // Each step is counted by the Frame that ends it: 122 to 123 ends on the ground and adds
    // nothing, 123 to 124 ends airborne and adds 1 s. The sum is 1 + 5 + 1 = 7.
    const FlightRecord r = feed(124, 70, false);
    EXPECT_DOUBLE_EQ(r.flight_time_seconds, 7.0);
    EXPECT_EQ(r.flight_time_label, "00:07");
}

TEST_F(FlightStateTest, PauseAndResumeEvents) {
    feed(0, 10, true);
    const FlightRecord paused = feed(1, 10, true, true, std::nullopt, true);
    EXPECT_EQ(paused.events, std::vector<std::string>{"pause"});
    EXPECT_TRUE(paused.recording_paused);
    EXPECT_EQ(paused.reason, "recording paused");
    EXPECT_TRUE(feed(2, 10, true, true, std::nullopt, true).events.empty());
    EXPECT_EQ(feed(3, 10, true).events, std::vector<std::string>{"resume"});
}

TEST_F(FlightStateTest, WithoutOnGroundSpeedDecidesAirborneAndTheStopRuleNeverFires) {
    feed(0, 20, std::nullopt);
    EXPECT_FALSE(feed(1, 35, std::nullopt).airborne);
    EXPECT_TRUE(feed(2, 36, std::nullopt).airborne);
    // Standing still at zero height with the engine off ends a recording when on_ground is true;
    // with the key missing it must not.
    const FlightRecord r = feed(3, 0, std::nullopt, false, 0);
    EXPECT_TRUE(r.recording_active);
    EXPECT_TRUE(r.events.empty());
}

TEST_F(FlightStateTest, StopFrameEndsWithFlightEndLast) {
    take_off(0, 600);
    FlightRecord r = feed(20, 0, true, false, 0);  // lands and stops on one Frame
    EXPECT_FALSE(r.recording_active);
    EXPECT_FALSE(r.recording_paused);
    EXPECT_TRUE(r.stopped_now);
    EXPECT_EQ(r.reason, "recording stopped");
    EXPECT_EQ(r.events, (std::vector<std::string>{"landing", "flight_end"}));
    EXPECT_EQ(r.session_ended_at, 20.0);
    // Idle Frames after the stop keep the state text; the next start resets.
    EXPECT_EQ(feed(21, 0, true, false).reason, "recording stopped");
    r = feed(22, 5, true);
    EXPECT_TRUE(r.started_now);
    EXPECT_EQ(r.landings, 0);
    EXPECT_DOUBLE_EQ(r.flight_time_seconds, 0.0);
}

TEST_F(FlightStateTest, UnreadableTimestampUsesTheWallClock) {
    Json f = frame(0, 10, true);
    f["timestamp"] = "soon";
    EXPECT_EQ(state_.update(f).session_started_at, 1700000000.0);
}

TEST(FormatTime, RoundsToEvenSecondsAndAddsHoursWhenNeeded) {
    struct Case {
        std::optional<double> seconds;
        const char* text;
    };
    // Halves go to the even second: 2.5 becomes 2 and 3.5 becomes 4. Rounding comes before the
    // split into minutes, otherwise 59.5 would read 00:60. Negative and missing values give zero,
    // and 360000 s is 100 hours, which needs a third digit.
    const std::vector<Case> cases = {
        {0.0, "00:00"},          {59.5, "01:00"},         {2.5, "00:02"},       {3.5, "00:04"},
        {3599.4, "59:59"},       {3600.0, "01:00:00"},    {3723.0, "01:02:03"}, {-5.0, "00:00"},
        {std::nullopt, "00:00"}, {360000.0, "100:00:00"},
    };
    for (const auto& c : cases) {
        // The -1 appears only in the failure message, where a missing value has nothing to print.
        EXPECT_EQ(FlightState::format_time(c.seconds), c.text) << c.seconds.value_or(-1);
    }
}

TEST(FlightRecordJson, KeysInRecordOrder) {
    FlightRecord r;
    r.events = {"takeoff"};
    r.session_started_at = 5.0;
    // Compared as text so that key order and number form count too: an unset time is null, and
    // zero seconds is 0.0, not 0.
    EXPECT_EQ(
        nimbulon::dump_json(r.to_json()),
        "{\"recording_active\":false,\"flight_active\":false,\"recording_paused\":false,"
        "\"flight_time_seconds\":0.0,\"flight_time_label\":\"00:00\",\"session_started_at\":5.0,"
        "\"session_ended_at\":null,\"airborne\":false,\"started_now\":false,\"stopped_now\":false,"
        "\"reason\":\"idle\",\"events\":[\"takeoff\"],\"landings\":0}");
}

}  // namespace
}  // namespace sentaro
