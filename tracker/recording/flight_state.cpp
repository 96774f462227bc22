/*
 * Turns a series of Frames into session starts and ends, pause, takeoff and landing events, and a
 * sum of airborne seconds. FlightState holds what must last from one Frame to the next, and the
 * FlightRecord returned by update() is a snapshot of it plus the events of that one Frame. Within
 * update() the order counts: a session may start, changes are found against the previous ground
 * and pause values, time is added, the session may end, and only then are the previous values
 * replaced.
 */
#include "tracker/recording/flight_state.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/numbers.h"
#include "tracker/input/frames.h"

namespace sentaro {

bool FlightRecord::has_event(std::string_view name) const {
    return std::find(events.begin(), events.end(), name) != events.end();
}

nimbulon::Json FlightRecord::to_json() const {
    auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(); };
    // A time that came as an integer goes out as one; a missing time becomes null.
    auto stamp = [&](const std::optional<double>& v, bool integer) {
        return v && integer ? Json(nimbulon::trunc_to_int_or(*v, 0)) : opt(v);
    };
    Json out = Json::object();
    out["recording_active"] = recording_active;
    out["flight_active"] = flight_active;
    out["recording_paused"] = recording_paused;
    out["flight_time_seconds"] = flight_time_seconds;
    out["flight_time_label"] = flight_time_label;
    out["session_started_at"] = stamp(session_started_at, session_started_at_integer);
    out["session_ended_at"] = stamp(session_ended_at, session_ended_at_integer);
    out["airborne"] = airborne;
    out["started_now"] = started_now;
    out["stopped_now"] = stopped_now;
    out["reason"] = reason;
    out["events"] = events;
    out["landings"] = landings;
    return out;
}

// Rounding comes before the split, so 59.6 gives "01:00" and not "00:60". Hours appear from 3600
// on: 3661 gives "01:01:01".
std::string FlightState::format_time(std::optional<double> seconds) {
    double s = nimbulon::round_whole(seconds.value_or(0.0));
    if (!(s > 0))
        s = 0;  // negative and NaN
    // Far beyond any flight; keeps the cast defined.
    const std::int64_t total = nimbulon::trunc_to_int_or(std::min(s, 9.0e15), 0);
    const std::int64_t h = total / 3600;
    const std::int64_t m = (total % 3600) / 60;
    const std::int64_t sec = total % 60;
    if (h > 0)
        return fmt::format("{:02d}:{:02d}:{:02d}", h, m, sec);
    return fmt::format("{:02d}:{:02d}", m, sec);
}

// Leaves recording_active and flight_active to the caller. update() sets the ground and takeoff
// fields right after this call, which would otherwise wipe them.
void FlightState::reset_for_new_session(double now, bool integer) {
    flight_time_seconds = 0.0;
    session_started_at = now;
    session_started_at_integer = integer;
    // The first Frame of a session therefore adds no flight time.
    last_update_time = now;
    session_ended_at.reset();
    session_ended_at_integer = false;
    recording_paused = false;
    last_reason = "recording started";
    previous_on_ground.reset();
    previous_paused = false;
    started_in_air = false;
    takeoff_emitted = false;
    landing_armed = false;
    landing_rearm_after.reset();
    landings = 0;
}

FlightRecord FlightState::update(const nimbulon::Json& frame) {
    const Json* time_value = frame_value(frame, "timestamp");
    const double now = safe_float(time_value, clock_->wall_time());
    const bool integer_time = integer_number(time_value);
    const double gs = safe_float(frame_value(frame, {"groundspeed_kt", "groundspeed", "gs"}), 0.0);
    // A missing value counts as running, so a source without it can start a recording but does not
    // meet the stop condition below.
    const bool engine = safe_bool(frame_value(frame, "engine_running"), true);
    const Json* on_ground_value = frame_value(frame, "on_ground");
    bool on_ground = false;
    bool airborne = false;
    // Without a ground value the speed decides, and on_ground stays false even at rest; such a
    // Frame can trigger neither a landing nor the end of a session.
    if (on_ground_value == nullptr) {
        airborne = gs > kAirborneSpeedKt;
    } else {
        on_ground = safe_bool(on_ground_value, false);
        airborne = !on_ground;
    }
    const bool paused = safe_bool(frame_value(frame, "session_paused"), false);
    const std::optional<double> agl =
        read_number(frame_value(frame, {"altitude_agl_ft", "agl_ft"}));

    FlightRecord record;
    // Start and stop both exclude exactly 2 kt, and the stop also needs the engine off, so one
    // Frame cannot do both.
    if (!recording_active && engine && gs > kStartStopSpeedKt && !paused) {
        recording_active = true;
        flight_active = true;
        reset_for_new_session(now, integer_time);
        record.started_now = true;
        started_in_air = !on_ground;
        // A session that begins in the air has no takeoff to report, so it is marked as done.
        takeoff_emitted = started_in_air;
        previous_on_ground = on_ground;
        previous_paused = false;
    }

    if (recording_active) {
        recording_paused = paused;
        if (paused && !previous_paused)
            record.events.emplace_back("pause");
        if (!paused && previous_paused)
            record.events.emplace_back("resume");

        // Needs a known ground value before this one. The flag is cleared only by a new session,
        // so a touch-and-go adds no second takeoff.
        if (!started_in_air && !takeoff_emitted && previous_on_ground == true && !on_ground) {
            record.events.emplace_back("takeoff");
            takeoff_emitted = true;
        }

        // Without a height this is false, so nothing is armed; a hop that stays below 500 ft does
        // not count as a landing.
        const bool high_enough = agl && *agl >= kLandingArmAglFt;
        // The first landing needs height alone, later ones a delay as well. After a landing at
        // 1000, passing 500 ft at 1040 changes nothing; a Frame at 1060 or later that is still
        // that high arms again.
        if (!landing_rearm_after) {
            if (!landing_armed && high_enough)
                landing_armed = true;
        } else if (now >= *landing_rearm_after && high_enough) {
            landing_armed = true;
            landing_rearm_after.reset();
            record.events.emplace_back("landing_rearmed");
        }

        if (landing_armed && previous_on_ground == false && on_ground) {
            record.events.emplace_back("landing");
            ++landings;
            // Disarming at touchdown keeps a bounce from counting as another landing.
            landing_armed = false;
            landing_rearm_after = now + kLandingRearmDelaySec;
        }

        if (last_update_time && airborne && !recording_paused) {
            // A gap of 30 seconds between Frames adds 5, and a clock that runs backwards adds 0.
            flight_time_seconds += std::clamp(now - *last_update_time, 0.0, kLargestTimeStepSec);
        }
        // Also moved on while on the ground or paused, so that this time is not added at the next
        // airborne Frame.
        last_update_time = now;

        if (recording_paused) {
            last_reason = "recording paused";
        } else if (airborne) {
            last_reason = "airborne";
        } else if (record.started_now) {
            last_reason = "recording started";
        } else {
            last_reason = "on ground / flight time paused";
        }

        // Tested while paused as well. The totals and start time stay in place until the next
        // session resets them.
        if (!engine && on_ground && gs < kStartStopSpeedKt) {
            recording_active = false;
            flight_active = false;
            recording_paused = false;
            session_ended_at = now;
            session_ended_at_integer = integer_time;
            last_update_time.reset();
            last_reason = "recording stopped";
            record.stopped_now = true;
            record.events.emplace_back("flight_end");
        }
    }

    previous_on_ground = on_ground;
    previous_paused = recording_active ? paused : false;

    record.recording_active = recording_active;
    record.flight_active = flight_active;
    record.recording_paused = recording_paused;
    // Only the reported value is rounded; the sum keeps its fractions, so rounding errors do not
    // build up.
    record.flight_time_seconds = nimbulon::round_to(flight_time_seconds, 1);
    record.flight_time_label = format_time(flight_time_seconds);
    record.session_started_at = session_started_at;
    record.session_ended_at = session_ended_at;
    record.session_started_at_integer = session_started_at_integer;
    record.session_ended_at_integer = session_ended_at_integer;
    record.airborne = airborne;
    record.reason = last_reason;
    record.landings = landings;
    return record;
}

}  // namespace sentaro
