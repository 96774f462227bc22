// What the map server's routes reach: the program's shared objects and
// folders, handed to the server once when it is built.
#pragma once

#include <filesystem>
#include <functional>

#include "common/clock.h"
#include "common/json.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"

namespace vistaro {

struct ServerContext {
    const ConfigMap& config;
    DiagnosticsMonitor& diag;
    std::filesystem::path base_dir;               // static files are served from here
    std::function<nimbulon::Json()> get_traffic;  // the "/traffic" reply
    nimbulon::Clock& clock = nimbulon::system_clock();
};

}  // namespace vistaro
