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
#include "tracker/app/settings.h"
#include "tracker/app/tool_launcher.h"
#include "tracker/app/tracker_core.h"
#include "tracker/app/update_check.h"
#include "tracker/feed/live_feed.h"
#include "tracker/feed/process_monitor.h"
#include "tracker/input/p3d_native_poller.h"
#include "tracker/input/simconnect_poller.h"
#include "tracker/ui/settings_window.h"
#include "tracker/ui/startup_tips_window.h"
#include "tracker/ui/tracker_window.h"
#include "tracker/ui/tray_icon.h"
#include "tracker/window/window_view.h"

class QTimer;

namespace sentaro {

struct AppOptions {
    int instance_control_port = 49057;
    int udp_port = 49055;   // 0: no X-Plane listener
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

// What the app is made of before it has a window: made by
// make_tracker_parts at the start and handed to the app whole.
struct TrackerParts {
    AppOptions options;
    // Set only when the options name no stand-in.
    std::unique_ptr<nimbulon::platform::Autostart> own_autostart;
    std::optional<SettingsStore> settings_store;
    TrackerSettings settings;
    nimbulon::Clock* clock = nullptr;
    std::filesystem::path asset_dir;
    std::unique_ptr<nimbulon::platform::WindowSystem> own_window_system;
    nimbulon::platform::WindowSystem* window_system = nullptr;
    std::unique_ptr<nimbulon::platform::ProcessList> own_process_list;
    nimbulon::platform::ProcessList* process_list = nullptr;
    std::unique_ptr<ProcessMonitor> process_monitor;
    std::unique_ptr<AirportLookup> airports;
};

// The settings (step 1 of the start), the stand-ins or the real pieces of
// this process, the process monitor (step 6) and the airport lookup.
TrackerParts make_tracker_parts(const AppOptions& options);

class FlightTrackerApp;
// Sentaro's whole start: the parts, the app over them, then the rest of the
// start in its order, up to the first tick.
std::unique_ptr<FlightTrackerApp> make_flight_tracker_app(const AppOptions& options = {});

class FlightTrackerApp : public QObject, public TrackerWindowHost {
    Q_OBJECT
  public:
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
    friend std::unique_ptr<FlightTrackerApp> make_flight_tracker_app(const AppOptions& options);

    // Takes the parts and makes the main window (steps 3 and 4); nothing
    // runs until start.
    explicit FlightTrackerApp(TrackerParts parts);
    // The steps of the start after the main window, in their order.
    void start();
    void create_tool_launcher();
    void create_tracker_core();
    void start_track_recovery();
    void publish_first_live_state();
    void start_pollers();
    void start_udp_listener();
    void start_live_http_server();
    void show_window();
    void schedule_window_styles();
    void start_ticks();
    void schedule_startup_tips();

    void tick();
    void load_images();
    void configure_window_icon();
    void apply_saved_geometry();
    void save_settings_now();
    void close_dialogs();

    AppOptions options_;
    std::unique_ptr<nimbulon::platform::Autostart> own_autostart_;
    SettingsStore settings_store_;
    TrackerSettings settings_;
    nimbulon::Clock* clock_;
    std::unique_ptr<nimbulon::platform::WindowSystem> own_window_system_;
    nimbulon::platform::WindowSystem* window_system_;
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
