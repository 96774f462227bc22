/*
 * Checks the live position feed from the inside out: building the JSON payload, the rule for a
 * live position, the mapping of request targets to routes, and the HTTP server that hands the
 * payload out. LiveState links the two halves: a payload is published into it, and the server
 * answers from it. The payload and the successful reply are compared as exact text, so key order
 * and header order are part of what clients can rely on.
 */
#include "tracker/feed/live_feed.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "tests/common/raw_http.h"

using namespace sentaro;
using nimbulon::Json;

namespace {

// Wraps the JSON as a shared const object, the form in which LiveInputs holds the last Frame.
std::shared_ptr<const Json> frame(Json j) {
    return std::make_shared<const Json>(std::move(j));
}

}  // namespace

TEST(LivePayload, BeforeAnyFrame) {
    LiveInputs in;
    in.timestamp = 1710407702.0;
    const Json p = make_live_payload(in);
    // Compares the whole text, so a renamed, moved or added key fails here. Before the first
    // Frame, ownship and position are null and traffic is an empty list; the keys themselves are
    // present.
    EXPECT_EQ(
        nimbulon::dump_json(p),
        R"({"ok":true,"tracker":"Sentaro","tracker_version":"v1.0.0.91","timestamp":1710407702.0,)"
        R"("tracker_ready":true,"connected":false,"live_position":false,"valid_position":false,)"
        R"("sim_connected":false,"simulator":null,"recording_active":false,"recording_paused":false,)"
        R"("flight":{"start":"","destination":"","samples":0},"ownship":null,"position":null,"traffic":[]})");
}

TEST(LivePayload, LiveFrameKeysCopiedInOrder) {
    LiveInputs in;
    in.current_simulator = "XP12";
    in.live_position = true;
    in.recording_active = true;
    in.start = "EDDH";
    in.samples = 12;
    // The keys are deliberately out of payload order, with one null, one unknown key and a traffic
    // value of the wrong type.
    in.last_frame = frame(Json::parse(
        R"({"on_ground":false,"lat":53.6,"ias_kt":null,"lon":9.9,"traffic":{"x":1},"custom":"kept"})"));
    const Json p = make_live_payload(in);
    EXPECT_TRUE(p["connected"]);
    EXPECT_EQ(p["simulator"], "XP12");
    // ownship is the Frame unchanged, so "custom" survives there even though it gets no key at the
    // top level.
    EXPECT_EQ(p["ownship"], *in.last_frame);
    EXPECT_EQ(p["traffic"], Json::array());  // not a list
    // Frame keys follow the payload's own order; a null stays, an absent key is left out.
    std::vector<std::string> tail;
    // The fixed part of the payload ends with "traffic", so what follows it is exactly what was
    // copied from the Frame.
    bool after = false;
    for (auto it = p.begin(); it != p.end(); ++it) {
        if (after)
            tail.push_back(it.key());
        if (it.key() == "traffic")
            after = true;
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"lat", "lon", "ias_kt", "on_ground"}));
    EXPECT_TRUE(p["ias_kt"].is_null());
    EXPECT_FALSE(p.contains("heading"));
}

TEST(LivePayload, PositionRule) {
    // A time of 0.0 means that no live position has been seen yet, so it fails although the flag
    // is true. At 59.9 s the position still counts.
    EXPECT_FALSE(live_position_rule(0.0, 100.0, true));
    EXPECT_TRUE(live_position_rule(100.0, 159.9, true));
    EXPECT_FALSE(live_position_rule(100.0, 161.0, true));   // 61 s old
    EXPECT_FALSE(live_position_rule(100.0, 101.0, false));  // newer frame at (0, 0)

    LiveInputs in;
    // A known simulator without a live position: sim_connected follows the simulator, connected
    // follows the position.
    in.current_simulator = "FS2020";
    const Json p = make_live_payload(in);
    EXPECT_TRUE(p["sim_connected"]);
    EXPECT_FALSE(p["connected"]);
}

TEST(LiveRoute, Normalises) {
    struct Case {
        const char* target;
        const char* route;
    };
    // The query is cut off and trailing slashes are dropped; what ends up empty becomes "/".
    // Letter case is kept, so "/POSITION" stays a different route.
    const Case cases[] = {{"/", "/"},
                          {"", "/"},
                          {"/position/", "/position"},
                          {"/live?x=1", "/live"},
                          {"//", "/"},
                          {"/POSITION", "/POSITION"}};
    for (const auto& c : cases)
        EXPECT_EQ(live_route(c.target), c.route);
}

TEST(LiveHttpServer, ServesThePayloadAndRefusesTheRest) {
    LiveState state;
    LiveInputs in;
    in.timestamp = 5.0;
    // Published before the server starts, so the first request already finds a payload.
    state.publish(make_live_payload(in));
    LiveHttpServer server(state);
    ASSERT_TRUE(server.start(0));
    httplib::Client client("127.0.0.1", server.port());
    // Four spellings, one body: the query and the trailing slash are gone before the route is
    // matched.
    for (const char* path : {"/", "/position", "/live?x=1", "/status/"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(res->body, nimbulon::dump_json(*state.current()));
    }
    for (const char* path : {"/POSITION", "/positions"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_TRUE(res->body.empty());
    }
    auto post = client.Post("/position", "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 501);
    // A page that reached the feed through another name (DNS rebinding).
    auto rebound =
        client.Get("/position", {{"Host", "attacker.example:" + std::to_string(server.port())}});
    // The port in that Host header is the right one, so the host name alone leads to the 403.
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);

    // Byte for byte: HTTP/1.0, the headers in their order, one reply per
    // connection; methods other than GET get 501 at once, whatever follows.
    const std::string body = nimbulon::dump_json(*state.current());
    // Two requests go out on one connection. The reply must end with the first body, which shows
    // that the second request got no answer.
    const std::string reply = nimbulon::testing::exchange(
        server.port(), "GET /position HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server.port()) + "\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    // Only the date is left open. match_continuous ties the pattern to the first byte, so nothing
    // may precede the status line, and the rest of the reply is then compared with the body.
    const std::regex head(
        "HTTP/1\\.0 200 OK\r\nServer: Sentaro/v1\\.0\\.0\\.91\r\nDate: [^\r]+ GMT\r\n"
        "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Access-Control-Allow-Origin: \\*\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reply, m, head, std::regex_constants::match_continuous)) << reply;
    EXPECT_EQ(reply.substr(m.length()), body);
    struct Case {
        const char* request;
        const char* status_line;
        bool page;
    };
    // The POST cases come with and without a body, and neither changes the answer. HEAD gets the
    // status without a page, as HTTP demands. %70 encodes "p", but the target is matched
    // undecoded, hence the 404.
    const Case cases[] = {
        {"POST /position HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n", true},
        {"POST /position HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.0 501 Not Implemented\r\n", true},
        {"HEAD /position HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n", false},
        {"BREW /position HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n", true},
        {"GET /%70osition HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found\r\n", false},
    };
    for (const Case& c : cases) {
        const std::string r = nimbulon::testing::exchange(server.port(), c.request);
        // rfind with position 0 tests for a prefix.
        EXPECT_EQ(r.rfind(c.status_line, 0), 0u) << c.request << r;
        const std::string rest = r.substr(r.find("\r\n\r\n") + 4);
        EXPECT_EQ(!rest.empty(), c.page) << c.request << r;
    }

    // A second server on the same port is refused.
    LiveHttpServer other(state);
    std::string error;
    // The first server still holds the port; start() reports the failure through its return value
    // and the error text.
    EXPECT_FALSE(other.start(server.port(), &error));
    EXPECT_FALSE(error.empty());
    server.stop();
}
