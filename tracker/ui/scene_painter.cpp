/*
 * Draws a finished list of scene items with QPainter. The variant type of each item picks one of
 * the paint overloads, and list order is stacking order, so a later item covers an earlier one.
 * Pictures are looked up by key in the images passed in.
 */
#include "tracker/ui/scene_painter.h"

#include <QFontMetricsF>
#include <cmath>
#include <type_traits>

namespace sentaro {

namespace {

QColor colour(const std::string& hex) {
    return QColor(QString::fromStdString(hex));
}

QRectF rect_of(const RectF& r) {
    return QRectF(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
}

// An empty colour string leaves that part out. The outline comes second so the fill cannot cover
// it; its right and bottom lines fall one pixel outside the filled area.
void paint(QPainter& p, const RectItem& item, const WindowImages&) {
    if (!item.fill.empty())
        p.fillRect(rect_of(item.rect), colour(item.fill));
    if (!item.outline.empty()) {
        p.setPen(QPen(colour(item.outline), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect_of(item.rect));
    }
}

void paint(QPainter& p, const LineItem& item, const WindowImages&) {
    p.setPen(QPen(colour(item.colour), 1));
    p.drawLine(QPointF(item.from.x, item.from.y), QPointF(item.to.x, item.to.y));
}

void paint(QPainter& p, const ImageItem& item, const WindowImages& images) {
    // A key without a picture draws nothing, and the rest of the scene still appears.
    auto it = images.find(item.key);
    if (it == images.end())
        return;
    // Whole pixels, so pictures stay sharp on fractional column widths.
    p.drawImage(QPoint(static_cast<int>(std::floor(item.rect.x1)),
                       static_cast<int>(std::floor(item.rect.y1))),
                it->second);
}

void paint(QPainter& p, const TextItem& item, const WindowImages&) {
    const QFont font = scene_font(item.font);
    const QString text = QString::fromStdString(item.text);
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    const double height = metrics.ascent() + metrics.descent();
    const double left = item.anchor == TextAnchor::kCenter ? item.at.x - width / 2 : item.at.x;
    // item.at.y is the vertical centre, while drawText wants the baseline. With y 100, ascent 12
    // and descent 4, top is 92 and the baseline 104.
    const double top = item.at.y - height / 2;
    p.setFont(font);
    p.setPen(colour(item.colour));
    p.drawText(QPointF(left, top + metrics.ascent()), text);
}

}  // namespace

QFont scene_font(const FontSpec& spec) {
    QFont font;
    // Where the design's face is missing, faces of similar width come first,
    // so texts keep to the places drawn for them.
    font.setFamilies({QString::fromStdString(spec.family), "Segoe UI", "Noto Sans",
                      "Liberation Sans", "Nimbus Sans", "DejaVu Sans"});
    // Rounded to whole pixels: 9 points give 12, 10 points give 13.33 and so 13.
    font.setPixelSize(static_cast<int>(std::lround(spec.points * 96.0 / 72.0)));
    font.setBold(spec.bold);
    return font;
}

void paint_scene(QPainter& painter, const WindowScene& scene, const WindowImages& images) {
    // The overloads change pen, brush and font freely; the restore at the end gives the caller its
    // painter state back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const SceneItem& item : scene.items) {
        std::visit([&](const auto& i) { paint(painter, i, images); }, item);
    }
    painter.restore();
}

}  // namespace sentaro
