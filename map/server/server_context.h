// What the map server's routes reach: the program's shared objects and
// folders, handed to the server once when it is built. A route whose
// callee is not given fails like a callee that fails.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"

namespace vistaro {

class AviationDatabase;

struct ServerContext {
    const ConfigMap& config;
    DiagnosticsMonitor& diag;
    std::filesystem::path base_dir{};               // static files are served from here
    std::function<nimbulon::Json()> get_traffic{};  // the "/traffic" reply
    nimbulon::Clock& clock = nimbulon::system_clock();
    AviationDatabase* aviation_db = nullptr;
    std::function<nimbulon::Json()> get_position{};      // the "/position" reply
    std::function<nimbulon::Json()> get_preferences{};   // all preference groups
    std::function<nimbulon::Json()> launch_analyzer{};   // {"ok": ..., "mode"/"error": ...}
    std::function<nimbulon::Json()> get_rating_state{};  // the "/flight_rating" reply
    // Today's flight plan of the named simulator (the "/flightplan_debug" reply).
    std::function<nimbulon::Json(std::string_view simulator)> find_flightplan{};
    // Ends the process; the "/shutdown" timer calls it.
    std::function<void()> shutdown{};
    // The two KML files of the runtime landmark folder, read on every request.
    std::filesystem::path landmark_kml_file{};
    std::filesystem::path destinations_kml_file{};
};

}  // namespace vistaro
