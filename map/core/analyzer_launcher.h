// The analyzer launcher behind "/launch_analyzer": starts the analyzer tool,
// Probaro, from the first of a fixed list of places, else its script form,
// as an independent process, and never waits for it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// "/launch_analyzer" as the server calls it: at most one analyzer at a
// time. While the one it started still runs, a request starts nothing and
// gets the reply of that start again, so a page (or a flood of requests)
// cannot pile analyzers up.
class AnalyzerLauncher {
  public:
    // Whether a process this launcher started still runs.
    using RunningCheck = std::function<bool(pid_t)>;

    // Without `start`, the analyzer is started with platform::spawn_process
    // and a waiter of our own notes its end; a given `start` comes with a
    // `running` check (platform::process_running when empty).
    explicit AnalyzerLauncher(AnalyzerTargets targets, ProcessStarter start = {},
                              RunningCheck running = {});

    nimbulon::Json launch();

  private:
    AnalyzerTargets targets_;
    ProcessStarter start_;
    RunningCheck running_;
    // The pid of the analyzer the default starter started, -1 once it ended.
    std::shared_ptr<std::atomic<pid_t>> live_ = std::make_shared<std::atomic<pid_t>>(-1);
    std::mutex mutex_;
    pid_t pid_ = -1;  // of the last start that succeeded
    nimbulon::Json last_reply_;
};

}  // namespace vistaro
