#include "map/core/analyzer_launcher.h"

#include <sys/wait.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "common/files.h"

namespace vistaro {

namespace {

using nimbulon::Json;

// Linux programs carry no ".exe"; otherwise these are the Windows names.
constexpr const char* kAnalyzerName = "Probaro";
constexpr const char* kAnalyzerFolder = "Probaro";
constexpr const char* kOlderNames[] = {"Vistaro - Analyzer", "Vistaro-Analyzer", "Ombrix Analyzer"};
// The script form runs by its own interpreter line, never through the
// program itself (which would only start a second map).
constexpr const char* kAnalyzerScript = "run_probaro.sh";

bool is_program_file(const fs::path& p) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as not there instead of throwing.
    return fs::is_regular_file(p, ec);
}

// The folder without a trailing separator, so its parent is the folder above.
fs::path folder(const fs::path& dir) {
    fs::path d = fs::absolute(dir).lexically_normal();
    // "/opt/map/" has an empty last part, and its parent would be "/opt/map", the same folder.
    // Taking that parent here makes the next parent_path() give "/opt". The root is left as it is.
    if (!d.has_filename() && d.has_parent_path() && d != d.root_path()) {
        d = d.parent_path();
    }
    return d;
}

Json failure(const std::string& error) {
    Json reply = Json::object();
    reply["ok"] = false;
    reply["error"] = error;
    return reply;
}

Json started(const char* mode, const fs::path& path) {
    Json reply = Json::object();
    reply["ok"] = true;
    reply["mode"] = mode;
    reply["path"] = nimbulon::path_text(path);
    return reply;
}

}  // namespace

AnalyzerTargets analyzer_targets(const fs::path& app_dir, const fs::path& install_root) {
    AnalyzerTargets t;
    t.app_dir = folder(app_dir);
    const fs::path parent = t.app_dir.parent_path();
    t.exe_candidates = {
        folder(install_root) / kAnalyzerName,
        t.app_dir / kAnalyzerName,
        parent / kAnalyzerName,
        t.app_dir / kAnalyzerFolder / kAnalyzerName,
        parent / kAnalyzerFolder / kAnalyzerName,
    };
    for (const char* name : kOlderNames) {
        t.exe_candidates.push_back(t.app_dir / name);
    }
    t.script = t.app_dir / kAnalyzerScript;
    return t;
}

Json launch_analyzer_app(const AnalyzerTargets& targets, const ProcessStarter& start) {
    try {
        const ProcessStarter run =
            start ? start
                  : [](const std::vector<std::string>& argv,
                       const std::optional<fs::path>& working_dir) {
                        return nimbulon::platform::start_detached(argv, working_dir);
                    };
        for (const fs::path& candidate : targets.exe_candidates) {
            if (!is_program_file(candidate)) {
                continue;
            }
            // The program runs in its own folder, so relative paths it opens start from there.
            const fs::path dir =
                candidate.has_parent_path() ? candidate.parent_path() : targets.app_dir;
            // The first one found is the one: a refused start is reported,
            // not passed on to the next candidate.
            const nimbulon::platform::SpawnResult r = run({nimbulon::path_text(candidate)}, dir);
            return r.ok ? started("exe", candidate) : failure(r.error);
        }
        // Reached only when none of the candidates is a file.
        if (!is_program_file(targets.script)) {
            return failure("Analyzer executable/script not found");
        }
        const nimbulon::platform::SpawnResult r =
            run({nimbulon::path_text(targets.script)}, targets.app_dir);
        return r.ok ? started(kAnalyzerScriptMode, targets.script) : failure(r.error);
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unknown error");
    }
}

AnalyzerLauncher::AnalyzerLauncher(AnalyzerTargets targets, ProcessStarter start,
                                   RunningCheck running)
    : targets_(std::move(targets)), start_(std::move(start)), running_(std::move(running)) {
    if (!start_) {
        start_ = [live = live_](const std::vector<std::string>& argv,
                                const std::optional<fs::path>& working_dir) {
            nimbulon::platform::SpawnResult r =
                nimbulon::platform::spawn_process(argv, working_dir);
            if (r.ok) {
                live->store(r.pid);
                // The waiter holds only the shared flag, so it may outlive the launcher.
                std::thread([live, pid = r.pid] {
                    int status = 0;
                    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
                    pid_t expected = pid;
                    live->compare_exchange_strong(expected, -1);
                }).detach();
            }
            return r;
        };
        running_ = [live = live_](pid_t pid) { return pid > 0 && live->load() == pid; };
    } else if (!running_) {
        running_ = [](pid_t pid) { return nimbulon::platform::process_running(pid); };
    }
}

Json AnalyzerLauncher::launch() {
    // Held during the start too, so of two requests at the same moment the second waits and then
    // gets the first one's reply.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ > 0 && running_(pid_)) {
        return last_reply_;
    }
    pid_t started_pid = -1;
    // The reply carries no pid, so the starter is wrapped to note it on the way.
    Json reply = launch_analyzer_app(
        targets_, [this, &started_pid](const std::vector<std::string>& argv,
                                       const std::optional<fs::path>& working_dir) {
            nimbulon::platform::SpawnResult r = start_(argv, working_dir);
            if (r.ok) {
                started_pid = r.pid;
            }
            return r;
        });
    // After a failed start this is -1, so the next request tries again and does not get the old
    // error back.
    pid_ = started_pid;
    last_reply_ = reply;
    return reply;
}

}  // namespace vistaro
