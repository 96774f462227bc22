/*
 * Checks the saved pin state and the search for a program's own windows without a real desktop.
 * The pin state is written into a ConfigMap and read back from it. Each search test fills the fake
 * window system with show(), may set a foreground and a saved window, and then asks OwnWindows for
 * handles, so the result depends on the listing and both of these. The search also changes state:
 * a hit replaces the saved window.
 */
#include "map/window/window_pin.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/map/window/window_fixture.h"
#include "tests/support/fake_window_system.h"

namespace vistaro {
namespace {

using namespace vistaro::testing;
using nimbulon::platform::FakeWindowSystem;

constexpr pid_t kOwnPid = 777;

TEST(WindowPin, StateLivesInTheConfigurationMapOnly) {
    ConfigMap config = ConfigMap::defaults();
    EXPECT_FALSE(window_pinned(config));
    EXPECT_TRUE(save_window_pinned(config, true));
    EXPECT_TRUE(window_pinned(config));
    EXPECT_TRUE(apply_window_pinned(config, false, true)) << "the native hook always agrees";
    EXPECT_FALSE(window_pinned(config));
}

class OwnWindowSearch : public ::testing::Test {
  protected:
    // Declared before own, which is constructed from it.
    FakeWindowSystem windows;
    OwnWindows own{windows, kOwnPid};
};

TEST_F(OwnWindowSearch, SavedAndForegroundWindowStandTwiceAndAreNotAddedAThirdTime) {
    show(windows, {window_of(5, "Vistaro v1.0.3.82", 1, 1320, 900)});
    windows.foreground = 5;
    own.set_last_window(5);
    // The saved window gives the first 5 and the foreground window the second; the pass over the
    // listing finds 5 again but adds nothing. With false the foreground window is left out, so one
    // entry remains.
    EXPECT_EQ(own._find_own_window_handles(true), (std::vector<std::uint64_t>{5, 5}));
    EXPECT_EQ(own._find_own_window_handles(false), (std::vector<std::uint64_t>{5}));
}

TEST_F(OwnWindowSearch, TitleMatchesOfAnySizeAndLargeOwnWindowsSortedByArea) {
    show(windows, {
                      window_of(1, "Notes", kOwnPid, 699, 800),           // own, too narrow
                      window_of(2, "Vistaro helper", 31, 100, 100),       // title match, any size
                      window_of(3, "", kOwnPid, 700, 500),                // own, just large enough
                      window_of(4, "Browser", 31, 1900, 1000),            // someone else's
                      window_of(6, "Vistaro v1.0.3.82", 31, 1320, 900),   // the host window
                      window_of(7, "Vistaro", kOwnPid, 100, 100, false),  // hidden
                      window_of(8, "Mail - vistaro", 31, 1500, 1000),     // case matters
                  });
    // The areas are 1,188,000 for window 6, 350,000 for 3 and 10,000 for 2. Window 8 has 1,500,000
    // and would come first if the title were matched without regard to case. The first handle, 6,
    // becomes the saved window.
    EXPECT_EQ(own._find_own_window_handles(), (std::vector<std::uint64_t>{6, 3, 2}));
    EXPECT_EQ(own.last_window(), 6u);
}

TEST_F(OwnWindowSearch, EqualAreasKeepTheirOrderOfDiscovery) {
    show(windows, {window_of(9, "Vistaro A", 31, 800, 600), window_of(4, "Vistaro B", 31, 600, 800),
                   window_of(7, "", kOwnPid, 800, 600)});
    // All three areas are 480,000, so only a sort that keeps equal elements in place gives this
    // order.
    EXPECT_EQ(own._find_own_window_handles(), (std::vector<std::uint64_t>{9, 4, 7}));
}

TEST_F(OwnWindowSearch, ForegroundWithoutTheTitleIsIgnoredAndAGoneWindowIsSkipped) {
    show(windows, {window_of(5, "Browser", 31, 1320, 900)});
    windows.foreground = 5;
    own.set_last_window(44);  // its window has closed
    EXPECT_TRUE(own._find_own_window_handles(true).empty());
    EXPECT_EQ(own.last_window(), 44u) << "nothing found leaves the saved window as it was";
    EXPECT_FALSE(own._is_valid_window(44));
    EXPECT_FALSE(own._is_valid_window(0));
    EXPECT_EQ(own._window_title(44), "");
    EXPECT_EQ(own._window_title(5), "Browser");
}

TEST(OwnWindowSearchNull, FindsNothingWithoutAWindowSystem) {
    nimbulon::platform::NullWindowSystem null;
    OwnWindows own{null, kOwnPid};
    own.set_last_window(3);
    EXPECT_TRUE(own._find_own_window_handles(true).empty());
    EXPECT_FALSE(own._is_valid_window(3));
    EXPECT_EQ(own._window_title(3), "");
}

}  // namespace
}  // namespace vistaro
