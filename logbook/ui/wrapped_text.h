// A value of the details popup: plain text wrapped at a fixed width, at word
// boundaries where it can (a path breaks at its separators) and anywhere
// else (a long name without spaces), as tall as its lines, selectable.
#pragma once

#include <QStringList>
#include <QTextEdit>

namespace ledaro {

class WrappedText final : public QTextEdit {
  public:
    WrappedText(const QString& text, int width, const QFont& font, const char* colour,
                QWidget* parent);

    // The text of each line as it is shown.
    QStringList lines() const;
};

}  // namespace ledaro
