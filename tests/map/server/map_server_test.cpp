/*
 * Runs the map server on a real local socket and judges it by the bytes that come back. A fixture
 * test may first install a callee such as traffic, then calls start(), sends requests to port, and
 * compares the reply with what diag recorded. Refusals, unknown paths and static files are
 * expected to leave the request counters empty. The last three tests do without the fixture and
 * build servers directly on port 0, where the system picks a free port, to check stopping and
 * binding.
 */
#include "map/server/map_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include "common/json.h"
#include "common/text.h"
#include "server_fixture.h"

namespace vistaro::testing {
namespace {

using nimbulon::Json;

// Builds the text of a POST without sending it. Each line in headers must bring its own CRLF,
// because Content-Length is appended directly after it; a missing CRLF would melt the two headers
// into one.
std::string post(int port, const std::string& path, const std::string& headers,
                 const std::string& body = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The query string is cut before routing and before counting, so /traffic?x=1 is recorded as
// /traffic. The body is compared as text: a blank follows each colon and comma, and the keys keep
// their insertion order.
TEST_F(ServerTest, TrafficAnswersSpacedJsonAndIsReported) {
    traffic = [] { return Json{{"ok", true}, {"traffic", Json::array()}, {"count", 0}}; };
    start();
    const RawReply r = get(port, "/traffic?x=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, R"({"ok": true, "traffic": [], "count": 0})");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(diag->request_counts().at("/traffic"), 1);
    // The index relies on the order in which the monitor lists its channels; a channel put in
    // front of TRF would shift it.
    EXPECT_EQ(diag->statuses()[4], (std::pair<std::string, std::string>{"TRF", "OK"}));
}

TEST_F(ServerTest, UnknownPathsAndOtherMethods) {
    start();
    struct Case {
        std::string request;
        int status;
        std::string says;  // in the body; empty: no body
    };
    // Carries the right port, since a Host the server does not know would give 403 and hide the
    // status under test.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // POST is a method the server implements, so a POST to a route that only reads is an unknown
    // path (404), while methods it does not implement give 501 whatever the path.
    const Case cases[] = {
        {"GET /nothing HTTP/1.1\r\n" + host + "\r\n", 404, ""},
        {"GET /TRAFFIC HTTP/1.1\r\n" + host + "\r\n", 404, ""},  // paths are compared with case
        {"GET /traffic/ HTTP/1.1\r\n" + host + "\r\n", 404, ""},
        {"GET /%74raffic HTTP/1.1\r\n" + host + "\r\n", 404, ""},  // nothing is decoded
        {post(port, "/traffic", ""), 404, ""},
        {"PUT /traffic HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 501,
         "Unsupported method ('PUT')"},
        {"DELETE /traffic HTTP/1.1\r\n" + host + "\r\n", 501, "Unsupported method ('DELETE')"},
        {"HEAD /traffic HTTP/1.1\r\n" + host + "\r\n", 501, ""},  // a HEAD reply has no body
        {"OPTIONS /traffic HTTP/1.1\r\n" + host + "\r\n", 501, "Unsupported method"},
    };
    for (const Case& c : cases) {
        const RawReply r = raw_request(port, c.request);
        EXPECT_EQ(r.status, c.status) << c.request;
        // An empty string is found in every text, so a missing body has to be checked by equality
        // rather than with find().
        if (c.says.empty()) {
            EXPECT_EQ(r.body, "") << c.request;
        } else {
            EXPECT_NE(r.body.find(c.says), std::string::npos) << c.request << r.body;
        }
    }
    EXPECT_TRUE(diag->request_counts().empty());  // refusals and 404s are not reported
}

TEST_F(ServerTest, StaticFilesComeOnlyFromTheResourceFolder) {
    write_file("assets/app.js", "let x = 1;");
    // Two dots inside a name are harmless: only a whole path segment of ".." may be refused, which
    // a plain search for ".." would get wrong.
    write_file("assets/a..b.png", "png");
    // The name on disk really contains the characters %20, so it is found only if the target is
    // used undecoded.
    write_file("assets/my%20icon.png", "literal name");
    write_file("favicon.ico", "ico");
    write_file("config.ini", "[server]\n");  // inside the resource folder, but not a route
    // Goes to root itself, one level above the served folder, where /assets/../../secret.txt would
    // lead if it were followed.
    std::ofstream(root / "secret.txt") << "outside";
    start();

    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    // The absolute form of a target, as a client sends it to a proxy; the scheme and authority
    // must be removed before the path is looked at.
    const std::string full = "http://127.0.0.1:" + std::to_string(port);
    // A literal ".." segment gives 403, with a slash or a backslash as separator. The
    // percent-encoded forms stay undecoded, so they merely name files that do not exist and give
    // 404. Query and fragment are cut off: /assets/app.js?x#y serves app.js.
    const Case cases[] = {
        {"/assets/app.js", 200, "let x = 1;"},
        {"/assets/a..b.png", 200, "png"},
        {"/assets/my%20icon.png", 200, "literal name"},
        {"/favicon.ico?v=2", 200, "ico"},
        {full + "/assets/app.js?x#y", 200, "let x = 1;"},
        {"/assets/../config.ini", 403, ""},
        {"/assets/a\\..\\b.png", 403, ""},
        {"/assets/../../secret.txt", 403, ""},
        {full + "/assets/../config.ini", 403, ""},
        {"/assets/%2e%2e/config.ini", 404, ""},
        {"/assets/%2E%2E/%2E%2E/secret.txt", 404, ""},
        {"/assets/..%2fconfig.ini", 404, ""},
        {"/assets/app.js%00.png", 404, ""},
        {"/assets/", 404, ""},
        {"/assets/missing.png", 404, ""},
        {"/config.ini", 404, ""},
        {"/assets//app.js", 200, "let x = 1;"},
    };
    for (const Case& c : cases) {
        const RawReply r = get(port, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    // Only part of the type is compared, as both text/javascript and application/javascript are in
    // use for scripts.
    EXPECT_NE(get(port, "/assets/app.js").header("Content-Type").find("javascript"),
              std::string::npos);
    // Holds for the files that were served with 200 too, not just for the refusals.
    EXPECT_TRUE(diag->request_counts().empty());
}

TEST_F(ServerTest, OnlyOurOwnHostNamesAreServed) {
    start();
    const std::string p = std::to_string(port);
    struct Case {
        // The complete header line with its CRLF, or empty to send no Host at all.
        std::string host_header;
        int status;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1:" + p + "\r\n", 200},
        {"Host: localhost:" + p + "\r\n", 200},
        {"Host: LOCALHOST:" + p + "\r\n", 200},
        {"Host: [::1]:" + p + "\r\n", 200},
        {"", 200},  // an HTTP/1.0 caller without Host
        {"Host: evil.example:" + p + "\r\n", 403},
        {"Host: 127.0.0.1\r\n", 403},
        {"Host: 127.0.0.1:1" + p + "\r\n", 403},
    };
    for (const Case& c : cases) {
        // HTTP/1.0 is used for all cases because Host is optional there, which the case without
        // one needs.
        const RawReply r = raw_request(port, "GET /traffic HTTP/1.0\r\n" + c.host_header + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.host_header;
    }
}

TEST_F(ServerTest, StateChangingRequestsFromOtherSitesAreRefused) {
    start();
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Case {
        std::string request;
        int status;
    };
    // The cases that pass aim at a path without a route, so that nothing is changed by them; the
    // refused ones aim at real routes and must be stopped before the route runs. An origin on
    // localhost with another port counts as foreign.
    const Case cases[] = {
        // Passed by the guard to a path without a route, so 404.
        {post(port, "/no_such_route", ""), 404},
        {post(port, "/no_such_route", "Origin: " + own + "\r\n"), 404},
        {post(port, "/no_such_route", "Sec-Fetch-Site: same-origin\r\n"), 404},
        {post(port, "/preferences", "Origin: http://evil.example\r\n"), 403},
        {post(port, "/preferences", "Origin: null\r\n"), 403},
        {post(port, "/preferences", "Origin: http://localhost:1\r\n"), 403},
        {post(port, "/preferences", "Sec-Fetch-Site: cross-site\r\n"), 403},
        {"GET /shutdown HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", 403},
        {"GET /launch_analyzer HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n", 403},
        // Reading is not state-changing.
        {"GET /traffic HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw_request(port, c.request).status, c.status) << c.request;
    }
}

TEST_F(ServerTest, OversizedAndNegativeBodiesAreRefusedAtOnce) {
    start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Case {
        // Sent as it stands, so it can also hold text that is no valid length.
        std::string length;
        std::string extra;
        int status;
    };
    // 1048577 is 1024 * 1024 + 1, one byte over 1 MiB. With Expect: 100-continue the client waits
    // for permission to send, and the refusal has to come instead of it. The last length has 23
    // digits, more than the 20 a 64-bit number can have.
    const Case cases[] = {
        {"1048577", "", 413},
        {"1048577", "Expect: 100-continue\r\n", 413},
        // Not a length the server can read at all.
        {"-1", "", 400},
        {"99999999999999999999999", "", 400},
    };
    for (const Case& c : cases) {
        // No body follows: an answer that waited for it would never come.
        const RawReply r =
            raw_request(port, "POST /client_event HTTP/1.1\r\n" + host +
                                  "Content-Length: " + c.length + "\r\n" + c.extra + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.length << " " << c.extra;
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    }
    // Within the limit the request goes on (to the 404 of an unknown path).
    EXPECT_EQ(raw_request(port, post(port, "/nothing", "", std::string(1024, 'x'))).status, 404);
}

TEST_F(ServerTest, ARouteThatFailsGets500WithNoBody) {
    traffic = []() -> Json { throw std::runtime_error("reader broke"); };
    start();
    ::testing::internal::CaptureStderr();
    const RawReply r = get(port, "/traffic");
    // Taken only after the reply has been read, so the route's error must be written before the
    // reply is finished.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 500);
    // The text of the exception goes to stderr only; the caller gets the bare status.
    EXPECT_EQ(r.body, "");
    EXPECT_NE(err.find("reader broke"), std::string::npos);
    // The server goes on.
    traffic = [] { return Json{{"ok", true}}; };
    EXPECT_EQ(get(port, "/traffic").status, 200);
}

TEST_F(ServerTest, SlowRequestsDoNotHoldUpOthers) {
    // More requests stuck in a route than a small fixed pool has threads.
    std::mutex m;
    // Serves two waits: the test waits for inside to reach kStuck, the routes wait for release.
    // Hence notify_all(), as notify_one() might wake a route instead of the test.
    std::condition_variable cv;
    int inside = 0;
    bool release = false;
    // Refers to locals of this test, so every request must have ended before the test returns; the
    // loop over the futures at the end sees to that.
    traffic = [&] {
        std::unique_lock<std::mutex> lock(m);
        ++inside;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the next request enter and count itself.
        cv.wait(lock, [&] { return release; });
        return Json{{"ok", true}};
    };
    start();
    constexpr int kStuck = 20;
    std::vector<std::future<RawReply>> stuck;
    for (int i = 0; i < kStuck; ++i) {
        // The future has to be kept: the destructor of one from std::async waits for its task, so
        // dropping it here would block on the first request for ever.
        stuck.push_back(std::async(std::launch::async, [this] { return get(port, "/traffic"); }));
    }
    bool all_inside = false;
    {
        // Generous: only a server that never lets them in waits this long.
        std::unique_lock<std::mutex> lock(m);
        all_inside = cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside == kStuck; });
    }
    // Not an ASSERT: leaving the test here would skip the release, and the destructors of the
    // futures would then wait for routes that never return.
    EXPECT_TRUE(all_inside) << inside << " of " << kStuck << " requests got a thread";
    // One more request is answered while the others are still held in their route.
    EXPECT_EQ(get(port, "/nothing").status, 404);
    {
        // Set under the mutex, so that a route between testing release and falling asleep cannot
        // miss the notification.
        const std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    for (auto& f : stuck) {
        EXPECT_EQ(f.get().status, 200);
    }
}

TEST_F(ServerTest, RepliesAreHttp10WithTheHeadersInOrderAndOnePerConnection) {
    start();
    const std::string request =
        "GET /traffic HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // Two requests are sent in one go, and only the first may be answered.
    const RawReply r = raw_request(port, request + request);
    std::vector<std::string> names;
    // Splitting at the newline leaves a carriage return at the end of each line. The status line
    // has no colon, so find() gives npos and substr() keeps it whole, which is why the expected
    // text ends in \r.
    for (const std::string& line : nimbulon::split(r.head, '\n')) {
        names.push_back(line.substr(0, line.find(':')));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"HTTP/1.0 200 OK\r", "Server", "Date",
                                               "Content-Type", "Content-Length"}));
    EXPECT_EQ(r.body.size(), std::stoul(r.header("Content-Length")));  // the second is not read
}

TEST_F(ServerTest, APostWithoutContentLengthIsAnsweredAtOnce) {
    start();
    // Nothing follows the head; the connection stays open on our side.
    const RawReply r = raw_request(
        port, "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    // A missing length counts as an empty body, so the request reaches routing and ends as an
    // unknown path.
    EXPECT_EQ(r.status, 404);
}

TEST_F(ServerTest, StopEndsTheLoopAndAStoppedServerServesNoMore) {
    start();
    EXPECT_EQ(get(port, "/traffic").status, 200);
    server->stop();
    // Joined before the next request, so that the loop has certainly ended when the test looks for
    // a listener.
    serving.join();
    // Status 0 stands for no reply at all.
    EXPECT_EQ(get(port, "/traffic").status, 0);  // nobody listens
    // The stop is remembered; a loop that started again would hang the test here.
    server->serve_forever();                     // returns at once
    server->close();
}

// A stop that comes before the loop must not be lost. There is nothing to compare: the test fails
// by hanging in serve_forever().
TEST(MapServer, StopBeforeServingMakesTheLoopReturnAtOnce) {
    ConfigMap config = ConfigMap::defaults();
    DiagnosticsMonitor diag(config, nimbulon::system_clock(), [](std::string_view) {});
    ZozazeDevHTTPServer server("127.0.0.1", 0,
                               ServerContext{.config = config, .diag = diag, .base_dir = "."});
    server.stop();
    server.serve_forever();
    SUCCEED();
}

TEST(MapServer, StopWhileTheLoopIsStartingStillEndsIt) {
    ConfigMap config = ConfigMap::defaults();
    DiagnosticsMonitor diag(config, nimbulon::system_clock(), [](std::string_view) {});
    // Repeated because the timing differs from round to round: stop() may come before the loop is
    // entered, during its start or after it.
    for (int i = 0; i < 20; ++i) {
        ZozazeDevHTTPServer server("127.0.0.1", 0,
                                   ServerContext{.config = config, .diag = diag, .base_dir = "."});
        std::thread loop([&] { serve_http_forever(server); });
        server.stop();
        // The thread uses server by reference, so it has to end before the round destroys the
        // server.
        loop.join();
    }
    SUCCEED();
}

TEST(MapServer, ATakenPortCannotBeBoundTwice) {
    ConfigMap config = ConfigMap::defaults();
    DiagnosticsMonitor diag(config, nimbulon::system_clock(), [](std::string_view) {});
    ZozazeDevHTTPServer first("127.0.0.1", 0,
                              ServerContext{.config = config, .diag = diag, .base_dir = "."});
    try {
        // Asks first for its port, since the 0 it was given is replaced by the number the system
        // chose.
        ZozazeDevHTTPServer second("127.0.0.1", first.port(),
                                   ServerContext{.config = config, .diag = diag, .base_dir = "."});
        FAIL() << "a second server bound the same port";
    } catch (const std::runtime_error& e) {
        // The message must name the port, so that a user can tell which one is taken.
        EXPECT_NE(std::string(e.what()).find(std::to_string(first.port())), std::string::npos);
    }
}

}  // namespace
}  // namespace vistaro::testing
