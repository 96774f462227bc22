// Rounded rectangles the way Sentaro's canvases draw them: one closed
// polygon through twelve points, smoothed so each corner bends over r/2.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>

namespace sentaro {

QPainterPath rounded_rect_path(double x1, double y1, double x2, double y2, double r = 18);

// Fills and outlines the rounded rectangle; an invalid colour leaves that part out.
void rounded_rect(QPainter& painter, double x1, double y1, double x2, double y2, double r = 18,
                  const QColor& fill = QColor(), const QColor& outline = QColor(),
                  double width = 1);

}  // namespace sentaro
