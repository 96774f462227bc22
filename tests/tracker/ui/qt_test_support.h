// A QApplication for the whole test program, and small helpers to wait on
// the event loop, send pointer input and look at pixels.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <ostream>

// Failure messages show a QString as its text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace sentaro::testing {

// One QApplication for the test program, torn down after the last test so
// Qt releases what it holds.
class QtEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { delete QApplication::instance(); }
};

inline void ensure_qapplication() {
    static int argc = 1;
    static char name[] = "tracker_ui_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    }
}

// One turn of the event loop. Without a running loop Qt keeps deleteLater()
// requests pending, so they are carried out here as a running loop would.
inline void process_events() {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline void wait_ms(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        process_events();
}

template <typename Pred>
bool wait_until(Pred pred, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        process_events();
    return pred();
}

inline void send_mouse(QWidget& w, QEvent::Type type, QPointF local, Qt::MouseButtons held,
                       Qt::MouseButton button = Qt::LeftButton) {
    const QPointF global = QPointF(w.pos()) + local;
    QMouseEvent event(type, local, local, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

inline void click(QWidget& w, QPointF local) {
    send_mouse(w, QEvent::MouseButtonPress, local, Qt::LeftButton);
    send_mouse(w, QEvent::MouseButtonRelease, local, Qt::NoButton);
}

// Pixels in the rectangle whose colour is within `tolerance` of `hex`.
inline int count_colour(const QImage& image, QRect area, const char* hex, int tolerance = 24) {
    const QColor want(hex);
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) <= tolerance &&
                std::abs(c.green() - want.green()) <= tolerance &&
                std::abs(c.blue() - want.blue()) <= tolerance) {
                ++n;
            }
        }
    }
    return n;
}

inline QString hex_at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).name();
}

}  // namespace sentaro::testing
