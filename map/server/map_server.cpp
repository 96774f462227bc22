#include "map/server/map_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "common/console.h"
#include "common/text.h"
#include "map/core/winsock_guard.h"
#include "map/server/connection_threads.h"
#include "map/server/handler.h"

namespace vistaro {

namespace {

// Any path: the routes match on the raw request target themselves.
constexpr const char* kAnyPath = R"([\s\S]*)";

}  // namespace

// The library's server with a way to close a socket that was bound but
// never served (its own stop() acts only on a running loop).
class ZozazeDevHTTPServer::Listener : public httplib::Server {
  public:
    void close_socket() {
        const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET) {
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
        }
    }
};

ZozazeDevHTTPServer::ZozazeDevHTTPServer(const std::string& host, int port, ServerContext context,
                                         ServerLimits limits)
    : host_(host),
      context_(std::move(context)),
      guard_(host, port, limits.max_body),
      gate_(std::make_shared<ConnectionGate>(limits.max_connections)),
      server_(std::make_unique<Listener>()) {
    httplib::Server& s = *server_;
    // One request per connection, as HTTP/1.0 clients expect.
    s.set_keep_alive_max_count(1);
    s.set_read_timeout(limits.read_timeout_seconds, 0);
    s.set_write_timeout(limits.write_timeout_seconds, 0);
    s.set_payload_max_length(limits.max_body);
    // Address reuse only: the library's default adds SO_REUSEPORT, which
    // would let a second copy bind the same port.
    s.set_socket_options([](socket_t sock) {
        int one = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    });
    s.new_task_queue = [gate = gate_] { return new ConnectionThreads(gate); };
    s.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown error";
            try {
                if (ep) {
                    std::rethrow_exception(ep);
                }
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            nimbulon::console_error_line(fmt::format(
                "Exception occurred during processing of request from {}:{} ({} {}): {}",
                req.remote_addr, req.remote_port, req.method, nimbulon::repair_utf8(req.target),
                nimbulon::repair_utf8(what)));
            res.status = 500;
            res.headers.clear();
            res.body.clear();
        });
    // Refused before the body is read; a client that waits for "100
    // Continue" gets the refusal instead and sends nothing.
    s.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        const int refusal = guard_.refusal(req);
        if (refusal == 0) {
            return 100;
        }
        res.status = refusal;
        return refusal;
    });
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const int refusal = guard_.refusal(req);
        if (refusal == 0) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = refusal;
        return httplib::Server::HandlerResponse::Handled;
    });
    s.Get(kAnyPath, [this](const httplib::Request& req, httplib::Response& res) {
        ZozazeDevHandler handler(req, res, context_);
        do_GET(handler);
        for (auto& action : handler.after_reply) {
            run_after_connection(std::move(action));
        }
    });
    s.Post(kAnyPath, [this](const httplib::Request& req, httplib::Response& res) {
        ZozazeDevHandler handler(req, res, context_);
        do_POST(handler);
        for (auto& action : handler.after_reply) {
            run_after_connection(std::move(action));
        }
    });

    errno = 0;
    const int bound =
        port == 0 ? s.bind_to_any_port(host) : (s.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        const int err = errno;
        throw std::runtime_error(fmt::format("cannot bind the map server to {}:{}: {}", host, port,
                                             err != 0 ? std::strerror(err) : "address not usable"));
    }
    port_ = bound;
    guard_ = RequestGuard(host, port_, limits.max_body);
}

ZozazeDevHTTPServer::~ZozazeDevHTTPServer() {
    stop();
    close();
    // Connection threads still use the library's server object.
    gate_->wait_idle();
}

void ZozazeDevHTTPServer::serve_forever() {
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        if (stop_requested_ || serving_) {
            return;
        }
        serving_ = true;
    }
    server_->listen_after_bind();
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        serving_ = false;
    }
    state_changed_.notify_all();
}

void ZozazeDevHTTPServer::stop() {
    std::unique_lock<std::mutex> lock(state_mutex_);
    stop_requested_ = true;
    // The library's stop only reaches a loop that has begun, so a loop that
    // is just starting is asked again until it has ended.
    while (serving_) {
        server_->stop();
        state_changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void ZozazeDevHTTPServer::close() {
    server_->close_socket();
}

void serve_http_forever(ZozazeDevHTTPServer& server) {
    ensure_winsock_guard();
    server.serve_forever();
}

}  // namespace vistaro
