// What the map server's routes reach: the program's shared objects and
// folders, handed to the server once when it is built. A route whose
// callee is not given fails like a callee that fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"
#include "map/server/reply_cache.h"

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
    // Writes the posted preference groups; returns all groups afterwards.
    std::function<nimbulon::Json(const nimbulon::Json&)> save_preferences{};
    // Stores a geometry report of the host window; false when refused.
    std::function<bool(const nimbulon::Json&)> save_window_geometry{};
    // Stores the window pin state.
    std::function<bool(bool)> save_window_pinned{};
    // The desktop windows that show the map, largest first: id and title.
    std::function<std::vector<std::pair<std::uint64_t, std::string>>()> own_windows{};
    // The flight rating: stores the posted value, returns what it stored;
    // and whether the rating was edited.
    std::function<std::int64_t(const nimbulon::Json&)> set_rating{};
    std::function<bool()> rating_edited{};
    std::function<nimbulon::Json()> get_display_config{};  // the page's drawing settings
    // The aviation replies, which do not change after the load, shared by
    // the requests that ask for the same box.
    std::shared_ptr<ReplyCache> aviation_replies = std::make_shared<ReplyCache>();
};

}  // namespace vistaro
