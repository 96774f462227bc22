// Sentaro's application object: builds every component in a fixed order,
// owns the main window and runs the life of the process until shutdown.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "platform/autostart.h"
#include "platform/simconnect_client.h"
#include "platform/window_system.h"
#include "tracker/app/instance_control.h"
#include "tracker/input/p3d_native_poller.h"
#include "tracker/feed/live_feed.h"
#include "tracker/feed/process_monitor.h"
#include "tracker/app/settings.h"
#include "tracker/input/simconnect_poller.h"
#include "tracker/app/tool_launcher.h"
#include "tracker/app/tracker_core.h"
#include "tracker/app/update_check.h"
#include "tracker/ui/settings_window.h"
#include "tracker/ui/startup_tips_window.h"
#include "tracker/ui/tracker_window.h"
#include "tracker/ui/tray_icon.h"
#include "tracker/window/window_view.h"

class QTimer;

namespace sentaro {

struct AppOptions {
    int instance_control_port = 49057;
    int udp_port = 49055;  // 0: no X-Plane listener
    int live_port = 49056;  // 0: no live feed
    // Stand-in for the list of running processes (tests).
    nimbulon::platform::ProcessList* process_list = nullptr;
    bool paths_available = true;
    // False when the user folders cannot be used: the run then writes no
    // settings of its own accord.
    bool user_folders_usable = true;
    // Stand-ins for tests; unset means the real ones of this process.
    std::optional<SettingsLocations> settings_locations;
    nimbulon::platform::Autostart* autostart = nullptr;
    std::optional<std::filesystem::path> asset_dir;
    // Sentaro's own folder, the last place tools are looked for.
    std::optional<std::filesystem::path> program_dir;
    nimbulon::platform::WindowSystem* window_system = nullptr;
    MessageBoxes* message_boxes = nullptr;
    nimbulon::Clock* clock = nullptr;
    UrlOpener* url_opener = nullptr;
};

class FlightTrackerApp : public QObject, public TrackerWindowHost {
    Q_OBJECT
public:
    explicit FlightTrackerApp(const AppOptions& options = {});
    ~FlightTrackerApp() override;

    // Runs the GUI event loop until the main window is destroyed.
    int run();

    void on_close() override;
    void hide_to_tray_or_minimize();
    void minimize_window() override;
    void restore_window();
    void shutdown_app();
    void save_window_position() override;
    void start_instance_control_server();

    // The main window.
    WindowViewState view_state() const override;
    void draw();
    void draw_if_needed(bool force = false);
    void toggle_always_on_top() override;
    void run_action(ActionButton button) override;
    void open_map();
    void open_analyzer();
    void open_logbook();
    void open_settings();
    void apply_frameless_window_style();
    void ensure_taskbar_button();

    // The settings dialog hands its record here on OK; false when saving failed.
    bool on_settings_saved(const TrackerSettings& settings);
    // Opens the start-up tips, or brings the open dialog to the front.
    void show_startup_tips();
    SettingsWindow* settings_window() const { return settings_window_; }
    StartupTipsWindow* startup_tips_window() const { return startup_tips_window_; }

    // The tray icon and its two switches.
    void start_tray_icon();
    void update_tray_menu();
    void toggle_autostart();
    void toggle_minimize_to_tray();

    TrackerSettings& settings() { return settings_; }
    QWidget* root() const { return root_.get(); }
    TrackerWindow* window() const { return root_.get(); }
    TrayIcon* tray_icon() const { return tray_icon_.get(); }
    nimbulon::Clock& clock() const { return *clock_; }
    bool shut_down() const { return shut_down_; }

private:
    void tick();
    void load_images();
    void configure_window_icon();
    void apply_saved_geometry();
    void save_settings_now();
    void close_dialogs();

    AppOptions options_;
    nimbulon::platform::XdgAutostart autostart_;
    SettingsStore settings_store_;
    TrackerSettings settings_;
    nimbulon::Clock* clock_;
    std::unique_ptr<nimbulon::platform::WindowSystem> own_window_system_;
    std::unique_ptr<MessageBoxes> own_message_boxes_;
    SystemUrlOpener system_url_opener_;
    std::unique_ptr<ToolLauncher> launcher_;
    std::filesystem::path asset_dir_;
    // Set by simulator detection; all dark until then.
    TileStates sim_active_;
    std::unique_ptr<TrackerWindow> root_;
    std::unique_ptr<TrayIcon> tray_icon_;
    // Owned by the main window; null while closed.
    QPointer<SettingsWindow> settings_window_;
    QPointer<StartupTipsWindow> startup_tips_window_;
    std::unique_ptr<nimbulon::platform::ProcessList> own_process_list_;
    nimbulon::platform::ProcessList* process_list_ = nullptr;
    std::unique_ptr<ProcessMonitor> process_monitor_;
    LiveState live_state_;
    std::unique_ptr<LiveHttpServer> live_http_server_;
    std::unique_ptr<AirportLookup> airports_;
    std::unique_ptr<TrackerCore> core_;
    // They feed core_'s queue: declared after it, they are destroyed (and
    // their threads joined) before it.
    std::unique_ptr<nimbulon::platform::SimConnectClient> simconnect_client_;
    std::unique_ptr<SimConnectPoller> simconnect_poller_;
    std::unique_ptr<P3DNativePoller> p3d_native_poller_;
    std::unique_ptr<InstanceControlServer> instance_server_;
    QTimer* tick_timer_ = nullptr;
    bool shut_down_ = false;
    // Finishes what an earlier run left unfinished, beside the start-up, so
    // the ports open at once however many flights the folder holds. Last:
    // stopped and joined first.
    std::jthread recovery_thread_;
};

}  // namespace sentaro
