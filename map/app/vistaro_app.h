// Vistaro's start-up sequence and main routine: the guard against a second
// copy, the folders and their seeding, the configuration map, the shared
// objects, the banner, the background threads, the map server and the
// desktop or browser mode.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "map/aviation/aviation_database.h"
#include "map/core/analyzer_launcher.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"
#include "map/core/paths.h"
#include "map/core/preferences.h"
#include "map/core/runtime_data.h"
#include "map/flightplans/flight_rating.h"
#include "map/server/map_server.h"
#include "map/simlink/sim_data.h"
#include "map/window/desktop_window.h"
#include "map/window/window_pin.h"
#include "platform/window_system.h"

namespace vistaro::app {

namespace fs = std::filesystem;

// The program-wide values, set once by the start-up sequence.
struct ProgramValues {
    fs::path app_dir;   // folder of the running executable
    fs::path base_dir;  // packaged resources: the executable's folder
    std::optional<paths::Layout> layout;
    paths::WorkingFolders folders;  // runtime, configuration and working folders
    seeding::SeedingPaths seeding;
    // A folder of the user's that stands in the way: the run then makes and
    // writes nothing in the user's folders.
    std::optional<nimbulon::FolderProblem> folder_problem;
};

// The shared objects, built once in this order.
struct Program {
    ProgramValues values;
    ConfigMap config;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<AviationDatabase> aviation_db;
    std::unique_ptr<SimData> sim_data;
    std::unique_ptr<TrackLogger> track_logger;
    std::unique_ptr<DiagnosticsMonitor> diag;
    // The desktop's windows, the search for Vistaro's own and the host run.
    std::unique_ptr<nimbulon::platform::WindowSystem> window_system;
    std::unique_ptr<OwnWindows> own_windows;
    std::unique_ptr<PosixHostProcesses> host_processes;
    std::unique_ptr<DesktopWindow> desktop;
};

// The seven banner lines.
std::vector<std::string> banner_lines(const std::string& url, bool mock_mode,
                                      const fs::path& runtime_dir, const std::string& database_dir);

// "http://" + host + ":" + port.
std::string map_url(const std::string& host, long long port);

// Waits 0.8 s (less when `stop` is requested: then it opens nothing), then
// asks the desktop to open `url` in the default browser.
void open_browser_later(const std::string& url, std::stop_token stop = {});

// Vistaro: the shared objects, the map server and the threads that serve,
// beat and open the browser, in one owner. stop() ends the serving and
// joins those threads; the destructor does the same before it lets go of
// the objects they use.
class Vistaro {
  public:
    // The start-up sequence. nullptr when another copy runs: the caller then
    // ends at once, silently, with status 0. Throws when the runtime folder
    // or a working folder cannot be created.
    static std::unique_ptr<Vistaro> start();

    Vistaro(const Vistaro&) = delete;
    Vistaro& operator=(const Vistaro&) = delete;
    ~Vistaro();

    // The main routine; returns when the host program or the serving has
    // ended. Throws on an error no step handles (the map server's port taken).
    void run();

    // Stops the server and joins every thread this object started.
    void stop();

  private:
    Vistaro() = default;

    void build_shared_objects();
    void print_banner(const std::string& url);
    void start_heartbeat();
    void build_server(const std::string& host, long long port);
    // Desktop mode: true when the host program ran (the run is over), false
    // when the browser must take over.
    bool run_desktop(const std::string& url);
    void serve_until_stopped(bool served_by_thread);

    // What the main thread waits for after the fallback: the interrupt, or
    // the serving thread's loop ending on its own.
    struct ServeWatch {
        std::mutex mutex;
        std::condition_variable changed;
        bool interrupted = false;
        bool loop_ended = false;
    };

    Program program_;
    std::unique_ptr<AnalyzerLauncher> analyzer_;
    std::unique_ptr<ZozazeDevHTTPServer> server_;
    ServeWatch watch_;
    // Last, so they are joined before anything they use goes.
    std::jthread heartbeat_;
    std::jthread serving_;
    std::jthread browser_opener_;
};

// The program entry: start-up, main routine, exit status.
[[noreturn]] void run_vistaro();

}  // namespace vistaro::app
