/*
 * Shows one tip at a time and writes the user's choices straight into the shared settings record.
 * The buttons move a cursor, and show_tip() then copies the cursor's state into the labels and
 * buttons. Toggling the check box saves at once; closing saves it again and then the index for the
 * next start. CLOSE and the window manager's request meet in close_window(), which takes effect
 * once, hides the dialog, calls on_closed_ and leaves the deletion to the event loop.
 */
#include "tracker/ui/startup_tips_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/console.h"
#include "tracker/ui/dialog_style.h"
#include "tracker/window/palette.h"

namespace sentaro {

namespace {

constexpr int kFrameInset = 10;
constexpr int kHeaderHeight = 58;
// Exactly the room left in the body: 680 minus two 11-pixel outer margins and two 24-pixel body
// margins is 610, so changing one of them means changing this.
constexpr int kTextWrapWidth = 610;
constexpr std::string_view kButtonFace = "#0b1720";
constexpr std::string_view kButtonPressed = "#102535";

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

StartupTipsWindow::StartupTipsWindow(QWidget* owner, std::vector<StartupTip> tips,
                                     TrackerSettings& settings, std::function<void()> save_settings,
                                     std::function<void()> on_closed)
    : QWidget(owner, Qt::Dialog),
      cursor_(std::move(tips), settings.startup_tip_index),
      settings_(settings),
      save_settings_(std::move(save_settings)),
      on_closed_(std::move(on_closed)) {
    setWindowTitle(STARTUP_TIPS_TITLE);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_OpaquePaintEvent);
    place_centred(*this, kWidth, kHeight);

    // The frame's border and the header band are painted; the widgets sit
    // inside the 1-pixel border.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kFrameInset + 1, kFrameInset + 1, kFrameInset + 1, kFrameInset + 1);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(20, 0, 20, 0);
    auto* heading = new QLabel("STARTUP TIPS", header);
    style_label(*heading, TEXT, dialog_font(17, true));
    header_row->addWidget(heading);
    header_row->addStretch(1);
    outer->addWidget(header);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(24, 22, 24, 0);
    body->setSpacing(14);
    title_ = new QLabel(this);
    style_label(*title_, TEXT, dialog_font(15, true));
    title_->setTextFormat(Qt::PlainText);
    text_ = new QLabel(this);
    style_label(*text_, MUTED, dialog_font(11));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFixedWidth(kTextWrapWidth);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->addWidget(title_);
    body->addWidget(text_);
    body->addStretch(1);
    outer->addLayout(body, 1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(20, 0, 20, 18);
    footer->setSpacing(0);
    show_box_ = new QCheckBox("Show startup tips when the Flight Tracker starts", this);
    style_check_box(*show_box_, BG, dialog_font(9));
    // Set before toggled is connected further down, so filling the box doesn't trigger a save.
    show_box_->setChecked(settings_.show_startup_tips);
    counter_ = new QLabel(this);
    style_label(*counter_, MUTED, dialog_font(9));
    back_ = new QPushButton("BACK", this);
    next_ = new QPushButton("NEXT", this);
    close_ = new QPushButton("CLOSE", this);
    style_flat_button(*back_, kButtonFace, kButtonPressed);
    style_flat_button(*next_, BLUE, BLUE);
    style_flat_button(*close_, kButtonFace, kButtonPressed);
    footer->addWidget(show_box_);
    footer->addSpacing(18);
    footer->addWidget(counter_);
    footer->addStretch(1);
    footer->addWidget(back_);
    footer->addSpacing(8);
    footer->addWidget(next_);
    footer->addSpacing(8);
    footer->addWidget(close_);
    outer->addLayout(footer);

    connect(back_, &QPushButton::clicked, this, [this] { previous_tip(); });
    connect(next_, &QPushButton::clicked, this, [this] { next_tip(); });
    connect(close_, &QPushButton::clicked, this, [this] { close_window(); });
    connect(show_box_, &QCheckBox::toggled, this, [this] { save_preference(); });

    show_tip();
}

// Refreshes everything that depends on the cursor, so each move of the cursor has to be followed
// by this call. Disabling a button at either end keeps a click from going past it.
void StartupTipsWindow::show_tip() {
    title_->setText(qtext(cursor_.title()));
    text_->setText(qtext(cursor_.text()));
    counter_->setText(qtext(cursor_.counter_text()));
    back_->setEnabled(cursor_.can_go_back());
    next_->setEnabled(cursor_.can_go_forward());
}

void StartupTipsWindow::previous_tip() {
    cursor_.previous();
    show_tip();
}

void StartupTipsWindow::next_tip() {
    cursor_.next();
    show_tip();
}

// Logs standard exceptions and goes no further with them, so close_window() still hides and
// deletes the dialog when writing fails that way. An empty callback leaves the changes in memory
// only.
void StartupTipsWindow::save() {
    try {
        if (save_settings_)
            save_settings_();
    } catch (const std::exception& e) {
        // The dialog must close whatever happens to the file.
        nimbulon::console_error_line(std::string("[TRACKER] saving the settings failed: ") +
                                     e.what());
    }
}

void StartupTipsWindow::save_preference() {
    settings_.show_startup_tips = show_box_->isChecked();
    save();
}

void StartupTipsWindow::close_window() {
    if (closed_)
        return;
    // Set first, so a repeated close request, or one made from on_closed_, does nothing.
    closed_ = true;
    save_preference();
    // Without an index from the cursor the stored one stays as it is and the second save is
    // skipped.
    if (const auto next_start = cursor_.index_for_next_start()) {
        settings_.startup_tip_index = *next_start;
        save();
    }
    // Hiding releases the application-modal block at once; the widget itself
    // goes when control is back in the event loop.
    hide();
    if (on_closed_)
        on_closed_();
    // CLOSE runs this from the button's own click, and the button is a child of the dialog, so
    // deletion has to wait.
    deleteLater();
}

void StartupTipsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette_colour(BG));
    // For the 680 by 410 window the frame is at (10, 10) and measures 660 by 390; the header band
    // fills 658 by 58 inside its border.
    const QRect frame = rect().adjusted(kFrameInset, kFrameInset, -kFrameInset, -kFrameInset);
    p.fillRect(frame.x() + 1, frame.y() + 1, frame.width() - 2, kHeaderHeight,
               palette_colour(PANEL));
    p.setPen(QPen(palette_colour(BORDER), 1));
    p.setBrush(Qt::NoBrush);
    // With a 1-pixel pen drawRect covers one pixel more than the given width and height, so 659 by
    // 389 paints the 660 by 390 frame.
    p.drawRect(frame.adjusted(0, 0, -1, -1));
}

void StartupTipsWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close request closes the way CLOSE does.
    event->ignore();
    close_window();
}

}  // namespace sentaro
