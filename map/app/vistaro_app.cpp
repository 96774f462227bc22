#include "map/app/vistaro_app.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/console.h"
#include "common/descriptor_limit.h"
#include "common/files.h"
#include "common/ini.h"
#include "common/numbers.h"
#include "common/standard_descriptors.h"
#include "common/stop_signals.h"
#include "common/text.h"
#include "map/core/analyzer_launcher.h"
#include "map/core/app_identity.h"
#include "map/core/shutdown.h"
#include "map/core/single_instance.h"
#include "map/core/winsock_guard.h"
#include "map/flightplans/flightplan_reply.h"
#include "map/server/map_server.h"
#include "map/server/request_guard.h"
#include "map/window/desktop_window.h"
#include "map/window/window_geometry.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/user_places.h"
#include "suite/loopback.h"

namespace vistaro::app {

namespace {

using nimbulon::console_line;

constexpr const char* kInstanceKey = "Moving_Map";
constexpr double kBrowserDelaySeconds = 0.8;

ProgramValues program_folders() {
    ProgramValues v;
    // The built program runs from its own folder, which holds its resources.
    v.app_dir = nimbulon::platform::program_dir();
    v.base_dir = v.app_dir;
    v.layout = paths::load_layout(&v.folder_problem);
    v.folders =
        paths::working_folders(v.layout ? &*v.layout : nullptr, v.app_dir, v.base_dir,
                               nimbulon::platform::home_dir(), paths::vistaro_data_override());
    if (!v.folder_problem && !v.folders.runtime_dir.empty()) {
        v.folder_problem = nimbulon::folder_problem(v.folders.runtime_dir);
    }
    return v;
}

// The run that cannot use a folder of the user's still serves the map,
// reading what it can: the seeding's copies it cannot make are read where
// they ship.
seeding::SeedingPaths read_only_seeding(const seeding::SeedingInputs& in) {
    seeding::SeedingPaths p = seeding::seeding_paths(in);
    std::error_code ec;
    if (!fs::is_regular_file(p.landmark_kml_file, ec)) {
        p.landmark_kml_file = p.package_landmark_kml;
    }
    if (!fs::is_regular_file(p.destinations_kml_file, ec)) {
        p.destinations_kml_file = p.package_destinations_kml;
    }
    return p;
}

// The monitor is built last of the shared objects, and nothing reports
// before it exists; the check keeps it so.
void report(Program& program, const std::string& key, const std::string& status,
            const std::string& message) {
    if (program.diag) {
        program.diag->set(key, status, message);
    }
}

}  // namespace

std::unique_ptr<Vistaro> Vistaro::start() {
    if (!acquire_single_instance(kInstanceKey)) {
        return nullptr;
    }
    std::unique_ptr<Vistaro> vistaro(new Vistaro());
    vistaro->build_shared_objects();
    return vistaro;
}

void Vistaro::build_shared_objects() {
    Program* program = &program_;
    ProgramValues& v = program->values;
    v = program_folders();

    // Adding DLL folders and loading a SimConnect client layer have no
    // counterpart here: the traffic side finds no client on this system.

    const fs::path& config_file = v.folders.config_file;
    const seeding::SeedingInputs seeding_inputs{v.base_dir,
                                                v.app_dir,
                                                v.folders.runtime_dir,
                                                config_file,
                                                v.folders.default_config_file,
                                                v.folders.database_runtime_dir,
                                                v.folders.landmarks_runtime_dir};
    const bool writable = !v.folder_problem;
    if (writable) {
        paths::create_runtime_dir(v.folders);

        std::error_code ec;
        const bool config_was_there =
            fs::symlink_status(config_file, ec).type() != fs::file_type::not_found;
        ensure_user_config_exists(config_file, v.folders.default_config_file);
        if (!config_was_there && fs::is_regular_file(config_file, ec)) {
            // A copy of a read-only packaged default must still take the saves.
            seeding::make_owner_writable(config_file);
        }

        paths::create_working_dirs(v.folders);

        v.seeding = seeding::seed_runtime_data(seeding_inputs);
    } else {
        console_line("Cannot use the user folders: " + v.folder_problem->text() +
                     "; nothing is written to them in this run");
        v.seeding = read_only_seeding(seeding_inputs);
    }

    // A folder that cannot be used is all there is to say about the file in it.
    if (writable || !seeding::path_is_within(config_file, v.folder_problem->folder)) {
        if (const auto line =
                nimbulon::unusable_config_line(config_file, nimbulon::IniMode::kLenient)) {
            console_line(*line);
        }
    }
    if (writable) {
        nimbulon::remove_stale_temp_files(config_file.parent_path());
    }
    program->config = load_config(config_file);
    apply_desktop_override(program->config);
    program->preferences = std::make_unique<PreferenceStore>(
        config_file, build_preference_tables(program->config), std::string(APP_VERSION));
    if (writable) {
        program->preferences->migrate_config_file();
    }

    const ConfigMap& config = program->config;
    AviationSettings settings;
    settings.database_dir = config.text("database_dir", "Database");
    settings.sqlite_db = config.text("sqlite_db", "Ombrix.db");
    settings.airports_csv = config.text("airports_csv", "airports.csv");
    settings.airport_frequencies_csv =
        config.text("airport_frequencies_csv", "airport_frequencies.csv");
    settings.runtime_dir = v.folders.runtime_dir;
    settings.base_dir = v.base_dir;
    settings.app_dir = v.app_dir;
    program->aviation_db = std::make_unique<AviationDatabase>(
        std::move(settings),
        [program](const std::string& channel, const std::string& state,
                  const std::string& message) { report(*program, channel, state, message); });
    program->sim_data = std::make_unique<SimData>(
        config, [program](const std::string& key, const std::string& status,
                          const std::string& message) { report(*program, key, status, message); });
    program->track_logger = std::make_unique<TrackLogger>(config);
    program->diag = std::make_unique<DiagnosticsMonitor>(config);

    program->window_system = nimbulon::platform::make_window_system();
    program->own_windows = std::make_unique<OwnWindows>(*program->window_system, ::getpid());
    program->host_processes = std::make_unique<PosixHostProcesses>();
    std::error_code cwd_error;
    HostFolders host_folders{v.base_dir, v.folders.runtime_dir, v.app_dir,
                             fs::current_path(cwd_error)};
    program->desktop = std::make_unique<DesktopWindow>(
        program->config, *program->own_windows, *program->host_processes, nimbulon::system_clock(),
        std::move(host_folders));
}

std::string map_url(const std::string& host, long long port) {
    return fmt::format("http://{}:{}", host, port);
}

std::vector<std::string> banner_lines(const std::string& url, bool mock_mode,
                                      const fs::path& runtime_dir,
                                      const std::string& database_dir) {
    return {
        fmt::format("{} v{}", APP_TITLE, APP_VERSION),
        "-----------------------",
        "Server: " + url,
        std::string("Mock mode: ") + (mock_mode ? "True" : "False"),
        "User data: " + nimbulon::path_text(runtime_dir),
        "Database: " + database_dir,
        // One line, split for width.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "Diagnostics: ON | Traffic enabled | tracker 5Hz position polling | synchronous aviation "
        "DB preload",
    };
}

void open_browser_later(const std::string& url, std::stop_token stop) {
    if (!nimbulon::system_clock().sleep_for(kBrowserDelaySeconds, stop)) {
        return;
    }
    // The desktop's answer does not matter: the map is served either way.
    static_cast<void>(nimbulon::platform::open_with_default_app(url));
}

void Vistaro::print_banner(const std::string& url) {
    const ConfigMap& config = program_.config;
    for (const std::string& line :
         banner_lines(url, config.yes_no("mock_mode", false), program_.values.folders.runtime_dir,
                      program_.aviation_db->database_dir())) {
        console_line(line);
    }
    const std::string host = config.text("host", "127.0.0.1");
    if (!nimbulon::suite::is_loopback_name(host)) {
        console_line(fmt::format(
            "Warning: the map server host {} is not a loopback address; other machines on the "
            "network may reach it.",
            host));
    }
}

void Vistaro::start_heartbeat() {
    heartbeat_ = std::jthread([&diag = *program_.diag](std::stop_token stop) {
        try {
            diag.heartbeat_loop(stop);
        } catch (...) {
            // Only the heartbeat ends.
        }
    });
}

void Vistaro::build_server(const std::string& host, long long port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error(fmt::format("port must be 0-65535, not {}", port));
    }
    Program& program = program_;
    ConfigMap& config = program.config;
    SimData& sim = *program.sim_data;
    analyzer_ = std::make_unique<AnalyzerLauncher>(analyzer_targets(
        program.values.app_dir, program.values.layout ? program.values.layout->program_root
                                                      : paths::compute_layout().program_root));
    PreferenceStore& preferences = *program.preferences;
    server_ = std::make_unique<ZozazeDevHTTPServer>(
        host, static_cast<int>(port),
        ServerContext{
            .config = config,
            .diag = *program.diag,
            .base_dir = program.values.base_dir,
            .get_traffic = [&sim] { return sim.get_traffic(); },
            .aviation_db = program.aviation_db.get(),
            .get_position = [&sim] { return sim.get_position(); },
            .get_preferences = [&preferences] { return preferences.get_preferences(); },
            .launch_analyzer = [&analyzer = *analyzer_] { return analyzer.launch(); },
            .get_rating_state = [&logger =
                                     *program.track_logger] { return logger.get_rating_state(); },
            .find_flightplan =
                [places = std::make_shared<nimbulon::platform::SystemUserPlaces>()](
                    std::string_view simulator) {
                    return find_and_debug_flightplan(simulator, *places);
                },
            .shutdown =
                [&config] {
                    shutdown_app([&config] { apply_window_pinned(config, false, false); });
                },
            .landmark_kml_file = program.values.seeding.landmark_kml_file,
            .destinations_kml_file = program.values.seeding.destinations_kml_file,
            .save_preferences =
                [&preferences](const nimbulon::Json& payload) {
                    return preferences.save_preferences(payload);
                },
            .save_window_geometry =
                [&config, file = program.values.folders.config_file](const nimbulon::Json& body) {
                    return save_window_geometry_payload(body, file, config);
                },
            .save_window_pinned =
                [&config](bool pinned) { return save_window_pinned(config, pinned); },
            .own_windows =
                [&own = *program.own_windows] {
                    std::vector<std::pair<std::uint64_t, std::string>> out;
                    for (const std::uint64_t hwnd : own._find_own_window_handles(true)) {
                        out.emplace_back(hwnd, own._window_title(hwnd));
                    }
                    return out;
                },
            .set_rating = [&logger = *program.track_logger](
                              const nimbulon::Json& value) { return logger.set_rating(value); },
            .rating_edited = [&logger = *program.track_logger] { return logger.edited(); },
            .get_display_config = [&config] { return get_display_config(config); },
        });
}

bool Vistaro::run_desktop(const std::string& url) {
    serving_ = std::jthread([this] {
        try {
            serve_http_forever(*server_);
        } catch (const std::exception& e) {
            nimbulon::console_error_line(e.what());
        }
        {
            const std::lock_guard<std::mutex> lock(watch_.mutex);
            watch_.loop_ended = true;
        }
        watch_.changed.notify_all();
    });
    ZozazeDevHTTPServer& server = *server_;
    const DesktopServerControl control{[&server] { server.stop(); }, [&server] { server.close(); }};
    // Ctrl+C, SIGTERM and SIGHUP close the map window, and the run ends
    // the way it does when the user closes it.
    // Cleared before this frame ends, so the handler may point here.
    std::atomic<bool> stop_requested{false};
    nimbulon::set_stop_handler(
        [desktop = program_.desktop.get(), &stop_requested](int) {
            stop_requested = true;
            desktop->stop_host();
        },
        true);
    const bool ran = program_.desktop->run_desktop_window(url, control);
    nimbulon::set_stop_handler({});
    if (ran) {
        return true;
    }
    if (stop_requested) {
        // Asked to end while the host was still starting: its early end
        // is no reason to fall back to the browser.
        console_line("Stopping server...");
        server.stop();
        server.close();
        return true;
    }
    console_line("Native WebView2 host is not available. Falling back to external browser.");
    return false;
}

void Vistaro::serve_until_stopped(bool served_by_thread) {
    ZozazeDevHTTPServer& server = *server_;
    // Ctrl+C, and the system's own requests to end (SIGTERM, SIGHUP), stop
    // the server the same way; a second one ends the process.
    nimbulon::set_stop_handler(
        [this](int) {
            {
                const std::lock_guard<std::mutex> lock(watch_.mutex);
                watch_.interrupted = true;
            }
            watch_.changed.notify_all();
            server_->stop();
        },
        true);
    console_line("Press CTRL+C to stop.");

    bool interrupted = false;
    if (served_by_thread) {
        std::unique_lock<std::mutex> lock(watch_.mutex);
        watch_.changed.wait(lock, [this] { return watch_.interrupted || watch_.loop_ended; });
        interrupted = watch_.interrupted;
    } else {
        serve_http_forever(server);
        const std::lock_guard<std::mutex> lock(watch_.mutex);
        interrupted = watch_.interrupted;
    }
    if (interrupted) {
        console_line("Stopping server...");
        server.stop();
    }
    server.close();
    if (!interrupted) {
        throw std::runtime_error("the map server stopped serving");
    }
}

void Vistaro::run() {
    ConfigMap& config = program_.config;
    const std::string host = config.text("host", "127.0.0.1");
    const long long port = config.whole("port", 8765);
    const std::string url = map_url(host, port);

    print_banner(url);
    ensure_winsock_guard();
    start_heartbeat();

    preload_aviation_database(*program_.aviation_db);
    SimData& sim = *program_.sim_data;
    initialize_simconnect(sim, config);
    sim.start_position_cache();

    build_server(host, port);

    const bool served_by_thread = config.yes_no("desktop_app", true);
    if (served_by_thread && run_desktop(url)) {
        return;
    }
    if (config.yes_no("auto_open_browser", true)) {
        browser_opener_ = std::jthread([url](std::stop_token stop) {
            try {
                open_browser_later(url, stop);
            } catch (const std::exception& e) {
                nimbulon::console_error_line(e.what());
            }
        });
    }
    serve_until_stopped(served_by_thread);
}

void Vistaro::stop() {
    // After this no signal handler can reach the server.
    nimbulon::set_stop_handler({});
    if (server_) {
        server_->stop();
        server_->close();
    }
    for (std::jthread* thread : {&browser_opener_, &heartbeat_, &serving_}) {
        thread->request_stop();
        if (thread->joinable()) {
            thread->join();
        }
    }
}

Vistaro::~Vistaro() {
    stop();
    // The server waits for the requests it is still answering, which use
    // the shared objects; they go after it.
    server_.reset();
}

void run_vistaro() {
    // Before anything is opened: the lock file must not become standard output.
    nimbulon::open_missing_standard_descriptors();
    nimbulon::ignore_sigpipe();
    // Room for the map server's connections beside the database and files.
    nimbulon::raise_descriptor_limit();
    // Replies of several megabytes (the whole world's airports) each get
    // pages of their own that go back to the system once sent; by default
    // the C library raises this bound after the first such reply and keeps
    // every later one's memory in its heaps.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    int status = 0;
    std::unique_ptr<Vistaro> vistaro;
    try {
        nimbulon::install_stop_signals();
        vistaro = Vistaro::start();
        if (vistaro) {
            vistaro->run();
        }
    } catch (const std::exception& e) {
        nimbulon::console_error_line(e.what());
        status = 1;
    } catch (...) {
        nimbulon::console_error_line("unknown error");
        status = 1;
    }
    if (vistaro) {
        vistaro->stop();
    }
    // The daemon threads (the signal waiter, the shutdown timer, the
    // analyzer's waiter, request threads) may still run: neither the shared
    // objects nor a static destructor may go under them.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace vistaro::app
