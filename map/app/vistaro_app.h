// Vistaro's start-up sequence and main routine: the guard against a second
// copy, the folders and their seeding, the configuration map, the shared
// objects, the banner, the background threads, the map server and the
// desktop or browser mode.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map/aviation/aviation_database.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"
#include "map/core/paths.h"
#include "map/core/preferences.h"
#include "map/core/runtime_data.h"
#include "map/flightplans/flight_rating.h"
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

// The shared objects, built once in this order and kept until the process
// ends (it ends without destroying them, so no running thread outlives one).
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

// The start-up sequence. nullptr when another copy runs: the caller then
// ends at once, silently, with status 0. Throws when the runtime folder or
// a working folder cannot be created.
Program* run_startup_sequence();

// The seven banner lines.
std::vector<std::string> banner_lines(const std::string& url, bool mock_mode,
                                      const fs::path& runtime_dir, const std::string& database_dir);

// "http://" + host + ":" + port.
std::string map_url(const std::string& host, long long port);

// Waits 0.8 s, then asks the desktop to open `url` in the default browser.
void open_browser_later(const std::string& url);

// The main routine; returns when the host program or the serving has
// ended. Throws on an error no step handles (the map server's port taken).
void run_main(Program& program);

// The program entry: start-up, main routine, exit status.
[[noreturn]] void run_vistaro();

}  // namespace vistaro::app
