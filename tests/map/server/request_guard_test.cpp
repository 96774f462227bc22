#include "map/server/request_guard.h"

#include <gtest/gtest.h>

namespace vistaro {
namespace {

TEST(LoopbackHost, KnowsTheLoopbackNames) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "LocalHost", "::1", "[::1]"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"0.0.0.0", "192.168.1.5", "127.0.0", "127.0.0.256", "example.com",
                             "localhost.example", ""}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

TEST(RequestGuardHosts, AnswersToLoopbackNamesAndTheConfiguredHost) {
    const RequestGuard guard("192.168.1.5", 8765);
    for (const char* host : {"127.0.0.1:8765", "localhost:8765", "[::1]:8765", "192.168.1.5:8765",
                             " LOCALHOST:8765 ", ""}) {
        EXPECT_TRUE(guard.host_allowed(host)) << host;
    }
    for (const char* host : {"127.0.0.1", "127.0.0.1:80", "evil.example:8765", "127.0.0.2:8765",
                             "localhost:8765.evil.example"}) {
        EXPECT_FALSE(guard.host_allowed(host)) << host;
    }
    EXPECT_TRUE(guard.origin_allowed("http://localhost:8765"));
    EXPECT_TRUE(guard.origin_allowed("http://192.168.1.5:8765"));
    EXPECT_FALSE(guard.origin_allowed("https://localhost:8765"));
    EXPECT_FALSE(guard.origin_allowed("null"));
    EXPECT_FALSE(guard.origin_allowed("http://localhost:8766"));
}

TEST(RequestGuardHosts, PortEightyAlsoTakesTheBareNameAndIpv6IsBracketed) {
    const RequestGuard guard("::1", 80);
    EXPECT_TRUE(guard.host_allowed("localhost"));
    EXPECT_TRUE(guard.host_allowed("[::1]:80"));
    EXPECT_TRUE(guard.origin_allowed("http://[::1]"));
}

TEST(RequestGuardRoutes, KnowsWhatChangesState) {
    EXPECT_TRUE(RequestGuard::is_state_changing("POST", "/client_event"));
    EXPECT_TRUE(RequestGuard::is_state_changing("GET", "/shutdown"));
    EXPECT_TRUE(RequestGuard::is_state_changing("GET", "/launch_analyzer"));
    EXPECT_FALSE(RequestGuard::is_state_changing("GET", "/position"));
    EXPECT_FALSE(RequestGuard::is_state_changing("GET", "/shutdown/"));
}

}  // namespace
}  // namespace vistaro
