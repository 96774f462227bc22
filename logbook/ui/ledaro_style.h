// Ledaro's look, shared by every Ledaro window: the palette, the fonts, the
// widget factories of the main window and the helpers for borderless popups.
#pragma once

#include <QColor>
#include <QFont>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <filesystem>
#include <functional>
#include <string_view>

#include "logbook/window_placement.h"

class QFileDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace ledaro {

inline constexpr const char* BG = "#071018";
inline constexpr const char* PANEL = "#0b1720";
inline constexpr const char* PANEL2 = "#0e1d27";
inline constexpr const char* BORDER = "#243747";
inline constexpr const char* BORDER_ACTIVE = "#168fe8";
inline constexpr const char* TEXT = "#d8e1e8";
inline constexpr const char* MUTED = "#93a1ad";
inline constexpr const char* BLUE = "#189cff";
inline constexpr const char* GREEN = "#44d36c";
inline constexpr const char* YELLOW = "#ffc629";
inline constexpr const char* RED = "#ff3535";
inline constexpr const char* kButtonFace = "#08131b";
inline constexpr const char* kPressedFace = "#102535";
inline constexpr const char* kSelectedRow = "#092a43";

// Left and right padding of a table heading, in pixels.
inline constexpr int kHeadingPadding = 4;

// UTF-8 text as a QString.
inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "Segoe UI" at a point size; the system substitutes where it is missing.
QFont ledaro_font(int points, bool bold = false);

// The style sheet of the flat theme: table, heading row, drop-downs and
// their lists, the search field.
QString _build_styles();
// Flat scroll bars in the panel colours, for the widget that holds them.
QString scroll_bar_styles();

// Header button: three characters wide, 15 bold, flat with an outline.
QPushButton* _header_button(QWidget* parent, const QString& text, std::function<void()> command);
// Footer button in the given text colour, 8 bold.
QPushButton* _button(QWidget* parent, const QString& text, const char* colour,
                     std::function<void()> command);
// One of Ledaro's symbol images ("symbol_<name>.png" in the assets folder,
// white on transparency) tinted in a colour, `pixels` high; a null pixmap
// when the image is missing or unreadable.
QPixmap ledaro_symbol(const std::filesystem::path& asset_dir, const char* name, const char* colour,
                      int pixels);
// Puts the symbol image before a button's words in place of the character
// its text starts with ("⇧  IMPORT LOGBOOKS" shows the arrow image and
// "IMPORT LOGBOOKS"); the text stays as it is when the image is missing.
void use_symbol(QPushButton* button, const std::filesystem::path& asset_dir, const char* name,
                const char* colour);

// A message box in Ledaro's dark look, modal over `parent`; returns the
// button chosen.
QMessageBox::StandardButton ledaro_message_box(
    QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// After a box or dialog over `from` closed: the window it came from is
// worked in again, in front of the main window when it is a popup.
void back_to_front(QWidget* from);
// The style sheet of that look, also part of _build_styles.
QString message_box_styles();
// Ledaro's colours as a palette, for windows Qt draws itself.
QPalette ledaro_palette();
// Qt's own file dialog (not the platform's) in Ledaro's dark look, with its
// questions in it too.
void use_ledaro_look(QFileDialog& dialog);

// Section title: BLUE, 10 bold.
QLabel* _section_label(QWidget* parent, const QString& text);
// A label in a colour and font on a transparent face, its text never read
// as markup.
QLabel* coloured_label(QWidget* parent, const QString& text, const char* colour, const QFont& font);
// Gives a label that colour and font on a transparent face.
void colour_label(QLabel* label, const char* colour, const QFont& font);

// The usable area of the primary screen.
ScreenRect _screen_workarea();

// Popups of the main window: no system frame, owned by the main window and
// kept above it, BG face; dragging the header (when given) moves the popup.
void _make_popup_borderless(QWidget* popup, QWidget* main_window, QWidget* header = nullptr);
// Gives the popup that size, centred in the work area.
void _center_window(QWidget* popup, int width, int height);
// Shows the popup above the others with the keyboard focus; it stays on top
// for 250 ms only.
void _raise_popup(QWidget* popup);

// Runs a slot's work; nothing thrown may leave a Qt slot, so an unexpected
// failure is written to the console and the action ends.
void run_guarded(const char* what, const std::function<void()>& work) noexcept;

}  // namespace ledaro
