// Sentaro's recording pipeline without any window: the frame queue and the
// X-Plane listener feeding it, the session controller, the flight state and
// the track writer, driven by one tick every 200 ms on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "tracker/app/settings.h"
#include "tracker/input/frames.h"
#include "tracker/input/udp_listener.h"
#include "tracker/recording/airport_lookup.h"
#include "tracker/recording/flight_state.h"
#include "tracker/recording/track_logger.h"

namespace sentaro {

class TrackerCore;

// Seams for the parts built around the core. Each may be left empty.
struct TrackerHooks {
    // Builds and swaps in the live payload (after every valid Frame and once a tick).
    std::function<void(const TrackerCore&)> publish_live_state;
    // The current simulator from process detection; without it the current
    // simulator comes from X-Plane datagrams alone.
    std::function<std::optional<std::string>(const TrackerCore&)> detect_sims;
    // Tells the SimConnect and Prepar3D pollers which simulator to read.
    std::function<void(const std::optional<std::string>& simconnect,
                       const std::optional<std::string>& p3d)>
        steer_pollers;
};

class TrackerCore {
  public:
    static constexpr double kTickPeriodSec = 0.2;

    // settings and airports must outlive the core.
    TrackerCore(const nimbulon::Clock& clock, const TrackerSettings& settings,
                const AirportLookup& airports, TrackerHooks hooks = {});
    ~TrackerCore();
    TrackerCore(const TrackerCore&) = delete;
    TrackerCore& operator=(const TrackerCore&) = delete;

    void set_hooks(TrackerHooks hooks) { hooks_ = std::move(hooks); }
    void update_settings(const TrackerSettings& settings) {
        track_logger_.update_settings(settings);
    }

    // Starts the X-Plane listener (false when the port cannot be bound).
    bool start_udp_listener(int port);
    void stop_udp_listener();
    int udp_port() const { return udp_ ? udp_->port() : 0; }

    // Producers put Frames and status texts here.
    EventQueue& event_q() { return event_q_; }

    // One pass: drain the queue, run the session controller on every Frame,
    // detect the simulator, steer the pollers, end a recording whose live
    // data stopped, publish. Never throws.
    void tick();
    // Finalises an open recording (shutdown).
    void close();

    // The session controller's entry point for one Frame taken from the queue.
    void update_from_frame(const Frame& frame);

    // X-Plane datagrams arrived less than ACTIVE_TIMEOUT_SEC ago.
    bool xplane_live() const;
    // The last Frame's xplane_version as text, "12" when absent.
    std::string xplane_version_text() const;

    // State read by the window and the live feed. Times are steady-clock
    // seconds (0.0: never).
    const nimbulon::Clock& clock() const { return clock_; }
    double last_udp_time() const { return last_udp_time_; }
    double last_live_frame_time() const { return last_live_frame_time_; }
    // The last Frame taken from the queue (never null; empty before any).
    const Frame& last_frame() const { return last_frame_; }
    const std::optional<std::string>& current_simulator() const { return current_simulator_; }
    bool recording() const { return recording_; }
    const std::optional<double>& recording_started() const { return recording_started_; }
    std::int64_t samples() const { return samples_; }
    const std::string& flight_name() const { return flight_name_; }
    bool ui_destination_open() const { return ui_destination_open_; }
    bool session_pause_active() const { return session_pause_active_; }
    const FlightState& flight_state() const { return *flight_state_; }
    const TrackLogger& track_logger() const { return track_logger_; }

  private:
    void take_item(QueueItem& item);
    void detect_sims();
    void steer_pollers();
    void check_live_frame_timeout();
    void publish_live_state();

    std::string simulator_label(const Json& frame) const;
    bool update_session_pause_state(Json& frame);
    bool session_changed(const Json& frame) const;
    void remember_destination_from_previous_frame();
    void close_current_flight_for_position_jump();

    const nimbulon::Clock& clock_;
    const AirportLookup& airports_;
    TrackerHooks hooks_;

    EventQueue event_q_;
    std::unique_ptr<UdpListener> udp_;
    double last_udp_time_ = 0.0;
    bool dropping_frames_ = false;
    std::size_t dropped_frames_ = 0;
    Frame last_frame_;
    std::optional<std::string> current_simulator_;

    // Session controller.
    bool recording_ = false;
    std::int64_t samples_ = 0;
    std::string flight_name_ = "-- -> --";
    bool ui_destination_open_ = false;
    std::optional<double> recording_started_;
    double last_live_frame_time_ = 0.0;
    std::optional<Json> previous_live_frame_;
    std::optional<std::string> last_session_token_;
    std::optional<std::string> last_rpm_signature_;
    std::optional<double> rpm_stable_since_;
    bool session_pause_active_ = false;

    std::unique_ptr<FlightState> flight_state_;
    TrackLogger track_logger_;
};

}  // namespace sentaro
