/*
 * Covers the pieces that set up the host window and connect it to the page: switch parsing, the
 * Chromium flags, the bridge that takes JSON messages from the page, and the filter for links
 * handed to the browser. Each is called directly with plain values, so no window is opened. Bad
 * input is expected to give a default, no call or an empty optional, not an exception.
 */
#include "map/host/host_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "map/host/host_window.h"

namespace vistaro::host {
namespace {

TEST(HostOptions, ReadsTheSwitchesTheDesktopRunPasses) {
    // "--x=0" must count as a given position, distinct from no position at all. The icon path
    // keeps its space because each argument arrives already split, and the unknown "--other" is
    // ignored.
    const HostOptions o = parse_host_options(
        {"--url=http://127.0.0.1:8765", "--title=Vistaro v1.0.3.82", "--width=1400", "--height=950",
         "--x=0", "--y=12", "--icon=/opt/app dir/app_icon.png", "--other"});
    EXPECT_EQ(o.url, "http://127.0.0.1:8765");
    EXPECT_EQ(o.title, "Vistaro v1.0.3.82");
    EXPECT_EQ(o.width, 1400);
    EXPECT_EQ(o.height, 950);
    EXPECT_EQ(o.x, 0);
    EXPECT_EQ(o.y, 12);
    EXPECT_EQ(o.icon, "/opt/app dir/app_icon.png");
}

TEST(HostOptions, BrokenValuesKeepTheDefaultsAndAHalfPositionIsNone) {
    struct Case {
        std::vector<std::string> args;
        int width;
        bool position;
    };
    // A width that is not a number, is negative or does not fit an int leaves 1320 in place.
    // Coordinates may be negative, as with x = -20, but a missing or unreadable y also discards a
    // valid x.
    const Case cases[] = {
        {{"--width=wide", "--x=5", "--y=5"}, 1320, true},
        {{"--width=-3"}, 1320, false},
        {{"--width=99999999999"}, 1320, false},
        {{"--x=5"}, 1320, false},
        {{"--x=5", "--y=top"}, 1320, false},
        {{"--width=1000", "--x=-20", "--y=30"}, 1000, true},
    };
    for (const Case& c : cases) {
        const HostOptions o = parse_host_options(c.args);
        EXPECT_EQ(o.width, c.width) << c.args[0];
        EXPECT_EQ(o.x.has_value(), c.position) << c.args[0];
        EXPECT_EQ(o.x.has_value(), o.y.has_value());
    }
}

TEST(HostOptions, ChromiumDrawsInSoftwareWithoutAGpuAndDropsTheSandboxOnlyAsRoot) {
    EXPECT_TRUE(chromium_setup(true, false).flags.empty());
    EXPECT_TRUE(chromium_setup(true, false).notes.empty());
    const ChromiumSetup no_gpu = chromium_setup(false, false);
    EXPECT_EQ(no_gpu.flags,
              (std::vector<std::string>{"--disable-gpu", "--disable-gpu-compositing"}));
    // Each departure from the normal setup brings one note with it, whether it adds two flags, as
    // here, or one, as for root.
    EXPECT_EQ(no_gpu.notes.size(), 1u);
    const ChromiumSetup root = chromium_setup(true, true);
    EXPECT_EQ(root.flags, std::vector<std::string>{"--no-sandbox"});
    EXPECT_EQ(root.notes.size(), 1u);
}

TEST(HostBridge, OnlyAWindowPinMessageSwitchesAlwaysOnTop) {
    std::vector<bool> switched;
    HostBridge bridge([&switched](bool on) { switched.push_back(on); });
    for (const char* message :
         {R"({"type": "window_pin", "pinned": true})",
          R"({"type": "window_pin", "pinned": "false"})", R"({"type": "window_pin", "pinned": 0})",
          R"({"type": "window_pin"})", R"({"type": "other", "pinned": true})",
          R"(["window_pin", true])", "{", ""}) {
        bridge.postMessage(QString::fromUtf8(message));
    }
    // The first four messages have the right type and go by truthiness: true and the non-empty
    // string "false" switch on, 0 and a missing "pinned" switch off. The wrong type, the array,
    // the broken JSON and the empty text make no call at all.
    EXPECT_EQ(switched, (std::vector<bool>{true, true, false, false}));
}

// What reaches xdg-open must be a web address and nothing a shell, a local
// file or the page's own script could make of it.
TEST(HostLinks, OnlyWebAddressesGoToTheBrowser) {
    struct Case {
        const char* link;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"https://en.wikipedia.org/wiki/Frankfurt_Airport",
         "https://en.wikipedia.org/wiki/Frankfurt_Airport"},
        {"HTTP://www.openstreetmap.org/copyright", "http://www.openstreetmap.org/copyright"},
        {"https://example.org/a b?q=$(id);x", "https://example.org/a%20b?q=$(id);x"},
        {"https://de.wikipedia.org/wiki/Lübeck", "https://de.wikipedia.org/wiki/L%C3%BCbeck"},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"data:text/html,<b>x</b>", std::nullopt},
        {"about:blank", std::nullopt},
        {"ftp://example.org/file", std::nullopt},
        {"http:///no-host", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browser_url(QUrl(QString::fromUtf8(c.link))), c.opened) << c.link;
    }
}

}  // namespace
}  // namespace vistaro::host
