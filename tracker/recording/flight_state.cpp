/*
 * Carries a recording from one Frame to the next. Each update reads the Frame into plain values,
 * lets the start rule open a recording, runs the recording steps while one is open, and then keeps
 * the on-ground and pause values for the next Frame. Pauses, takeoffs and landings are found as
 * changes between two Frames, so the order in which Frames arrive matters. The record handed back
 * is filled last, from the state as all the steps left it.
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

std::string FlightState::format_time(std::optional<double> seconds) {
    // 3725.4 rounds to 3725 and splits into 1 h, 2 min and 5 s, giving "01:02:05"; 65 gives
    // "01:05", since hours appear only from 3600 s on.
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

// Clears what belongs to one recording but leaves recording_active and flight_active to the
// caller. Setting last_update_time to the same moment makes the first Frame add no flight time.
void FlightState::reset_for_new_session(double now, bool integer) {
    flight_time_seconds = 0.0;
    session_started_at = now;
    session_started_at_integer = integer;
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

// The start rule runs before the recording steps, so the Frame that starts a recording also passes
// through them. remember_previous has to follow them, or the change detectors would compare the
// Frame with itself.
FlightRecord FlightState::update(const nimbulon::Json& frame) {
    const FrameReading in = read_frame(frame);
    FlightRecord record;
    apply_start_rule(in, record);
    if (recording_active)
        update_recording(in, record);
    remember_previous(in);
    fill_record(in, record);
    return record;
}

FlightState::FrameReading FlightState::read_frame(const nimbulon::Json& frame) const {
    FrameReading in;
    const Json* time_value = frame_value(frame, "timestamp");
    in.now = safe_float(time_value, clock_->wall_time());
    in.integer_time = integer_number(time_value);
    in.gs = safe_float(frame_value(frame, {"groundspeed_kt", "groundspeed", "gs"}), 0.0);
    // A missing engine value counts as running, so it does not hold back a start and cannot end a
    // recording.
    in.engine = safe_bool(frame_value(frame, "engine_running"), true);
    const Json* on_ground_value = frame_value(frame, "on_ground");
    // Without an on_ground value the aircraft counts as not on the ground, and as airborne only
    // above 35 kt. At 20 kt both are false: no flight time is added, and neither a landing nor the
    // stop rule can fire.
    if (on_ground_value == nullptr) {
        in.on_ground = false;
        in.airborne = in.gs > kAirborneSpeedKt;
    } else {
        in.on_ground = safe_bool(on_ground_value, false);
        in.airborne = !in.on_ground;
    }
    in.paused = safe_bool(frame_value(frame, "session_paused"), false);
    in.agl = read_number(frame_value(frame, {"altitude_agl_ft", "agl_ft"}));
    return in;
}

// A start needs more than 2 kt and a stop less than 2 kt, so a Frame at exactly 2.0 does neither.
void FlightState::apply_start_rule(const FrameReading& in, FlightRecord& record) {
    if (recording_active || !in.engine || !(in.gs > kStartStopSpeedKt) || in.paused)
        return;
    recording_active = true;
    flight_active = true;
    reset_for_new_session(in.now, in.integer_time);
    record.started_now = true;
    // A recording begun off the ground has takeoff_emitted set at once, so it reports no takeoff
    // later on. Storing this Frame's on-ground value as the previous one keeps the starting Frame
    // from looking like a change.
    started_in_air = !in.on_ground;
    takeoff_emitted = started_in_air;
    previous_on_ground = in.on_ground;
    previous_paused = false;
}

// The order counts: the pause comes first because add_flight_time and set_state_text read
// recording_paused, and the stop rule comes last so that its "recording stopped" replaces the text
// just set.
void FlightState::update_recording(const FrameReading& in, FlightRecord& record) {
    update_pause(in, record);
    detect_takeoff(in, record);
    arm_landing(in, record);
    detect_landing(in, record);
    add_flight_time(in);
    set_state_text(in, record);
    apply_stop_rule(in, record);
}

void FlightState::update_pause(const FrameReading& in, FlightRecord& record) {
    recording_paused = in.paused;
    if (in.paused && !previous_paused)
        record.events.emplace_back("pause");
    if (!in.paused && previous_paused)
        record.events.emplace_back("resume");
}

void FlightState::detect_takeoff(const FrameReading& in, FlightRecord& record) {
    // At most one takeoff per recording: after a touch-and-go the flag is still set, so the next
    // climb reports none.
    if (!started_in_air && !takeoff_emitted && previous_on_ground == true && !in.on_ground) {
        record.events.emplace_back("takeoff");
        takeoff_emitted = true;
    }
}

void FlightState::arm_landing(const FrameReading& in, FlightRecord& record) {
    // A Frame without a height above ground cannot arm. After a landing at time 1000 the next one
    // needs a Frame at 1060 or later that is also at 500 ft or more, so bounces on the runway
    // count as one landing.
    const bool high_enough = in.agl && *in.agl >= kLandingArmAglFt;
    if (!landing_rearm_after) {
        // The first arming of a recording is silent.
        if (!landing_armed && high_enough)
            landing_armed = true;
    } else if (in.now >= *landing_rearm_after && high_enough) {
        landing_armed = true;
        landing_rearm_after.reset();
        record.events.emplace_back("landing_rearmed");
    }
}

void FlightState::detect_landing(const FrameReading& in, FlightRecord& record) {
    if (landing_armed && previous_on_ground == false && in.on_ground) {
        record.events.emplace_back("landing");
        ++landings;
        landing_armed = false;
        landing_rearm_after = in.now + kLandingRearmDelaySec;
    }
}

void FlightState::add_flight_time(const FrameReading& in) {
    // One step adds between 0 and 5 s: a 12 s gap adds 5, a time that runs backwards adds nothing.
    // last_update_time moves on for ground and paused Frames too, so their time is not added by
    // the next airborne Frame.
    if (last_update_time && in.airborne && !recording_paused) {
        flight_time_seconds += std::clamp(in.now - *last_update_time, 0.0, kLargestTimeStepSec);
    }
    last_update_time = in.now;
}

void FlightState::set_state_text(const FrameReading& in, const FlightRecord& record) {
    if (recording_paused) {
        last_reason = "recording paused";
    } else if (in.airborne) {
        last_reason = "airborne";
    } else if (record.started_now) {
        last_reason = "recording started";
    } else {
        last_reason = "on ground / flight time paused";
    }
}

void FlightState::apply_stop_rule(const FrameReading& in, FlightRecord& record) {
    if (in.engine || !in.on_ground || !(in.gs < kStartStopSpeedKt))
        return;
    // Flight time, landings and the start time stay as they are, so this Frame's record still
    // reports them; the next start clears them.
    recording_active = false;
    flight_active = false;
    recording_paused = false;
    session_ended_at = in.now;
    session_ended_at_integer = in.integer_time;
    last_update_time.reset();
    last_reason = "recording stopped";
    record.stopped_now = true;
    record.events.emplace_back("flight_end");
}

void FlightState::remember_previous(const FrameReading& in) {
    previous_on_ground = in.on_ground;
    previous_paused = recording_active ? in.paused : false;
}

void FlightState::fill_record(const FrameReading& in, FlightRecord& record) const {
    record.recording_active = recording_active;
    record.flight_active = flight_active;
    record.recording_paused = recording_paused;
    record.flight_time_seconds = nimbulon::round_to(flight_time_seconds, 1);
    // The label comes from the unrounded sum: 59.46 s gives "00:59", while rounding it to 59.5
    // first would give "01:00".
    record.flight_time_label = format_time(flight_time_seconds);
    record.session_started_at = session_started_at;
    record.session_ended_at = session_ended_at;
    record.session_started_at_integer = session_started_at_integer;
    record.session_ended_at_integer = session_ended_at_integer;
    record.airborne = in.airborne;
    record.reason = last_reason;
    record.landings = landings;
}

}  // namespace sentaro
