#include "tracker/feed/live_feed.h"

#include <httplib.h>
#include <sys/socket.h>

#include "tracker/app/constants.h"

namespace sentaro {

using nimbulon::Json;

namespace {

constexpr const char* kFrameKeys[] = {
    "lat",          "lon",          "heading",          "altitude_ft",        "altitude_msl_ft",
    "altitude_agl_ft", "terrain_ft", "groundspeed",     "groundspeed_kt",     "vertical_speed_fpm",
    "ias_kt",       "tas_kt",       "pitch_deg",        "bank_deg",           "g_force",
    "wind_direction_deg", "wind_velocity_kt", "on_ground", "engine_running",  "aircraft_title",
    "aircraft_icao", "atc_id",      "paused",           "session_paused",     "sim_rate",
    "flaps_handle_percent", "flaps_angle_deg", "gear_position", "aileron_position",
    "elevator_position", "rudder_position"};

}  // namespace

bool live_position_rule(double last_live_frame_time, double now, bool last_frame_position_valid) {
    if (last_live_frame_time == 0.0) return false;
    if (!(now - last_live_frame_time < 2 * ACTIVE_TIMEOUT_SEC)) return false;
    return last_frame_position_valid;
}

Json make_live_payload(const LiveInputs& in) {
    const bool live = in.live_position && in.last_frame && in.last_frame->is_object() && !in.last_frame->empty();
    Json p = Json::object();
    p["ok"] = true;
    p["tracker"] = std::string(APP_NAME);
    p["tracker_version"] = std::string(APP_VERSION);
    p["timestamp"] = in.timestamp;
    p["tracker_ready"] = true;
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

LiveState::LiveState() : live_state_(std::make_shared<const Json>(Json::object())) {}

void LiveState::publish(Json payload) {
    auto next = std::make_shared<const Json>(std::move(payload));
    std::lock_guard lock(live_state_lock_);
    live_state_ = std::move(next);
}

LivePayload LiveState::current() const {
    std::lock_guard lock(live_state_lock_);
    return live_state_;
}

std::string live_route(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path.empty() ? "/" : path;
}

LiveHttpServer::LiveHttpServer(const LiveState& state) : state_(state) {}

LiveHttpServer::~LiveHttpServer() { stop(); }

bool LiveHttpServer::start(int port, std::string* error) {
    server_ = std::make_unique<httplib::Server>();
    auto& s = *server_;
    // One request per connection, as HTTP/1.0 clients expect.
    s.set_keep_alive_max_count(1);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    s.set_payload_max_length(64 * 1024);
    // Address reuse only: another process must not be able to bind the same port.
    s.set_socket_options([](socket_t sock) {
        int one = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    });
    s.new_task_queue = [] { return new httplib::ThreadPool(8); };
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.body.clear();
    });
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string route = live_route(req.path);
        if (route != "/" && route != "/position" && route != "/live" && route != "/status") {
            res.status = 404;
            return;
        }
        const LivePayload payload = state_.current();
        res.status = 200;
        res.set_header("Cache-Control", "no-store");
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(nimbulon::dump_json(payload ? *payload : Json::object()),
                        "application/json; charset=utf-8");
    });
    auto not_implemented = [](const httplib::Request&, httplib::Response& res) { res.status = 501; };
    s.Post(".*", not_implemented);
    s.Put(".*", not_implemented);
    s.Delete(".*", not_implemented);
    s.Patch(".*", not_implemented);
    s.Options(".*", not_implemented);

    // Port 0 picks a free port (tests).
    const int bound = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        if (error) *error = "address 127.0.0.1:" + std::to_string(port) + " is not available";
        server_.reset();
        return false;
    }
    port_ = bound;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

void LiveHttpServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace sentaro
