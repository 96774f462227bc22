/*
 * Turns palette colour texts into Qt colours, fonts, palettes and style sheets and applies them to
 * the widgets it is given. Labels, check boxes and backgrounds are coloured through their
 * QPalette, flat buttons through a style sheet. Check boxes also share one style object that draws
 * the box and tick itself, made on first use and owned by the application, so a QApplication has
 * to exist by then.
 */
#include "tracker/ui/dialog_style.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <QWidget>

#include "tracker/ui/scene_painter.h"
#include "tracker/window/dialog_placement.h"
#include "tracker/window/palette.h"

namespace sentaro {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString hex_text(std::string_view hex) {
    return QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size()));
}

// The check box as the dialogs draw it: a PANEL box with a BORDER outline
// and a TEXT tick, visible on the dark background whatever the base style.
class CheckBoxStyle : public QProxyStyle {
  public:
    // Draws only the check box indicator; every other element goes to the base style unchanged.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // Moved in by half a pixel so that the 1 pixel outline falls on whole pixels: a 16 pixel
        // box at 0 runs from 0.5 to 15.5.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(palette_colour(BORDER), 1));
        painter->setBrush(palette_colour(PANEL));
        painter->drawRect(box);
        if (option->state & State_On) {
            QPen tick(palette_colour(TEXT), 1.8);
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            painter->setPen(tick);
            painter->setBrush(Qt::NoBrush);
            const double w = box.width(), h = box.height();
            // Fractions of the box, so the tick grows with it: in a box 20 wide the points lie
            // 4.4, 8.4 and 15.6 from the left. y runs downwards, which makes the middle point the
            // lowest.
            const QPointF points[] = {{box.left() + w * 0.22, box.top() + h * 0.52},
                                      {box.left() + w * 0.42, box.top() + h * 0.72},
                                      {box.left() + w * 0.78, box.top() + h * 0.28}};
            painter->drawPolyline(points, 3);
        }
        painter->restore();
    }
};

// One style for all check boxes, going with the application that made it.
QStyle* check_box_style() {
    // QPointer turns null when the application deletes the style, so a later application gets a
    // new one instead of a dangling pointer. Sharing works because QWidget::setStyle does not take
    // ownership.
    static QPointer<QStyle> style;
    if (!style) {
        style = new CheckBoxStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

}  // namespace

QColor palette_colour(std::string_view hex) {
    return QColor(hex_text(hex));
}

QFont dialog_font(int points, bool bold) {
    return scene_font(FontSpec{"Segoe UI", points, bold});
}

void style_label(QLabel& label, std::string_view colour, const QFont& font) {
    label.setFont(font);
    QPalette p = label.palette();
    p.setColor(QPalette::WindowText, palette_colour(colour));
    p.setColor(QPalette::Text, palette_colour(colour));
    label.setPalette(p);
    label.setAutoFillBackground(false);
}

void style_check_box(QCheckBox& box, std::string_view background, const QFont& font) {
    box.setFont(font);
    QPalette p = box.palette();
    p.setColor(QPalette::Window, palette_colour(background));
    p.setColor(QPalette::WindowText, palette_colour(TEXT));
    p.setColor(QPalette::Base, palette_colour(PANEL));
    p.setColor(QPalette::Text, palette_colour(TEXT));
    // A button's background role is Button, not Window.
    p.setColor(QPalette::Button, palette_colour(background));
    p.setColor(QPalette::ButtonText, palette_colour(TEXT));
    box.setPalette(p);
    box.setAutoFillBackground(true);
    box.setStyle(check_box_style());
}

void style_flat_button(QPushButton& button, std::string_view face, std::string_view pressed) {
    button.setFlat(true);
    button.setFont(dialog_font(9, true));
    button.setCursor(Qt::PointingHandCursor);
    // The markers are filled by number, not by where they stand: %3 is TEXT although it comes
    // second in the string.
    button.setStyleSheet(
        QString("QPushButton { background-color: %1; color: %3; border: none;"
                " padding: 7px 16px; }"
                " QPushButton:pressed { background-color: %2; }"
                " QPushButton:disabled { color: %4; }")
            .arg(hex_text(face), hex_text(pressed), hex_text(TEXT), hex_text(MUTED)));
}

void fill_background(QWidget& widget, std::string_view colour) {
    QPalette p = widget.palette();
    p.setColor(QPalette::Window, palette_colour(colour));
    widget.setPalette(p);
    widget.setAutoFillBackground(true);
}

void place_centred(QWidget& dialog, int width, int height) {
    dialog.setFixedSize(width, height);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const DialogOrigin origin = centred_dialog_origin(area.width(), area.height(), width, height);
    // The origin is worked out from sizes alone, so the screen's own corner is added for a primary
    // screen that does not start at 0, 0.
    dialog.move(area.x() + origin.left, area.y() + origin.top);
}

}  // namespace sentaro
