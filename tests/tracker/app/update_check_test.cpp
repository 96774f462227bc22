/*
 * Checks how a published version document becomes an answer for the user, from the bare version
 * text up to a download from a local test server. The version pair decides what counts as newer,
 * the document tests build on that and on finding the right product entry, and the online tests
 * add transport failures. Whatever prevents an answer surfaces as UpdateCheckError, which is
 * distinct from a result saying that nothing newer exists. The last test covers opening the
 * product page, with a fake in place of the desktop.
 */
#include "tracker/app/update_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/tracker/update_server.h"

using namespace sentaro;
using sentaro::testing::UpdateServer;

TEST(VersionPair, MajorAndMinorOnly) {
    struct Case {
        const char* text;
        VersionPair want;
    };
    // Blanks and leading v's are dropped, then the first two dot-separated parts are read one by
    // one. A part that is not wholly a number becomes 0 without affecting the other: "1.5rc" gives
    // {1, 0}, and the oversized major gives {0, 1}.
    const Case cases[] = {
        {"v1.0.0.91", {1, 0}},
        {"1.0.9.200", {1, 0}},
        {"v1.1", {1, 1}},
        {"2", {2, 0}},
        {"1.x", {1, 0}},
        {"  Vv2.3.4 ", {2, 3}},
        {" 1 . 2 ", {1, 2}},
        {"+3.-1", {3, -1}},
        {"", {0, 0}},
        {"beta", {0, 0}},
        {"1..5", {1, 0}},
        {"1.5rc", {1, 0}},
        {"99999999999999999999999.1", {0, 1}},  // out of range counts as not a number
    };
    for (const auto& c : cases) {
        const VersionPair got = public_version_tuple(c.text);
        EXPECT_EQ(got.major, c.want.major) << c.text;
        EXPECT_EQ(got.minor, c.want.minor) << c.text;
    }
}

TEST(UpdateDocument, NewerOnlyFromTheNextMinorVersion) {
    struct Case {
        const char* body;
        bool newer;
        const char* server_version;
    };
    const Case cases[] = {
        {R"({"version": "v1.1"})", true, "v1.1"},
        {R"({"version": " 2 "})", true, "2"},
        {R"({"version": 1.1})", true, "1.1"},
        {R"({"version": "1.0.9.200"})", false, "1.0.9.200"},
        {R"({"version": "1.x"})", false, "1.x"},
        {R"({"version": "v1.0.0.91"})", false, "v1.0.0.91"},
        {R"({"version": "0.9"})", false, "0.9"},
        {R"({"build": 120})", false, "Unknown"},
        {R"({"version": "", "build": 3})", false, "Unknown"},
        {R"({"version": null})", false, "Unknown"},
    };
    for (const auto& c : cases) {
        const UpdateCheckResult r = evaluate_update_document(c.body);
        EXPECT_EQ(r.update_available, c.newer) << c.body;
        EXPECT_EQ(r.server_version, c.server_version) << c.body;
    }
}

TEST(UpdateDocument, FindsTheSuiteInAProductList) {
    struct Case {
        const char* body;
        const char* server_version;
    };
    // An entry matches by id or title, ignoring case and surrounding blanks. List elements that
    // are not objects are skipped, and a "products" value that is not a list is passed over in
    // favour of the top level.
    const Case cases[] = {
        {R"({"products": [{"id": "ledger", "version": "9"}, {"id": " Tracker ", "version": "1.3"}]})",
         "1.3"},
        {R"({"products": [{"id": "NIMBULON", "version": "1.4"}, {"id": "tracker", "version": "7"}]})",
         "1.4"},
        {R"({"products": [{"id": "ombrix_nimbulon", "version": "1.5"}]})", "1.5"},
        {R"({"products": ["tracker", 3, {"title": "  Ombrix NIMBULON", "version": "1.6"}]})",
         "1.6"},
        // No matching element: the top level stands in when it has a version.
        {R"({"products": [{"id": "other", "version": "5"}], "version": "1.7"})", "1.7"},
        {R"({"products": "tracker", "version": "1.8"})", "1.8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(evaluate_update_document(c.body).server_version, c.server_version) << c.body;
}

TEST(UpdateDocument, WithoutJsonOrEntryThereIsNoAnswer) {
    // Valid JSON is not enough: an array, null, or an object with neither a version nor a matching
    // product also throws. The last body is an ordinary literal because a raw string would keep
    // \xff as four characters instead of one byte.
    const char* cases[] = {
        "",
        "<html>500</html>",
        "[]",
        "null",
        R"({"products": [{"id": "other", "version": "5"}]})",
        R"({"name": "Ombrix Nimbulon"})",
        "{\"version\": \"1.1\xff\"}",  // not UTF-8
    };
    for (const char* body : cases)
        EXPECT_THROW(evaluate_update_document(body), UpdateCheckError) << body;
}

TEST(UpdateDocument, ByteOrderMarkAndMessage) {
    // The three leading bytes are the UTF-8 byte order mark, which has to be skipped before
    // parsing. The JSON escape at the end of the message decodes to a newline and is trimmed with
    // the blanks.
    const UpdateCheckResult r = evaluate_update_document(
        "\xEF\xBB\xBF{\"version\": \"1.2\", \"message\": \"  New map layers.\\n\"}");
    EXPECT_TRUE(r.update_available);
    EXPECT_EQ(r.message, "New map layers.");
}

TEST(UpdateStatus, TextsForEachResult) {
    EXPECT_EQ(update_status_text({true, "v1.1", ""}), "A newer version (v1.1) is available.");
    EXPECT_EQ(update_status_text({true, "2.0", "Faster map."}),
              "A newer version (2.0) is available.\nFaster map.");
    // Without an update, neither the server's version nor its message reaches the text.
    EXPECT_EQ(update_status_text({false, "1.0.9.200", "ignored"}),
              "Your Ombrix Nimbulon is up to date.");
}

// The environment belongs to the whole process, so the variable is cleared first, in case the
// shell set it, and again at the end for the tests that follow. A value of blanks counts as not
// set.
TEST(UpdateAddress, EnvironmentOverridesTheDefault) {
    ::unsetenv(UPDATE_URL_ENV);
    EXPECT_EQ(update_json_url(), UPDATE_JSON_URL);
    ::setenv(UPDATE_URL_ENV, "  ", 1);
    EXPECT_EQ(update_json_url(), UPDATE_JSON_URL);
    ::setenv(UPDATE_URL_ENV, "http://127.0.0.1:1/v.json", 1);
    EXPECT_EQ(update_json_url(), "http://127.0.0.1:1/v.json");
    ::unsetenv(UPDATE_URL_ENV);
}

TEST(UpdateCheckOnline, ReadsTheServedDocument) {
    UpdateServer server;
    server.reply(200, R"({"products": [{"id": "nimbulon", "version": "v1.1", "message": "Hi"}]})");
    const UpdateCheckResult newer = check_for_updates_online(server.url());
    EXPECT_EQ(newer, (UpdateCheckResult{true, "v1.1", "Hi"}));
    // The request names the program and its full version, not the shortened pair used for
    // comparing.
    EXPECT_EQ(server.user_agent(), "Sentaro/v1.0.0.91");

    server.reply(200, R"({"version": "1.0.9.200"})");
    EXPECT_FALSE(check_for_updates_online(server.url()).update_available);

    // A large document below the cap is still read whole.
    server.reply(200, R"({"version": "1.2", "pad": ")" + std::string(900 * 1024, 'x') + "\"}");
    // The body is about 900 KiB. Had it been cut short, the JSON would lack its closing quote and
    // brace and the call would throw.
    EXPECT_TRUE(check_for_updates_online(server.url()).update_available);
}

TEST(UpdateCheckOnline, FailuresHaveNoAnswer) {
    UpdateServer server;
    struct Case {
        int status;
        std::string body;
    };
    // The first and last bodies are valid documents announcing 9.0, so the status alone fails the
    // one and the 2 MiB size alone fails the other.
    const std::vector<Case> cases = {
        {500, R"({"version": "9.0"})"},
        {404, ""},
        {200, "not json"},
        // Larger than any versions document: not read to its end.
        {200, R"({"version": "9.0", "pad": ")" + std::string(2 * 1024 * 1024, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        server.reply(c.status, c.body);
        EXPECT_THROW(check_for_updates_online(server.url()), UpdateCheckError) << c.status;
    }
}

TEST(UpdateCheckOnline, UnreachableOrMalformedAddressHasNoAnswer) {
    int closed_port = 0;
    {
        // Starting a server and letting it go out of scope yields a port that was just free, so
        // the connection attempt below finds no listener.
        UpdateServer gone;
        closed_port = gone.port();
    }
    EXPECT_THROW(
        check_for_updates_online("http://127.0.0.1:" + std::to_string(closed_port) + "/v.json"),
        UpdateCheckError);
    EXPECT_THROW(check_for_updates_online("ftp://127.0.0.1/v.json"), UpdateCheckError);
    EXPECT_THROW(check_for_updates_online("no address"), UpdateCheckError);
}

namespace {

// Stands in for the desktop and logs each request in order, with the outcome set by the flags.
struct RecordingOpener : UrlOpener {
    bool open_with_default_app(const std::string& url) override {
        // Logged before the throw, so a failing attempt still appears in calls.
        calls.push_back("default " + url);
        if (default_throws)
            throw std::runtime_error("no handler");
        return default_ok;
    }
    bool open_in_new_browser_tab(const std::string& url) override {
        calls.push_back("tab " + url);
        return tab_ok;
    }
    bool default_ok = true;
    bool default_throws = false;
    bool tab_ok = true;
    std::vector<std::string> calls;
};

}  // namespace

TEST(ProductPage, DefaultHandlerThenBrowserTab) {
    const std::string url(PRODUCT_PAGE_URL);
    RecordingOpener ok;
    open_product_page(ok);
    EXPECT_EQ(ok.calls, (std::vector<std::string>{"default " + url}));

    RecordingOpener fails;
    fails.default_ok = false;
    fails.tab_ok = false;  // the second failure is ignored
    open_product_page(fails);
    EXPECT_EQ(fails.calls, (std::vector<std::string>{"default " + url, "tab " + url}));

    RecordingOpener throws;
    // An exception from the default handler is treated like a false return: it does not leave
    // open_product_page, and the browser tab is tried next.
    throws.default_throws = true;
    open_product_page(throws);
    EXPECT_EQ(throws.calls.size(), 2u);
    EXPECT_TRUE(url.ends_with("Ombrix_Nimbulon_Update/index.html"));
}
