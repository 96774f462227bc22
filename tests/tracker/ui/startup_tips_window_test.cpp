/*
 * Opens a real StartupTipsWindow and checks what it shows, what it leaves in the settings record
 * and how often its save and closed callbacks run. The dialog works on the fixture's own
 * settings_, so a test sees its changes there at once, while saved_ holds a copy of the record for
 * each save attempt. A test sets any failure flag, calls open() with its tips and a stored index,
 * presses buttons and then compares. The stored index counts from 0 and the counter on screen from
 * 1.
 */
#include "tracker/ui/startup_tips_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <stdexcept>

#include "tests/tracker/ui/qt_test_support.h"

using namespace sentaro;
using namespace sentaro::testing;

namespace {

std::vector<StartupTip> twelve_tips() {
    std::vector<StartupTip> tips;
    for (int i = 1; i <= 12; ++i)
        tips.push_back({"Tip " + std::to_string(i), "Text of tip " + std::to_string(i)});
    return tips;
}

// A tips dialog over a settings record, counting saves and the closing.
class TipsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { ensure_qapplication(); }
    // The QPointer becomes null once the dialog has destroyed itself after closing, and deleting
    // null does nothing, so a closed dialog is not freed twice.
    void TearDown() override { delete window_.data(); }

    StartupTipsWindow& open(std::vector<StartupTip> tips, std::int64_t stored_index) {
        // The index must be in the record before the dialog is built and shown, since the dialog
        // picks its opening tip from it.
        settings_.startup_tip_index = stored_index;
        window_ = new StartupTipsWindow(
            nullptr, std::move(tips), settings_,
            [this] {
                // The copy is taken before the throw, so a failed save is counted in saved_ too.
                saved_.push_back(settings_);
                if (save_fails_)
                    throw std::runtime_error("disk full");
            },
            [this] { ++closed_; });
        window_->show();
        return *window_;
    }

    TrackerSettings settings_;
    std::vector<TrackerSettings> saved_;
    bool save_fails_ = false;
    int closed_ = 0;
    QPointer<StartupTipsWindow> window_;
};

}  // namespace

TEST_F(TipsWindowTest, OpensModalCentredAndOnTheStoredTip) {
    StartupTipsWindow& w = open(twelve_tips(), 4);
    EXPECT_EQ(w.windowTitle(), "Ombrix Nimbulon - Startup Tips");
    EXPECT_EQ(w.size(), QSize(680, 410));
    EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), &w);
    EXPECT_EQ(w.title_label()->text(), "Tip 5");
    EXPECT_EQ(w.text_label()->text(), "Text of tip 5");
    EXPECT_EQ(w.counter_label()->text(), "5 / 12");
    EXPECT_TRUE(w.show_check_box()->isChecked());
}

// Index 11 is the last of 12 tips, so the tip to show next time wraps round to index 0.
TEST_F(TipsWindowTest, LastTipDisablesNextAndClosingStoresTheFirst) {
    StartupTipsWindow& w = open(twelve_tips(), 11);
    EXPECT_EQ(w.counter_label()->text(), "12 / 12");
    EXPECT_FALSE(w.next_button()->isEnabled());
    EXPECT_TRUE(w.back_button()->isEnabled());
    w.close_button()->click();
    EXPECT_EQ(settings_.startup_tip_index, 0);
    ASSERT_FALSE(saved_.empty());
    EXPECT_EQ(saved_.back().startup_tip_index, 0);
    EXPECT_EQ(closed_, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
        << "the modal block must end with the dialog";
    // The dialog outlives the click and goes away while the event loop runs, so w may be used in
    // the checks above but dangles after this wait.
    EXPECT_TRUE(wait_until([&] { return window_.isNull(); })) << "the dialog is destroyed";
}

TEST_F(TipsWindowTest, StoredIndexPastTheEndWraps) {
    // 25 leaves a remainder of 1 when divided by 12, which is the second tip.
    StartupTipsWindow& w = open(twelve_tips(), 25);
    EXPECT_EQ(w.counter_label()->text(), "2 / 12");
    EXPECT_EQ(w.title_label()->text(), "Tip 2");
}

TEST_F(TipsWindowTest, SteppingForwardThenClosingContinuesAfterTheTipOnScreen) {
    StartupTipsWindow& w = open(twelve_tips(), 0);
    EXPECT_FALSE(w.back_button()->isEnabled());
    w.next_button()->click();
    w.next_button()->click();
    EXPECT_EQ(w.counter_label()->text(), "3 / 12");
    // Two steps forward reached index 2; one back and one forward end there again, so closing must
    // store 2 + 1 = 3.
    w.back_button()->click();
    w.next_button()->click();
    w.close();  // the window manager's close request
    EXPECT_EQ(settings_.startup_tip_index, 3);
    EXPECT_EQ(closed_, 1);
}

TEST_F(TipsWindowTest, WithoutTipsClosingKeepsTheStoredIndex) {
    // An empty list leaves nothing to wrap the index by, so the stored 7 has to come through
    // unchanged.
    StartupTipsWindow& w = open({}, 7);
    EXPECT_EQ(w.title_label()->text(), "No startup tips available");
    EXPECT_EQ(w.text_label()->text(), "");
    EXPECT_EQ(w.counter_label()->text(), "");
    EXPECT_FALSE(w.back_button()->isEnabled());
    EXPECT_FALSE(w.next_button()->isEnabled());
    w.close_button()->click();
    EXPECT_EQ(settings_.startup_tip_index, 7);
    EXPECT_EQ(saved_.size(), 1u) << "only the preference is saved";
    EXPECT_EQ(closed_, 1);
}

TEST_F(TipsWindowTest, ClearingTheSwitchSavesAtOnce) {
    StartupTipsWindow& w = open(twelve_tips(), 0);
    w.show_check_box()->click();
    EXPECT_FALSE(settings_.show_startup_tips);
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_FALSE(saved_[0].show_startup_tips);
    EXPECT_EQ(saved_[0].startup_tip_index, 0) << "the index changes only at closing";
}

TEST_F(TipsWindowTest, ClosesEvenWhenSavingFails) {
    save_fails_ = true;
    StartupTipsWindow& w = open(twelve_tips(), 3);
    w.close_button()->click();
    EXPECT_EQ(closed_, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Index 3 moves on to 4 in the shared record although the save threw, and the exception must
    // not stop the closing.
    EXPECT_EQ(settings_.startup_tip_index, 4) << "the values hold for this run";
    // A second close request does nothing more.
    w.close_window();
    EXPECT_EQ(closed_, 1);
}

TEST_F(TipsWindowTest, TextsAreShownAsPlainText) {
    // With Qt's default AutoText a label would take these strings for rich text and hide the tags;
    // plain text keeps them as typed.
    StartupTipsWindow& w = open({{"<b>Bold</b>", "<i>x</i>"}}, 0);
    EXPECT_EQ(w.title_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.text_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.title_label()->text(), "<b>Bold</b>");
}
