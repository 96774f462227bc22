/*
 * Checks which requests RequestGuard lets through, from single rules up to whole requests. The
 * host and origin tests vary the bind address and port, with a fixed list of machine names in
 * place of the real ones. The route tests cover which method and path pairs count as acting, and
 * then how refusal combines that with the browser's headers. A refusal of 0 means the request may
 * go on; 403 means it is turned away.
 */
#include "map/server/request_guard.h"

#include <gtest/gtest.h>

namespace vistaro {
namespace {

// A machine called "flightdeck" with one LAN address on each family.
std::vector<std::string> flightdeck() {
    // IPv6 addresses carry brackets here, the form they have in a Host header, so they can be
    // compared once the port is added.
    return {"flightdeck", "127.0.0.1", "192.168.1.5", "[fe80::1]", "[::1]"};
}

TEST(RequestGuardHosts, WhichHostsAreServedDependsOnTheBindAddress) {
    struct Case {
        const char* bind;
        std::vector<const char*> served;
        std::vector<const char*> refused;
    };
    // A host must match as a whole, name and port, after blanks are trimmed and case is ignored:
    // "localhost:8765" followed by more text is refused, and so is a right name with port 8766 or
    // none. An empty host stands for a request without the header and is served.
    const Case cases[] = {
        // Loopback: its names and the configured host only, never the
        // machine's other names, which a rebinding page could use.
        {"127.0.0.1",
         {"127.0.0.1:8765", "localhost:8765", "[::1]:8765", " LOCALHOST:8765 ", ""},
         {"flightdeck:8765", "192.168.1.5:8765", "127.0.0.1", "127.0.0.1:80", "evil.example:8765",
          "127.0.0.2:8765", "localhost:8765.evil.example"}},
        {"localhost", {"localhost:8765", "127.0.0.1:8765"}, {"flightdeck:8765"}},
        // Every interface: the machine's own names and addresses as well.
        {"0.0.0.0",
         {"0.0.0.0:8765", "flightdeck:8765", "FlightDeck:8765", "192.168.1.5:8765",
          "[fe80::1]:8765", "localhost:8765"},
         {"evil.example:8765", "192.168.1.6:8765", "flightdeck:8766", "flightdeck.evil:8765"}},
        {"::", {"[::]:8765", "192.168.1.5:8765"}, {"evil.example:8765"}},
        {"192.168.1.5",
         {"192.168.1.5:8765", "flightdeck:8765", "127.0.0.1:8765"},
         {"10.0.0.1:8765"}},
    };
    for (const Case& c : cases) {
        // Adds the bind address to each failure message, since the same host can be served in one
        // row and refused in another.
        SCOPED_TRACE(c.bind);
        const RequestGuard guard(c.bind, 8765, kMaxRequestBody, flightdeck);
        for (const char* host : c.served) {
            EXPECT_TRUE(guard.host_allowed(host)) << host;
        }
        for (const char* host : c.refused) {
            EXPECT_FALSE(guard.host_allowed(host)) << host;
        }
    }
}

TEST(RequestGuardHosts, OriginMustBeThePagesOwn) {
    const RequestGuard guard("0.0.0.0", 8765, kMaxRequestBody, flightdeck);
    struct Case {
        const char* origin;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"http://192.168.1.5:8765", "192.168.1.5:8765", true},
        {"HTTP://FlightDeck:8765", "flightdeck:8765", true},
        {"http://localhost:8765", "192.168.1.5:8765", false},      // another origin of ours
        {"http://evil.example:8765", "evil.example:8765", false},  // a foreign Host to begin with
        {"https://192.168.1.5:8765", "192.168.1.5:8765", false},
        {"null", "192.168.1.5:8765", false},
        // No Host (HTTP/1.0): only the loopback and configured authorities.
        {"http://localhost:8765", "", true},
        {"http://flightdeck:8765", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guard.origin_allowed(c.origin, c.host), c.allowed) << c.origin << " " << c.host;
    }
}

TEST(RequestGuardHosts, ForeignPostsAreRefusedOnEveryInterface) {
    const RequestGuard guard("0.0.0.0", 8765, kMaxRequestBody, flightdeck);
    auto request = [](const char* method, const char* host, const char* origin) {
        nimbulon::http::Request r;
        r.method = method;
        r.target = "/preferences";
        r.headers.emplace("Host", host);
        // A null origin leaves the header out altogether, which differs from sending an empty one.
        if (origin != nullptr) {
            r.headers.emplace("Origin", origin);
        }
        return r;
    };
    EXPECT_EQ(guard.refusal(request("GET", "192.168.1.5:8765", nullptr)), 0);
    EXPECT_EQ(guard.refusal(request("POST", "192.168.1.5:8765", "http://192.168.1.5:8765")), 0);
    EXPECT_EQ(guard.refusal(request("POST", "192.168.1.5:8765", nullptr)), 0);  // a native caller
    EXPECT_EQ(guard.refusal(request("POST", "192.168.1.5:8765", "http://evil.example")), 403);
    EXPECT_EQ(guard.refusal(request("GET", "evil.example:8765", nullptr)), 403);
}

TEST(RequestGuardHosts, PortEightyAlsoTakesTheBareNameAndIpv6IsBracketed) {
    // Port 80 is the default for http, so browsers leave it out of Host and Origin; both the short
    // and the full form must match. The bind address is given without brackets, but the guard has
    // to compare it with them.
    const RequestGuard guard("::1", 80);
    EXPECT_TRUE(guard.host_allowed("localhost"));
    EXPECT_TRUE(guard.host_allowed("[::1]:80"));
    EXPECT_TRUE(guard.origin_allowed("http://[::1]"));
    EXPECT_TRUE(guard.origin_allowed("http://localhost", "localhost"));
}

TEST(RequestGuardRoutes, KnowsWhatChangesState) {
    // Any POST counts as acting, even to an unknown route, so a new POST route is covered without
    // being listed.
    EXPECT_TRUE(RequestGuard::is_state_changing("POST", "/client_event"));
    EXPECT_TRUE(RequestGuard::is_state_changing("POST", "/no_such_route"));
    for (const char* path : {"/shutdown", "/launch_analyzer", "/client_event", "/preferences",
                             "/window_pin", "/window_geometry", "/flight_rating"}) {
        EXPECT_TRUE(RequestGuard::is_state_changing("GET", path)) << path;
    }
    // For GET the path is compared exactly: a trailing slash, another case or a longer name such
    // as "/window_pin_debug" is a different route and does not count as acting.
    for (const char* path : {"/position", "/shutdown/", "/Shutdown", "/window_pin_debug", "/"}) {
        EXPECT_FALSE(RequestGuard::is_state_changing("GET", path)) << path;
    }
}

// A page on another port of the same machine is "same-site" to a browser,
// so only the page's own origin, or no browser at all, may act.
TEST(RequestGuardRoutes, ActingRequestsFromAnotherPageAreRefused) {
    const RequestGuard guard("127.0.0.1", 8765);
    struct Case {
        const char* method;
        const char* path;
        // Only the headers that a row lists are sent, because a missing header and a bad one are
        // judged differently.
        std::vector<std::pair<const char*, const char*>> headers;
        int status;
    };
    // Every browser header that is present has to agree. A matching Origin does not outweigh
    // "same-site", and a Referer that cannot be parsed is refused, not ignored. The Referer is
    // compared by its whole origin, so a longer host that merely begins with ours fails, as does
    // https in place of http.
    const Case cases[] = {
        // curl, the host program: no browser headers at all.
        {"GET", "/shutdown", {}, 0},
        {"POST", "/shutdown", {}, 0},
        {"POST", "/window_geometry", {}, 0},
        // The page itself.
        {"GET", "/shutdown", {{"Sec-Fetch-Site", "same-origin"}}, 0},
        {"GET",
         "/preferences",
         {{"Sec-Fetch-Site", "same-origin"}, {"Referer", "http://127.0.0.1:8765/?zoom=3"}},
         0},
        {"POST",
         "/flight_rating",
         {{"Origin", "http://127.0.0.1:8765"}, {"Referer", "http://127.0.0.1:8765/"}},
         0},
        {"GET", "/launch_analyzer", {{"Sec-Fetch-Site", "none"}}, 0},  // typed by the user
        // <img src="http://localhost:8765/shutdown"> on http://localhost:8000/
        {"GET",
         "/shutdown",
         {{"Sec-Fetch-Site", "same-site"}, {"Referer", "http://localhost:8000/"}},
         403},
        {"GET", "/shutdown", {{"Sec-Fetch-Site", "same-site"}}, 403},
        {"GET", "/shutdown", {{"Sec-Fetch-Site", " Cross-Site "}}, 403},
        {"GET", "/launch_analyzer", {{"Referer", "http://localhost:8000/page.html"}}, 403},
        {"GET", "/flight_rating", {{"Referer", "http://evil.example/"}}, 403},
        {"GET", "/window_pin", {{"Referer", "http://127.0.0.1:8765.evil.example/"}}, 403},
        {"GET", "/client_event", {{"Referer", "not a url"}}, 403},
        {"GET", "/preferences", {{"Origin", "http://localhost:8000"}}, 403},
        {"POST", "/window_geometry", {{"Referer", "https://127.0.0.1:8765/"}}, 403},
        {"POST",
         "/preferences",
         {{"Origin", "http://127.0.0.1:8765"}, {"Sec-Fetch-Site", "same-site"}},
         403},
        // Reading routes stay open to every page (overlays embed them).
        {"GET", "/position", {{"Sec-Fetch-Site", "cross-site"}}, 0},
        {"GET", "/window_pin_debug", {{"Referer", "http://localhost:8000/"}}, 0},
    };
    for (const Case& c : cases) {
        nimbulon::http::Request r;
        r.method = c.method;
        r.target = c.path;
        // The host is a served one in every row, so a 403 can come only from the headers added
        // below.
        r.headers.emplace("Host", "127.0.0.1:8765");
        // Collects the method, path and headers, because many rows share a path and differ only in
        // what the browser sent.
        std::string trace = std::string(c.method) + " " + c.path;
        for (const auto& [name, value] : c.headers) {
            r.headers.emplace(name, value);
            trace += std::string(" ") + name + ": " + value;
        }
        EXPECT_EQ(guard.refusal(r), c.status) << trace;
    }
}

}  // namespace
}  // namespace vistaro
