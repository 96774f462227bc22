#include "tracker/ui/rounded_canvas.h"

#include "tracker/window/window_scene.h"

namespace sentaro {

QPainterPath rounded_rect_path(double x1, double y1, double x2, double y2, double r) {
    const auto pts = rounded_rect_points(x1, y1, x2, y2, r);
    const auto mid = [&](std::size_t a, std::size_t b) {
        return QPointF((pts[a].x + pts[b].x) / 2, (pts[a].y + pts[b].y) / 2);
    };
    // Each point is the control point of a parabolic arc between the
    // midpoints of its two sides; between control points on one edge the
    // arc degenerates to the straight edge.
    const std::size_t n = pts.size();
    QPainterPath path;
    path.moveTo(mid(n - 1, 0));
    for (std::size_t i = 0; i < n; ++i) {
        path.quadTo(QPointF(pts[i].x, pts[i].y), mid(i, (i + 1) % n));
    }
    path.closeSubpath();
    return path;
}

void rounded_rect(QPainter& painter, double x1, double y1, double x2, double y2, double r,
                  const QColor& fill, const QColor& outline, double width) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.setPen(outline.isValid() ? QPen(outline, width) : QPen(Qt::NoPen));
    painter.drawPath(rounded_rect_path(x1, y1, x2, y2, r));
    painter.restore();
}

}  // namespace sentaro
