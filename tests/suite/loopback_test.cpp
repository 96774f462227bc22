/*
 * Checks two related decisions: whether a bare name means the loopback interface, and whether an
 * HTTP Host header names it on a given port. Both tests run a table of texts through one function
 * each. The header check is the stricter one about zero padding and brackets.
 */
#include "suite/loopback.h"

#include <gtest/gtest.h>

namespace nimbulon::suite {
namespace {

struct Case {
    const char* text;
    bool loopback;
};

TEST(LoopbackName, KnowsTheLoopbackNames) {
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"localhost", true},
        {"LocalHost", true},
        {"::1", true},
        {"[::1]", true},
        {"127.000.0.001", true},  // read as numbers, as a bind address is
        {"0.0.0.0", false},
        {"192.168.1.5", false},
        {"127.0.0", false},
        {"127.0.0.256", false},
        {"127.0.0.1.", false},
        {"0127.0.0.1", false},
        {"127.+1.0.1", false},
        {"example.com", false},
        {"localhost.example", false},
        {"", false},
        {" localhost", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_loopback_name(c.text), c.loopback) << c.text;
    }
}

TEST(LoopbackHostHeader, OnlyThisMachinesLoopbackOnThePort) {
    // Every row is checked against port 49056, so a correct name with port 8765 or with no port is
    // refused.
    const Case cases[] = {
        {"", true},  // HTTP/1.0 without Host
        {"127.0.0.1:49056", true},
        {"LOCALHOST:49056", true},
        {"[::1]:49056", true},
        {"127.5.6.7:49056", true},
        {" localhost:49056 ", true},
        {"localhost", false},
        {"127.0.0.1:8765", false},
        {"evil.example:49056", false},
        {"127.0.0.1.evil:49056", false},
        {"128.0.0.1:49056", false},
        {"127.0.0.256:49056", false},
        {"127.0.0:49056", false},
        {"[::1", false},
        {"localhost.:49056", false},
        // Unbracketed IPv6 and padded parts are not how a browser writes a Host.
        {"::1:49056", false},
        {"127.0.0.0001:49056", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_loopback_host_header(c.text, 49056), c.loopback) << c.text;
    }
    // A header without a port stands for port 80, which is why the same "localhost" fails above
    // and passes here.
    EXPECT_TRUE(is_loopback_host_header("localhost", 80));
    EXPECT_TRUE(is_loopback_host_header("[::1]", 80));
}

}  // namespace
}  // namespace nimbulon::suite
