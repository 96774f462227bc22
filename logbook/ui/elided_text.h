// One-line texts that never widen their window: wider than their room, they
// are shortened in the middle ("/home/pilot/…/Logbook.txt"), and the whole
// text is their tooltip.
#pragma once

#include <QCheckBox>
#include <QLabel>

namespace ledaro {

// `text` as a tooltip that shows it as it is, never as markup.
QString plain_tooltip(const QString& text);

// A QLabel or a QCheckBox whose text is shortened to its room.
template <class Base>
class Elided final : public Base {
  public:
    Elided(const QString& text, QWidget* parent);

    const QString& full_text() const { return full_; }
    // As wide as the whole text needs, whatever part of it is shown; at
    // least room for a few characters.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The room for the text within the widget.
    int text_room() const;

    QString full_;
};

using ElidedLabel = Elided<QLabel>;
using ElidedCheckBox = Elided<QCheckBox>;

extern template class Elided<QLabel>;
extern template class Elided<QCheckBox>;

}  // namespace ledaro
