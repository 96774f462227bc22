/*
 * Checks the text and redraw helpers of the recording window with fixed inputs. Every time is
 * passed in as a number, so no case waits or reads a clock. The duration and sample cases run from
 * tables, and a failure prints the case name or the input value. The signature cases compare two
 * calls that differ in one respect, while the redraw case walks a single gate through a timeline
 * whose steps depend on the ones before them.
 */
#include "tracker/window/window_view.h"

#include <gtest/gtest.h>

using namespace sentaro;

namespace {

WindowViewState recording_since(std::optional<double> started, bool recording = true) {
    WindowViewState v;
    v.recording = recording;
    v.recording_started = started;
    return v;
}

}  // namespace

TEST(WindowView, DurationTextCountsWholeSecondsAndNeverGoesNegative) {
    struct Case {
        const char* name;
        WindowViewState view;
        double now;
        const char* expected;
    };
    // At this size a double still resolves far below a millisecond, so adding 59.99 keeps its
    // fraction.
    const double t0 = 1700000000.0;
    const Case cases[] = {
        {"idle", WindowViewState{}, t0, "00:00:00"},
        {"idle with a stale start", recording_since(t0 - 50, false), t0, "00:00:00"},
        {"recording without a start", recording_since(std::nullopt), t0, "00:00:00"},
        {"just started", recording_since(t0), t0, "00:00:00"},
        {"fraction cut", recording_since(t0), t0 + 59.99, "00:00:59"},
        {"hours minutes seconds", recording_since(t0), t0 + 3661, "01:01:01"},
        {"hours beyond a day", recording_since(t0), t0 + 100 * 3600 + 5, "100:00:05"},
        {"clock stepped back", recording_since(t0), t0 - 3600.5, "00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(duration_text(c.view, c.now), c.expected) << c.name;
}

TEST(WindowView, SamplesAreGroupedWithDots) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},          {999, "999"},        {1000, "1.000"},
        {12345, "12.345"}, {999999, "999.999"}, {1234567, "1.234.567"},
        {-1234, "-1.234"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(group_thousands(value), expected) << value;
}

TEST(WindowView, SignatureChangesWithEachFullSecondOfRecording) {
    const WindowViewState v = recording_since(1000.0);
    // Both times lie in second 10 after the start at 1000.0, while 1011.0 begins second 11.
    EXPECT_EQ(ui_signature(v, 1010.1), ui_signature(v, 1010.9));
    EXPECT_NE(ui_signature(v, 1010.9), ui_signature(v, 1011.0));

    WindowViewState other = v;
    other.sim_active.xplane = true;
    EXPECT_NE(ui_signature(v, 1010.0), ui_signature(other, 1010.0));
    other = v;
    other.current_simulator = "XP12";
    EXPECT_NE(ui_signature(v, 1010.0), ui_signature(other, 1010.0));
}

TEST(WindowView, RedrawGateFollowsTheTickRule) {
    RedrawGate gate;
    UiSignature idle;
    UiSignature busy;
    busy.samples = 1;

    // The order matters, as each draw moves the point the next wait counts from. 100.0 and 100.5
    // are exact in binary, so the boundary step compares exactly 0.5.
    EXPECT_TRUE(gate.should_redraw(idle, 100.0)) << "the first tick always draws";
    EXPECT_FALSE(gate.should_redraw(idle, 100.2));
    EXPECT_FALSE(gate.should_redraw(idle, 100.49));
    EXPECT_TRUE(gate.should_redraw(idle, 100.5)) << "0.5 s after the last redraw";
    EXPECT_TRUE(gate.should_redraw(busy, 100.6)) << "a change draws at once";
    EXPECT_FALSE(gate.should_redraw(busy, 100.8)) << "the change restarted the 0.5 s";
    EXPECT_TRUE(gate.should_redraw(busy, 100.8, /*force=*/true));
    // Only 0.4 s have passed since the draw at 100.6 and 0.2 s since the forced one.
    EXPECT_FALSE(gate.should_redraw(busy, 101.0));
}
