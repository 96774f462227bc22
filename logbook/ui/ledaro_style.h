// Ledaro's look, shared by every Ledaro window: the palette, the fonts, the
// widget factories of the main window and the helpers for borderless popups.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>

#include "logbook/window_placement.h"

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
// Section title: BLUE, 10 bold.
QLabel* _section_label(QWidget* parent, const QString& text);
// A label in a colour and font on a transparent face.
QLabel* coloured_label(QWidget* parent, const QString& text, const char* colour, const QFont& font);

// The usable area of the primary screen.
ScreenRect _screen_workarea();

// Popups of the main window: no system frame, owned by the main window, BG
// face; dragging the header (when given) moves the popup.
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
