/*
 * Runs a server on a loopback port and sends it raw bytes, so what is checked is the text on the
 * wire. The fixture's start() adds a method check, a failure recorder and a small route table,
 * then binds and starts; a test must call it before it uses the port. Routes run on the server's
 * threads, so the flags, the counter and the failure list are shared under one mutex and announced
 * through one condition variable. A route that blocks needs release() before the server can go
 * away. The tests at the end use Server, http_date and the header functions without the fixture.
 */
#include "common/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tests/common/raw_http.h"

namespace nimbulon::http {
namespace {

using namespace std::chrono_literals;

using nimbulon::testing::connect_to;
using nimbulon::testing::exchange;
using nimbulon::testing::read_all;
using nimbulon::testing::send_text;

// The Date header's value varies; the rest is compared byte for byte.
std::string without_date(const std::string& reply) {
    // The pattern takes in the line breaks on both sides and puts them back. A date in another
    // form, such as a one-digit day, does not match and stays in the text, so the comparison with
    // "Date: *" then fails.
    return std::regex_replace(reply,
                              std::regex("\r\nDate: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} "
                                         "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"),
                              "\r\nDate: *\r\n");
}

// A small route table on a free port: a plain reply with headers in a set
// order, an echo of what the route received, a route that blocks until
// released, one that throws and one with work after the reply.
class HttpServerTest : public ::testing::Test {
  protected:
    // A check passed in by the test is kept, while the server name and the failure recorder are
    // overwritten. The options are moved into the server, so they have to be complete before it is
    // made.
    void start(ServerOptions options = {}) {
        options.server_name = "Test/1";
        if (!options.check) {
            // 0 lets the request go on to the route; another value is the status of the refusal.
            // HEAD and BREW therefore end in 501 without reaching route().
            options.check = [](const Request& head) {
                return head.method == "GET" || head.method == "POST" ? 0 : 501;
            };
        }
        options.report_failure = [this](const Request& request, std::string_view what) {
            const std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(request.target + ": " + std::string(what));
        };
        server = std::make_unique<Server>(
            [this](const Request& req, Response& res) { route(req, res); }, std::move(options));
        // Port 0 lets the system pick a free port, so the real number can be asked for only after
        // bind().
        server->bind("127.0.0.1", 0);
        port = server->port();
        server->start();
    }

    // Several handler threads can be in here at once, so fixture members may be touched only with
    // the mutex held.
    void route(const Request& req, Response& res) {
        if (req.target == "/ok") {
            res.set_header("X-First", "1");
            res.set_content("hello", "text/plain");
        } else if (req.target.rfind("/echo", 0) == 0) {
            // The prefix test above also lets "/echo?q=..." in. Without an X-Tag header the text
            // ends in a space, which counts in the expected Content-Length.
            res.set_content(req.method + " " + req.target + " [" + req.body + "] " +
                                req.get_header_value("x-tag"),
                            "text/plain");
        } else if (req.target == "/slow") {
            std::unique_lock<std::mutex> lock(mutex);
            // Counts arrivals and is never lowered, so a test can wait until a known number of
            // requests is blocked here.
            ++inside;
            changed.notify_all();
            // Waiting gives the mutex up, so further /slow requests can get in and block as well.
            // Once released is set it stays set, and later calls pass straight through.
            changed.wait(lock, [this] { return released; });
            res.set_content("late", "text/plain");
        } else if (req.target == "/throw") {
            // Content is set before the throw to show that a half-made reply is dropped: the
            // client gets a bare 500 without "half".
            res.set_content("half", "text/plain");
            throw std::runtime_error("route broke");
        } else if (req.target == "/after") {
            res.set_content("first", "text/plain");
            res.after_reply.push_back([this] {
                const std::lock_guard<std::mutex> lock(mutex);
                after_ran = true;
                changed.notify_all();
            });
        } else {
            res.status = 404;
        }
    }

    void release() {
        {
            // The flag changes under the mutex, so a route that has just tested it and is about to
            // sleep cannot miss the wake-up.
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    void TearDown() override {
        // Comes before the reset because destroying the server waits for running routes; a /slow
        // request still blocked would hold it up for good.
        release();
        server.reset();
    }

    // As the first of these members it would be destroyed last, after the mutex and the condition
    // variable its routes use. The reset in TearDown() ends it while they still exist.
    std::unique_ptr<Server> server;
    int port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool released = false;
    bool after_ran = false;
    std::vector<std::string> failures;
};

// Replies carry HTTP/1.0 even where the request said HTTP/1.1.
constexpr const char* kHead = "HTTP/1.0 200 OK\r\nServer: Test/1\r\nDate: *\r\n";

// Limits small enough to reach in a test.
ServerOptions small_limits() {
    ServerOptions options;
    options.max_body = 1000;
    options.max_request_line = 200;
    options.max_header = 2000;
    return options;
}

TEST_F(HttpServerTest, WritesRepliesByteForByte) {
    start(small_limits());
    struct Case {
        std::string request;
        std::string reply;
    };
    // Lengths follow from the echo format: "POST /echo [] t" is 15 bytes, and "POST /echo [abc] "
    // is 17 with its last space.
    const Case cases[] = {
        {"GET /ok HTTP/1.1\r\nHost: x\r\n\r\n",
         std::string(kHead) +
             "X-First: 1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"},
        // No body without Content-Length, answered at once.
        {"POST /echo HTTP/1.1\r\nX-Tag: t\r\n\r\n",
         std::string(kHead) +
             "Content-Type: text/plain\r\nContent-Length: 15\r\n\r\nPOST /echo [] t"},
        // Exactly Content-Length bytes; what follows is not the body.
        {"POST /echo HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcdef",
         std::string(kHead) +
             "Content-Type: text/plain\r\nContent-Length: 17\r\n\r\nPOST /echo [abc] "},
        // The target as received: nothing decoded.
        {"GET /echo?q=%20+x HTTP/1.1\r\n\r\n",
         std::string(kHead) +
             "Content-Type: text/plain\r\nContent-Length: 21\r\n\r\nGET /echo?q=%20+x [] "},
        {"GET /%6Fk HTTP/1.1\r\n\r\n",
         "HTTP/1.0 404 Not Found\r\nServer: Test/1\r\nDate: *\r\n\r\n"},
        {"GET /throw HTTP/1.1\r\n\r\n",
         "HTTP/1.0 500 Internal Server Error\r\nServer: Test/1\r\nDate: *\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_date(exchange(port, c.request)), c.reply) << c.request;
    }
    // The routes ran on other threads, hence the lock. One entry is expected: the 404 is an
    // ordinary reply, and only the exception counts as a failure.
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(failures, std::vector<std::string>{"/throw: route broke"});
}

TEST_F(HttpServerTest, RefusesWhatItWillNotReadWithAClearErrorPage) {
    start(small_limits());
    struct Case {
        std::string request;
        std::string status_line;
        std::string says;  // in the page; empty: no body at all
    };
    // The pads add up to 3190 bytes (10 lines of 31 and 90 of 32), past the limit of 2000, though
    // no single line is long.
    std::string many_headers = "GET /ok HTTP/1.1\r\n";
    for (int i = 0; i < 100; ++i) {
        many_headers += "X-Pad-" + std::to_string(i) + ": " + std::string(20, 'p') + "\r\n";
    }
    const Case cases[] = {
        {"HEAD /ok HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented", ""},
        {"BREW /ok HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented",
         "Unsupported method ('BREW')"},
        {"GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.0 414 URI Too Long",
         "request line is too long"},
        {"GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.0 414 URI Too Long",
         "request line is too long"},
        {many_headers + "\r\n", "HTTP/1.0 431 Request Header Fields Too Large", "too large"},
        // One header line past every limit, the request line short.
        {"GET /ok HTTP/1.1\r\nX-Long: " + std::string(5000, 'h') + "\r\n\r\n",
         "HTTP/1.0 431 Request Header Fields Too Large", "too large"},
        {"GET /ok HTTP/1.1\r\nX-Long: " + std::string(5000, 'h'),
         "HTTP/1.0 431 Request Header Fields Too Large", "too large"},
        // A request line that never ends stays a long target.
        {"GET /" + std::string(5000, 'a'), "HTTP/1.0 414 URI Too Long", "request line is too long"},
        {"POST /echo HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'b'),
         "HTTP/1.0 413 Payload Too Large", "body is too large"},
        {"POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "Content-Length"},
        {"POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "Content-Length"},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.0 411 Length Required", "Content-Length"},
        {"HELLO\r\n\r\n", "HTTP/1.0 400 Bad Request", "could not be read"},
    };
    for (const Case& c : cases) {
        const std::string reply = exchange(port, c.request);
        const std::size_t end = reply.find("\r\n\r\n");
        // Without the blank line the substr calls below would have no valid split point, so the
        // test stops here. Requests can be thousands of bytes long, so messages show the first 60.
        ASSERT_NE(end, std::string::npos) << c.request.substr(0, 60);
        const std::string head = reply.substr(0, end);
        const std::string body = reply.substr(end + 4);
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status_line) << c.request.substr(0, 60);
        // Checks that these headers stand next to each other in this order; the length itself is
        // left open.
        EXPECT_NE(head.find("\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Content-Length: "),
                  std::string::npos)
            << head;
        // This is the HEAD case: the page's headers are sent, but no body may follow them.
        if (c.says.empty()) {
            EXPECT_EQ(body, "");
        } else {
            EXPECT_NE(body.find(c.says), std::string::npos) << body;
        }
    }
}

TEST_F(HttpServerTest, OneRequestPerConnection) {
    start();
    // Both requests arrive in one send, so the second is already there when the first is answered.
    // The search from position 1 skips the first status line and would find a second reply.
    const std::string reply = exchange(port, "GET /ok HTTP/1.1\r\n\r\nGET /echo HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(reply.find("HTTP/1.0", 1), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 5), "hello");
}

TEST_F(HttpServerTest, IdleAndSlowClientsAreClosedAndHoldUpNobody) {
    ServerOptions options;
    options.idle_timeout = 300ms;
    options.read_timeout = 600ms;
    options.handler_threads = 2;
    start(options);
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(connect_to(port));
    }
    const int slow = connect_to(port);
    // The request has begun but its first line never ends, so this connection falls under
    // read_timeout and not idle_timeout.
    send_text(slow, "GET /ok HT");
    // Both handler threads are free: idle and slow connections take none.
    EXPECT_EQ(exchange(port, "GET /ok HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    // An idle connection is closed without a reply; a request that stalls
    // half-way gets 408.
    EXPECT_EQ(read_all(idle.front()), "");
    // The status line with its line break is exactly 30 characters.
    EXPECT_EQ(read_all(slow).substr(0, 30), "HTTP/1.0 408 Request Timeout\r\n");
    for (int fd : idle) {
        ::close(fd);
    }
    ::close(slow);
}

TEST_F(HttpServerTest, ABlockedRouteDoesNotHoldUpTheOthers) {
    ServerOptions options;
    // Three blocked routes leave one thread of four for /ok.
    options.handler_threads = 4;
    start(options);
    std::vector<std::future<std::string>> stuck;
    for (int i = 0; i < 3; ++i) {
        // The async policy matters: a deferred call would not start before get(), and inside would
        // never reach 3.
        stuck.push_back(std::async(
            std::launch::async, [this] { return exchange(port, "GET /slow HTTP/1.0\r\n\r\n"); }));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [this] { return inside == 3; }));
    }
    EXPECT_EQ(exchange(port, "GET /ok HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    release();
    for (auto& f : stuck) {
        EXPECT_EQ(f.get().substr(0, 15), "HTTP/1.0 200 OK");
    }
}

TEST_F(HttpServerTest, WorkAfterTheReplyRunsOnceTheReplyIsOut) {
    start();
    EXPECT_EQ(exchange(port, "GET /after HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    std::unique_lock<std::mutex> lock(mutex);
    // The client can have its reply before the work has run, so this waits for the flag. The
    // predicate also covers work that finished before the wait began.
    EXPECT_TRUE(changed.wait_for(lock, 10s, [this] { return after_ran; }));
}

TEST_F(HttpServerTest, AtTheCapTheOldestWaitingConnectionMakesRoom) {
    ServerOptions options;
    options.max_connections = 3;
    options.idle_timeout = 30s;  // nothing is closed by a timeout here
    options.read_timeout = 30s;
    start(options);
    // The order of connecting sets the ages the test relies on: these three fill the cap, and the
    // next request needs a place.
    const int oldest = connect_to(port);
    const int trickling = connect_to(port);
    send_text(trickling, "GET /o");
    const int idle = connect_to(port);
    // Served at once, not after a timeout: the oldest idle one was let go.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(port, "GET /ok HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(read_all(oldest), "");
    // Then the one that trickles its request, which has waited longest now
    // (once one more comes in, whether or not the served one is gone yet).
    const int another = connect_to(port);
    EXPECT_EQ(exchange(port, "GET /ok HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(read_all(trickling), "");
    // Far below the 30 s timeouts, so the two closed connections were closed to make room.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    ::close(oldest);
    ::close(trickling);
    ::close(idle);
    ::close(another);
}

TEST_F(HttpServerTest, AtTheCapARequestBeingAnsweredIsNeverCut) {
    ServerOptions options;
    options.max_connections = 2;
    options.handler_threads = 4;
    start(options);
    auto stuck = std::async(std::launch::async,
                            [this] { return exchange(port, "GET /slow HTTP/1.0\r\n\r\n"); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [this] { return inside == 1; }));
    }
    // Fills the cap of 2. The blocked /slow connection is the older one, so choosing by age alone
    // would cut it instead of this one.
    const int idle = connect_to(port);
    EXPECT_EQ(exchange(port, "GET /ok HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    release();
    EXPECT_EQ(stuck.get().substr(0, 15), "HTTP/1.0 200 OK");
    ::close(idle);
}

// The handler threads are the server's own: none may outlive it and run on
// into a route table whose owner is gone.
TEST_F(HttpServerTest, GoingAwayWaitsForTheRouteStillAnswering) {
    start();
    auto stuck = std::async(std::launch::async,
                            [this] { return exchange(port, "GET /slow HTTP/1.0\r\n\r\n"); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [this] { return inside == 1; }));
    }
    std::atomic<bool> gone{false};
    std::thread owner([&] {
        // The reset is expected to block, so it runs on its own thread while this one checks and
        // then releases the route.
        server.reset();
        gone = true;
    });
    // Time enough for a destructor that does not wait to finish and set gone.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(gone) << "the server went while a route was still running";
    release();
    owner.join();
    EXPECT_TRUE(gone);
    stuck.get();  // cut or answered: either way the client is let go
}

TEST(HttpServer, APortInUseIsRefusedWithTheSystemsReason) {
    Server first([](const Request&, Response&) {});
    // Binding is enough to hold the port; the first server never runs.
    first.bind("127.0.0.1", 0);
    Server second([](const Request&, Response&) {});
    try {
        second.bind("127.0.0.1", first.port());
        FAIL() << "a second server bound the same port";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EADDRINUSE);
    }
}

TEST(HttpServer, StopEndsServingAndClosesTheListener) {
    Server server([](const Request&, Response& res) { res.set_content("x", "text/plain"); });
    // A stop before run() is remembered, so run() does not begin to serve.
    server.stop();
    server.run();  // returns at once
    Server served([](const Request&, Response& res) { res.set_content("x", "text/plain"); });
    served.bind("127.0.0.1", 0);
    const int port = served.port();
    // run() blocks until stop(), so it needs its own thread. The join further down makes sure it
    // has returned before the port is tried again.
    std::thread loop([&] { served.run(); });
    EXPECT_EQ(exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    served.stop();
    loop.join();
    EXPECT_EQ(connect_to(port), -1);
}

TEST(HttpDate, IsTheFixedFormatInUtc) {
    EXPECT_EQ(http_date(std::chrono::system_clock::from_time_t(1798295629)),
              "Sat, 26 Dec 2026 14:33:49 GMT");
    EXPECT_EQ(http_date(std::chrono::system_clock::from_time_t(0)),
              "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(RequestHeaders, AreFoundWhateverTheirCase) {
    Request r;
    r.headers.emplace("Content-Length", "5");
    EXPECT_TRUE(r.has_header("content-length"));
    EXPECT_EQ(r.get_header_value("CONTENT-LENGTH"), "5");
    // A missing header reads as an empty string; has_header() tells it from one that is present
    // but empty.
    EXPECT_EQ(r.get_header_value("Host"), "");
    Response res;
    res.set_header("A", "1");
    res.set_header("B", "2");
    res.set_header("a", "3");  // replaced in its place
    // The later "a" changes the value but keeps the first spelling and position, so A still comes
    // before B.
    EXPECT_EQ(res.headers,
              (std::vector<std::pair<std::string, std::string>>{{"A", "3"}, {"B", "2"}}));
}

}  // namespace
}  // namespace nimbulon::http
