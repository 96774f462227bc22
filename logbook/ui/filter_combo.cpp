/*
 * Shows a drop-down whose text is painted from value_ instead of from the current item. A pick by
 * the user copies the item's text into value_ and then emits value_chosen. The two setters go the
 * other way: they store a value or refill the items and end in sync_index, which points the
 * current index at the matching item without any signal. Code that sets a value must therefore
 * react to it itself.
 */
#include "logbook/ui/filter_combo.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "logbook/ui/ledaro_style.h"

namespace ledaro {

namespace {
constexpr int kArrowWidth = 20;
constexpr int kTextPadding = 6;
}  // namespace

FilterCombo::FilterCombo(QWidget* parent, std::string value, int chars)
    : QComboBox(parent), value_(std::move(value)) {
    setFont(ledaro_font(10));
    setEditable(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const QFontMetrics metrics(font());
    // With `chars` at 13 and a digit 8 pixels wide this gives 13 * 8 + 20 + 2 * 6 = 136 pixels.
    setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * chars + kArrowWidth +
                  2 * kTextPadding);
    setFixedHeight(metrics.height() + 10);
    view()->setFont(font());
    // `activated` fires for a user's pick only, not for index changes made in code. value_ is
    // stored before the signal goes out, so a receiver that reads value() gets the new one.
    connect(this, &QComboBox::activated, this, [this](int index) {
        run_guarded("filter choice", [this, index] {
            value_ = itemText(index).toStdString();
            update();
            emit value_chosen();
        });
    });
}

void FilterCombo::set_value(std::string value) {
    value_ = std::move(value);
    sync_index();
    update();
}

void FilterCombo::set_choices(const std::vector<std::string>& choices) {
    // clear() and addItems() move the current index themselves; signals stay blocked until the
    // index fits value_ again.
    const QSignalBlocker block(this);
    clear();
    QStringList items;
    items.reserve(static_cast<qsizetype>(choices.size()));
    for (const std::string& choice : choices) {
        items.push_back(QString::fromStdString(choice));
    }
    addItems(items);
    sync_index();
    update();
}

void FilterCombo::sync_index() {
    const QSignalBlocker block(this);
    // findText gives -1 when value_ is not among the items, which leaves no item current while
    // value_ stays.
    setCurrentIndex(findText(QString::fromStdString(value_), Qt::MatchExactly));
}

void FilterCombo::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QComboBox::enterEvent(event);
}

void FilterCombo::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QComboBox::leaveEvent(event);
}

// Drawn by hand: the held value may be no item at all, and the arrow takes
// the muted colour, which a style sheet cannot give it.
void FilterCombo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Opening the list takes the pointer off the box, so the open list keeps it lit as well.
    const bool active = hovered_ || view()->isVisible();
    // A one-pixel outline is drawn one pixel past the right and bottom of its rectangle, hence the
    // smaller one.
    const QRect field = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(rect(), QColor(active ? kPressedFace : kButtonFace));
    painter.setPen(QColor(BORDER));
    painter.drawRect(field);

    const QRect arrow_box(width() - kArrowWidth, 1, kArrowWidth - 1, height() - 2);
    const QPointF centre = QRectF(arrow_box).center();
    QPainterPath arrow;
    arrow.moveTo(centre.x() - 4.0, centre.y() - 2.0);
    arrow.lineTo(centre.x() + 4.0, centre.y() - 2.0);
    arrow.lineTo(centre.x(), centre.y() + 2.5);
    arrow.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(arrow, QColor(MUTED));
    painter.setRenderHint(QPainter::Antialiasing, false);

    const QRect text_box(kTextPadding, 0, width() - kArrowWidth - kTextPadding - 2, height());
    painter.setPen(QColor(TEXT));
    painter.setFont(font());
    const QString text = QFontMetrics(font()).elidedText(QString::fromStdString(value_),
                                                         Qt::ElideRight, text_box.width());
    painter.drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace ledaro
