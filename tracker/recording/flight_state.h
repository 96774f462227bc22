// The flight state machine: Frame by Frame it decides when a recording
// starts, pauses and stops, reports takeoffs and landings, and sums the
// airborne time. It knows nothing of files, airports or simulators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace sentaro {

// What one update reports; `to_json` keeps the record's key order.
struct FlightRecord {
    bool recording_active = false;
    bool flight_active = false;
    bool recording_paused = false;
    double flight_time_seconds = 0.0;  // rounded to 1 decimal
    std::string flight_time_label = "00:00";
    std::optional<double> session_started_at;
    std::optional<double> session_ended_at;
    // The Frame times were integers: written without a fraction.
    bool session_started_at_integer = false;
    bool session_ended_at_integer = false;
    bool airborne = false;
    bool started_now = false;
    bool stopped_now = false;
    std::string reason = "idle";
    std::vector<std::string> events;
    std::int64_t landings = 0;

    bool has_event(std::string_view name) const;
    nimbulon::Json to_json() const;
};

class FlightState {
  public:
    static constexpr double kStartStopSpeedKt = 2.0;
    static constexpr double kAirborneSpeedKt = 35.0;  // without an on_ground value
    static constexpr double kLandingArmAglFt = 500.0;
    static constexpr double kLandingRearmDelaySec = 60.0;
    static constexpr double kLargestTimeStepSec = 5.0;

    // The clock stands in for a Frame time that cannot be read.
    explicit FlightState(const nimbulon::Clock& clock) : clock_(&clock) {}

    // `integer`: the Frame gave its time as an integer.
    void reset_for_new_session(double now, bool integer = false);
    // One Frame with a valid position.
    FlightRecord update(const nimbulon::Json& frame);

    // Whole seconds as "MM:SS" or "HH:MM:SS" (ties to the even second,
    // negative values as 0, null as 0).
    static std::string format_time(std::optional<double> seconds);

    bool recording_active = false;
    bool flight_active = false;
    bool recording_paused = false;
    double flight_time_seconds = 0.0;
    std::optional<double> session_started_at;
    std::optional<double> session_ended_at;
    bool session_started_at_integer = false;
    bool session_ended_at_integer = false;
    std::optional<double> last_update_time;
    std::string last_reason = "idle";
    std::optional<bool> previous_on_ground;
    bool previous_paused = false;
    bool started_in_air = false;
    bool takeoff_emitted = false;
    bool landing_armed = false;
    std::optional<double> landing_rearm_after;
    std::int64_t landings = 0;

  private:
    // What one Frame says, read once with its aliases and defaults.
    struct FrameReading {
        double now = 0.0;
        bool integer_time = false;
        double gs = 0.0;
        bool engine = true;
        bool on_ground = false;
        bool airborne = false;
        bool paused = false;
        std::optional<double> agl;
    };

    // The steps of one update, in the order they run.
    FrameReading read_frame(const nimbulon::Json& frame) const;
    void apply_start_rule(const FrameReading& in, FlightRecord& record);
    void update_recording(const FrameReading& in, FlightRecord& record);
    void remember_previous(const FrameReading& in);
    void fill_record(const FrameReading& in, FlightRecord& record) const;

    // The steps of a Frame while recording.
    void update_pause(const FrameReading& in, FlightRecord& record);
    void detect_takeoff(const FrameReading& in, FlightRecord& record);
    void arm_landing(const FrameReading& in, FlightRecord& record);
    void detect_landing(const FrameReading& in, FlightRecord& record);
    void add_flight_time(const FrameReading& in);
    void set_state_text(const FrameReading& in, const FlightRecord& record);
    void apply_stop_rule(const FrameReading& in, FlightRecord& record);

    const nimbulon::Clock* clock_;
};

}  // namespace sentaro
