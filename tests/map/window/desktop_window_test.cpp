#include "map/window/desktop_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistaro {
namespace {

TEST(DesktopWindow, WithoutAHostItSaysSoAndLeavesTheServerServing) {
    ConfigMap config = ConfigMap::defaults();
    int stopped = 0;
    int closed = 0;
    std::vector<std::string> printed;
    const bool ran =
        run_desktop_window("http://127.0.0.1:8765", config, {[&] { ++stopped; }, [&] { ++closed; }},
                           [&](std::string_view line) { printed.emplace_back(line); });
    EXPECT_FALSE(ran);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(closed, 0);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0],
              "Native WebView2 host executable not found. Run build_webview2_host.bat once, or "
              "use run_zozazedev.bat which builds it automatically when possible.");
}

TEST(DesktopWindow, PinStateLivesInTheConfigurationMapOnly) {
    ConfigMap config = ConfigMap::defaults();
    EXPECT_TRUE(apply_window_pinned(config, true));
    EXPECT_TRUE(config.yes_no("window_pinned", false));
    EXPECT_TRUE(apply_window_pinned(config, false, true));
    EXPECT_FALSE(config.yes_no("window_pinned", true));
}

}  // namespace
}  // namespace vistaro
