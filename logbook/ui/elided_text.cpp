#include "logbook/ui/elided_text.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace ledaro {

namespace {

// Room kept for the ellipsis and a few characters on either side of it.
constexpr int kMinimumChars = 8;

}  // namespace

QString plain_tooltip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setToolTip(plain_tooltip(text));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().averageCharWidth() * kMinimumChars + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width()));
    QLabel::resizeEvent(event);
}

ElidedCheckBox::ElidedCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent), full_(text) {
    setToolTip(plain_tooltip(text));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int ElidedCheckBox::text_width() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
}

QSize ElidedCheckBox::sizeHint() const {
    // As wide as the whole text needs, whatever part of it is shown.
    const QSize shown = QCheckBox::sizeHint();
    const int missing =
        fontMetrics().horizontalAdvance(full_) - fontMetrics().horizontalAdvance(text());
    return {shown.width() + std::max(0, missing), shown.height()};
}

QSize ElidedCheckBox::minimumSizeHint() const {
    const QSize shown = QCheckBox::sizeHint();
    const int room = fontMetrics().averageCharWidth() * kMinimumChars;
    const int words = fontMetrics().horizontalAdvance(text());
    return {shown.width() - words + std::min(words, room), shown.height()};
}

void ElidedCheckBox::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, text_width());
    if (shown != text()) {
        setText(shown);
    }
}

}  // namespace ledaro
