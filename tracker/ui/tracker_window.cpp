/*
 * Shows a prebuilt scene and turns mouse input into calls on the host. draw() builds the scene
 * from the host's view state and the local hover and pressed state, then requests a repaint;
 * paintEvent() only paints what is stored. Hit tests read the same scene, so input is judged
 * against the layout last built. The Qt mouse events are translated into the on_ handlers, which
 * hold the actual behaviour.
 */
#include "tracker/ui/tracker_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "tracker/ui/scene_painter.h"

namespace sentaro {

namespace {

constexpr int kSaveDelayMs = 300;
constexpr int kPressMs = 90;

}  // namespace

TrackerWindow::TrackerWindow(TrackerWindowHost& host, nimbulon::Clock& clock)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), host_(host), clock_(clock) {
    // Without tracking, Qt reports movement only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    save_timer_ = new QTimer(this);
    save_timer_->setSingleShot(true);
    save_timer_->setInterval(kSaveDelayMs);
    connect(save_timer_, &QTimer::timeout, this, [this] { host_.save_window_position(); });
}

// Does not redraw: the new sizes enter the layout with the next draw().
void TrackerWindow::set_images(WindowImages images) {
    images_ = std::move(images);
    image_sizes_ = image_sizes(images_);
}

void TrackerWindow::draw() {
    SceneInput in;
    in.width = width();
    in.height = height();
    in.view = host_.view_state();
    in.now = clock_.wall_time();
    in.hover_button = hover_;
    in.pressed_button = pressed_;
    in.images = image_sizes_;
    scene_ = build_window_scene(in);
    ++draw_count_;
    update();
}

// The signature uses wall time, but the gate receives steady time for its interval, so setting the
// system clock does not stretch or shorten that. Direct draw() calls bypass the gate.
void TrackerWindow::draw_if_needed(bool force) {
    const WindowViewState view = host_.view_state();
    if (gate_.should_redraw(ui_signature(view, clock_.wall_time()), clock_.steady_time(), force)) {
        draw();
    }
}

void TrackerWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_scene(painter, scene_, images_);
}

void TrackerWindow::on_canvas_click(QPointF at, QPoint global) {
    const PointerHit hit = hit_test(scene_, {at.x(), at.y()});
    switch (hit.target) {
        case PointerTarget::kMinimize:
            host_.minimize_window();
            return;
        case PointerTarget::kPin:
            host_.toggle_always_on_top();
            return;
        case PointerTarget::kClose:
            host_.on_close();
            return;
        case PointerTarget::kActionButton: {
            const int button = hit.button;
            pressed_ = button;
            draw();
            // The action runs after this delay, not on mouse release, so moving the pointer away
            // does not cancel it. The button is captured by value because another press may change
            // pressed_ meanwhile. With the window as context, the call is dropped if the window is
            // destroyed first.
            QTimer::singleShot(kPressMs, this, [this, button] { release_action(button); });
            return;
        }
        case PointerTarget::kDragBand:
            // Keeps the pointer's offset from the window's corner. With the window at (100, 50)
            // and a press at (130, 60) it is (30, 10); dragging to (180, 90) then moves the window
            // to (150, 80).
            drag_start_ = global - this->pos();
            return;
        case PointerTarget::kNothing:
            return;
    }
}

void TrackerWindow::release_action(int button) {
    pressed_.reset();
    draw();
    // The action may hold the GUI thread (starting a tool waits 0.8 s):
    // show the released button first.
    repaint();
    host_.run_action(static_cast<ActionButton>(button));
}

// Does nothing unless the press began on the drag band, so holding a button elsewhere and moving
// leaves the window in place.
void TrackerWindow::on_drag(QPoint global) {
    if (!drag_start_)
        return;
    move(global - *drag_start_);
    // One save once the window has come to rest, not one per movement.
    save_timer_->start();
}

void TrackerWindow::on_release() {
    drag_start_.reset();
}

void TrackerWindow::set_hover(std::optional<int> hover) {
    // Motion events arrive in quick succession; this check limits rebuilding the scene to real
    // changes of the hovered button.
    if (hover == hover_)
        return;
    hover_ = hover;
    draw();
}

void TrackerWindow::on_motion(QPointF pos) {
    const PointerHit hit = hit_test(scene_, {pos.x(), pos.y()});
    switch (hit.target) {
        case PointerTarget::kActionButton:
            setCursor(Qt::PointingHandCursor);
            set_hover(hit.button);
            break;
        case PointerTarget::kMinimize:
        case PointerTarget::kPin:
        case PointerTarget::kClose:
            setCursor(Qt::PointingHandCursor);
            // The title-bar buttons get the hand cursor but no hover state, since hover_ holds
            // action buttons only.
            set_hover(std::nullopt);
            break;
        default:
            unsetCursor();
            set_hover(std::nullopt);
            break;
    }
}

void TrackerWindow::on_leave() {
    unsetCursor();
    set_hover(std::nullopt);
}

void TrackerWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        on_canvas_click(event->position(), event->globalPosition().toPoint());
    }
}

void TrackerWindow::mouseMoveEvent(QMouseEvent* event) {
    // Motion with the first button held drags; plain motion tracks the hover.
    if (event->buttons() & Qt::LeftButton) {
        on_drag(event->globalPosition().toPoint());
    } else {
        on_motion(event->position());
    }
}

void TrackerWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        on_release();
}

void TrackerWindow::leaveEvent(QEvent*) {
    on_leave();
}

void TrackerWindow::closeEvent(QCloseEvent* event) {
    // The application decides: hide to the tray or shut down.
    event->ignore();
    host_.on_close();
}

}  // namespace sentaro
