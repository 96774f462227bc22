/*
 * Connects the route tables to the HTTP server and owns its life from binding to shutdown. Each
 * request first meets the guard's check; an accepted one gets its own ZozazeDevHandler, which
 * do_GET or do_POST answers from the shared context. The constructor binds, so the port is known
 * before serve_forever runs.
 */
#include "map/server/map_server.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "common/http_server.h"
#include "map/core/app_identity.h"
#include "map/core/winsock_guard.h"
#include "map/server/handler.h"

namespace vistaro {

ZozazeDevHTTPServer::ZozazeDevHTTPServer(const std::string& host, int port, ServerContext context,
                                         ServerLimits limits)
    : host_(host), context_(std::move(context)), guard_(host, port, limits.max_body) {
    nimbulon::http::ServerOptions options;
    options.server_name = fmt::format("Vistaro/{}", APP_VERSION);
    options.max_body = limits.max_body;
    options.handler_threads = limits.max_handlers;
    options.max_connections = limits.max_connections;
    options.idle_timeout = std::chrono::seconds(limits.idle_timeout_seconds);
    options.read_timeout = std::chrono::seconds(limits.read_timeout_seconds);
    options.write_timeout = std::chrono::seconds(limits.write_timeout_seconds);
    // Refused before the body is read.
    options.check = [this](const Request& head) { return guard_.refusal(head); };
    server_ = std::make_unique<nimbulon::http::Server>(
        [this](const Request& request, Response& response) {
            // The handler lives only for this call, so its follow-up actions are moved to the
            // response, which runs them after the reply. The guard refuses other methods
            // beforehand, so the else branch means GET.
            ZozazeDevHandler handler(request, response, context_);
            if (request.method == "POST") {
                do_POST(handler);
            } else {
                do_GET(handler);
            }
            for (auto& action : handler.after_reply) {
                response.after_reply.push_back(std::move(action));
            }
        },
        std::move(options));
    try {
        server_->bind(host, port);
    } catch (const std::system_error& e) {
        throw std::runtime_error(
            fmt::format("cannot bind the map server to {}:{}: {}", host, port, e.code().message()));
    }
    port_ = server_->port();
    // With port 0 the real port is known only after binding, and the guard compares Host headers
    // with it. The check reads guard_ through `this`, so it sees the new one; this must happen
    // before serving starts.
    guard_ = RequestGuard(host, port_, limits.max_body);
}

ZozazeDevHTTPServer::~ZozazeDevHTTPServer() {
    stop();
    close();
    // The server waits for the requests still being answered.
    server_.reset();
}

void ZozazeDevHTTPServer::serve_forever() {
    server_->run();
}

void ZozazeDevHTTPServer::stop() {
    server_->stop();
}

void ZozazeDevHTTPServer::close() {
    server_->close();
}

void serve_http_forever(ZozazeDevHTTPServer& server) {
    ensure_winsock_guard();
    server.serve_forever();
}

}  // namespace vistaro
