/*
 * Derives the shown values from the view state and decides when a redraw is due. elapsed_seconds
 * feeds both duration_text and ui_signature, so a change of the shown second also changes the
 * signature. RedrawGate compares that signature with the last one it let through.
 */
#include "tracker/window/window_view.h"

#include <fmt/format.h>

#include "common/numbers.h"

namespace sentaro {

std::int64_t elapsed_seconds(const WindowViewState& view, double now) {
    if (!view.recording || !view.recording_started)
        return 0;
    const double seconds = now - *view.recording_started;
    // Negated so that a NaN difference also gives 0.
    if (!(seconds > 0.0))
        return 0;
    return nimbulon::trunc_to_int_or(seconds, 0);
}

std::string duration_text(const WindowViewState& view, double now) {
    const std::int64_t s = elapsed_seconds(view, now);
    return fmt::format("{:02d}:{:02d}:{:02d}", s / 3600, (s % 3600) / 60, s % 60);
}

std::string group_thousands(std::int64_t value) {
    // Built front to back: inserting into the middle of the string trips
    // GCC's restrict analysis.
    const std::string digits = std::to_string(value);
    const std::size_t sign = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    std::string out = digits.substr(0, sign);
    const std::size_t count = digits.size() - sign;
    for (std::size_t i = 0; i < count; ++i) {
        // count - i is the number of digits still to come: 12345 gets its dot at i = 2, with 3
        // left. The i > 0 test keeps 123456 from starting with one.
        if (i > 0 && (count - i) % 3 == 0)
            out += '.';
        out += digits[sign + i];
    }
    return out;
}

UiSignature ui_signature(const WindowViewState& view, double now) {
    UiSignature s;
    s.tiles = view.sim_active;
    s.recording = view.recording;
    s.recording_paused = view.recording_paused;
    s.flight_name = view.flight_name;
    s.samples = view.samples;
    s.elapsed = elapsed_seconds(view, now);
    s.current_simulator = view.current_simulator.value_or("");
    return s;
}

bool RedrawGate::should_redraw(const UiSignature& signature, double now, bool force) {
    // last_ must be tested for a value before it is dereferenced.
    const bool due =
        force || force_ || !last_ || !(*last_ == signature) || now - last_time_ >= interval_;
    if (!due)
        return false;
    // Updated only when a redraw is granted, so the interval runs from the last draw and not from
    // the last tick.
    last_ = signature;
    last_time_ = now;
    force_ = false;
    return true;
}

}  // namespace sentaro
