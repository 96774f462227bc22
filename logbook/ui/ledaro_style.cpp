/*
 * Gives the application's widgets one look by building fonts, palettes and style sheets from
 * shared colour constants, and offers factories that return buttons and labels already styled. The
 * sheets are plain strings put together from smaller ones, so the message box rules also reach the
 * main sheet and the file dialog. Popups go through three steps: they are made frameless under the
 * main window, placed on the screen, then shown and raised. Button clicks and the raising of
 * popups pass through one guard that turns exceptions into console lines.
 */
#include "logbook/ui/ledaro_style.h"

#include <QIcon>
#include <QImage>
#include <QPainter>

#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <exception>
#include <string>

#include "common/console.h"

namespace ledaro {

namespace {

// Moves a popup while its header is dragged.
class PopupDragFilter final : public QObject {
  public:
    // The QObject parent owns the filter, while popup_ is a plain pointer that must stay valid for
    // as long as the filter receives events. Passing the dragged header as parent ends the filter
    // together with it.
    PopupDragFilter(QWidget* popup, QObject* parent) : QObject(parent), popup_(popup) {}

    // A left press stores the grip point and starts the drag, moves follow it, and the release of
    // any button ends it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // The distance from the window's corner to the pointer stays constant during a
                // drag. Pressing at (500,300) on a popup at (420,280) stores (80,20); moving to
                // (510,330) then puts the popup at (430,310).
                offset_ = mouse->globalPosition().toPoint() - popup_->frameGeometry().topLeft();
                dragging_ = true;
            }
        } else if (event->type() == QEvent::MouseMove && dragging_) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A move event carries no single causing button, so the set of held buttons is tested.
            // If a release never arrived here, the popup still does not follow a pointer with no
            // left button down.
            if (mouse->buttons() & Qt::LeftButton) {
                popup_->move(mouse->globalPosition().toPoint() - offset_);
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
        }
        // The base class answers false, so the header also handles the event itself.
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* popup_;
    QPoint offset_;
    bool dragging_ = false;
};

// The border colour is passed twice: for the frame and, as %6, for the words of a disabled button,
// which fade to the tone of the outline.
QString button_sheet(const char* colour, const QString& padding) {
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: %4; }"
               "QPushButton:pressed { background: %5; }"
               "QPushButton:disabled { color: %6; }")
        .arg(kButtonFace, colour, BORDER, padding, kPressedFace, BORDER);
}

}  // namespace

// The size is in points, so it follows the screen's resolution. Where the family is not installed,
// Qt substitutes another, so widths must be measured and not assumed.
QFont ledaro_font(int points, bool bold) {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Sheet for the table, filter lists and search field, with the message box rules appended so that
// boxes opened below the styled widget match. Grid lines use the table's background colour and
// therefore do not show.
QString _build_styles() {
    // The first arg() call fills %1 to %8 in one pass; the second fills the lowest marker left,
    // %9, with the heading padding. A new colour needs care with this numbering. In selectors Qt
    // writes the namespace separator as "--", hence ledaro--FilterCombo.
    return QStringLiteral(
               "QTableView { background: %1; color: %2; border: none; outline: 0;"
               " gridline-color: %1; selection-background-color: %3; selection-color: %2; }"
               "QTableView::item { padding-left: 6px; border: none; }"
               "QTableView::item:selected { background: %3; color: %2; }"
               "QHeaderView { background: %4; border: none; }"
               "QHeaderView::section { background: %4; color: %5; border: none;"
               " padding: 6px %9px; }"
               "QTableCornerButton::section { background: %4; border: none; }"
               "ledaro--FilterCombo QAbstractItemView { background: %6; color: %2;"
               " border: 1px solid %7; selection-background-color: %3; selection-color: %2;"
               " outline: 0; }"
               "QLineEdit#ledaroSearch { background: %6; color: %2; border: 1px solid %7;"
               " padding: 2px 4px; selection-background-color: %3; }"
               "QLineEdit#ledaroSearch:focus { border: 1px solid %8; }")
               .arg(PANEL, TEXT, kSelectedRow, PANEL2, BLUE, kButtonFace, BORDER, BORDER_ACTIVE)
               .arg(kHeadingPadding) +
           message_box_styles();
}

// Every rule starts with QMessageBox, so the text can be appended to a larger sheet without
// restyling buttons and labels elsewhere.
QString message_box_styles() {
    return QStringLiteral(
               "QMessageBox { background: %1; }"
               "QMessageBox QLabel { color: %2; background: transparent; }"
               "QMessageBox QPushButton { background: %3; color: %2; border: 1px solid %4;"
               " padding: 5px 14px; min-width: 64px; }"
               "QMessageBox QPushButton:pressed { background: %5; }"
               "QMessageBox QPushButton:focus { border: 1px solid %6; }")
        .arg(BG, TEXT, kButtonFace, BORDER, kPressedFace, BORDER_ACTIVE);
}

// Blocks in a nested event loop until the box is answered, then returns the button chosen. With a
// null parent the box still works, and nothing is raised afterwards.
QMessageBox::StandardButton ledaro_message_box(QWidget* parent, QMessageBox::Icon icon,
                                               const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);  // paths and error texts are never markup
    box.setStyleSheet(message_box_styles());
    box.setFont(ledaro_font(9));
    const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
    back_to_front(parent);
    return answer;
}

// Accepts any widget inside a window, since window() finds the top-level one. A hidden window is
// left alone, and null does nothing.
void back_to_front(QWidget* from) {
    if (!from) {
        return;
    }
    QWidget* window = from->window();
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
    }
}

// Covers what is drawn from the palette and not from a style sheet. The roles for bevels share the
// border or background colour, which keeps native frames flat.
QPalette ledaro_palette() {
    QPalette p;
    const QColor bg(BG);
    const QColor face(kButtonFace);
    const QColor text(TEXT);
    const QColor muted(MUTED);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(PANEL));
    p.setColor(QPalette::AlternateBase, QColor(PANEL2));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(YELLOW));
    p.setColor(QPalette::Highlight, QColor(kSelectedRow));
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::ToolTipBase, QColor(PANEL));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, QColor(BLUE));
    p.setColor(QPalette::Light, QColor(BORDER));
    p.setColor(QPalette::Midlight, QColor(BORDER));
    p.setColor(QPalette::Mid, QColor(BORDER));
    p.setColor(QPalette::Dark, bg);
    p.setColor(QPalette::Shadow, bg);
    // setColor() without a group writes the active, inactive and disabled groups alike. The
    // disabled colours must therefore come last, or the calls above would overwrite them.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
        p.setColor(QPalette::Disabled, role, muted);
    }
    return p;
}

// Call it before the dialog is shown: the palette and sheet only affect Qt's own dialog, which the
// first option selects.
void use_ledaro_look(QFileDialog& dialog) {
    // A platform dialog would keep the desktop's own colours.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Its own questions ("replace the file?") are windows of their own and
    // take the palette only when it is handed on.
    dialog.setAttribute(Qt::WA_WindowPropagation, true);
    dialog.setPalette(ledaro_palette());
    dialog.setFont(ledaro_font(9));
    // A style sheet also applies to child widgets, so the scroll bar and message box rules are
    // added here for the dialog's lists and its questions. PANEL goes in by a second arg() call
    // because it belongs to %9.
    dialog.setStyleSheet(
        QStringLiteral(
            "QFileDialog { background: %1; color: %2; }"
            "QFileDialog QLabel { color: %2; background: transparent; }"
            "QFileDialog QPushButton { background: %3; color: %2; border: 1px solid %4;"
            " padding: 5px 14px; min-width: 64px; }"
            "QFileDialog QPushButton:pressed { background: %5; }"
            "QFileDialog QPushButton:focus { border: 1px solid %6; }"
            "QFileDialog QPushButton:disabled { color: %7; }"
            "QFileDialog QToolButton { background: %3; color: %2; border: 1px solid %4;"
            " padding: 2px; }"
            "QFileDialog QToolButton:pressed, QFileDialog QToolButton:checked { background: %5; }"
            "QFileDialog QLineEdit, QFileDialog QComboBox { background: %3; color: %2;"
            " border: 1px solid %4; padding: 2px 4px; selection-background-color: %8; }"
            "QFileDialog QLineEdit:focus, QFileDialog QComboBox:focus { border: 1px solid %6; }"
            "QFileDialog QComboBox QAbstractItemView { background: %3; color: %2;"
            " border: 1px solid %4; selection-background-color: %8; outline: 0; }"
            "QFileDialog QListView, QFileDialog QTreeView { background: %9; color: %2;"
            " border: 1px solid %4; selection-background-color: %8; selection-color: %2; }")
            .arg(BG, TEXT, kButtonFace, BORDER, kPressedFace, BORDER_ACTIVE, MUTED, kSelectedRow)
            .arg(PANEL) +
        scroll_bar_styles() + message_box_styles());
}

// Loads symbol_<name>.png and recolours it. A missing or unreadable image gives a null pixmap,
// which callers have to test for.
QPixmap ledaro_symbol(const std::filesystem::path& asset_dir, const char* name, const char* colour,
                      int pixels) {
    const std::filesystem::path file =
        asset_dir / (std::string("symbol_") + name + std::string(".png"));
    // With the error code overload, a path that cannot be examined counts as missing and does not
    // throw.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return {};
    }
    QImage shape(QString::fromStdString(file.string()));
    if (shape.isNull()) {
        return {};
    }
    // The conversion supplies an alpha channel and a format QPainter can draw on. Scaling keeps
    // the proportions, so pixels is the longer side: a 64 by 32 image asked for at 14 becomes 14
    // by 7.
    shape = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&shape);
    // SourceIn keeps the image's transparency and replaces its colour: a half-transparent edge
    // pixel stays half transparent in the new colour. Only the alpha of the PNG matters, and a
    // fully opaque one would become a solid block.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shape.rect(), QColor(colour));
    painter.end();
    return QPixmap::fromImage(shape);
}

// Swaps the text mark at the start of a caption for an image. Without the image the button keeps
// its text mark, so it stays usable.
void use_symbol(QPushButton* button, const std::filesystem::path& asset_dir, const char* name,
                const char* colour) {
    const QPixmap symbol = ledaro_symbol(asset_dir, name, colour, 14);
    if (symbol.isNull()) {
        return;
    }
    QIcon icon(symbol);
    // A disabled button shows its symbol in the muted colour, as its words.
    icon.addPixmap(ledaro_symbol(asset_dir, name, MUTED, 14), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(14, 14));
    // Drops the first UTF-16 unit and the space after it, so "* Export" becomes "Export". The
    // caption must begin with a one-unit mark, and a second call on the same button would cut a
    // real letter.
    button->setText(button->text().mid(1).trimmed());
}

// Zero-sized line buttons remove the arrows. The minimum handle size keeps it large enough to grab
// when the content is very long.
QString scroll_bar_styles() {
    return QStringLiteral(
               "QScrollBar:vertical { background: %1; width: 14px; margin: 0;"
               " border-left: 1px solid %2; }"
               "QScrollBar:horizontal { background: %1; height: 14px; margin: 0;"
               " border-top: 1px solid %2; }"
               "QScrollBar::handle { background: %2; min-height: 24px; min-width: 24px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(PANEL, BORDER);
}

QPushButton* _header_button(QWidget* parent, const QString& text, std::function<void()> command) {
    auto* button = new QPushButton(text, parent);
    button->setFont(ledaro_font(15, true));
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " padding: 2px 0px; }"
                       "QPushButton:pressed { background: %4; }")
            .arg(PANEL, TEXT, BORDER, kPressedFace));
    // Measured after the font is set, as the width depends on it: with a digit 12 pixels wide the
    // button gets 12 * 3 + 8 = 44. The fixed width stays the same if the caption changes later.
    const QFontMetrics metrics(button->font());
    button->setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * 3 + 8);
    // A click leaves the keyboard focus where it was, for instance in a text field.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    // Exceptions must not pass through Qt's event loop, so the command runs inside run_guarded.
    // The lambda holds its own copy of the command and goes away with the button.
    QObject::connect(button, &QPushButton::clicked, button,
                     [command = std::move(command)] { run_guarded("header button", command); });
    return button;
}

QPushButton* _button(QWidget* parent, const QString& text, const char* colour,
                     std::function<void()> command) {
    auto* button = new QPushButton(text, parent);
    button->setFont(ledaro_font(8, true));
    button->setStyleSheet(button_sheet(colour, QStringLiteral("5px 14px")));
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    // An empty command leaves the button unconnected, and the caller can connect clicked itself.
    if (command) {
        QObject::connect(button, &QPushButton::clicked, button,
                         [command = std::move(command)] { run_guarded("button", command); });
    }
    return button;
}

QLabel* coloured_label(QWidget* parent, const QString& text, const char* colour,
                       const QFont& font) {
    auto* label = new QLabel(parent);
    // What the labels show comes from files and simulators: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    colour_label(label, colour, font);
    return label;
}

// Also fits labels already on screen: each call replaces the label's whole sheet, so a new colour
// does not pile up on the old one.
void colour_label(QLabel* label, const char* colour, const QFont& font) {
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; border: none; }").arg(colour));
}

QLabel* _section_label(QWidget* parent, const QString& text) {
    return coloured_label(parent, text, BLUE, ledaro_font(10, true));
}

// The area leaves out space reserved by panels, so its origin need not be zero: a 40 pixel bar
// atop a 1920 by 1080 screen gives {0, 40, 1920, 1040}. With no screen, the default window size
// keeps later placement from working with an empty area.
ScreenRect _screen_workarea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return {0, 0, kDefaultWindowWidth, kDefaultWindowHeight};
    }
    const QRect area = screen->availableGeometry();
    return {area.x(), area.y(), area.width(), area.height()};
}

// Changing the parent hides the widget, so this comes before _raise_popup. The main window becomes
// the popup's owner. A null header gives a popup that cannot be dragged.
void _make_popup_borderless(QWidget* popup, QWidget* main_window, QWidget* header) {
    // A dialog-type window is transient for the main window: the window
    // manager keeps it above the main window, also when the table is
    // clicked; a plain window would go behind it.
    popup->setParent(main_window, Qt::Dialog | Qt::FramelessWindowHint);
    QPalette palette = popup->palette();
    palette.setColor(QPalette::Window, QColor(BG));
    popup->setPalette(palette);
    // Without this the Window colour set above would not be painted by a plain widget.
    popup->setAutoFillBackground(true);
    if (header) {
        header->installEventFilter(new PopupDragFilter(popup, header));
    }
}

// Centres on the primary screen's work area, wherever the main window is.
void _center_window(QWidget* popup, int width, int height) {
    const ScreenRect r = centred_in(_screen_workarea(), width, height);
    popup->setGeometry(r.left, r.top, r.width, r.height);
}

void _raise_popup(QWidget* popup) {
    run_guarded("raise popup", [popup] {
        // Showing comes first, because the native window used below may not exist until then.
        popup->show();
        popup->raise();
        popup->activateWindow();
        popup->setFocus(Qt::ActiveWindowFocusReason);
        // Through the native window, so the widget is not hidden and shown
        // again as a change of its own flags would do.
        QWindow* window = popup->windowHandle();
        if (!window) {
            return;
        }
        // A window manager may ignore a plain raise, so the popup is put on top of everything for
        // a quarter of a second and then returned to normal stacking.
        window->setFlags(window->flags() | Qt::WindowStaysOnTopHint);
        // With popup as context object the timer does not fire once the popup is destroyed. The
        // handle is fetched again because the native window may have changed in the meantime.
        QTimer::singleShot(250, popup, [popup] {
            if (QWindow* w = popup->windowHandle()) {
                w->setFlags(w->flags() & ~Qt::WindowStaysOnTopHint);
            }
        });
    });
}

// Runs the work at once and reports a failure as, for example, "Ledaro: button: disk full"; the
// caller is not told. An empty function lands in the first handler, as calling it throws
// std::bad_function_call. Being noexcept, it ends the program if the reporting itself throws.
void run_guarded(const char* what, const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (const std::exception& error) {
        nimbulon::console_error_line(std::string("Ledaro: ") + what + ": " + error.what());
    } catch (...) {
        nimbulon::console_error_line(std::string("Ledaro: ") + what + ": unexpected failure");
    }
}

}  // namespace ledaro
