// The tray icon when the desktop's tray comes and goes: started at login,
// Sentaro often runs before the panel that holds the tray.
#include "tracker/ui/tray_icon.h"

#include <gtest/gtest.h>

#include "tests/tracker/ui/qt_test_support.h"

using namespace sentaro;
using namespace sentaro::testing;

namespace {

// Runs a TrayIcon against a pretend desktop tray. The callback given to the icon reads available_
// each time it is asked, so a test can let the tray appear after start() by setting the flag.
class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override { ensure_qapplication(); }
    TrayIcon& make() {
        QImage picture(16, 16, QImage::Format_RGBA8888);
        picture.fill(Qt::blue);
        tray_ = std::make_unique<TrayIcon>(
            picture, TrayActions{}, nullptr, [this] { return available_; }, 20);
        return *tray_;
    }
    bool available_ = false;
    // Declared after available_, so the icon is gone before the flag its callback reads.
    std::unique_ptr<TrayIcon> tray_;
};

TEST_F(TrayTest, ATrayThereAtStartGetsTheIconAtOnce) {
    available_ = true;
    TrayIcon& tray = make();
    tray.start();
    EXPECT_TRUE(tray.icon_created());
    EXPECT_FALSE(tray.waiting_for_tray());
}

TEST_F(TrayTest, ATrayThatAppearsLaterGetsTheIconThen) {
    TrayIcon& tray = make();
    tray.start();
    EXPECT_FALSE(tray.icon_created());
    EXPECT_TRUE(tray.waiting_for_tray());
    ASSERT_NE(tray.quit_action(), nullptr) << "the menu and its actions exist meanwhile";
    // Time passes with no tray there, and the icon must still be missing.
    wait_ms(80);
    EXPECT_FALSE(tray.icon_created());

    available_ = true;
    // The icon notices the tray while the event loop runs, so the test waits instead of checking
    // at once.
    EXPECT_TRUE(wait_until([&] { return tray.icon_created(); }, 1000));
    EXPECT_FALSE(tray.waiting_for_tray()) << "no more asking once the icon is there";
    // A menu rebuilt afterwards is the icon's menu.
    tray.update_tray_menu();
    EXPECT_TRUE(tray.icon_created());
}

TEST_F(TrayTest, NoIconAppearsAfterStop) {
    TrayIcon& tray = make();
    tray.start();
    tray.stop();
    EXPECT_FALSE(tray.waiting_for_tray());
    // The tray turns up after stop(). If the icon were still asking, it would be created during
    // the wait below.
    available_ = true;
    wait_ms(80);
    EXPECT_FALSE(tray.icon_created());
}

}  // namespace
