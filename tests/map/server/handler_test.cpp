/*
 * Tests the request handling helpers without a socket: path extraction, JSON replies, JSON bodies,
 * file reading and content types. The HandlerTest fixture fills a request, wraps it in a handler
 * and lets the helpers write into its response, while a DiagnosticsMonitor on a fake clock passes
 * its log lines to a vector. Tests can therefore check both what the client receives and what the
 * monitor records.
 */
#include "map/server/handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "common/clock.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"
#include "tests/support/fake_clock.h"

namespace vistaro {
namespace {

namespace fs = std::filesystem;

TEST(TargetPath, TakesThePathAsReceived) {
    struct Case {
        const char* target;
        const char* path;
    };
    const Case cases[] = {
        {"/traffic", "/traffic"},      {"/traffic?x=1#top", "/traffic"},
        {"/a%20b?q", "/a%20b"},        {"http://127.0.0.1:8765/assets/x.png?v=2", "/assets/x.png"},
        {"http://127.0.0.1:8765", ""}, {"/redirect?to=http://x/y", "/redirect"},
        {"/MAP.HTML", "/MAP.HTML"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target_path(c.target), c.path) << c.target;
    }
}

// A handler over a request built in the test; the monitor's lines are kept.
class HandlerTest : public ::testing::Test {
  protected:
    HandlerTest()
        : diag(config, clock, [this](std::string_view line) { lines.emplace_back(line); }),
          context{.config = config, .diag = diag, .base_dir = "."} {}

    // Refills the fixture's single request, so a later call replaces what an earlier one set up.
    // The length is separate from the body so that a test can announce a wrong one; an empty
    // length sends no Content-Length header.
    ZozazeDevHandler handler(const std::string& target, const std::string& body = "",
                             const std::string& length = "") {
        request.target = target;
        request.body = body;
        // Without this, a Content-Length from an earlier call would survive, since emplace does
        // not overwrite an existing entry.
        request.headers.clear();
        if (!length.empty()) {
            request.headers.emplace("Content-Length", length);
        }
        return ZozazeDevHandler(request, response, context);
    }

    // Members are built in this order. The monitor is given config, clock and a callback that
    // appends to lines, so all three must stay declared before diag, and diag before context.
    ConfigMap config = ConfigMap::defaults();
    nimbulon::FakeClock clock;
    std::vector<std::string> lines;
    DiagnosticsMonitor diag;
    ServerContext context;
    nimbulon::http::Request request;
    nimbulon::http::Response response;
};

TEST_F(HandlerTest, JsonResponseReportsSuccessByOkAndStatus) {
    struct Case {
        Json payload;
        int status;
        bool reported_ok;
    };
    // Success needs both a good status and a payload that does not deny it. An object without "ok"
    // passes at 200, falsy values such as 0 and "" fail, an array fails even at 200, and {"ok":
    // true} cannot rescue a 500.
    const Case cases[] = {
        {Json{{"ok", true}}, 200, true},   {Json::object(), 200, true},
        {Json{{"ok", 0}}, 200, false},     {Json{{"ok", ""}}, 200, false},
        {Json::array({1, 2}), 200, false}, {Json::object(), 404, false},
        {Json{{"ok", true}}, 500, false},
    };
    for (const Case& c : cases) {
        lines.clear();
        ZozazeDevHandler h = handler("/position?x=1");
        json_response(h, c.payload, c.status);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(diag.statuses()[2].second, c.reported_ok ? "OK" : "ERR") << c.payload.dump();
    }
    // One count for each of the seven rows, filed under the path without its "?x=1".
    EXPECT_EQ(diag.request_counts().at("/position"), 7);
}

TEST_F(HandlerTest, JsonResponseWritesUnescapedSpacedJsonAndCutsTheNote) {
    const std::string error(150, 'e');
    ZozazeDevHandler h = handler("/traffic");
    json_response(h, Json{{"ok", false}, {"name", "Zürich"}, {"error", error}}, 500);
    // Keys come out in the order they were given, not sorted, with a space after each colon and
    // comma and "ü" as plain UTF-8.
    EXPECT_EQ(response.body, R"({"ok": false, "name": "Zürich", "error": ")" + error + "\"}");
    EXPECT_EQ(response.get_header_value("Content-Type"), "application/json; charset=utf-8");
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    // The reply carries all 150 characters of the error, but the log line only the first 120: a
    // run of 120 must be there and a run of 121 must not.
    EXPECT_NE(last.find(" ok=False " + std::string(120, 'e')), std::string::npos) << last;
    EXPECT_EQ(last.find(std::string(121, 'e')), std::string::npos);
}

TEST_F(HandlerTest, ReadJsonBodyFollowsTheBodyRule) {
    // A missing length and a length of 0 both mean "no body" and give an empty object, so callers
    // can look up keys without a special case.
    EXPECT_EQ(read_json_body(handler("/x")), Json::object());
    EXPECT_EQ(read_json_body(handler("/x", "", "0")), Json::object());
    EXPECT_EQ(read_json_body(handler("/x", R"({"a": [1]})", "10")), (Json{{"a", {1}}}));
    EXPECT_EQ(read_json_body(handler("/x", "[1,2]", "5")), Json::array({1, 2}));
    // NaN is not valid JSON, yet it is accepted here and read as null.
    EXPECT_EQ(read_json_body(handler("/x", R"({"v": NaN})", "10"))["v"], nullptr);

    struct Bad {
        std::string body;
        std::string length;
    };
    const Bad bad[] = {
        {"{}", "two"}, {"{}", "1.5"}, {"{}", "-2"}, {"{", "1"}, {"{\"a\": \"\xff\"}", "9"},
        {"{}", "5"},  // shorter than announced
    };
    for (const Bad& b : bad) {
        EXPECT_THROW(read_json_body(handler("/x", b.body, b.length)), std::runtime_error)
            << b.length;
    }
}

TEST(FileReaders, TextIsUtf8WithLineEndsMadeLf) {
    // The process id keeps test runs that overlap from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / ("vistaro_read_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.txt", std::ios::binary) << "\xEF\xBB\xBFone\r\ntwo\rthree\n";
    std::ofstream(dir / "bad.txt", std::ios::binary) << "caf\xe9";
    // The byte order mark is kept as it is; only "\r\n" and a lone "\r" become "\n".
    EXPECT_EQ(read_text_file(dir / "a.txt"), "\xEF\xBB\xBFone\ntwo\nthree\n");
    EXPECT_EQ(read_binary_file(dir / "bad.txt"), "caf\xe9");
    EXPECT_THROW(read_text_file(dir / "bad.txt"), std::runtime_error);
    EXPECT_THROW(read_text_file(dir / "missing.txt"), std::runtime_error);
    EXPECT_THROW(read_binary_file(dir), std::runtime_error);
    fs::remove_all(dir);
}

TEST(ContentType, ComesFromTheFileName) {
    EXPECT_EQ(guess_content_type("map.html"), "text/html");
    EXPECT_EQ(guess_content_type("a/b/icon.png"), "image/png");
    EXPECT_EQ(guess_content_type("style.css"), "text/css");
    EXPECT_EQ(guess_content_type("markers.json"), "application/json");
    // An unknown ending and no ending share one fallback type. None of these files exist, so the
    // answer rests on the name alone.
    EXPECT_EQ(guess_content_type("blob.unknownext"), "application/octet-stream");
    EXPECT_EQ(guess_content_type("noextension"), "application/octet-stream");
}

}  // namespace
}  // namespace vistaro
