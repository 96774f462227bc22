// Draws Ledaro's own images into a folder:
//   ledaro-symbols OUT_DIR
// Symbols are white shapes on transparency (the window tints them), 64 px
// square; the window icon is drawn in the suite's colours.
// Nothing here depends on a font.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>
#include <functional>

#include "common/standard_descriptors.h"

namespace {

// Side of a symbol in pixels. The shapes below use literal coordinates on a 64 by 64 grid, so a
// change here resizes the canvas but leaves most of the drawing where it was.
constexpr int kSize = 64;

// A new QImage has undefined pixels, so the fill is what makes the background transparent.
QImage canvas(int w = kSize, int h = kSize) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Round caps reach half the pen width past the end points: a 5 px line that ends at y 15 paints up
// to y 12.5. Keep that margin when placing lines near the edge.
QPen stroke(double width) {
    QPen pen(Qt::white, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// An aircraft seen from above, nose up, filling the box.
QPainterPath aircraft_top(QRectF box) {
    const double x = box.x();
    const double y = box.y();
    const double w = box.width();
    const double h = box.height();
    // Points are fractions of the box, so one outline serves both the 52 px symbol and the 68 px
    // shape on the window icon. In the box (6, 6, 52, 52) the nose at (0.5, 0.02) lands on (32,
    // 7.04).
    auto p = [&](double fx, double fy) { return QPointF(x + fx * w, y + fy * h); };
    QPainterPath path;
    path.moveTo(p(0.5, 0.02));
    path.cubicTo(p(0.56, 0.04), p(0.56, 0.14), p(0.56, 0.36));
    path.lineTo(p(0.98, 0.58));
    path.lineTo(p(0.98, 0.66));
    path.lineTo(p(0.56, 0.54));
    path.lineTo(p(0.55, 0.80));
    path.lineTo(p(0.70, 0.92));
    path.lineTo(p(0.70, 0.98));
    path.lineTo(p(0.5, 0.93));
    // From here the path climbs the left side as the mirror image of the right: each x is 1 minus
    // its partner, such as 0.30 for 0.70. A change on one side needs the same change on the other.
    path.lineTo(p(0.30, 0.98));
    path.lineTo(p(0.30, 0.92));
    path.lineTo(p(0.45, 0.80));
    path.lineTo(p(0.44, 0.54));
    path.lineTo(p(0.02, 0.66));
    path.lineTo(p(0.02, 0.58));
    path.lineTo(p(0.44, 0.36));
    path.cubicTo(p(0.44, 0.14), p(0.44, 0.04), p(0.5, 0.02));
    path.closeSubpath();
    return path;
}

// The transforms act on the points in reverse order of the calls: the centre moves to the origin,
// the shape turns 45 degrees clockwise, then it moves back. The nose goes from (32, 7) to about
// (50, 14), the upper right.
void flights(QPainter& g) {
    g.translate(kSize / 2.0, kSize / 2.0);
    g.rotate(45);
    g.translate(-kSize / 2.0, -kSize / 2.0);
    g.fillPath(aircraft_top(QRectF(6, 6, 52, 52)), Qt::white);
}

void total_time(QPainter& g) {
    g.setPen(stroke(5));
    g.drawEllipse(QRectF(6, 6, 52, 52));
    g.drawLine(QPointF(32, 32), QPointF(32, 15));
    g.drawLine(QPointF(32, 32), QPointF(44, 38));
}

// The ring is drawn while the painter still has no brush, which keeps it hollow. The pen is then
// dropped so that the inner disc stays 24 px wide; a 5 px outline would make it 29.
void airports(QPainter& g) {
    g.setPen(stroke(5));
    g.drawEllipse(QRectF(6, 6, 52, 52));
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    g.drawEllipse(QRectF(20, 20, 24, 24));
}

// A light aircraft from the front-left: high wing, propeller disc.
void aircraft(QPainter& g) {
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    QPainterPath body;
    body.moveTo(8, 34);
    body.cubicTo(8, 28, 14, 26, 22, 26);
    body.lineTo(46, 28);
    body.lineTo(56, 16);
    body.lineTo(60, 16);
    body.lineTo(58, 34);
    body.lineTo(22, 40);
    body.cubicTo(14, 40, 8, 38, 8, 34);
    g.drawPath(body);
    g.drawRoundedRect(QRectF(16, 20, 30, 5), 2, 2);  // wing
    g.drawRect(QRectF(4, 24, 3, 20));                // propeller
    g.drawRect(QRectF(20, 40, 3, 10));               // gear leg
    g.drawEllipse(QRectF(17, 48, 9, 9));             // wheel
    g.drawRoundedRect(QRectF(48, 29, 14, 4), 2, 2);  // tail plane
}

void distance(QPainter& g) {
    g.setPen(stroke(5));
    g.drawLine(QPointF(8, 46), QPointF(56, 46));
    g.drawLine(QPointF(8, 36), QPointF(8, 56));
    g.drawLine(QPointF(56, 36), QPointF(56, 56));
    QPen dashed = stroke(4);
    // Dash lengths count in pen widths: 1.5 and 2.2 at width 4 are 6 px on and 8.8 px off. The
    // round caps take 2 px from each end of a gap, so about 4.8 px stays open.
    dashed.setDashPattern({1.5, 2.2});
    g.setPen(dashed);
    QPainterPath arc;
    arc.moveTo(12, 34);
    // The control point at y 2 only pulls the curve; the arc itself peaks at y 18, halfway along.
    arc.quadTo(32, 2, 52, 34);
    g.drawPath(arc);
}

void period(QPainter& g) {
    g.setPen(stroke(5));
    g.drawRoundedRect(QRectF(7, 11, 50, 46), 5, 5);
    g.drawLine(QPointF(7, 24), QPointF(57, 24));
    g.drawLine(QPointF(20, 5), QPointF(20, 15));
    g.drawLine(QPointF(44, 5), QPointF(44, 15));
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    // Cells start at x 15, 28 and 41 and at y 31 and 43, so the last one ends at (49, 50), inside
    // the frame's stroke.
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            g.drawRect(QRectF(15 + col * 13, 31 + row * 12, 8, 7));
        }
    }
}

// The shape is defined once, pointing up. For down, y becomes 64 - y, which takes the tip from 4
// to 60. The flip stays on the painter, so the caller must not reuse it for another symbol.
void arrow(QPainter& g, bool up) {
    if (!up) {
        g.translate(0, kSize);
        g.scale(1, -1);
    }
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    QPainterPath path;
    path.moveTo(32, 4);
    path.lineTo(58, 32);
    path.lineTo(42, 32);
    path.lineTo(42, 58);
    path.lineTo(22, 58);
    path.lineTo(22, 32);
    path.lineTo(6, 32);
    path.closeSubpath();
    g.drawPath(path);
}

void reload(QPainter& g) {
    g.setPen(stroke(6));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc starts at 100 degrees, near (28, 10), and sweeps 290 to end at 30, leaving a 70 degree
    // gap for the head.
    g.drawArc(QRectF(10, 10, 44, 44), 100 * 16, 290 * 16);
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    // The arrow head where the arc begins, pointing along it.
    QPainterPath head;
    head.moveTo(24, 0);
    head.lineTo(42, 11);
    head.lineTo(26, 24);
    head.closeSubpath();
    g.drawPath(head);
}

void star(QPainter& g) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 30.0 : 12.5;
        // Ten points, 36 degrees apart, alternate between the outer and inner radius. With y
        // growing downwards, -90 is straight up, so the first point is (32, 4). The centre sits at
        // y 34 because the lower tips reach only to about 58.
        const double a = qDegreesToRadians(-90.0 + i * 36.0);
        const QPointF pt(32 + r * std::cos(a), 34 + r * std::sin(a));
        if (i == 0) {
            path.moveTo(pt);
        } else {
            path.lineTo(pt);
        }
    }
    path.closeSubpath();
    g.fillPath(path, Qt::white);
}

void gear(QPainter& g) {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        g.save();
        g.translate(32, 32);
        g.rotate(i * 45.0);
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-6, -30, 12, 14), 2, 2);
        // The painter serves only to compute the rotation here. The tooth is stored already
        // turned, and the restore clears the transform so that the final fill does not apply it a
        // second time.
        teeth.addPath(g.transform().map(tooth));
        g.restore();
    }
    QPainterPath ring;
    ring.addEllipse(QRectF(10, 10, 44, 44));
    QPainterPath hole;
    hole.addEllipse(QRectF(23, 23, 18, 18));
    // The teeth reach inward to radius 16 and the ring outward to 22, so they overlap; united
    // merges them into one outline. The hole comes off last so that nothing covers it.
    g.fillPath(teeth.united(ring).subtracted(hole), Qt::white);
}

// The window icon: an open logbook with a flight path on a dark tile.
QImage logbook_icon() {
    QImage image = canvas(256, 256);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor("#243747"), 6));
    g.setBrush(QColor("#0b1720"));
    g.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    QPainterPath left;
    left.moveTo(128, 70);
    left.cubicTo(100, 56, 70, 54, 40, 62);
    left.lineTo(40, 192);
    left.cubicTo(70, 184, 100, 186, 128, 200);
    left.closeSubpath();
    // Mirrors the left page with x becoming 256 - x: the outer edge moves from 40 to 216, while
    // the spine at 128 stays put and is shared by both pages.
    QPainterPath right = QTransform(-1, 0, 0, 1, 256, 0).map(left);
    g.setPen(QPen(QColor("#189cff"), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(QColor("#0e1d27"));
    g.drawPath(left);
    g.drawPath(right);
    g.setPen(QPen(QColor("#d8e1e8"), 6, Qt::DashLine, Qt::RoundCap));
    g.drawLine(QPointF(58, 160), QPointF(108, 100));
    g.setPen(Qt::NoPen);
    g.setBrush(QColor("#44d36c"));
    g.drawEllipse(QPointF(58, 160), 9, 9);
    g.save();
    g.translate(176, 128);
    g.rotate(35);
    // The box is centred on the origin, so the rotation turns the aircraft about its own middle,
    // which the translation has put at (176, 128).
    g.fillPath(aircraft_top(QRectF(-34, -34, 68, 68)), QColor("#ffc629"));
    g.restore();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    nimbulon::open_missing_standard_descriptors();
    if (argc != 2) {
        std::fprintf(stderr, "usage: ledaro-symbols OUT_DIR\n");
        return 2;
    }
    // Must be set before the application object exists, because Qt picks its platform plugin in
    // that constructor. Offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    // Each name becomes a PNG file name in the output folder. The lambdas fix the direction
    // argument of arrow so that it fits the common signature.
    const std::pair<const char*, std::function<void(QPainter&)>> symbols[] = {
        {"symbol_flights", flights},
        {"symbol_total_time", total_time},
        {"symbol_airports", airports},
        {"symbol_aircraft", aircraft},
        {"symbol_distance", distance},
        {"symbol_period", period},
        {"symbol_import", [](QPainter& g) { arrow(g, true); }},
        {"symbol_export", [](QPainter& g) { arrow(g, false); }},
        {"symbol_reload", reload},
        {"symbol_highlights", star},
        {"symbol_settings", gear},
    };
    bool ok = true;
    // Each symbol gets its own canvas and painter, so pens, brushes and transforms left behind by
    // one drawing cannot reach the next.
    for (const auto& [name, draw] : symbols) {
        QImage image = canvas();
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        draw(g);
        g.end();
        // The save stands to the left of &&, so later images are still written after one fails.
        // Saving does not create folders: with a missing OUT_DIR the saves fail and the exit code
        // is 1.
        ok = image.save(out + QLatin1String(name) + QStringLiteral(".png")) && ok;
    }
    ok = logbook_icon().save(out + QStringLiteral("logbook_icon.png")) && ok;
    return ok ? 0 : 1;
}
