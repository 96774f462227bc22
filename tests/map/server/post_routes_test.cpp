/*
 * Checks the routes that change something by posting to a running server whose callees are
 * replaced with recorders. The fixture's constructor installs them and starts the server; a
 * request then runs through the guard, the body parser and the route to a recorder, whose result
 * shapes the reply. Tests compare the exact reply text with calls, given, rating and the pin state
 * read back over HTTP. Some replace a callee while the server is running to see how its result or
 * exception is reported.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "server_fixture.h"

namespace vistaro::testing {
namespace {

using nimbulon::Json;

// A map server whose state-changing callees record what they were given.
class PostRoutesTest : public ServerTest {
  protected:
    // start() comes last, so the recorders are in place before a request can arrive.
    PostRoutesTest() {
        // Writes to config as well, because /window_pin answers from there and pinned_now() has to
        // see the change.
        save_window_pinned = [this](bool on) {
            config.set("window_pinned", on);
            ++calls;
            return on;
        };
        // Keeps the value as it came but stores 0 for anything except an integer, so the reply can
        // differ from the request: "4.5" is recorded as a string and answered with 0.
        set_rating = [this](const Json& v) {
            ++calls;
            given.push_back(v);
            rating = v.is_number_integer() ? v.get<std::int64_t>() : 0;
            return rating.load();
        };
        rating_edited = [] { return false; };
        // Returns the same map whatever it is given. A test that posts zoom 9 and reads 8 knows
        // that the reply shows what was stored and not an echo.
        save_preferences = [this](const Json& v) {
            ++calls;
            given.push_back(v);
            return Json{{"map", {{"zoom", 8}}}, {"icons", Json::object()}};
        };
        // Accepts only an object with a width; the result becomes the "ok" of the reply.
        save_window_geometry = [this](const Json& v) {
            ++calls;
            given.push_back(v);
            return v.is_object() && v.contains("width");
        };
        // Does not count in calls; tests judge this route by its reply alone.
        analyzer = [] {
            return Json{{"ok", false}, {"error", "Analyzer executable/script not found"}};
        };
        start();
    }

    // Asks the server rather than config, so the reading route is exercised too. A reply without
    // "pinned" throws and fails the test.
    Json pinned_now() { return Json::parse(get(port, "/window_pin").body).at("pinned"); }

    // Atomic, as the server's threads write it while the test's thread reads it.
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> rating{3};
    // In the order of the calls, so an index matches the sequence of a test's posts.
    std::vector<Json> given;
};

TEST_F(PostRoutesTest, WindowPinTakesTheTruthOfPinned) {
    struct Case {
        std::string body;
        bool pinned;
    };
    // Truth follows the value and not its meaning: a string or list that is not empty is true,
    // even "false" and [0], and so is a number other than zero. Empty values, null, a missing key
    // and an empty body are false.
    const Case cases[] = {
        {R"({"pinned": "false"})", true}, {R"({"pinned": [0]})", true},
        {R"({"pinned": 1.5})", true},     {"", false},
        {R"({"pinned": 0})", false},      {R"({"pinned": null})", false},
        {R"({"pinned": ""})", false},     {R"({"pinned": {}})", false},
        {R"({"other": true})", false},
    };
    for (const Case& c : cases) {
        // Starts from the opposite, so the expected state can only come from the request.
        config.set("window_pinned", !c.pinned);
        const RawReply r = post(port, "/window_pin", c.body);
        EXPECT_EQ(r.status, 200) << c.body;
        EXPECT_EQ(r.body,
                  std::string(R"({"ok": true, "pinned": )") + (c.pinned ? "true" : "false") + "}")
            << c.body;
        EXPECT_EQ(pinned_now(), c.pinned) << c.body;
    }
}

// The route does not convert or check the rating; that is left to the callee. Without a body it
// passes 0.
TEST_F(PostRoutesTest, FlightRatingPassesTheValueAsItCameAndRepliesWhatWasStored) {
    EXPECT_EQ(post(port, "/flight_rating", "").body,
              R"({"ok": true, "rating": 0, "edited": false})");
    EXPECT_EQ(post(port, "/flight_rating", R"({"rating": 4})").body,
              R"({"ok": true, "rating": 4, "edited": false})");
    post(port, "/flight_rating", R"({"rating": "4.5"})");
    // ASSERT, because the lines below index into the vector.
    ASSERT_EQ(given.size(), 3u);
    EXPECT_EQ(given[0], Json(0));
    EXPECT_EQ(given[2], Json("4.5"));
}

TEST_F(PostRoutesTest, PreferencesTakeTheInnerMapOrTheWholeBody) {
    const RawReply wrapped =
        post(port, "/preferences", R"({"preferences": {"map": {"zoom": 9}}, "x": 1})");
    EXPECT_EQ(wrapped.status, 200);
    EXPECT_EQ(wrapped.body, R"({"ok": true, "preferences": {"map": {"zoom": 8}, "icons": {}}})");
    post(port, "/preferences", R"({"icons": {"scale": 2}})");
    ASSERT_EQ(given.size(), 2u);
    // Only the inner map is handed over; "x" beside it is dropped. Without a "preferences" key the
    // whole body is taken, as the next line shows.
    EXPECT_EQ(given[0], Json::parse(R"({"map": {"zoom": 9}})"));
    EXPECT_EQ(given[1], Json::parse(R"({"icons": {"scale": 2}})"));

    save_preferences = [](const Json&) -> Json {
        throw std::runtime_error("config.ini is broken");
    };
    // Unlike a failure in /traffic, this one is answered with JSON that carries the exception's
    // text, so the page can show it.
    const RawReply failed = post(port, "/preferences", "{}");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"ok": false, "error": "config.ini is broken"})");
}

// A refusal by the store is a valid answer and keeps status 200; only its "ok" is false. An empty
// body reaches the store as an empty object.
TEST_F(PostRoutesTest, RefusedGeometryIsOkFalseWithStatus200) {
    const RawReply empty = post(port, "/window_geometry", "");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"ok": false})");
    const RawReply list = post(port, "/window_geometry", "[1320, 900]");
    EXPECT_EQ(list.body, R"({"ok": false})") << "a list goes to the store, which refuses it";
    EXPECT_EQ(post(port, "/window_geometry", R"({"width": 1000})").body, R"({"ok": true})");
    ASSERT_EQ(given.size(), 3u);
    EXPECT_EQ(given[0], Json::object());
    const std::vector<std::string> l = lines();
    // Both texts must be in the same log line, so a failure logged for another request does not
    // count.
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& line) {
        return line.find("HTTP /window_geometry status=200") != std::string::npos &&
               line.find("ok=False") != std::string::npos;
    })) << "a refused report is reported as a failed request";
}

TEST_F(PostRoutesTest, BodiesThatAreNotObjectsChangeNothing) {
    struct Case {
        std::string path;
        std::string body;
        std::string extra_headers;
    };
    // Valid JSON of another type, JSON that is cut short, bytes that are not UTF-8 and plain text
    // all fail before a callee runs. A list for /window_geometry is not among them, since that
    // route passes it on to its store.
    const Case cases[] = {
        {"/window_pin", "[true]", ""},      {"/window_pin", "{", ""},
        {"/flight_rating", "[1,2]", ""},    {"/flight_rating", "\xff\xfe", ""},
        {"/preferences", "\"map\"", ""},    {"/window_geometry", "not json", ""},
        {"/client_event", "event=map", ""},
    };
    // Starts as true, so a bad body wrongly read as an empty object would show up as a change to
    // false.
    config.set("window_pinned", true);
    const auto clients_before = diag->statuses();
    for (const Case& c : cases) {
        const RawReply r = post(port, c.path, c.body, c.extra_headers);
        EXPECT_EQ(r.status, 500) << c.path << " " << c.body;
        const Json reply = Json::parse(r.body);
        EXPECT_EQ(reply.at("ok"), false);
        // The wording of the error is left open; it just may not be empty.
        EXPECT_FALSE(reply.at("error").get<std::string>().empty());
    }
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(rating.load(), 3);
    EXPECT_TRUE(pinned_now());
    EXPECT_EQ(diag->statuses(), clients_before) << "the client channel is untouched";
}

TEST_F(PostRoutesTest, StateChangingPostsFromAnotherSiteOrHostAreRefused) {
    const char* paths[] = {"/client_event",    "/flight_rating", "/launch_analyzer", "/preferences",
                           "/window_geometry", "/shutdown",      "/window_pin"};
    int shutdowns = 0;
    // Replaced by a counter, so a request that slipped through would be counted here.
    shutdown = [&shutdowns] { ++shutdowns; };
    for (const char* path : paths) {
        // Holds a usable value for several routes at once, so a refusal cannot be due to a body
        // the route dislikes.
        const std::string body = R"({"pinned": true, "rating": 5, "width": 1000})";
        const RawReply foreign_origin =
            post(port, path, body, "Origin: http://maps.example.com\r\n");
        EXPECT_EQ(foreign_origin.status, 403) << path;
        const RawReply cross_site = post(port, path, body, "Sec-Fetch-Site: cross-site\r\n");
        EXPECT_EQ(cross_site.status, 403) << path;
        // Written by hand because post() is given no Host to send.
        const RawReply foreign_host =
            raw_request(port, std::string("POST ") + path +
                                  " HTTP/1.1\r\nHost: attacker.example:8765\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(foreign_host.status, 403) << path;
    }
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(pinned_now());
    // The page's own origin passes.
    EXPECT_EQ(post(port, "/window_pin", R"({"pinned": true})",
                   "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n")
                  .status,
              200);
    EXPECT_EQ(shutdowns, 0);
}

TEST_F(PostRoutesTest, AnalyzerAndUnknownPaths) {
    const RawReply analyzer_reply = post(port, "/launch_analyzer", R"({"anything": 1})");
    // Here "ok": false does become a 500, in contrast to /window_geometry. The body of the request
    // plays no part.
    EXPECT_EQ(analyzer_reply.status, 500);
    EXPECT_EQ(analyzer_reply.body,
              R"({"ok": false, "error": "Analyzer executable/script not found"})");
    // The first two can be read with GET but take no POST; the others differ from /window_pin in
    // case or by a slash.
    for (const char* path : {"/position", "/window_pin_debug", "/Window_Pin", "/window_pin/"}) {
        const RawReply r = post(port, path, "{}");
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "") << path;
    }
}

TEST_F(PostRoutesTest, PinDebugListsTheFirstEightWindows) {
    own_windows = [] {
        // Ten windows with handles 1000 to 10000, two more than the reply lists.
        std::vector<std::pair<std::uint64_t, std::string>> out;
        for (std::uint64_t i = 1; i <= 10; ++i) {
            out.emplace_back(i * 1000, "Vistaro v1.0.3.82");
        }
        return out;
    };
    config.set("window_pinned", true);
    const Json reply = Json::parse(get(port, "/window_pin_debug").body);
    EXPECT_EQ(reply.at("ok"), true);
    EXPECT_EQ(reply.at("pinned"), true);
    ASSERT_EQ(reply.at("handles").size(), 8u);
    EXPECT_EQ(reply.at("handles")[0],
              Json::parse(R"({"hwnd": 1000, "title": "Vistaro v1.0.3.82"})"));
    // The eighth entry is still 8000, so the list keeps its order and is cut at the end.
    EXPECT_EQ(reply.at("handles")[7].at("hwnd"), 8000);

    own_windows = []() -> std::vector<std::pair<std::uint64_t, std::string>> {
        throw std::runtime_error("no display");
    };
    const RawReply failed = get(port, "/window_pin_debug");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"ok": false, "error": "no display"})");
}

}  // namespace
}  // namespace vistaro::testing
