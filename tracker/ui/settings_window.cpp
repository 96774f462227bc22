/*
 * Builds a fixed-size frameless dialog, edits a few settings in its widgets and hands a merged
 * record to the save callback. The heading and the close glyph are painted rather than made of
 * widgets, so clicks on the glyph are tested by hand. An update check runs in a detached thread
 * that knows the dialog only through a shared, locked mailbox and posts its outcome to the GUI
 * thread. A successful OK, Escape, the glyph and the window manager's request end in
 * close_window(), which empties the mailbox, hides the dialog and schedules its deletion.
 */
#include "tracker/ui/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>
#include <thread>

#include "tracker/base/constants.h"
#include "tracker/ui/dialog_style.h"
#include "tracker/ui/rounded_canvas.h"
#include "tracker/window/palette.h"

namespace sentaro {

namespace {

constexpr std::string_view kOutside = "#010203";
constexpr std::string_view kButtonFace = "#0b1720";
constexpr std::string_view kButtonPressed = "#102535";
constexpr int kStatusWrapWidth = 490;
// Ends at y 469 (64 + 405), just above the OK button at y 474, which is a child of the dialog and
// not of this area.
const QRect kContentArea(28, 64, 504, 405);
const QPoint kOkPosition(434, 474);
const QPointF kHeadingAnchor(28, 32);
// Lies inside the 56-pixel drag band, so mousePressEvent has to test the glyph before the band.
const QPointF kCloseGlyphCentre(530, 31);
const QString kCloseGlyph = QString::fromUtf8("\u00d7");

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The bounding box of a text drawn with its vertical centre at y, starting
// at x (west anchor) or centred on x.
QRectF text_box(const QFont& font, const QString& text, QPointF at, bool centred) {
    const QFontMetricsF m(font);
    const double width = m.horizontalAdvance(text);
    const double height = m.ascent() + m.descent();
    const double left = centred ? at.x() - width / 2 : at.x();
    // With y 32 and a text height of 24 the box runs from 20 to 44.
    return QRectF(left, at.y() - height / 2, width, height);
}

void draw_text(QPainter& p, const QFont& font, const QString& text, QPointF at, bool centred) {
    const QRectF box = text_box(font, text, at, centred);
    p.setFont(font);
    p.setPen(palette_colour(TEXT));
    // drawText places the baseline, so the ascent is added to the top of the box.
    p.drawText(QPointF(box.left(), box.top() + QFontMetricsF(font).ascent()), text);
}

QFont heading_font() {
    return dialog_font(20, true);
}
QFont glyph_font() {
    return dialog_font(19, true);
}

}  // namespace

// What the worker thread may reach: the dialog while it is open, and nothing
// once it has closed. The lock keeps the dialog from going away while a
// result is being posted to it.
struct SettingsWindow::Mailbox {
    std::mutex lock;
    SettingsWindow* receiver = nullptr;
};

// The widgets take their values from the record once, here. A later change to the live record
// doesn't reach them, and save() hands back the widgets' values in its place.
SettingsWindow::SettingsWindow(QWidget* owner, const TrackerSettings& settings,
                               SaveCallback on_saved, UrlOpener& opener, UpdateChecker checker,
                               std::function<void()> on_closed)
    : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint),
      settings_(settings),
      on_saved_(std::move(on_saved)),
      opener_(opener),
      checker_(std::move(checker)),
      on_closed_(std::move(on_closed)),
      mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->receiver = this;
    setWindowTitle("Settings");
    // Qt no longer clears the background, so paintEvent must cover the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    place_centred(*this, kWidth, kHeight);

    auto* content = new QWidget(this);
    content->setGeometry(kContentArea);
    fill_background(*content, BG);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    const auto add_box = [&](const char* label, bool checked) {
        auto* box = new QCheckBox(label, content);
        style_check_box(*box, BG, dialog_font(11));
        box->setChecked(checked);
        rows->addSpacing(5);
        rows->addWidget(box, 0, Qt::AlignLeft);
        rows->addSpacing(5);
        return box;
    };
    autostart_ = add_box("Autostart at login", settings_.autostart_with_windows);
    minimize_ = add_box("Minimize into tray on close", settings_.minimize_to_tray_on_close);
    tips_ =
        add_box("Show startup tips when the Flight Tracker starts", settings_.show_startup_tips);

    rows->addSpacing(14);
    auto* folder_label = new QLabel("Flights folder", content);
    style_label(*folder_label, MUTED, dialog_font(10));
    rows->addWidget(folder_label);
    rows->addSpacing(4);
    folder_ = new QLineEdit(qtext(settings_.flights_folder), content);
    folder_->setReadOnly(true);
    folder_->setFrame(false);
    folder_->setFont(dialog_font(10));
    folder_->setTextMargins(6, 4, 6, 4);
    folder_->setCursorPosition(0);
    {
        QPalette p = folder_->palette();
        p.setColor(QPalette::Base, palette_colour(PANEL));
        p.setColor(QPalette::Text, palette_colour(TEXT));
        folder_->setPalette(p);
    }
    rows->addWidget(folder_);

    rows->addSpacing(20);
    auto* separator = new QFrame(content);
    separator->setFixedHeight(1);
    fill_background(*separator, BORDER);
    rows->addWidget(separator);
    rows->addSpacing(14);

    auto* updates = new QLabel("UPDATES", content);
    style_label(*updates, TEXT, dialog_font(11, true));
    rows->addWidget(updates);
    rows->addSpacing(4);
    installed_ = new QLabel(QString("Installed version: ") + qtext(APP_VERSION), content);
    style_label(*installed_, MUTED, dialog_font(9));
    rows->addWidget(installed_);
    rows->addSpacing(4);
    status_ = new QLabel(qtext(UPDATE_STATUS_NOT_CHECKED), content);
    style_label(*status_, MUTED, dialog_font(9));
    // What the server sends is shown as it is, never as markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setMaximumWidth(kStatusWrapWidth);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rows->addWidget(status_);
    rows->addSpacing(10);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    check_ = new QPushButton("CHECK FOR UPDATES", content);
    page_ = new QPushButton("OPEN PRODUCT PAGE", content);
    style_flat_button(*check_, BLUE, BLUE);
    style_flat_button(*page_, kButtonFace, kButtonPressed);
    page_->setEnabled(false);
    buttons->addWidget(check_);
    buttons->addWidget(page_);
    buttons->addStretch(1);
    rows->addLayout(buttons);
    rows->addStretch(1);

    ok_ = new QPushButton("OK", this);
    {
        const QFontMetrics m(ok_->font());
        // Twelve digit widths plus 16 pixels: a font with a 7-pixel zero gives 100.
        ok_->setFixedWidth(m.horizontalAdvance(QLatin1Char('0')) * 12 + 16);
    }
    ok_->move(kOkPosition);

    connect(check_, &QPushButton::clicked, this, [this] { check_for_updates(); });
    connect(page_, &QPushButton::clicked, this, [this] { open_update_page(); });
    connect(ok_, &QPushButton::clicked, this, [this] { save(); });
    setFocusPolicy(Qt::StrongFocus);
}

// Covers a dialog deleted without close_window(), for instance along with its owner. Taking the
// lock waits for a worker that is just posting, so none posts to a destroyed object.
SettingsWindow::~SettingsWindow() {
    std::lock_guard guard(mailbox_->lock);
    mailbox_->receiver = nullptr;
}

// Merges the widgets into a copy, so when the callback refuses, the dialog has not touched the
// live record and stays open for another try. Without a callback the save counts as done.
void SettingsWindow::save() {
    if (closed_)
        return;
    // The switches and the folder come from the dialog, everything else from
    // the record the main window keeps up to date.
    TrackerSettings updated = settings_;
    updated.autostart_with_windows = autostart_->isChecked();
    updated.minimize_to_tray_on_close = minimize_->isChecked();
    updated.show_startup_tips = tips_->isChecked();
    updated.flights_folder = folder_->text().toStdString();
    if (on_saved_ && !on_saved_(updated))
        return;
    close_window();
}

void SettingsWindow::close_window() {
    if (closed_)
        return;
    // Set before the callback below, so a nested call returns at once and on_closed_ runs only
    // once.
    closed_ = true;
    {
        // A check still under way finds nobody to tell.
        std::lock_guard guard(mailbox_->lock);
        mailbox_->receiver = nullptr;
    }
    hide();
    if (on_closed_)
        on_closed_();
    // The call can come from a click or key handler still running on this dialog or its child, so
    // deletion waits for the event loop.
    deleteLater();
}

// Both buttons go off first, so a second check can't be started from them while one runs;
// on_update_outcome() turns the check button on again.
void SettingsWindow::check_for_updates() {
    if (closed_)
        return;
    check_->setEnabled(false);
    page_->setEnabled(false);
    status_->setText(qtext(UPDATE_STATUS_CHECKING));

    UpdateChecker checker = checker_;
    if (!checker) {
        checker = [url = update_json_url()] { return check_for_updates_online(url); };
    }
    const std::shared_ptr<Mailbox> mailbox = mailbox_;
    try {
        // The worker captures the mailbox and not `this`: detached, it may outlive the dialog, and
        // its shared pointer keeps the lock alive until it is done.
        std::thread([mailbox, checker = std::move(checker)] {
            std::optional<UpdateCheckResult> outcome;
            try {
                // Runs before the lock is taken, so a slow network doesn't hold up close_window(),
                // which needs the same lock.
                outcome = checker();
            } catch (...) {
                // Every failure reads the same to the user.
            }
            std::lock_guard guard(mailbox->lock);
            if (SettingsWindow* window = mailbox->receiver) {
                // Only the posting happens under the lock. The queued call runs later on the GUI
                // thread, and with the window as its context Qt discards it if the window is
                // deleted first.
                QMetaObject::invokeMethod(
                    window, [window, outcome] { window->on_update_outcome(outcome); },
                    Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::exception&) {
        // The thread couldn't be started. This is already the GUI thread, so the failure is shown
        // directly and the check button comes back.
        on_update_outcome(std::nullopt);
    }
}

void SettingsWindow::on_update_outcome(const std::optional<UpdateCheckResult>& outcome) {
    // An outcome queued just before closing can still arrive between hide() and the deferred
    // deletion.
    if (closed_)
        return;
    check_->setEnabled(true);
    if (!outcome) {
        page_->setEnabled(false);
        status_->setText(qtext(UPDATE_STATUS_FAILED));
        return;
    }
    page_->setEnabled(outcome->update_available);
    status_->setText(QString::fromStdString(update_status_text(*outcome)));
}

void SettingsWindow::open_update_page() {
    open_product_page(opener_);
}

QRect SettingsWindow::close_glyph_area() const {
    return text_box(glyph_font(), kCloseGlyph, kCloseGlyphCentre, true).toAlignedRect();
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills the corners and the 8-pixel margin that the rounded panel leaves uncovered; the panel
    // spans 8 to 552 across and 8 to 512 down.
    p.fillRect(rect(), palette_colour(kOutside));
    rounded_rect(p, 8, 8, kWidth - 8, kHeight - 8, 22, palette_colour(BG), palette_colour(BORDER),
                 1);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    draw_text(p, heading_font(), "Settings", kHeadingAnchor, false);
    draw_text(p, glyph_font(), kCloseGlyph, kCloseGlyphCentre, true);
}

void SettingsWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    if (close_glyph_area().contains(at)) {
        close_window();
        return;
    }
    // Keeps the pointer's distance from the window's corner. Pressed at screen (150, 220) on a
    // window at (100, 200) it is (50, 20), and a move to (160, 225) puts the window at (110, 205).
    if (at.y() < kDragBandHeight)
        drag_offset_ = event->globalPosition().toPoint() - pos();
}

void SettingsWindow::mouseMoveEvent(QMouseEvent* event) {
    if (drag_offset_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *drag_offset_);
}

void SettingsWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        drag_offset_.reset();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // No child takes these keys, so they reach the dialog wherever the focus is.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            save();
            return;
        case Qt::Key_Escape:
            close_window();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close request: the dialog goes and is forgotten.
    event->ignore();
    close_window();
}

}  // namespace sentaro
