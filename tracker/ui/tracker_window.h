// Sentaro's main window: a frameless, fixed-size canvas that paints the
// computed scene and turns pointer input into the host's operations
// (title-bar buttons, action buttons, dragging by the header).
#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

#include "common/clock.h"
#include "tracker/ui/window_images.h"
#include "tracker/window/window_scene.h"
#include "tracker/window/window_view.h"

class QTimer;

namespace sentaro {

// What the window asks of the application object; all on the GUI thread.
class TrackerWindowHost {
  public:
    virtual ~TrackerWindowHost() = default;
    virtual WindowViewState view_state() const = 0;
    virtual void on_close() = 0;
    virtual void minimize_window() = 0;
    virtual void toggle_always_on_top() = 0;
    virtual void run_action(ActionButton button) = 0;
    virtual void save_window_position() = 0;
};

class TrackerWindow : public QWidget {
    Q_OBJECT
  public:
    TrackerWindow(TrackerWindowHost& host, nimbulon::Clock& clock);

    void set_images(WindowImages images);
    const WindowImages& images() const { return images_; }

    // Rebuilds the scene from the host's state and repaints.
    void draw();
    // The tick's redraw: only when forced, something shown changed, or 0.5 s passed.
    void draw_if_needed(bool force = false);

    const WindowScene& scene() const { return scene_; }
    std::optional<int> hover_button() const { return hover_; }
    std::optional<int> pressed_button() const { return pressed_; }
    bool dragging() const { return drag_start_.has_value(); }
    int draw_count() const { return draw_count_; }

    // Pointer handlers; canvas and screen positions in pixels.
    void on_canvas_click(QPointF pos, QPoint global);
    void on_drag(QPoint global);
    void on_release();
    void on_motion(QPointF pos);
    void on_leave();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void release_action(int button);
    void set_hover(std::optional<int> hover);

    TrackerWindowHost& host_;
    nimbulon::Clock& clock_;
    WindowImages images_;
    ImageSizes image_sizes_;
    WindowScene scene_;
    RedrawGate gate_;
    std::optional<QPoint> drag_start_;
    std::optional<int> hover_;
    std::optional<int> pressed_;
    QTimer* save_timer_ = nullptr;
    int draw_count_ = 0;
};

}  // namespace sentaro
