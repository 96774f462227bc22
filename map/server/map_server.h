// Vistaro's local map server: GET and POST routes dispatched by exact path
// on the suite's HTTP server, one request per connection, and the refusals
// of the request guard in front of the routes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "map/server/request_guard.h"
#include "map/server/server_context.h"

namespace nimbulon::http {
class Server;
}

namespace vistaro {

class ZozazeDevHandler;

struct ServerLimits {
    std::size_t max_handlers = 64;       // requests answered at once
    std::size_t max_connections = 1024;  // open at once; more wait in the backlog
    std::size_t max_body = kMaxRequestBody;
    int idle_timeout_seconds = 10;
    int read_timeout_seconds = 10;
    int write_timeout_seconds = 10;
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
    // Stops and closes, then waits for the running requests.
    ~ZozazeDevHTTPServer();
    ZozazeDevHTTPServer(const ZozazeDevHTTPServer&) = delete;
    ZozazeDevHTTPServer& operator=(const ZozazeDevHTTPServer&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return host_; }

    // Serves on the calling thread until stop(); one thread at a time.
    // Returns at once once the server has been stopped.
    void serve_forever();
    // Ends a running serve loop and waits until it has ended; safe from any
    // thread, also before the loop has started. The listening socket closes
    // with the loop.
    void stop();
    // Closes the listening socket.
    void close();

  private:
    std::string host_;
    int port_ = 0;
    ServerContext context_;
    RequestGuard guard_;
    std::unique_ptr<nimbulon::http::Server> server_;
};

// The body of the thread that serves: the socket guard, then the serve loop.
void serve_http_forever(ZozazeDevHTTPServer& server);

}  // namespace vistaro
