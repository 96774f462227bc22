/*
 * Turns simulator frames into recorded flights, driven by repeated calls of tick. Each pass drains
 * a limited number of queued items, then refreshes the detected simulator, the pollers, the
 * timeout and the published state. A frame with a valid position passes through pause detection,
 * the session check, the flight state and the track logger in that order, and the early steps
 * leave marks in the same JSON that the later ones receive. A position jump or a lack of usable
 * frames closes the track and replaces the flight state together. No method here takes a lock, so
 * the calls belong on one thread.
 */
#include "tracker/app/tracker_core.h"

#include <fmt/format.h>

#include "common/console.h"
#include "common/numbers.h"
#include "common/text.h"
#include "suite/simulator_labels.h"
#include "tracker/base/constants.h"
#include "tracker/recording/session_controller.h"

namespace sentaro {

namespace {

constexpr std::string_view kInvalidPositionLine =
    "[TRACKER] Invalid/reset position ignored; recording kept alive.";
constexpr std::string_view kRpmResumeLine = "[TRACKER] RPM changed again, resuming recording.";
constexpr std::string_view kTransientLine =
    "[TRACKER] Ignored transient session changed; keeping recording alive.";
constexpr std::string_view kJumpLine =
    "[TRACKER] Position jump >2NM: closing current JSONL before new location.";

// One failing step is reported and the rest of the pass goes on.
template <typename F>
void guarded(std::string_view step, F&& f) {
    // Both handlers swallow the exception, so whatever the step changed before it threw stays
    // changed.
    try {
        f();
    } catch (const std::exception& e) {
        nimbulon::console_error_line(fmt::format("[TRACKER] {} failed: {}", step, e.what()));
    } catch (...) {
        nimbulon::console_error_line(fmt::format("[TRACKER] {} failed", step));
    }
}

}  // namespace

// last_frame_ starts as a fresh frame, not null, because xplane_version_text dereferences it even
// before the first real frame has come.
TrackerCore::TrackerCore(const nimbulon::Clock& clock, const TrackerSettings& settings,
                         const AirportLookup& airports, TrackerHooks hooks)
    : clock_(clock),
      airports_(airports),
      hooks_(std::move(hooks)),
      last_frame_(make_frame()),
      flight_state_(std::make_unique<FlightState>(clock)),
      track_logger_(settings, airports, clock) {}

TrackerCore::~TrackerCore() {
    // The listener was given event_q_, so it is stopped here in the body, while the members still
    // exist.
    stop_udp_listener();
}

bool TrackerCore::start_udp_listener(int port) {
    // A second call reports success without looking at the port. After a failed start udp_ stays
    // empty, so a later call can try again.
    if (udp_)
        return true;
    auto listener = std::make_unique<UdpListener>(event_q_, clock_);
    if (!listener->start(port))
        return false;
    udp_ = std::move(listener);
    return true;
}

void TrackerCore::stop_udp_listener() {
    // Items already queued are not discarded; the next tick still handles them.
    if (udp_)
        udp_->stop();
    udp_.reset();
}

bool TrackerCore::xplane_live() const {
    // Zero means that no X-Plane frame has come yet. The time is taken when take_item handles a
    // frame, not when it arrives, and on the steady clock, so setting the system time does not
    // disturb it.
    return last_udp_time_ != 0.0 && clock_.steady_time() - last_udp_time_ < ACTIVE_TIMEOUT_SEC;
}

std::string TrackerCore::xplane_version_text() const {
    if (!last_frame_->is_object())
        return "12";
    const auto it = last_frame_->find("xplane_version");
    if (it == last_frame_->end())
        return "12";
    // A null version gives "None", whereas a missing one gives "12".
    if (it->is_null())
        return "None";
    return value_text(&*it);
}

void TrackerCore::tick() {
    // At most one queue's worth per tick: a sender faster than the tick must
    // not keep the GUI thread (and with it QUIT) waiting.
    for (std::size_t n = 0; n < EventQueue::kFrameLimit * 2; ++n) {
        auto item = event_q_.try_pop();
        if (!item)
            break;
        guarded("queued item", [&] { take_item(*item); });
    }
    // A burst gives two lines instead of one per tick. If three ticks report 5, 7 and 0 dropped
    // frames and the queue is then empty, the first prints the notice and the third prints
    // "Dropped 12 frames".
    if (const std::size_t dropped = event_q_.take_dropped_frames(); dropped > 0) {
        dropped_frames_ += dropped;
        if (!dropping_frames_) {
            dropping_frames_ = true;
            nimbulon::console_line(
                "Frames arrive faster than they can be handled; the oldest are dropped");
        }
    } else if (dropping_frames_ && event_q_.size() == 0) {
        dropping_frames_ = false;
        nimbulon::console_line(fmt::format("Dropped {} frames", dropped_frames_));
        dropped_frames_ = 0;
    }
    // The order matters: steering uses the simulator detected just before, and publishing follows
    // the timeout so that a recording closed there is no longer shown as running.
    guarded("simulator detection", [&] { detect_sims(); });
    guarded("poller steering", [&] { steer_pollers(); });
    guarded("live-frame timeout", [&] { check_live_frame_timeout(); });
    guarded("live publish", [&] { publish_live_state(); });
    guarded("unfinished track files", [&] { track_logger_.finish_left_files(); });
}

void TrackerCore::take_item(QueueItem& item) {
    switch (item.kind) {
        case EventKind::kSimconnectError:
            nimbulon::console_line(item.text);
            return;
        case EventKind::kXplaneFrame:
        case EventKind::kSimconnectFrame:
            break;
    }
    // Such an item is dropped before it can refresh last_udp_time_, so it does not make X-Plane
    // count as live.
    if (!item.frame || !item.frame->is_object())
        return;
    // A reference into the shared frame: the timestamp added here and the marks set later also
    // show in last_frame_.
    Json& frame = *item.frame;
    if (item.kind == EventKind::kXplaneFrame)
        last_udp_time_ = clock_.steady_time();
    if (!frame.contains("timestamp"))
        frame["timestamp"] = clock_.wall_time();
    // Must precede the detection, which takes the X-Plane version from last_frame_. The detection
    // in turn precedes update_from_frame, so that this very frame is logged under the right label.
    last_frame_ = item.frame;
    // A broken detector must not cost the Frame.
    if (item.kind == EventKind::kXplaneFrame) {
        guarded("simulator detection", [&] { detect_sims(); });
    }
    update_from_frame(item.frame);
}

void TrackerCore::detect_sims() {
    // A hook replaces the built-in detection altogether, even when it finds nothing.
    if (hooks_.detect_sims) {
        current_simulator_ = hooks_.detect_sims(*this);
        return;
    }
    if (xplane_live()) {
        current_simulator_ = std::string(nimbulon::suite::xplane_label(xplane_version_text()));
    } else {
        current_simulator_.reset();
    }
}

void TrackerCore::steer_pollers() {
    if (!hooks_.steer_pollers)
        return;
    // While X-Plane is live neither poller gets a label, whatever simulator was detected. The hook
    // is called on every tick, changed or not, so it must bear repetition.
    const std::optional<std::string> wanted = xplane_live() ? std::nullopt : current_simulator_;
    std::optional<std::string> simconnect, p3d;
    if (wanted && nimbulon::suite::is_msfs_label(*wanted))
        simconnect = wanted;
    if (wanted && wanted->starts_with(nimbulon::suite::kP3dLabelPrefix))
        p3d = wanted;
    hooks_.steer_pollers(simconnect, p3d);
}

void TrackerCore::check_live_frame_timeout() {
    // The time is refreshed only by frames with a valid position, so a steady stream of invalid
    // ones ends the recording just as silence does.
    if (!recording_ || last_live_frame_time_ == 0.0)
        return;
    if (clock_.steady_time() - last_live_frame_time_ <= LIVE_FRAME_TIMEOUT_SEC)
        return;
    track_logger_.close();
    flight_state_ = std::make_unique<FlightState>(clock_);
    recording_ = false;
    recording_started_.reset();
    flight_name_ = "-- -> --";
}

void TrackerCore::publish_live_state() {
    if (hooks_.publish_live_state)
        hooks_.publish_live_state(*this);
}

void TrackerCore::close() {
    track_logger_.close();
}

std::string TrackerCore::simulator_label(const Json& frame) const {
    // From the surest source to the weakest: the detected simulator, the frame's own text, then
    // its source. A frame that offers none of these gets the FS2024 label as a plain default.
    if (current_simulator_)
        return *current_simulator_;
    const Json* sim = frame_value(frame, "simulator");
    if (sim != nullptr && sim->is_string() && !sim->get_ref<const std::string&>().empty()) {
        return sim->get<std::string>();
    }
    const Json* source = frame_value(frame, "source");
    if (source != nullptr && source->is_string() && *source == "XPLANE")
        return std::string(nimbulon::suite::kLabelXp12);
    return std::string(nimbulon::suite::kLabelFs2024);
}

bool TrackerCore::update_session_pause_state(Json& frame) {
    auto idle = [&] {
        last_rpm_signature_.reset();
        rpm_stable_since_.reset();
        session_pause_active_ = false;
        frame["session_paused"] = false;
        return false;
    };
    // Pauses are looked for only during a recording. Otherwise the remembered signature is
    // cleared, so time spent standing before a recording does not count towards a pause in it.
    if (!flight_state_->recording_active)
        return idle();
    const std::string signature = rpm_signature_from_frame(frame);
    if (signature.empty())
        return idle();

    const double now = clock_.steady_time();
    bool paused = false;
    // The first frame with a signature only starts the timing. If it stays the same from second
    // 100, the pause begins at 100 plus RPM_PAUSE_STABLE_SECONDS, and any change starts the timing
    // afresh.
    if (last_rpm_signature_ && signature == *last_rpm_signature_) {
        paused = rpm_stable_since_ && now - *rpm_stable_since_ >= RPM_PAUSE_STABLE_SECONDS;
    } else {
        if (session_pause_active_)
            nimbulon::console_line(kRpmResumeLine);
        last_rpm_signature_ = signature;
        rpm_stable_since_ = now;
    }
    session_pause_active_ = paused;
    frame["session_paused"] = paused;
    if (paused)
        frame["suppress_destination_detection"] = true;
    return paused;
}

bool TrackerCore::session_changed(const Json& frame) const {
    const std::string token = session_token_from_frame(frame);
    // An empty token proves nothing, so a frame without one cannot signal a change by this test.
    if (last_session_token_ && !token.empty() && token != *last_session_token_)
        return true;
    if (!previous_live_frame_)
        return false;
    const Json& prev = *previous_live_frame_;
    const double distance = haversine_nm(frame_value(prev, "lat"), frame_value(prev, "lon"),
                                         frame_value(frame, "lat"), frame_value(frame, "lon"));
    // A missing height or ground flag speaks against a new session, as 9999 ft and airborne; a
    // missing speed reads as 0 and so as slow.
    const double gs = safe_float(frame_value(frame, {"groundspeed_kt", "groundspeed"}), 0.0);
    const bool on_ground = safe_bool(frame_value(frame, "on_ground"), false);
    const double agl = safe_float(frame_value(frame, {"altitude_agl_ft", "agl_ft"}), 9999.0);
    // Distance alone is not enough: a jump made high up, in the air and at speed is not taken as a
    // new session.
    return distance > kJumpDistanceNm &&
           (on_ground || agl < kLowHeightAglFt || gs < kSlowGroundSpeedKt);
}

void TrackerCore::remember_destination_from_previous_frame() {
    // A destination already known is kept. Otherwise the last valid frame before the jump supplies
    // one, but only if it was on the ground with an airport within the radius.
    if (!previous_live_frame_ || track_logger_.destination_airport())
        return;
    const Json& prev = *previous_live_frame_;
    if (!safe_bool(frame_value(prev, "on_ground"), false) || !position_valid_for_logging(prev)) {
        return;
    }
    if (auto found = airports_.nearest_airport(frame_value(prev, "lat"), frame_value(prev, "lon"),
                                               TrackLogger::kAirportRadiusNm)) {
        track_logger_.set_destination(found->nearest_airport, found->airport_name);
    }
}

void TrackerCore::close_current_flight_for_position_jump() {
    nimbulon::console_line(kJumpLine);
    // Must come before the track is closed, which needs the destination, and before
    // previous_live_frame_ is cleared below, since the destination is worked out from it.
    remember_destination_from_previous_frame();
    track_logger_.close();
    flight_state_ = std::make_unique<FlightState>(clock_);
    recording_ = false;
    recording_started_.reset();
    flight_name_ = "-- -> --";
    ui_destination_open_ = false;
    last_session_token_.reset();
    last_rpm_signature_.reset();
    rpm_stable_since_.reset();
    session_pause_active_ = false;
    previous_live_frame_.reset();
}

void TrackerCore::update_from_frame(const Frame& frame_ptr) {
    if (!frame_ptr || !frame_ptr->is_object())
        return;
    Json& frame = *frame_ptr;
    const std::string simulator = simulator_label(frame);

    // An invalid frame leaves previous_live_frame_ alone, so the next valid position is compared
    // with the last valid one.
    if (!position_valid_for_logging(frame)) {
        if (flight_state_->recording_active)
            nimbulon::console_line(kInvalidPositionLine);
        return;
    }
    last_live_frame_time_ = clock_.steady_time();

    // Uses the state left by the previous frame, because the flight state has not seen this one
    // yet.
    if (!flight_state_->recording_active)
        track_logger_.observe_preflight_frame(frame);

    update_session_pause_state(frame);

    // A suspicion first, then the proof: a changed token without a large jump leaves the recording
    // running and is mentioned only in debug mode.
    if (flight_state_->recording_active && session_changed(frame)) {
        const Json* prev = previous_live_frame_ ? &*previous_live_frame_ : nullptr;
        if (large_position_jump(prev, frame, kJumpDistanceNm)) {
            close_current_flight_for_position_jump();
        } else if (simconnect_debug()) {
            nimbulon::console_line(kTransientLine);
        }
    }

    // After a jump this is already the new flight state, so the frame that jumped is the first of
    // the new flight.
    const FlightRecord record = flight_state_->update(frame);

    if (record.has_event("landing_rearmed"))
        ui_destination_open_ = true;
    if (record.has_event("landing") || record.has_event("flight_end"))
        ui_destination_open_ = false;

    recording_ = record.recording_active;
    recording_started_ = recording_ ? record.session_started_at : std::nullopt;

    track_logger_.log(frame, record, simulator);
    samples_ = track_logger_.sample_count();

    const auto& start = track_logger_.start_airport();
    const auto& destination = track_logger_.destination_airport();
    // Start LOWI and destination EDDM give "LOWI -> EDDM", or "LOWI -> ..." while a rearmed
    // landing keeps the destination open. During a recording with neither airport known the
    // earlier name stays.
    if (start || destination) {
        const std::string to =
            (ui_destination_open_ && recording_) ? std::string("...") : destination.value_or("--");
        flight_name_ = start.value_or("--") + " -> " + to;
    } else if (!recording_) {
        ui_destination_open_ = false;
        flight_name_ = "-- -> --";
    }

    // An empty token does not erase the remembered one, so a change is still noticed across frames
    // that carry none.
    const std::string token = session_token_from_frame(frame);
    if (!token.empty())
        last_session_token_ = token;

    // Stored last, because the session check above needs the frame before this one. Publishing
    // here as well as in tick shows each valid frame, not just the last of a batch.
    previous_live_frame_ = frame;
    guarded("live publish", [&] { publish_live_state(); });
}

}  // namespace sentaro
