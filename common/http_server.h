// The one small HTTP/1.x server both programs serve on. It hands a route
// table the request exactly as received (raw target, headers, the body by
// Content-Length only) and writes the reply's status line and headers in
// the order the route gave them, as HTTP/1.0: one request per connection.
//
// Slow or idle clients cost a socket and a small buffer, never a thread:
// reading is asynchronous on a couple of I/O threads with an idle and a
// read deadline; only a complete request takes one of a bounded number of
// handler threads, so a route may block without holding up the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbulon::http {

struct CaseLess {
    bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

struct Request {
    std::string method;
    std::string target;  // as received: nothing decoded
    std::string version = "HTTP/1.0";
    Headers headers;
    std::string body;  // exactly Content-Length bytes; empty without it
    std::string remote_addr;
    int remote_port = 0;

    bool has_header(std::string_view name) const;
    // The first value of the header; the empty text when it is absent.
    std::string get_header_value(std::string_view name) const;
};

struct Response {
    int status = 200;
    // Written in this order after "Server" and "Date".
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body shared with other replies, sent in place of `body` when set:
    // a reply many clients ask for at once is then held once.
    std::shared_ptr<const std::string> shared_body;
    // Run on a handler thread once the reply has gone out (or was lost).
    std::vector<std::function<void()>> after_reply;

    // Replaces the header in its place, or adds it at the end.
    void set_header(std::string_view name, std::string value);
    bool has_header(std::string_view name) const;
    std::string get_header_value(std::string_view name) const;
    // The body with "Content-Type" and then "Content-Length".
    void set_content(std::string content, std::string_view content_type);
    // The same for a shared body.
    void set_shared_content(std::shared_ptr<const std::string> content,
                            std::string_view content_type);
};

// What goes before the body: "HTTP/1.0 <status> <reason>", "Server",
// "Date", the response's headers in order and the blank line. The body
// follows as it is (left out for HEAD).
std::string response_head(const Response& response, std::string_view server_name);

// The server's own short error page for a refused request ("Connection:
// close", "Content-Type" text/html and "Content-Length").
Response error_response(int status, std::string_view message);

// The date of a reply header: "Sat, 26 Dec 2026 14:33:49 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

// The message of a caught failure ("unknown error" when it is no exception).
std::string failure_text(std::exception_ptr failure);

using Handler = std::function<void(const Request&, Response&)>;
// Called once the head is read, before any body byte is: 0 lets the request
// go on, any other value refuses it with that status and the error page.
using HeadCheck = std::function<int(const Request& head)>;
using FailureReport = std::function<void(const Request&, std::string_view what)>;

struct ServerOptions {
    std::string server_name = "Nimbulon";
    std::size_t max_request_line = 8 * 1024;  // longer: 414
    std::size_t max_header = 64 * 1024;       // request line and headers; more: 431
    std::size_t max_body = 1024 * 1024;       // more: 413
    // No first byte in this time: closed without a reply.
    std::chrono::milliseconds idle_timeout{10'000};
    // The whole request not in within this time of its first byte: 408.
    std::chrono::milliseconds read_timeout{10'000};
    std::chrono::milliseconds write_timeout{10'000};
    std::size_t io_threads = 2;
    std::size_t handler_threads = 64;  // requests answered at once
    // Open at once (lower when the descriptor limit leaves less); at the cap
    // the oldest connection without a whole request is closed for a new one.
    std::size_t max_connections = 1024;
    int backlog = 4096;
    HeadCheck check;
    // A handler that throws: the reply is a 500 with no body, and this is
    // told (default: one line on the error output).
    FailureReport report_failure;
};

class Server {
  public:
    Server(Handler handler, ServerOptions options = {});
    // Stops, closes and waits for running handlers.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds (address reuse only) and listens; port 0 picks a free port.
    // Throws std::system_error with the system's reason.
    void bind(const std::string& host, int port);
    int port() const;

    // Serves on the calling thread and the other I/O threads until stop();
    // returns at once when the server was stopped before, or already serves.
    void run();
    // run() on a thread of its own.
    void start();
    // Ends serving and closes every connection and the listening socket;
    // waits until run() has returned. Safe from any thread but a handler,
    // also before serving began.
    void stop();
    // Closes the listening socket only.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nimbulon::http
