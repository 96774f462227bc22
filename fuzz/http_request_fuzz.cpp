// Bytes a client sends to the suite's HTTP server (request line, headers,
// body), over a loopback connection to a server with Vistaro's guard as its
// head check; the server must answer or close, never crash or hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "common/http_server.h"
#include "fuzz_support.h"
#include "map/server/request_guard.h"

namespace {

// Starts the server on the first call and returns its port; later inputs reuse the same server, so
// its state carries over between them.
int serving_port() {
    // Declared before the server so that it is destroyed after it, since the check callback uses
    // it. Being static, it needs no capture.
    static const vistaro::RequestGuard guard("127.0.0.1", 8765);
    static const std::unique_ptr<nimbulon::http::Server> server = [] {
        nimbulon::http::ServerOptions options;
        // Short limits keep an incomplete request from holding up the run for long.
        options.idle_timeout = std::chrono::milliseconds(200);
        options.read_timeout = std::chrono::milliseconds(200);
        options.write_timeout = std::chrono::milliseconds(200);
        options.max_body = 64 * 1024;
        options.check = [](const nimbulon::http::Request& head) { return guard.refusal(head); };
        options.report_failure = [](const nimbulon::http::Request&, std::string_view) {};
        auto s = std::make_unique<nimbulon::http::Server>(
            [](const nimbulon::http::Request& request, nimbulon::http::Response& response) {
                response.set_content(request.body, "text/plain");
            },
            options);
        // Port 0 lets the system pick a free port, so several fuzz processes can run side by side.
        s->bind("127.0.0.1", 0);
        s->start();
        return s;
    }();
    return server->port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int port = serving_port();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return 0;
    }
    // Bounds each wait for data: after five silent seconds recv fails and the loop below ends.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The server may close before reading everything; MSG_NOSIGNAL keeps that from raising SIGPIPE
    // here.
    static_cast<void>(::send(fd, data, size, MSG_NOSIGNAL));
    ::shutdown(fd, SHUT_WR);
    // The answer is read and discarded until the server closes the connection.
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
