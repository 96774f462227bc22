/*
 * Exercises the settings dialog on its own, without the application around it. open() builds a
 * dialog over a settings record the test can still change, and its callbacks keep every record
 * handed over by OK and count the closings. Update checks are answered by a local test server or
 * by a function the test controls. Their outcome reaches the dialog through the event loop, so a
 * test must keep the loop turning until the check button is enabled again before it reads the
 * status.
 */
#include "tracker/ui/settings_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <atomic>
#include <future>

#include "tests/tracker/ui/qt_test_support.h"
#include "tests/tracker/update_server.h"

#include "tests/tracker/ui/recording_opener.h"

using namespace sentaro;
using namespace sentaro::testing;

namespace {

// A settings dialog over a live settings record; OK's records are kept.
class SettingsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_qapplication();
        settings_.autostart_with_windows = false;
        settings_.minimize_to_tray_on_close = true;
        settings_.show_startup_tips = true;
        settings_.startup_tip_index = 5;
        settings_.flights_folder = "/home/pilot/flights";
    }
    // A closed dialog deletes itself later on the event loop, which leaves the pointer null and
    // makes this delete do nothing. A dialog still open at the end of a test is destroyed here.
    void TearDown() override { delete window_.data(); }

    // A second call only points window_ at the new dialog, so the one before should have been
    // closed by then or nothing will delete it.
    SettingsWindow& open(SettingsWindow::UpdateChecker checker = {}) {
        window_ = new SettingsWindow(
            nullptr, settings_,
            [this](const TrackerSettings& s) {
                handed_.push_back(s);
                // The answer decides whether OK may close the dialog; tests set save_ok_ to false
                // to play a failed save.
                return save_ok_;
            },
            opener_, std::move(checker), [this] { ++closed_; });
        window_->show();
        return *window_;
    }
    SettingsWindow::UpdateChecker server_check() {
        // The address is captured by value, since the checker runs on another thread and should
        // not reach into the fixture.
        return [url = server_.url()] { return check_for_updates_online(url); };
    }
    // Waits for the check's outcome to reach the dialog.
    bool wait_for_outcome(SettingsWindow& w) {
        return wait_until([&] { return w.check_button()->isEnabled(); }, 5000);
    }
    // The key goes straight to the given widget. A dialog that reacts to it must have received it
    // from its child.
    void key(QWidget& target, int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(&target, &press);
    }

    TrackerSettings settings_;
    std::vector<TrackerSettings> handed_;
    bool save_ok_ = true;
    // Counts over the whole test, across several dialogs.
    int closed_ = 0;
    RecordingOpener opener_;
    UpdateServer server_;
    // Becomes null by itself when the dialog is destroyed, which is how the tests see the
    // deletion.
    QPointer<SettingsWindow> window_;
};

}  // namespace

TEST_F(SettingsWindowTest, OpensFramelessWithTheCurrentValues) {
    SettingsWindow& w = open();
    EXPECT_EQ(w.size(), QSize(560, 520));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.windowModality(), Qt::NonModal);
    EXPECT_FALSE(w.autostart_box()->isChecked());
    EXPECT_TRUE(w.minimize_to_tray_box()->isChecked());
    EXPECT_TRUE(w.startup_tips_box()->isChecked());
    EXPECT_EQ(w.flights_folder_field()->text(), "/home/pilot/flights");
    EXPECT_TRUE(w.flights_folder_field()->isReadOnly());
    EXPECT_EQ(w.installed_label()->text(), "Installed version: v1.0.0.91");
    EXPECT_EQ(w.status_label()->text(), "Not checked yet.");
    EXPECT_TRUE(w.check_button()->isEnabled());
    // The page button stays off until a check has found a newer version.
    EXPECT_FALSE(w.product_page_button()->isEnabled());
    EXPECT_EQ(w.ok_button()->pos(), QPoint(434, 474));
}

// OK must merge two sources: the three switches come from the dialog, everything else from the
// record as it is at that moment. The tip index shows the difference, since a copy taken on
// opening would hand back 5 and undo the step to 6.
TEST_F(SettingsWindowTest, OkHandsTheSwitchesOverTheLiveRecordAndCloses) {
    SettingsWindow& w = open();
    w.autostart_box()->click();
    w.startup_tips_box()->click();
    // The main window moved and the tips advanced while the dialog was open.
    settings_.window_x = 40;
    settings_.window_y = 30;
    settings_.startup_tip_index = 6;
    settings_.always_on_top = true;
    w.ok_button()->click();
    ASSERT_EQ(handed_.size(), 1u);
    const TrackerSettings& s = handed_[0];
    EXPECT_TRUE(s.autostart_with_windows);
    EXPECT_TRUE(s.minimize_to_tray_on_close);
    EXPECT_FALSE(s.show_startup_tips);
    EXPECT_EQ(s.startup_tip_index, 6);
    EXPECT_EQ(s.window_x, 40);
    EXPECT_EQ(s.window_y, 30);
    EXPECT_TRUE(s.always_on_top);
    EXPECT_EQ(s.flights_folder, "/home/pilot/flights");
    EXPECT_EQ(closed_, 1);
    EXPECT_FALSE(w.isVisible());
    // Hiding is immediate but deletion waits for the event loop, so w must not be used after this
    // line.
    EXPECT_TRUE(wait_until([&] { return window_.isNull(); }));
}

TEST_F(SettingsWindowTest, FailedSaveKeepsTheDialogOpen) {
    save_ok_ = false;
    SettingsWindow& w = open();
    w.ok_button()->click();
    EXPECT_EQ(handed_.size(), 1u);
    // A refused save must not count as a closing.
    EXPECT_EQ(closed_, 0);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(SettingsWindowTest, ReturnSavesAndEscapeCloses) {
    SettingsWindow& w = open();
    key(*w.autostart_box(), Qt::Key_Return);  // reaches the dialog from a child
    EXPECT_EQ(handed_.size(), 1u);
    EXPECT_EQ(closed_, 1);

    // The counters carry on from the first dialog: closing this one makes two closings, while the
    // number of records stays at one.
    SettingsWindow& again = open();
    key(*again.flights_folder_field(), Qt::Key_Escape);
    EXPECT_EQ(handed_.size(), 1u) << "Escape saves nothing";
    EXPECT_EQ(closed_, 2);
}

TEST_F(SettingsWindowTest, CloseGlyphClosesAndTheTopBandDrags) {
    SettingsWindow& w = open();
    w.move(100, 100);
    const QPoint start = w.pos();
    send_mouse(w, QEvent::MouseButtonPress, {200, 30}, Qt::LeftButton);
    EXPECT_TRUE(w.dragging());
    // The pointer goes from (200, 30) to (240, 50), so the window must follow by exactly 40 and
    // 20.
    send_mouse(w, QEvent::MouseMove, {240, 50}, Qt::LeftButton);
    EXPECT_EQ(w.pos(), start + QPoint(40, 20));
    send_mouse(w, QEvent::MouseButtonRelease, {240, 50}, Qt::NoButton);
    EXPECT_FALSE(w.dragging());

    // Lower down nothing moves.
    const QPoint rest = w.pos();
    // A press at y = 30 started a drag and one at y = 57 must not, so the lower edge of the band
    // lies between them.
    send_mouse(w, QEvent::MouseButtonPress, {200, 57}, Qt::LeftButton);
    EXPECT_FALSE(w.dragging());
    send_mouse(w, QEvent::MouseMove, {260, 90}, Qt::LeftButton);
    EXPECT_EQ(w.pos(), rest);
    send_mouse(w, QEvent::MouseButtonRelease, {260, 90}, Qt::NoButton);

    // The glyph lies at a height where a press elsewhere starts a drag, so here the click has to
    // win over dragging. Closing this way hands over no record.
    EXPECT_TRUE(w.close_glyph_area().contains(530, 31));
    click(w, QPointF(530, 31));
    EXPECT_EQ(closed_, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(handed_.empty());
}

TEST_F(SettingsWindowTest, CheckAgainstTheServerShowsEachOutcome) {
    struct Case {
        int status;
        const char* body;
        const char* text;
        bool page;
    };
    const Case cases[] = {
        {200, R"({"version": "v1.1"})", "A newer version (v1.1) is available.", true},
        {200, R"({"version": " 2 ", "message": "New map.\n"})",
         "A newer version (2) is available.\nNew map.", true},
        {200, R"({"version": "1.0.9.200"})", "Your Ombrix Nimbulon is up to date.", false},
        {500, R"({"version": "v1.1"})", "Could not check for updates.", false},
        {200, "<html>maintenance</html>", "Could not check for updates.", false},
        {200, R"({"products": []})", "Could not check for updates.", false},
    };
    // One dialog serves all cases, so each outcome also has to clear what the last one left, such
    // as the page button enabled by the second case and off again after the third.
    SettingsWindow& w = open(server_check());
    for (const auto& c : cases) {
        server_.reply(c.status, c.body);
        w.check_button()->click();
        ASSERT_TRUE(wait_for_outcome(w)) << c.body;
        EXPECT_EQ(w.status_label()->text().toStdString(), c.text) << c.body;
        EXPECT_EQ(w.product_page_button()->isEnabled(), c.page) << c.body;
    }
}

// The reply carries an address of its own, and the button must ignore it.
TEST_F(SettingsWindowTest, ProductPageIsTheFixedAddress) {
    server_.reply(200, R"({"version": "1.5", "url": "http://elsewhere.example/"})");
    SettingsWindow& w = open(server_check());
    w.check_button()->click();
    ASSERT_TRUE(wait_for_outcome(w));
    w.product_page_button()->click();
    EXPECT_EQ(opener_.opened, (std::vector<std::string>{std::string(PRODUCT_PAGE_URL)}));
}

// The status label must not interpret markup, so tags sent by the server appear letter by letter
// and form no link.
TEST_F(SettingsWindowTest, ServerTextIsShownAsPlainText) {
    server_.reply(200, R"({"version": "9.0 <b>beta</b>", "message": "<a href='x'>click</a>"})");
    SettingsWindow& w = open(server_check());
    w.check_button()->click();
    ASSERT_TRUE(wait_for_outcome(w));
    EXPECT_EQ(w.status_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.status_label()->text().toStdString(),
              "A newer version (9.0 <b>beta</b>) is available.\n<a href='x'>click</a>");
}

TEST_F(SettingsWindowTest, CheckRunsOffTheGuiThread) {
    server_.reply(200, R"({"version": "v1.1"})");
    // Holding the answer keeps the check unfinished for as long as the test needs to look at the
    // waiting state.
    server_.hold();
    SettingsWindow& w = open(server_check());
    w.check_button()->click();
    // The click has returned while the server still holds its answer.
    EXPECT_EQ(w.status_label()->text(), "Checking for updates...");
    EXPECT_FALSE(w.check_button()->isEnabled());
    EXPECT_FALSE(w.product_page_button()->isEnabled());
    // Makes sure the request really is under way, so the unchanged text below is that of a running
    // check and not of one that never began.
    ASSERT_TRUE(server_.wait_for_requests(1));
    wait_ms(50);
    EXPECT_EQ(w.status_label()->text(), "Checking for updates...")
        << "the GUI thread keeps running";
    server_.release();
    ASSERT_TRUE(wait_for_outcome(w));
    EXPECT_EQ(w.status_label()->text(), "A newer version (v1.1) is available.");
}

TEST_F(SettingsWindowTest, ResultAfterClosingIsDropped) {
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::atomic<bool> returned{false};
    // The gate is copied into the checker because the worker may still wait on it after the dialog
    // is gone. The flag is held by reference, so the test must not end before it has been set.
    SettingsWindow& w = open([gate, &returned] {
        gate.wait();
        returned = true;
        return UpdateCheckResult{true, "v1.1", ""};
    });
    w.check_button()->click();
    w.close_window();
    // The checker is still blocked here, so the dialog can only vanish if its destruction does not
    // wait for the worker.
    ASSERT_TRUE(wait_until([&] { return window_.isNull(); })) << "the dialog goes at once";
    go.set_value();
    ASSERT_TRUE(wait_until([&] { return returned.load(); }));
    wait_ms(50);  // a posted outcome would run now, on a destroyed dialog
    EXPECT_EQ(closed_, 1);

    // A new dialog starts afresh.
    SettingsWindow& fresh = open();
    EXPECT_EQ(fresh.status_label()->text(), "Not checked yet.");
}
