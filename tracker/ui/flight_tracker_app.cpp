#include "tracker/ui/flight_tracker_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "common/console.h"
#include "tracker/base/constants.h"
#include "tracker/recording/session_controller.h"
#include "tracker/recording/track_logger.h"
#include "tracker/recording/track_recovery.h"
#include "tracker/ui/qt_message_boxes.h"
#include "tracker/ui/window_images.h"

namespace sentaro {

namespace {

constexpr int kWindowWidthPx = static_cast<int>(kWindowWidth);
constexpr int kWindowHeightPx = static_cast<int>(kWindowHeight);
constexpr int kTickMs = 200;
constexpr int kFramelessDelayMs = 1;
constexpr int kTaskbarDelayMs = 50;
constexpr int kStartupTipsDelayMs = 700;

QString window_title() {
    return QString::fromUtf8(APP_NAME.data(), static_cast<qsizetype>(APP_NAME.size())) + " " +
           QString::fromUtf8(APP_VERSION.data(), static_cast<qsizetype>(APP_VERSION.size()));
}

// Switches the always-on-top state without re-creating (and so hiding)
// the native window.
void set_topmost(QWidget& window, bool on) {
    Qt::WindowFlags flags = window.windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* handle = window.windowHandle()) {
        window.overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        window.setWindowFlags(flags);
    }
}

// Changing the type flags re-creates the native window, which hides it.
void replace_window_flags(QWidget& window, Qt::WindowFlags flags) {
    if (window.windowFlags() == flags)
        return;
    const bool visible = window.isVisible();
    window.setWindowFlags(flags);
    if (visible)
        window.show();
}

}  // namespace

TrackerParts make_tracker_parts(const AppOptions& options) {
    TrackerParts parts;
    parts.options = options;
    nimbulon::platform::Autostart* autostart = options.autostart;
    if (!autostart) {
        parts.own_autostart = std::make_unique<nimbulon::platform::XdgAutostart>();
        autostart = parts.own_autostart.get();
    }
    // 1. Settings; the window never starts on top.
    parts.settings_store.emplace(
        options.settings_locations.value_or(default_settings_locations(options.paths_available)),
        *autostart);
    parts.settings = parts.settings_store->load_settings();
    parts.settings.always_on_top = false;
    parts.clock = options.clock ? options.clock : &nimbulon::system_clock();
    parts.asset_dir = options.asset_dir.value_or(asset_dir());

    // The window system the tools are found and raised through.
    parts.window_system = options.window_system;
    if (!parts.window_system) {
        parts.own_window_system = nimbulon::platform::make_window_system();
        parts.window_system = parts.own_window_system.get();
    }

    // 6. The process monitor scans the task list on its own thread.
    parts.process_list = options.process_list;
    if (!parts.process_list) {
        parts.own_process_list = std::make_unique<nimbulon::platform::ProcFsProcessList>();
        parts.process_list = parts.own_process_list.get();
    }
    parts.process_monitor = std::make_unique<ProcessMonitor>(*parts.process_list, 1.0);

    parts.airports = std::make_unique<AirportLookup>(
        AirportLookup::from_default_locations(options.paths_available));
    return parts;
}

std::unique_ptr<FlightTrackerApp> make_flight_tracker_app(const AppOptions& options) {
    std::unique_ptr<FlightTrackerApp> app(new FlightTrackerApp(make_tracker_parts(options)));
    app->start();
    return app;
}

FlightTrackerApp::FlightTrackerApp(TrackerParts parts)
    : options_(std::move(parts.options)),
      own_autostart_(std::move(parts.own_autostart)),
      settings_store_(std::move(*parts.settings_store)),
      settings_(std::move(parts.settings)),
      clock_(parts.clock),
      own_window_system_(std::move(parts.own_window_system)),
      window_system_(parts.window_system),
      asset_dir_(std::move(parts.asset_dir)),
      own_process_list_(std::move(parts.own_process_list)),
      process_list_(parts.process_list),
      process_monitor_(std::move(parts.process_monitor)),
      airports_(std::move(parts.airports)) {
    // 3. The main window at its fixed size, at the saved position when both
    // coordinates are known.
    root_ = std::make_unique<TrackerWindow>(*this, *clock_);
    root_->setWindowTitle(window_title());
    apply_saved_geometry();
    // 4. Not topmost.
    set_topmost(*root_, false);
}

void FlightTrackerApp::start() {
    create_tool_launcher();
    // 5.-11. The recording pipeline: the core holds the queue, the session's
    // fields, the flight state and the track logger (5, 7, 9); the first live
    // payload (10); the pollers (8) once the queue they feed exists.
    create_tracker_core();
    start_track_recovery();
    publish_first_live_state();
    start_pollers();
    // 12.
    start_instance_control_server();
    // 13. Images and the window icon.
    load_images();
    configure_window_icon();
    // 14.
    start_tray_icon();
    // 15. The canvas is the window itself; its pointer handlers are bound.
    // 16.
    start_udp_listener();
    // 17.
    start_live_http_server();
    // 18.
    show_window();
    // 19.
    schedule_window_styles();
    // 20.
    start_ticks();
    // 21.
    schedule_startup_tips();
}

// The tools the action buttons open.
void FlightTrackerApp::create_tool_launcher() {
    MessageBoxes* boxes = options_.message_boxes;
    if (!boxes) {
        own_message_boxes_ = std::make_unique<QtMessageBoxes>(root_.get());
        boxes = own_message_boxes_.get();
    }
    launcher_ = std::make_unique<ToolLauncher>(
        *window_system_, *boxes, *clock_,
        app_root_candidates(options_.paths_available, options_.program_dir.value_or(root_dir())));
}

void FlightTrackerApp::create_tracker_core() {
    TrackerHooks hooks;
    // The tick names the simulator each poller may read, on every pass.
    hooks.steer_pollers = [this](const std::optional<std::string>& simconnect,
                                 const std::optional<std::string>& p3d) {
        if (simconnect_poller_)
            simconnect_poller_->set_desired_simulator(simconnect);
        if (p3d_native_poller_)
            p3d_native_poller_->set_desired_simulator(p3d);
    };
    hooks.detect_sims = [this](const TrackerCore& c) -> std::optional<std::string> {
        const SimDetection d =
            detect_sims(process_monitor_->names(), c.xplane_live(), c.xplane_version_text(),
                        [this] { return detect_running_p3d_version(*process_list_); });
        sim_active_ = {d.tiles.fs2020, d.tiles.fs2024, d.tiles.p3d, d.tiles.xplane};
        return d.current_simulator;
    };
    hooks.publish_live_state = [this](const TrackerCore& c) {
        LiveInputs in;
        in.timestamp = c.clock().wall_time();
        in.current_simulator = c.current_simulator();
        const Frame& frame = c.last_frame();
        const bool frame_valid = frame && !frame->empty() && position_valid_for_logging(*frame);
        in.live_position =
            live_position_rule(c.last_live_frame_time(), c.clock().steady_time(), frame_valid);
        in.recording_active = c.recording();
        in.recording_paused = c.flight_state().recording_paused;
        in.start = c.track_logger().start_airport().value_or("");
        in.destination = c.track_logger().destination_airport().value_or("");
        in.samples = c.track_logger().sample_count();
        in.last_frame = frame;
        live_state_.publish(make_live_payload(in));
    };
    core_ = std::make_unique<TrackerCore>(*clock_, settings_, *airports_, std::move(hooks));
}

// A flight an earlier run could not finish (killed, crashed, a full disk)
// is finished beside the start-up. The files are listed now, before this
// run records anything, so its own new file is never among them; only
// one Sentaro runs at a time.
void FlightTrackerApp::start_track_recovery() {
    try {
        const std::filesystem::path folder = expand_flights_folder(settings_.flights_folder);
        restore_cut_track_files(folder);
        recovery_thread_ = std::jthread([files = list_track_files(folder), clock = clock_,
                                         airports = airports_.get()](std::stop_token stop) {
            recover_unfinished_tracks(files, *clock, airports, stop);
        });
    } catch (const std::exception&) {
        // The folder cannot be expanded: there is nothing to finish.
    }
}

// The first live payload, before any Frame.
void FlightTrackerApp::publish_first_live_state() {
    LiveInputs first;
    first.timestamp = clock_->wall_time();
    live_state_.publish(make_live_payload(first));
}

// The MSFS and Prepar3D pollers, each on its own thread, feeding the core's
// queue.
void FlightTrackerApp::start_pollers() {
    simconnect_client_ = nimbulon::platform::load_simconnect_client();
    simconnect_poller_ =
        std::make_unique<SimConnectPoller>(core_->event_q(), simconnect_client_.get(), *clock_);
    p3d_native_poller_ = std::make_unique<P3DNativePoller>(core_->event_q(), *clock_);
}

// The X-Plane listener; port 0 leaves it off.
void FlightTrackerApp::start_udp_listener() {
    if (options_.udp_port > 0)
        core_->start_udp_listener(options_.udp_port);
}

// The live feed; without it the tracker runs on.
void FlightTrackerApp::start_live_http_server() {
    if (options_.live_port <= 0)
        return;
    live_http_server_ = std::make_unique<LiveHttpServer>(live_state_);
    std::string error;
    if (live_http_server_->start(options_.live_port, &error)) {
        nimbulon::console_line("[LIVE] Tracker live signal active: http://127.0.0.1:" +
                               std::to_string(options_.live_port) + "/position");
    } else {
        live_http_server_.reset();
        nimbulon::console_line("[LIVE] Could not start tracker live signal on port " +
                               std::to_string(options_.live_port) + ": " + error);
    }
}

// The first draw.
void FlightTrackerApp::show_window() {
    draw();
    root_->show();
}

// The frame styles, once the window system has the window.
void FlightTrackerApp::schedule_window_styles() {
    QTimer::singleShot(kFramelessDelayMs, this, [this] { apply_frameless_window_style(); });
    QTimer::singleShot(kTaskbarDelayMs, this, [this] { ensure_taskbar_button(); });
}

// The first tick runs now and then every 200 ms.
void FlightTrackerApp::start_ticks() {
    tick_timer_ = new QTimer(this);
    tick_timer_->setInterval(kTickMs);
    connect(tick_timer_, &QTimer::timeout, this, &FlightTrackerApp::tick);
    tick();
    tick_timer_->start();
}

// The start-up tips, once the window has settled.
void FlightTrackerApp::schedule_startup_tips() {
    if (!settings_.show_startup_tips)
        return;
    QTimer::singleShot(kStartupTipsDelayMs, this, [this] {
        if (!shut_down_)
            show_startup_tips();
    });
}

FlightTrackerApp::~FlightTrackerApp() {
    if (instance_server_)
        instance_server_->stop();
}

int FlightTrackerApp::run() {
    return QApplication::exec();
}

void FlightTrackerApp::tick() {
    try {
        if (core_)
            core_->tick();
    } catch (const std::exception& e) {
        // One failing pass never ends the 200 ms chain.
        nimbulon::console_error_line(std::string("[TRACKER] tick failed: ") + e.what());
    }
    draw_if_needed();
}

void FlightTrackerApp::start_instance_control_server() {
    // The server thread only posts; the window is touched on the GUI thread.
    instance_server_ = std::make_unique<InstanceControlServer>(
        options_.instance_control_port,
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { restore_window(); }, Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { shutdown_app(); }, Qt::QueuedConnection);
        });
    instance_server_->start();
}

void FlightTrackerApp::save_window_position() {
    // Only asked for by moving or closing the window: a run whose user
    // folders cannot be used leaves config.ini alone.
    if (!root_ || !options_.user_folders_usable)
        return;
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

void FlightTrackerApp::apply_saved_geometry() {
    root_->setFixedSize(kWindowWidthPx, kWindowHeightPx);
    if (!settings_.window_x || !settings_.window_y)
        return;
    // A position saved on a screen that is gone would put the window out of
    // reach; the system places it then.
    std::vector<ScreenRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        screens.push_back({g.x(), g.y(), g.width(), g.height()});
    }
    if (!window_on_some_screen(*settings_.window_x, *settings_.window_y, kWindowWidthPx,
                               kWindowHeightPx, screens)) {
        return;
    }
    root_->move(static_cast<int>(*settings_.window_x), static_cast<int>(*settings_.window_y));
}

void FlightTrackerApp::load_images() {
    root_->set_images(sentaro::load_images(asset_dir_));
}

void FlightTrackerApp::configure_window_icon() {
    const QImage image = window_icon_image(root_->images());
    if (image.isNull())
        return;
    const QIcon icon(QPixmap::fromImage(image));
    root_->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);  // the default of every later window
}

WindowViewState FlightTrackerApp::view_state() const {
    WindowViewState v;
    v.sim_active = sim_active_;
    v.always_on_top = settings_.always_on_top;
    if (core_) {
        v.recording = core_->recording();
        v.recording_paused = core_->flight_state().recording_paused;
        v.flight_name = core_->flight_name();
        v.samples = core_->samples();
        v.recording_started = core_->recording_started();
        v.current_simulator = core_->current_simulator();
    }
    return v;
}

void FlightTrackerApp::draw() {
    if (root_)
        root_->draw();
}

void FlightTrackerApp::draw_if_needed(bool force) {
    if (root_ && !shut_down_)
        root_->draw_if_needed(force);
}

void FlightTrackerApp::toggle_always_on_top() {
    settings_.always_on_top = !settings_.always_on_top;
    set_topmost(*root_, settings_.always_on_top);
    draw();
}

void FlightTrackerApp::run_action(ActionButton button) {
    if (shut_down_)
        return;
    switch (button) {
        case ActionButton::kMap:
            open_map();
            break;
        case ActionButton::kAnalyzer:
            open_analyzer();
            break;
        case ActionButton::kLogbook:
            open_logbook();
            break;
        case ActionButton::kSettings:
            open_settings();
            break;
    }
}

void FlightTrackerApp::open_map() {
    launcher_->launch_or_focus_tool("moving_map");
}
void FlightTrackerApp::open_analyzer() {
    launcher_->launch_or_focus_tool("analyzer");
}
void FlightTrackerApp::open_logbook() {
    launcher_->launch_or_focus_tool("logbook");
}

void FlightTrackerApp::open_settings() {
    if (shut_down_)
        return;
    if (settings_window_) {
        settings_window_->show();
        settings_window_->raise();
        settings_window_->activateWindow();
        return;
    }
    UrlOpener& opener = options_.url_opener ? *options_.url_opener : system_url_opener_;
    settings_window_ = new SettingsWindow(
        root_.get(), settings_, [this](const TrackerSettings& s) { return on_settings_saved(s); },
        opener, {}, [this] { settings_window_ = nullptr; });
    settings_window_->show();
    settings_window_->raise();
    settings_window_->activateWindow();
    settings_window_->setFocus(Qt::ActiveWindowFocusReason);
}

bool FlightTrackerApp::on_settings_saved(const TrackerSettings& settings) {
    settings_ = settings;
    if (core_)
        core_->update_settings(settings_);
    bool saved = true;
    try {
        settings_store_.save_settings(settings_);
    } catch (const std::exception& e) {
        // The new values hold for this run; the dialog stays open.
        nimbulon::console_error_line(std::string("[TRACKER] saving the settings failed: ") +
                                     e.what());
        saved = false;
    }
    update_tray_menu();
    draw();
    return saved;
}

void FlightTrackerApp::show_startup_tips() {
    if (shut_down_)
        return;
    if (startup_tips_window_) {
        startup_tips_window_->raise();
        startup_tips_window_->activateWindow();
        return;
    }
    // Modal to the application, but shown without a nested event loop: the
    // tick and instance control ("QUIT") go on while it is open.
    startup_tips_window_ = new StartupTipsWindow(
        root_.get(), load_startup_tips(asset_dir_ / STARTUP_TIPS_FILE), settings_,
        [this] { save_settings_now(); }, [this] { startup_tips_window_ = nullptr; });
    startup_tips_window_->show();
    startup_tips_window_->raise();
    startup_tips_window_->activateWindow();
}

void FlightTrackerApp::close_dialogs() {
    // Shutting down closes the dialogs without their own closing steps, so
    // nothing is saved twice and no modal block outlives the program.
    for (QWidget* dialog : {static_cast<QWidget*>(startup_tips_window_.data()),
                            static_cast<QWidget*>(settings_window_.data())}) {
        if (dialog) {
            dialog->hide();
            dialog->deleteLater();
        }
    }
    startup_tips_window_ = nullptr;
    settings_window_ = nullptr;
}

void FlightTrackerApp::apply_frameless_window_style() {
    if (!root_ || shut_down_)
        return;
    Qt::WindowFlags flags = root_->windowFlags() | Qt::FramelessWindowHint;
    flags.setFlag(Qt::WindowMaximizeButtonHint, false);
    replace_window_flags(*root_, flags);
}

void FlightTrackerApp::ensure_taskbar_button() {
    if (!root_ || shut_down_)
        return;
    // A tool window gets no taskbar button; the main window is a normal one.
    const Qt::WindowFlags flags = root_->windowFlags();
    if ((flags & Qt::WindowType_Mask) == Qt::Window)
        return;
    replace_window_flags(*root_, (flags & ~Qt::WindowType_Mask) | Qt::Window);
}

void FlightTrackerApp::start_tray_icon() {
    TrayActions actions;
    actions.show = [this] { restore_window(); };
    actions.toggle_autostart = [this] { toggle_autostart(); };
    actions.toggle_minimize_to_tray = [this] { toggle_minimize_to_tray(); };
    actions.quit = [this] { shutdown_app(); };
    actions.autostart_on = [this] { return settings_.autostart_with_windows; };
    actions.minimize_to_tray_on = [this] { return settings_.minimize_to_tray_on_close; };
    tray_icon_ = std::make_unique<TrayIcon>(tray_image(asset_dir_), std::move(actions));
    tray_icon_->start();
}

void FlightTrackerApp::update_tray_menu() {
    if (tray_icon_)
        tray_icon_->update_tray_menu();
}

void FlightTrackerApp::save_settings_now() {
    try {
        settings_store_.save_settings(settings_);
    } catch (const std::exception& e) {
        nimbulon::console_error_line(std::string("[TRACKER] saving the settings failed: ") +
                                     e.what());
    }
}

void FlightTrackerApp::toggle_autostart() {
    if (shut_down_)
        return;
    settings_.autostart_with_windows = !settings_.autostart_with_windows;
    save_settings_now();
    update_tray_menu();
    draw();
}

void FlightTrackerApp::toggle_minimize_to_tray() {
    if (shut_down_)
        return;
    settings_.minimize_to_tray_on_close = !settings_.minimize_to_tray_on_close;
    save_settings_now();
    update_tray_menu();
    draw();
}

void FlightTrackerApp::hide_to_tray_or_minimize() {
    save_window_position();
    if (root_)
        root_->hide();
}

void FlightTrackerApp::minimize_window() {
    save_window_position();
    if (root_)
        root_->showMinimized();
}

void FlightTrackerApp::restore_window() {
    if (!root_ || shut_down_)
        return;
    root_->showNormal();
    apply_frameless_window_style();
    ensure_taskbar_button();
    root_->raise();
    root_->activateWindow();
}

void FlightTrackerApp::shutdown_app() {
    if (shut_down_)
        return;
    shut_down_ = true;
    // Each step runs even when the one before it failed.
    save_window_position();
    if (process_monitor_)
        process_monitor_->stop();
    if (simconnect_poller_)
        simconnect_poller_->stop();
    if (p3d_native_poller_)
        p3d_native_poller_->stop();
    try {
        if (tick_timer_)
            tick_timer_->stop();
        if (core_)
            core_->close();
    } catch (const std::exception& e) {
        nimbulon::console_error_line(std::string("[TRACKER] closing the recording failed: ") +
                                     e.what());
    }
    if (instance_server_)
        instance_server_->stop();
    if (tray_icon_)
        tray_icon_->stop();
    close_dialogs();
    if (root_)
        root_->hide();
    QApplication::quit();
}

}  // namespace sentaro
