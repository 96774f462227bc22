// The look Sentaro's dialogs share with the main window: its fonts, its
// palette colours on labels and check boxes, and the flat buttons.
#pragma once

#include <QColor>
#include <QFont>
#include <string_view>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace sentaro {

QColor palette_colour(std::string_view hex);

// "Segoe UI" (or the nearest face there is) at the point size, sized the way
// the main window sizes its texts.
QFont dialog_font(int points, bool bold = false);

// Text in `colour` on a transparent background.
void style_label(QLabel& label, std::string_view colour, const QFont& font);

// Text on `background`, the box filled PANEL.
void style_check_box(QCheckBox& box, std::string_view background, const QFont& font);

// Flat, borderless, bold 9 point text on `face`; `pressed` while held.
void style_flat_button(QPushButton& button, std::string_view face, std::string_view pressed);

// Fills the widget's background with the colour.
void fill_background(QWidget& widget, std::string_view colour);

// Gives the dialog its fixed size and centres it on the primary screen;
// only the size when there is no screen to measure.
void place_centred(QWidget& dialog, int width, int height);

}  // namespace sentaro
