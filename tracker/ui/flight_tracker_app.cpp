#include "tracker/ui/flight_tracker_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>
#include <QTimer>

#include "common/console.h"
#include "tracker/constants.h"

namespace sentaro {

namespace {

constexpr int kWindowWidth = 810;
constexpr int kWindowHeight = 720;
constexpr int kTickMs = 200;

QString window_title() {
    return QString::fromUtf8(APP_NAME.data(), static_cast<qsizetype>(APP_NAME.size())) + " " +
           QString::fromUtf8(APP_VERSION.data(), static_cast<qsizetype>(APP_VERSION.size()));
}

}  // namespace

TrackerWindow::TrackerWindow(FlightTrackerApp& app) : app_(app) {}

void TrackerWindow::closeEvent(QCloseEvent* event) {
    // The application decides: hide to the tray or shut down.
    event->ignore();
    app_.on_close();
}

FlightTrackerApp::FlightTrackerApp(AppOptions options)
    : options_(options),
      settings_store_(default_settings_locations(options.paths_available), autostart_) {
    // 1. Settings; the window never starts on top.
    settings_ = settings_store_.load_settings();
    settings_.always_on_top = false;

    // 3. The main window at its fixed size, at the saved position when both
    // coordinates are known.
    root_ = std::make_unique<TrackerWindow>(*this);
    root_->setWindowTitle(window_title());
    root_->setFixedSize(kWindowWidth, kWindowHeight);
    root_->setStyleSheet("background-color: #0b1220;");
    if (settings_.window_x && settings_.window_y) {
        root_->move(static_cast<int>(*settings_.window_x), static_cast<int>(*settings_.window_y));
    }
    // 4. Not topmost.
    root_->setWindowFlag(Qt::WindowStaysOnTopHint, false);

    // 5.-11. The recording pipeline.
    core_ = std::make_unique<TrackerCore>();

    // 12. Instance control.
    start_instance_control_server();

    // 18. First draw.
    root_->show();

    // 20. The first tick runs now and then every 200 ms.
    tick_timer_ = new QTimer(this);
    tick_timer_->setInterval(kTickMs);
    connect(tick_timer_, &QTimer::timeout, this, &FlightTrackerApp::tick);
    tick();
    tick_timer_->start();
}

FlightTrackerApp::~FlightTrackerApp() {
    if (instance_server_) instance_server_->stop();
}

int FlightTrackerApp::run() { return QApplication::exec(); }

void FlightTrackerApp::tick() {
    try {
        if (core_) core_->tick();
    } catch (const std::exception& e) {
        // One failing pass never ends the 200 ms chain.
        nimbulon::console_error_line(std::string("[TRACKER] tick failed: ") + e.what());
    }
}

void FlightTrackerApp::start_instance_control_server() {
    // The server thread only posts; the window is touched on the GUI thread.
    instance_server_ = std::make_unique<InstanceControlServer>(
        options_.instance_control_port,
        [this] { QMetaObject::invokeMethod(this, [this] { restore_window(); }, Qt::QueuedConnection); },
        [this] { QMetaObject::invokeMethod(this, [this] { shutdown_app(); }, Qt::QueuedConnection); });
    instance_server_->start();
}

void FlightTrackerApp::save_window_position() {
    if (!root_) return;
    try {
        const QPoint p = root_->pos();
        settings_.window_x = p.x();
        settings_.window_y = p.y();
        settings_store_.save_settings(settings_);
    } catch (const std::exception&) {
        // A settings file that cannot be written must not stop the window.
    }
}

void FlightTrackerApp::on_close() {
    save_window_position();
    if (settings_.minimize_to_tray_on_close) {
        hide_to_tray_or_minimize();
    } else {
        shutdown_app();
    }
}

void FlightTrackerApp::hide_to_tray_or_minimize() {
    save_window_position();
    if (root_) root_->hide();
}

void FlightTrackerApp::minimize_window() {
    save_window_position();
    if (root_) root_->showMinimized();
}

void FlightTrackerApp::restore_window() {
    if (!root_ || shut_down_) return;
    root_->showNormal();
    root_->raise();
    root_->activateWindow();
}

void FlightTrackerApp::shutdown_app() {
    if (shut_down_) return;
    shut_down_ = true;
    // Each step runs even when the one before it failed.
    save_window_position();
    try {
        if (tick_timer_) tick_timer_->stop();
        if (core_) core_->close();
    } catch (const std::exception& e) {
        nimbulon::console_error_line(std::string("[TRACKER] closing the recording failed: ") + e.what());
    }
    if (instance_server_) instance_server_->stop();
    if (root_) root_->hide();
    QApplication::quit();
}

}  // namespace sentaro
