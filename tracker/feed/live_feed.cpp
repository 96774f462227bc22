/*
 * Builds the JSON view of the aircraft and the recording, keeps the latest one and serves it over
 * HTTP. make_live_payload works from its LiveInputs alone, and its result goes to
 * LiveState::publish. A request handler takes the current pointer and turns that payload into
 * text. Publisher and handlers share just this pointer, and a payload is const once published, so
 * no lock is needed while it is read. LiveHttpServer holds a reference to the LiveState, which
 * must outlive it.
 */
#include "tracker/feed/live_feed.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "common/http_server.h"
#include "tracker/app/constants.h"

namespace sentaro {

using nimbulon::Json;

namespace {

// Frame values repeated at the top level of the payload. A key the frame lacks is left out, not
// sent as null. A name added here must differ from those make_live_payload sets earlier, or the
// copy would overwrite them.
constexpr const char* kFrameKeys[] = {
    "lat",          "lon",          "heading",          "altitude_ft",        "altitude_msl_ft",
    "altitude_agl_ft", "terrain_ft", "groundspeed",     "groundspeed_kt",     "vertical_speed_fpm",
    "ias_kt",       "tas_kt",       "pitch_deg",        "bank_deg",           "g_force",
    "wind_direction_deg", "wind_velocity_kt", "on_ground", "engine_running",  "aircraft_title",
    "aircraft_icao", "atc_id",      "paused",           "session_paused",     "sim_rate",
    "flaps_handle_percent", "flaps_angle_deg", "gear_position", "aileron_position",
    "elevator_position", "rudder_position"};

}  // namespace

// Both times must come from the same clock, in seconds. With the 60 s limit, a frame taken at
// 100.0 still counts at 159.9 and no longer at 160.0.
bool live_position_rule(double last_live_frame_time, double now, bool last_frame_position_valid) {
    if (last_live_frame_time == 0.0) return false;
    // Written as a negated "less than" so that a NaN in either time ends in false.
    if (!(now - last_live_frame_time < 2 * ACTIVE_TIMEOUT_SEC)) return false;
    return last_frame_position_valid;
}

Json make_live_payload(const LiveInputs& in) {
    // The pointer is tested before it is followed. An empty object counts as not live, so
    // live_position is never true beside an empty "ownship".
    const bool live = in.live_position && in.last_frame && in.last_frame->is_object() && !in.last_frame->empty();
    Json p = Json::object();
    p["ok"] = true;
    p["tracker"] = std::string(APP_NAME);
    p["tracker_version"] = std::string(APP_VERSION);
    p["timestamp"] = in.timestamp;
    p["tracker_ready"] = true;
    // Stricter than "sim_connected": with a simulator running but its last frame too old,
    // "connected" is false while "sim_connected" stays true.
    p["connected"] = in.current_simulator.has_value() && live;
    p["live_position"] = live;
    p["valid_position"] = live;
    p["sim_connected"] = in.current_simulator.has_value();
    p["simulator"] = in.current_simulator ? Json(*in.current_simulator) : Json(nullptr);
    p["recording_active"] = in.recording_active;
    p["recording_paused"] = in.recording_paused;
    p["flight"] = Json::object();
    p["flight"]["start"] = in.start;
    p["flight"]["destination"] = in.destination;
    p["flight"]["samples"] = in.samples;
    if (live) {
        const Json& frame = *in.last_frame;
        p["ownship"] = frame;
        p["position"] = frame;
        const auto traffic = frame.find("traffic");
        // Anything but an array becomes an empty one, so a client can loop over "traffic" without
        // a check.
        p["traffic"] = (traffic != frame.end() && traffic->is_array()) ? *traffic : Json::array();
        for (const char* key : kFrameKeys) {
            const auto it = frame.find(key);
            if (it != frame.end()) p[key] = *it;
        }
    } else {
        p["ownship"] = nullptr;
        p["position"] = nullptr;
        p["traffic"] = Json::array();
    }
    return p;
}

// Starts with an empty object, so current() gives a usable pointer before the first publish.
LiveState::LiveState() : live_state_(std::make_shared<const Json>(Json::object())) {}

void LiveState::publish(Json payload) {
    // Allocated before the lock is taken, which keeps readers from waiting for it.
    auto next = std::make_shared<const Json>(std::move(payload));
    std::lock_guard lock(live_state_lock_);
    live_state_ = std::move(next);
}

LivePayload LiveState::current() const {
    std::lock_guard lock(live_state_lock_);
    return live_state_;
}

// "/live/?x=1" is cut to "/live/" and then to "/live"; "///" loses all its slashes and comes back
// as "/". Without a "?", find gives npos and substr takes the whole target.
std::string live_route(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path.empty() ? "/" : path;
}

LiveHttpServer::LiveHttpServer(const LiveState& state) : state_(state) {}

// The server's callbacks use this and port_, and port_ is declared after server_, so it would be
// destroyed first. Stopping here ends the server while all members still exist.
LiveHttpServer::~LiveHttpServer() { stop(); }

namespace {

bool is_live_route(const std::string& route) {
    return route == "/" || route == "/position" || route == "/live" || route == "/status";
}

}  // namespace

bool LiveHttpServer::start(int port, std::string* error) {
    using nimbulon::http::Request;
    using nimbulon::http::Response;
    nimbulon::http::ServerOptions options;
    options.server_name = fmt::format("{}/{}", APP_NAME, APP_VERSION);
    // The feed reads no bodies; GET is all it serves.
    options.max_body = 64 * 1024;
    options.handler_threads = 16;
    options.idle_timeout = std::chrono::seconds(5);
    options.read_timeout = std::chrono::seconds(5);
    options.write_timeout = std::chrono::seconds(5);
    // Only this machine's own pages and programs read the feed: a page that
    // reaches it through another name (DNS rebinding) is refused.
    options.check = [this](const Request& head) {
        if (head.method != "GET")
            return 501;
        return nimbulon::http::is_loopback_host(head.get_header_value("Host"), port_.load()) ? 0
                                                                                             : 403;
    };
    options.report_failure = [](const Request&, std::string_view) {};
    server_ = std::make_unique<nimbulon::http::Server>(
        [this](const Request& request, Response& response) {
            if (!is_live_route(live_route(request.target))) {
                response.status = 404;
                return;
            }
            // This copy of the pointer keeps the payload alive while it is dumped, even if publish
            // swaps in a new one meanwhile.
            const LivePayload payload = state_.current();
            std::string body = nimbulon::dump_json(payload ? *payload : Json::object());
            response.status = 200;
            response.set_header("Content-Type", "application/json; charset=utf-8");
            response.set_header("Cache-Control", "no-store");
            response.set_header("Access-Control-Allow-Origin", "*");
            response.set_header("Content-Length", std::to_string(body.size()));
            response.body = std::move(body);
        },
        std::move(options));
    try {
        // Port 0 picks a free port (tests).
        server_->bind("127.0.0.1", port);
    } catch (const std::system_error& e) {
        if (error) *error = e.code().message();
        // Leaves no half-made server behind, so start can be tried again with another port.
        server_.reset();
        return false;
    }
    // Stored before serving begins because the Host check compares against it; for port 0 the real
    // number is known only after bind.
    port_ = server_->port();
    server_->start();
    return true;
}

void LiveHttpServer::stop() {
    server_.reset();
}

}  // namespace sentaro
