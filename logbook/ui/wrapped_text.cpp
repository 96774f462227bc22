/*
 * Shows a text as a read-only block without frame or scroll bars, sized once on construction to
 * the height its wrapped lines need. The lines can be read back from the same layout, as they
 * break on screen.
 */
#include "logbook/ui/wrapped_text.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>

namespace ledaro {

WrappedText::WrappedText(const QString& text, int width, const QFont& font, const char* colour,
                         QWidget* parent)
    : QTextEdit(parent) {
    setFont(font);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; border: none; }")
                      .arg(colour));
    viewport()->setAutoFillBackground(false);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(width);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The default margin would narrow the wrapping width and add to the measured height.
    document()->setDocumentMargin(0);
    setPlainText(text);  // never markup
    document()->setTextWidth(width);
    // The document must be laid out at the final width first, or its height would be for other
    // line breaks. Rounding up keeps a fraction of a pixel from clipping the last line.
    setFixedSize(width, static_cast<int>(std::ceil(document()->size().height())));
}

QStringList WrappedText::lines() const {
    QStringList out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // A line's start counts from its own block, so the text is cut from the block and not
            // from the whole document.
            out.push_back(block.text().mid(line.textStart(), line.textLength()));
        }
    }
    return out;
}

}  // namespace ledaro
