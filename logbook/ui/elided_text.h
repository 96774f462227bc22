// One-line texts that never widen their window: wider than their room, they
// are shortened in the middle ("/home/pilot/…/Logbook.txt"), and the whole
// text is their tooltip.
#pragma once

#include <QCheckBox>
#include <QLabel>

namespace ledaro {

// `text` as a tooltip that shows it as it is, never as markup.
QString plain_tooltip(const QString& text);

class ElidedLabel final : public QLabel {
  public:
    ElidedLabel(const QString& text, QWidget* parent);

    const QString& full_text() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString full_;
};

class ElidedCheckBox final : public QCheckBox {
  public:
    ElidedCheckBox(const QString& text, QWidget* parent);

    const QString& full_text() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The room for the words beside the box.
    int text_width() const;

    QString full_;
};

}  // namespace ledaro
