// What Sentaro's main window shows, taken from the recording state in one
// record, and the rule that decides when the 200 ms tick redraws it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sentaro {

// The four simulator tiles, lit while that simulator is detected.
struct TileStates {
    bool fs2020 = false;
    bool fs2024 = false;
    bool p3d = false;
    bool xplane = false;
    bool operator==(const TileStates&) const = default;
};

struct WindowViewState {
    TileStates sim_active;
    bool recording = false;
    bool recording_paused = false;
    std::string flight_name = "-- -> --";
    std::int64_t samples = 0;
    std::optional<double> recording_started;  // wall time the recording began
    std::optional<std::string> current_simulator;
    bool always_on_top = false;
};

// Whole seconds the recording has run at wall time `now`; 0 when not
// recording, and never below 0 when the clock was set back.
std::int64_t elapsed_seconds(const WindowViewState& view, double now);

// "HH:MM:SS" of elapsed_seconds, hours not limited to 24.
std::string duration_text(const WindowViewState& view, double now);

// A count with "." between groups of three digits: 12345 -> "12.345".
std::string group_thousands(std::int64_t value);

// The values the window shows; a change of any of them redraws at once.
struct UiSignature {
    TileStates tiles;
    bool recording = false;
    bool recording_paused = false;
    std::string flight_name;
    std::int64_t samples = 0;
    std::int64_t elapsed = 0;
    std::string current_simulator;
    bool operator==(const UiSignature&) const = default;
};

UiSignature ui_signature(const WindowViewState& view, double now);

// The tick's redraw rule: at once when forced or when the signature
// changed, else at most every 0.5 s. Redraws on user actions bypass it.
class RedrawGate {
  public:
    // `now` is steady time. True when the window should be drawn; the
    // signature and time are then remembered and the start flag cleared.
    bool should_redraw(const UiSignature& signature, double now, bool force = false);

  private:
    double last_time_ = 0.0;
    double interval_ = 0.5;
    std::optional<UiSignature> last_;
    bool force_ = true;
};

}  // namespace sentaro
