/*
 * Tests the main window alone, with a fake host in place of the application. The window pulls its
 * state from the host through view_state() and reports clicks and finished moves back through the
 * host's other methods, which the fake counts or records. Mouse events are sent straight to the
 * widget at fixed coordinates, and pictures of it are checked by single pixels or by counting
 * colours in an area. Coordinates are written for the 810 by 720 layout, so a change of layout has
 * to be followed here.
 */
#include "tracker/ui/tracker_window.h"

#include <gtest/gtest.h>

#include <QCursor>

#include "tests/support/fake_clock.h"
#include "tests/tracker/ui/qt_test_support.h"
#include "tracker/window/palette.h"

using namespace sentaro;
using namespace sentaro::testing;

namespace {

// Tests change view directly and nothing tells the window, which finds out when it next asks for
// the state. view_state() hands out a copy, so the window cannot alter the original.
class FakeHost : public TrackerWindowHost {
  public:
    WindowViewState view_state() const override { return view; }
    void on_close() override { ++closes; }
    void minimize_window() override { ++minimizes; }
    void toggle_always_on_top() override {
        // Flipped here because the window keeps no pin state for the host; the next view_state()
        // carries the new value.
        view.always_on_top = !view.always_on_top;
        ++pins;
    }
    void run_action(ActionButton button) override { actions.push_back(button); }
    void save_window_position() override { ++saves; }

    WindowViewState view;
    int closes = 0, minimizes = 0, pins = 0, saves = 0;
    std::vector<ActionButton> actions;
};

// The window is never shown; grab() renders it all the same. window_ is declared last, so it is
// destroyed before the host and clock it was built with.
class TrackerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_qapplication();
        window_ = std::make_unique<TrackerWindow>(host_, clock_);
        window_->setFixedSize(810, 720);
        window_->set_images(load_images(SENTARO_ASSET_SOURCE_DIR));
        window_->draw();
    }
    // Draws first, so that changes made to host_.view since the last drawing are in the picture.
    QImage shot() {
        window_->draw();
        return window_->grab().toImage();
    }

    FakeHost host_;
    nimbulon::FakeClock clock_;
    std::unique_ptr<TrackerWindow> window_;
};

}  // namespace

TEST_F(TrackerWindowTest, PixelsOfTheIdleWindow) {
    const QImage img = shot();
    ASSERT_EQ(img.size(), QSize(810, 720));
    EXPECT_EQ(hex_at(img, 2, 2), QString(BG.data()));
    EXPECT_EQ(hex_at(img, 10, 300), QString(BG.data()));
    EXPECT_EQ(hex_at(img, 14, 300), QString(BORDER_DIM.data())) << "inner frame";
    EXPECT_EQ(hex_at(img, 400, 102), QString(WINDOW_LINE.data())) << "header line";
    EXPECT_EQ(hex_at(img, 400, 370), QString(WINDOW_LINE.data())) << "status row top line";
    EXPECT_EQ(hex_at(img, 232, 440), QString(STATUS_DIVIDER.data()));
    // The button's centre is at x 810 - 178 = 632, where another test clicks it. Going 15 left and
    // 18 up from there lands on the face at (617, 42), clear of the symbol in the middle.
    EXPECT_EQ(hex_at(img, 810 - 178 - 15, 42), QString(TITLE_BUTTON_FACE.data()))
        << "minimise face";
    // The logo is drawn at half size: its ring lies left of x 80, nothing past x 186.
    EXPECT_GT(count_colour(img, QRect(34, 37, 50, 50), BLUE.data()), 50);
    // Every tile grey: no accent colour of the FS2020 tile.
    EXPECT_EQ(count_colour(img, QRect(60, 160, 160, 186), BLUE.data()), 0);
    // The record-off icon and "OFF" are muted, nothing red.
    EXPECT_EQ(count_colour(img, QRect(60, 388, 172, 106), RED.data()), 0);
    // The wider tolerance of 40 takes in the smoothed edges of the letters, which blend with the
    // background.
    EXPECT_GT(count_colour(img, QRect(60, 460, 172, 26), MUTED.data(), 40), 20);
    // The four buttons are pictures.
    EXPECT_GT(count_colour(img, QRect(60, 532, 159, 142), BLUE.data()), 100);
}

TEST_F(TrackerWindowTest, PixelsWhileRecording) {
    host_.view.recording = true;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The fake clock stands still, so the
    // elapsed time is the same in every picture.
    host_.view.recording_started = clock_.wall_time() - 3725;
    host_.view.samples = 3725;
    host_.view.flight_name = "EDDF -> LOWW";
    host_.view.sim_active.fs2020 = true;
    host_.view.current_simulator = "FS2020";
    const QImage img = shot();
    EXPECT_GT(count_colour(img, QRect(60, 160, 160, 186), BLUE.data()), 500) << "FS2020 tile lit";
    EXPECT_GT(count_colour(img, QRect(60, 395, 172, 30), RED.data()), 50) << "record-on icon";
    EXPECT_GT(count_colour(img, QRect(60, 460, 172, 26), RED.data(), 40), 20) << "ON in red";

    // recording stays true: a pause is a state within a recording and takes the place of ON in the
    // display.
    host_.view.recording_paused = true;
    const QImage paused = shot();
    EXPECT_GT(count_colour(paused, QRect(60, 460, 172, 26), GOLD.data(), 40), 20)
        << "PAUSE in gold";
}

TEST_F(TrackerWindowTest, WithoutAssetsTextsStandInAndButtonsAreInvisible) {
    window_->set_images({});
    const QImage img = shot();
    EXPECT_GT(count_colour(img, QRect(20, 50, 80, 32), TEXT.data(), 40), 30) << "OMBRIX";
    // With tolerance 0, all 690 * 142 = 97980 pixels must be exactly the background colour, so a
    // single stray pixel fails the check.
    EXPECT_EQ(count_colour(img, QRect(60, 532, 690, 142), BG.data(), 0), 690 * 142);
    // About the middle of the first button, which begins at (60, 532) and is 159 by 142 in size:
    // 60 + 79 and 532 + 71.
    click(*window_, {139, 603});
    ASSERT_TRUE(wait_until([&] { return !host_.actions.empty(); }));
    EXPECT_EQ(host_.actions, (std::vector<ActionButton>{ActionButton::kMap}));
}

TEST_F(TrackerWindowTest, TitleBarButtonsAndActionButtons) {
    click(*window_, {632, 60});
    click(*window_, {688, 60});
    click(*window_, {744, 60});
    EXPECT_EQ(host_.minimizes, 1);
    EXPECT_EQ(host_.pins, 1);
    EXPECT_EQ(host_.closes, 1);
    EXPECT_FALSE(window_->dragging()) << "a title-bar button never starts a drag";

    // Only the press is sent. The action follows by itself after the pressed look, without waiting
    // for the release.
    send_mouse(*window_, QEvent::MouseButtonPress, {500, 600}, Qt::LeftButton);
    EXPECT_EQ(window_->pressed_button(), 2);
    EXPECT_TRUE(host_.actions.empty()) << "the action waits for the pressed look";
    ASSERT_TRUE(wait_until([&] { return !host_.actions.empty(); }));
    EXPECT_EQ(host_.actions, (std::vector<ActionButton>{ActionButton::kLogbook}));
    EXPECT_EQ(window_->pressed_button(), std::nullopt);
    // The late release must not run the action again; the count of 1 below covers this as well as
    // the click on the tile.
    send_mouse(*window_, QEvent::MouseButtonRelease, {500, 600}, Qt::NoButton);

    click(*window_, {400, 250});  // a tile
    wait_ms(150);
    EXPECT_EQ(host_.actions.size(), 1u);
}

TEST_F(TrackerWindowTest, DraggingByTheHeaderSavesOnceAtRest) {
    window_->move(100, 100);
    send_mouse(*window_, QEvent::MouseButtonPress, {300, 40}, Qt::LeftButton);
    ASSERT_TRUE(window_->dragging());
    for (int step = 1; step <= 5; ++step) {
        // The pointer moves; the window follows it, keeping the grab offset.
        const QPointF local(300 + 10 * step - 10 * (step - 1), 40);
        send_mouse(*window_, QEvent::MouseMove, local, Qt::LeftButton, Qt::NoButton);
        wait_ms(20);
    }
    EXPECT_EQ(window_->pos(), QPoint(150, 100));
    EXPECT_EQ(host_.saves, 0);
    // The save comes once the window has rested for a while, with the mouse button still held. The
    // further 400 ms would reveal a second one.
    ASSERT_TRUE(wait_until([&] { return host_.saves > 0; }));
    wait_ms(400);
    EXPECT_EQ(host_.saves, 1);
    send_mouse(*window_, QEvent::MouseButtonRelease, {310, 40}, Qt::NoButton);
    EXPECT_FALSE(window_->dragging());

    // Just above and just below the strip that can be dragged; the press at y 40 was inside it.
    for (double y : {33.0, 103.0}) {
        send_mouse(*window_, QEvent::MouseButtonPress, {300, y}, Qt::LeftButton);
        EXPECT_FALSE(window_->dragging()) << y;
        send_mouse(*window_, QEvent::MouseButtonRelease, {300, y}, Qt::NoButton);
    }
}

TEST_F(TrackerWindowTest, HoverRaisesAButtonAndLeavingDropsIt) {
    const int before = window_->draw_count();
    send_mouse(*window_, QEvent::MouseMove, {300, 600}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(window_->hover_button(), 1);
    EXPECT_EQ(window_->cursor().shape(), Qt::PointingHandCursor);
    // Still over the same button, so the two moves together cost one redraw.
    send_mouse(*window_, QEvent::MouseMove, {301, 601}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(window_->draw_count(), before + 1) << "redrawn only when the hover changes";

    send_mouse(*window_, QEvent::MouseMove, {744, 60}, Qt::NoButton, Qt::NoButton);
    // hover_button() covers the action buttons alone, yet the hand cursor appears over the
    // title-bar buttons too.
    EXPECT_EQ(window_->hover_button(), std::nullopt);
    EXPECT_EQ(window_->cursor().shape(), Qt::PointingHandCursor);

    send_mouse(*window_, QEvent::MouseMove, {300, 600}, Qt::NoButton, Qt::NoButton);
    // Leaving produces no mouse move inside the window, so without handling this event the button
    // would stay raised.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window_.get(), &leave);
    EXPECT_EQ(window_->hover_button(), std::nullopt);
    EXPECT_EQ(window_->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TrackerWindowTest, TickRedrawsOnChangeOrEveryHalfSecond) {
    const int base = window_->draw_count();
    window_->draw_if_needed();
    // The direct draw() in SetUp does not count as a tick, so the first call draws although
    // nothing has changed.
    EXPECT_EQ(window_->draw_count(), base + 1) << "the first tick draws";
    clock_.advance(0.2);
    window_->draw_if_needed();
    // After 0.2 s the state is the same and the half second is not over.
    EXPECT_EQ(window_->draw_count(), base + 1);
    host_.view.samples = 1;
    window_->draw_if_needed();
    EXPECT_EQ(window_->draw_count(), base + 2);
    // Exactly 0.5 s after the last drawing is already enough, with the state unchanged.
    clock_.advance(0.5);
    window_->draw_if_needed();
    EXPECT_EQ(window_->draw_count(), base + 3);
}
