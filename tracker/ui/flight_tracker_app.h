// Sentaro's application object: builds every component in a fixed order,
// owns the main window and runs the life of the process until shutdown.
#pragma once

#include <QObject>
#include <QWidget>
#include <memory>

#include "platform/autostart.h"
#include "tracker/instance_control.h"
#include "tracker/settings.h"
#include "tracker/tracker_core.h"

class QTimer;

namespace sentaro {

class FlightTrackerApp;

// The main window; its close request goes to the application object.
class TrackerWindow : public QWidget {
    Q_OBJECT
public:
    explicit TrackerWindow(FlightTrackerApp& app);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    FlightTrackerApp& app_;
};

struct AppOptions {
    int instance_control_port = 49057;
    bool paths_available = true;
};

class FlightTrackerApp : public QObject {
    Q_OBJECT
public:
    explicit FlightTrackerApp(AppOptions options = {});
    ~FlightTrackerApp() override;

    // Runs the GUI event loop until the main window is destroyed.
    int run();

    void on_close();
    void hide_to_tray_or_minimize();
    void minimize_window();
    void restore_window();
    void shutdown_app();
    void save_window_position();
    void start_instance_control_server();

    TrackerSettings& settings() { return settings_; }
    QWidget* root() const { return root_.get(); }

private:
    void tick();

    AppOptions options_;
    nimbulon::platform::XdgAutostart autostart_;
    SettingsStore settings_store_;
    TrackerSettings settings_;
    std::unique_ptr<TrackerWindow> root_;
    std::unique_ptr<TrackerCore> core_;
    std::unique_ptr<InstanceControlServer> instance_server_;
    QTimer* tick_timer_ = nullptr;
    bool shut_down_ = false;
};

}  // namespace sentaro
