// Vistaro's local map server: GET and POST routes dispatched by exact path
// on cpp-httplib, one thread per connection (capped), one request per
// connection, and the refusals of the request guard in front of the routes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "map/server/request_guard.h"
#include "map/server/server_context.h"

namespace httplib {
class Server;
}

namespace vistaro {

class ConnectionGate;
class ZozazeDevHandler;

struct ServerLimits {
    std::size_t max_connections = 64;
    std::size_t max_body = kMaxRequestBody;
    int read_timeout_seconds = 5;
    int write_timeout_seconds = 5;
};

// Dispatch of one request through the route tables; a path that no route
// takes gets 404 with no body.
void do_GET(ZozazeDevHandler& handler);
void do_POST(ZozazeDevHandler& handler);

class ZozazeDevHTTPServer {
  public:
    // Binds the address and starts listening (port 0 picks a free port);
    // throws std::runtime_error when the address cannot be bound.
    ZozazeDevHTTPServer(const std::string& host, int port, ServerContext context,
                        ServerLimits limits = {});
    // Stops and closes, then waits for the running connections.
    ~ZozazeDevHTTPServer();
    ZozazeDevHTTPServer(const ZozazeDevHTTPServer&) = delete;
    ZozazeDevHTTPServer& operator=(const ZozazeDevHTTPServer&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return host_; }

    // Accepts connections on the calling thread until stop(); one thread at
    // a time. Returns at once once the server has been stopped or closed.
    void serve_forever();
    // Ends a running serve loop and waits until it has ended; safe from any
    // thread, also before the loop has started. The listening socket closes
    // with the loop.
    void stop();
    // Closes the listening socket.
    void close();

  private:
    class Listener;

    std::string host_;
    int port_ = 0;
    ServerContext context_;
    RequestGuard guard_;
    std::shared_ptr<ConnectionGate> gate_;
    std::unique_ptr<Listener> server_;

    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    bool serving_ = false;
    bool stop_requested_ = false;
};

// The body of the thread that serves: the socket guard, then the serve loop.
void serve_http_forever(ZozazeDevHTTPServer& server);

}  // namespace vistaro
