// The live feed: one immutable JSON payload of the tracker's view of the
// aircraft and the recording, swapped in by the GUI thread and served by
// a loopback HTTP server on "/", "/position", "/live" and "/status".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"

namespace nimbulon::http {
class Server;
}

namespace sentaro {

using LivePayload = std::shared_ptr<const nimbulon::Json>;

struct LiveInputs {
    double timestamp = 0.0;                        // wall time of building
    std::optional<std::string> current_simulator;  // null when none runs
    bool live_position = false;                    // see live_position_rule
    bool recording_active = false;
    bool recording_paused = false;
    std::string start;        // writer's start ident or ""
    std::string destination;  // writer's destination ident or ""
    std::int64_t samples = 0;
    std::shared_ptr<const nimbulon::Json> last_frame;  // last Frame taken from the queue
};

// live_position: a valid Frame less than 60 s ago, and the last Frame taken
// (which may be newer) has a valid position itself.
bool live_position_rule(double last_live_frame_time, double now, bool last_frame_position_valid);

nimbulon::Json make_live_payload(const LiveInputs& in);

// The current payload, guarded by one lock held only for the swap and the read.
class LiveState {
  public:
    LiveState();
    void publish(nimbulon::Json payload);
    LivePayload current() const;

  private:
    mutable std::mutex live_state_lock_;
    LivePayload live_state_;
};

// Normalises a request target as received: query cut, trailing "/"
// removed, "/" when empty; nothing decoded.
std::string live_route(const std::string& target);

class LiveHttpServer {
  public:
    explicit LiveHttpServer(const LiveState& state);
    ~LiveHttpServer();
    // Binds 127.0.0.1:port and serves on threads of its own; false (and the
    // system's reason in `error`) when the port cannot be bound.
    bool start(int port, std::string* error = nullptr);
    void stop();
    int port() const { return port_; }

  private:
    const LiveState& state_;
    std::unique_ptr<nimbulon::http::Server> server_;
    std::atomic<int> port_{0};
};

}  // namespace sentaro
