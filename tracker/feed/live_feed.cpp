/*
 * Turns the tracker's state into one JSON payload, holds the latest one and serves it over HTTP on
 * 127.0.0.1. The producer builds a payload with make_live_payload and hands it to
 * LiveState::publish, which swaps a shared pointer under a lock. A request handler copies that
 * pointer through current() and serialises the payload after the lock is released, so slow clients
 * do not hold up publishing. The server keeps only a reference to the LiveState, which must
 * outlive it.
 */
#include "tracker/feed/live_feed.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "common/http_server.h"
#include "suite/live_feed_record.h"
#include "suite/loopback.h"
#include "tracker/base/constants.h"

namespace sentaro {

using nimbulon::Json;

bool live_position_rule(double last_live_frame_time, double now, bool last_frame_position_valid) {
    // Zero means no frame yet; without this test a clock reading of 20 would give an age of 20 s
    // and pass as recent.
    if (last_live_frame_time == 0.0)
        return false;
    // The limit is 2 * 30 s: an age of 59.9 passes, 60 does not. Written as a negated "less than"
    // so that a NaN age is rejected too.
    if (!(now - last_live_frame_time < 2 * ACTIVE_TIMEOUT_SEC))
        return false;
    return last_frame_position_valid;
}

Json make_live_payload(const LiveInputs& in) {
    // A null, non-object or empty frame leaves record.frame unset even when live_position is true.
    const bool live =
        in.live_position && in.last_frame && in.last_frame->is_object() && !in.last_frame->empty();
    nimbulon::suite::LiveFeedRecord record;
    record.tracker = std::string(APP_NAME);
    record.tracker_version = std::string(APP_VERSION);
    record.timestamp = in.timestamp;
    record.simulator = in.current_simulator;
    record.recording_active = in.recording_active;
    record.recording_paused = in.recording_paused;
    record.start = in.start;
    record.destination = in.destination;
    record.samples = in.samples;
    if (live)
        record.frame = in.last_frame;
    return nimbulon::suite::write_live_feed_record(record);
}

LiveState::LiveState() : live_state_(std::make_shared<const Json>(Json::object())) {}

void LiveState::publish(Json payload) {
    // Allocated before the lock is taken to keep the locked part short. Readers that still hold
    // the previous payload keep it alive through their own pointer.
    auto next = std::make_shared<const Json>(std::move(payload));
    std::lock_guard lock(live_state_lock_);
    live_state_ = std::move(next);
}

LivePayload LiveState::current() const {
    std::lock_guard lock(live_state_lock_);
    return live_state_;
}

// "/live/?x=1" loses its query, then its slash, and gives "/live"; "//" is stripped to nothing and
// gives "/".
std::string live_route(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path.empty() ? "/" : path;
}

LiveHttpServer::LiveHttpServer(const LiveState& state) : state_(state) {}

LiveHttpServer::~LiveHttpServer() {
    stop();
}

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
        return nimbulon::suite::is_loopback_host_header(head.get_header_value("Host"), port_.load())
                   ? 0
                   : 403;
    };
    options.report_failure = [](const Request&, std::string_view) {};
    server_ = std::make_unique<nimbulon::http::Server>(
        [this](const Request& request, Response& response) {
            if (!is_live_route(live_route(request.target))) {
                response.status = 404;
                return;
            }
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
        if (error)
            *error = e.code().message();
        server_.reset();
        return false;
    }
    // Stored before start(), because the host check compares against port_, and the bound port
    // differs from the requested one when that was 0.
    port_ = server_->port();
    server_->start();
    return true;
}

void LiveHttpServer::stop() {
    server_.reset();
}

}  // namespace sentaro
