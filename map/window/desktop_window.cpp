/*
 * Runs the map page in a separate host process and ties the map server's end to that process's
 * end. run_desktop_window picks an executable from a list of candidate paths and spawns it, after
 * which two threads look for its window: the styling thread repeats search and styling on a timer,
 * while the calling thread stops at its first hit and then blocks in the wait. The pid sits behind
 * process_mutex_ so that stop_host can be called from another thread meanwhile. The server
 * callbacks run only after the wait, stop before close; the earlier returns leave them uncalled.
 */
#include "map/window/desktop_window.h"

#include <signal.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/console.h"
#include "map/core/app_identity.h"
#include "map/core/winsock_guard.h"
#include "map/window/window_style.h"

namespace vistaro {

namespace {

constexpr const char* kHostNames[] = {"OmbrixWebView2Host.exe", "Ombrix WebView2 Host.exe"};
// The empty place stands for the root folder itself.
constexpr const char* kHostPlaces[] = {"", "webview2_runtime", "webview2_host", "runtime"};
constexpr const char* kIconNames[] = {"zozazedev_icon.ico", "zozazedev_icon.png", "app_icon.ico",
                                      "app_icon.png"};
constexpr double kWindowSearchSeconds = 8.0;
constexpr double kWindowSearchPause = 0.2;
constexpr double kStylingPause = 0.35;
constexpr std::int64_t kMinHostWidth = 700;
constexpr std::int64_t kMinHostHeight = 500;

bool names_regular_file(const fs::path& path) {
    // With an error_code, a failed lookup such as a folder without access gives false instead of
    // an exception, so the search goes on to the next path.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace

nimbulon::platform::SpawnResult PosixHostProcesses::start(const std::vector<std::string>& argv,
                                                          const fs::path& working_dir) {
    return nimbulon::platform::spawn_process(argv, working_dir, /*keep_stdio=*/true);
}

bool PosixHostProcesses::has_exited(pid_t pid) {
    return !nimbulon::platform::process_running(pid);
}

int PosixHostProcesses::wait(pid_t pid) {
    return nimbulon::platform::wait_process(pid);
}

void PosixHostProcesses::terminate(pid_t pid) {
    // kill() gives 0 and negative numbers a wider meaning: 0 signals the caller's whole process
    // group and -1 every process it may signal.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
    }
}

DesktopWindow::DesktopWindow(ConfigMap& config, OwnWindows& own_windows, HostProcesses& processes,
                             nimbulon::Clock& clock, HostFolders folders,
                             std::function<void(std::string_view)> print)
    : config_(config),
      own_windows_(own_windows),
      processes_(processes),
      clock_(clock),
      folders_(std::move(folders)),
      print_(std::move(print)) {}

DesktopWindow::~DesktopWindow() {
    // Must be set before the join. The loop tests it once per round, so the join waits for the
    // current round and its pause, not for the full styling time.
    stopping_ = true;
    if (styling_thread_.joinable()) {
        styling_thread_.join();
    }
}

void DesktopWindow::print(std::string_view line) const {
    if (print_) {
        print_(line);
    } else {
        nimbulon::console_line(line);
    }
}

std::optional<pid_t> DesktopWindow::host_process() const {
    // Returns a copy, so callers use the pid without holding the lock.
    const std::lock_guard<std::mutex> lock(process_mutex_);
    return edge_app_process_;
}

std::vector<fs::path> DesktopWindow::_candidate_native_webview2_hosts() const {
    std::vector<fs::path> roots;
    for (const fs::path& root : {folders_.base_dir, folders_.runtime_dir, folders_.app_dir,
                                 folders_.current_dir, folders_.app_dir.parent_path()}) {
        // Two spellings of one folder, such as "/opt/v" and "/opt/v/", both stay in the list; that
        // only repeats lookups. The earlier root keeps its place, and with it its priority.
        const bool seen = std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) {
            return r.native() == root.native();  // exact text, no normalisation
        });
        if (root.empty() || seen) {
            continue;
        }
        roots.push_back(root);
    }
    std::vector<fs::path> out;
    for (const fs::path& root : roots) {
        for (const char* name : kHostNames) {
            for (const char* place : kHostPlaces) {
                // The order is the search priority: within a root, the first name is tried in all
                // four places before the second name. Root /opt/v starts with
                // /opt/v/OmbrixWebView2Host.exe, then
                // /opt/v/webview2_runtime/OmbrixWebView2Host.exe.
                out.push_back(*place ? root / place / name : root / name);
            }
        }
    }
    return out;
}

std::optional<fs::path> DesktopWindow::_find_native_webview2_host() const {
    for (const fs::path& candidate : _candidate_native_webview2_hosts()) {
        fs::path built = candidate;
        built.replace_extension();
        if (names_regular_file(built)) {
            return built;
        }
        if (names_regular_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string DesktopWindow::_icon_file_for_host() const {
    // The name outranks the folder: zozazedev_icon.png in runtime_dir is taken before app_icon.ico
    // in app_dir.
    for (const char* name : kIconNames) {
        for (const fs::path& folder : {folders_.app_dir, folders_.runtime_dir}) {
            if (folder.empty()) {
                continue;
            }
            const fs::path path = folder / name;
            std::error_code ec;
            if (fs::exists(path, ec)) {
                return path.string();
            }
        }
    }
    return {};
}

std::vector<std::string> DesktopWindow::host_command_line(const fs::path& host,
                                                          const std::string& url) const {
    // Each option is one list element, so the spaces in the title need no quoting.
    std::vector<std::string> argv = {
        host.string(),
        "--url=" + url,
        fmt::format("--title={} v{}", APP_TITLE, APP_VERSION),
        fmt::format("--width={}", config_.whole("window_width", 1320)),
        fmt::format("--height={}", config_.whole("window_height", 900)),
    };
    const std::int64_t x = config_.whole("window_x", -1);
    const std::int64_t y = config_.whole("window_y", -1);
    // A position is passed only as a pair. With x = -200 and y = 50, or with either one unset,
    // neither option is added and the host gets no position.
    if (x >= 0 && y >= 0) {
        argv.push_back(fmt::format("--x={}", x));
        argv.push_back(fmt::format("--y={}", y));
    }
    if (const std::string icon = _icon_file_for_host(); !icon.empty()) {
        argv.push_back("--icon=" + icon);
    }
    return argv;
}

std::optional<std::uint64_t> DesktopWindow::_find_wrapper_window_for_process(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    try {
        std::vector<std::pair<std::int64_t, std::uint64_t>> candidates;
        for (const auto& w : own_windows_.windows().top_level_windows()) {
            if (!w.visible) {
                continue;
            }
            const auto facts = own_windows_.windows().window_facts(w.id);
            if (!facts || facts->pid != pid || !facts->outer) {
                continue;
            }
            const std::int64_t width = facts->outer->width();
            const std::int64_t height = facts->outer->height();
            if (width >= kMinHostWidth && height >= kMinHostHeight &&
                (w.title.empty() || w.title.find(APP_TITLE) != std::string::npos)) {
                // The area comes first because pairs compare by their first member: 1320 by 900
                // (1188000) beats 800 by 600 (480000).
                candidates.emplace_back(width * height, w.id);
            }
        }
        if (candidates.empty()) {
            return std::nullopt;
        }
        // Largest first; between equal areas the larger id.
        return std::max_element(candidates.begin(), candidates.end())->second;
    } catch (...) {
        // A failing window system looks like "not found yet", so the polling callers simply try
        // again.
        return std::nullopt;
    }
}

std::optional<std::uint64_t> DesktopWindow::_locate_native_wrapper_hwnd(pid_t pid) {
    try {
        if (auto found = _find_wrapper_window_for_process(pid)) {
            return found;
        }
        // This fallback is not tied to pid: it also accepts windows of other processes whose title
        // names Vistaro, and it updates the remembered window as a side effect.
        const std::vector<std::uint64_t> own = own_windows_._find_own_window_handles(true);
        if (!own.empty()) {
            return own.front();
        }
    } catch (...) {
    }
    return std::nullopt;
}

void DesktopWindow::_style_native_window_repeatedly(pid_t pid, double duration_sec) {
    const double end = clock_.wall_time() + duration_sec;
    while (clock_.wall_time() < end && !stopping_) {
        // An exception leaving a thread's function would end the whole program, so a failed round
        // is dropped and the next one tries again.
        try {
            // Tested before the search, because the fallback search could still find some other
            // window after the host is gone.
            if (processes_.has_exited(pid)) {
                return;
            }
            if (auto hwnd = _locate_native_wrapper_hwnd(pid)) {
                own_windows_.set_last_window(*hwnd);
                apply_native_window_style(own_windows_.windows(), *hwnd);
            }
        } catch (...) {
        }
        // Outside the try, so failed rounds are spaced out too instead of spinning.
        clock_.sleep_for(kStylingPause);
    }
}

void DesktopWindow::stop_host() {
    if (const auto pid = host_process()) {
        processes_.terminate(*pid);
    }
}

bool DesktopWindow::run_desktop_window(const std::string& url, const DesktopServerControl& server) {
    const std::optional<fs::path> host = _find_native_webview2_host();
    if (!host) {
        print(kHostNotFoundLine);
        return false;
    }
    ensure_winsock_guard();
    const std::vector<std::string> argv = host_command_line(*host, url);

    const nimbulon::platform::SpawnResult started = processes_.start(argv, folders_.app_dir);
    if (!started.ok) {
        {
            const std::lock_guard<std::mutex> lock(process_mutex_);
            // Drops the pid of an earlier run, so stop_host has nothing to signal.
            edge_app_process_.reset();
        }
        print(std::string(kHostFailedPrefix) + started.error);
        return false;
    }
    const pid_t pid = started.pid;
    {
        // Published before the window search, so stop_host already works during it.
        const std::lock_guard<std::mutex> lock(process_mutex_);
        edge_app_process_ = pid;
    }

    // Assigning to a joinable std::thread ends the program, and a thread stays joinable after its
    // function returns until it is joined. Only the destructor joins, so one object gets at most
    // one styling thread.
    if (!styling_thread_.joinable()) {
        try {
            // The duration is copied here on the calling thread, so the new thread does not read
            // the public field.
            styling_thread_ = std::thread([this, pid, duration = styling_seconds] {
                _style_native_window_repeatedly(pid, duration);
            });
        } catch (const std::system_error&) {
            // No thread to be had: the window is styled once below.
        }
    }

    const double search_started = clock_.wall_time();
    // Running out of time is no failure: the code goes on to the wait with the window unstyled by
    // this loop.
    while (clock_.wall_time() - search_started < kWindowSearchSeconds) {
        if (auto hwnd = _locate_native_wrapper_hwnd(pid)) {
            own_windows_.set_last_window(*hwnd);
            apply_native_window_style(own_windows_.windows(), *hwnd);
            break;
        }
        // Asked only after the search missed, so an ended host counts as a failed start only while
        // no window was found.
        if (processes_.has_exited(pid)) {
            return false;
        }
        clock_.sleep_for(kWindowSearchPause);
    }

    // A failed wait is held back until the pin is released and the server is stopped, then
    // rethrown.
    std::exception_ptr wait_failure;
    try {
        processes_.wait(pid);
    } catch (...) {
        wait_failure = std::current_exception();
    }
    // Caught on its own so that a failure here cannot skip stopping the server.
    try {
        apply_window_pinned(config_, false, false);
    } catch (...) {
    }
    // The serve loop has to end before its socket is closed. An empty std::function throws when
    // called, hence the tests.
    if (server.stop) {
        server.stop();
    }
    if (server.close) {
        server.close();
    }
    if (wait_failure) {
        std::rethrow_exception(wait_failure);
    }
    return true;
}

}  // namespace vistaro
