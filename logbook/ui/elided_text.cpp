/*
 * Shortens the one-line text of a label or check box to the width it is given and keeps the whole
 * text in full_. Each resize cuts full_ anew, not the text shown, so characters return when the
 * widget grows. The size hints correct for the part that is shown, which lets a layout both
 * squeeze the widget and widen it again.
 */
#include "logbook/ui/elided_text.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <type_traits>

namespace ledaro {

namespace {

// Room kept for the ellipsis and a few characters on either side of it.
constexpr int kMinimumChars = 8;

}  // namespace

QString plain_tooltip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

template <class Base>
Elided<Base>::Elided(const QString& text, QWidget* parent) : Base(parent), full_(text) {
    // Keeps a label from reading a path or name as rich text; QCheckBox has no such setting.
    if constexpr (std::is_same_v<Base, QLabel>) {
        this->setTextFormat(Qt::PlainText);
    }
    this->setText(text);
    this->setToolTip(plain_tooltip(text));
    this->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

template <class Base>
int Elided<Base>::text_room() const {
    if constexpr (std::is_same_v<Base, QCheckBox>) {
        QStyleOptionButton option;
        this->initStyleOption(&option);
        return this->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
    } else {
        return this->contentsRect().width();
    }
}

template <class Base>
QSize Elided<Base>::sizeHint() const {
    const QSize shown = Base::sizeHint();
    const QFontMetrics metrics = this->fontMetrics();
    // Whole text 300 px, shown part 120 px, base hint 140 px: 180 px are missing and the hint is
    // 320 px wide.
    const int missing = metrics.horizontalAdvance(full_) - metrics.horizontalAdvance(this->text());
    return {shown.width() + std::max(0, missing), shown.height()};
}

template <class Base>
QSize Elided<Base>::minimumSizeHint() const {
    const QSize shown = Base::sizeHint();
    const QFontMetrics metrics = this->fontMetrics();
    const int words = metrics.horizontalAdvance(this->text());
    const int room = metrics.averageCharWidth() * kMinimumChars;
    // Trades the shown text's width for at most eight average characters; a shorter text keeps its
    // own width.
    return {shown.width() - words + std::min(words, room), shown.height()};
}

template <class Base>
void Elided<Base>::resizeEvent(QResizeEvent* event) {
    Base::resizeEvent(event);
    const QString shown = this->fontMetrics().elidedText(full_, Qt::ElideMiddle, text_room());
    if (shown != this->text()) {
        this->setText(shown);
    }
}

// The template bodies are in this file, so both uses are instantiated here to match the header's
// extern declarations.
template class Elided<QLabel>;
template class Elided<QCheckBox>;

}  // namespace ledaro
