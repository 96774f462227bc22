// The analyzer launcher behind "/launch_analyzer": starts the analyzer tool,
// Probaro, from the first of a fixed list of places, else its script form,
// as an independent process, and never waits for it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/process.h"

namespace vistaro {

namespace fs = std::filesystem;

// Mode of the reply when the script form was started.
inline constexpr const char* kAnalyzerScriptMode = "script";

struct AnalyzerTargets {
    fs::path app_dir;
    std::vector<fs::path> exe_candidates;  // tried in this order
    fs::path script;                       // the script form, in app_dir
};

// The candidates, built once at start: the analyzer in the suite's install
// folder (<program files>/Ombrix/Ombrix_Nimbulon), then beside the program,
// one folder up, in a "Probaro" folder of either, then under its older
// names beside the program. Paths are made absolute, so a start never looks
// the name up on PATH.
AnalyzerTargets analyzer_targets(const fs::path& app_dir, const fs::path& install_root);

// Starts a program: the argument array, the working folder. The default is
// platform::spawn_process (no inherited descriptors, no shell).
using ProcessStarter = std::function<nimbulon::platform::SpawnResult(
    const std::vector<std::string>& argv, const std::optional<fs::path>& working_dir)>;

// {"ok": true, "mode": "exe" or "script", "path": ...}, or {"ok": false,
// "error": ...} when nothing is found or the start is refused. Never throws.
nimbulon::Json launch_analyzer_app(const AnalyzerTargets& targets,
                                   const ProcessStarter& start = {});

}  // namespace vistaro
