// The desktop run: finds the host program (map/host), starts it on the map
// page with the window's title, size, position and icon, finds and styles
// its window, waits until it ends, then releases the pin and stops the map
// server. Where no host can be used the caller serves the browser instead.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "map/core/config.h"
#include "map/window/window_pin.h"
#include "platform/process.h"
#include "platform/window_system.h"

namespace vistaro {

namespace fs = std::filesystem;

// The host target's name; the build puts it beside vistaro.
inline constexpr std::string_view kHostTargetName = "OmbrixWebView2Host";

inline constexpr std::string_view kHostNotFoundLine =
    "Native WebView2 host executable not found. Run cmake --build --preset default --target "
    "OmbrixWebView2Host once, or use scripts/run which builds it automatically when Qt WebEngine "
    "is installed.";
inline constexpr std::string_view kHostFailedPrefix = "Native WebView2 host failed to start: ";

// Where the map server is stopped and closed once the host has ended.
struct DesktopServerControl {
    std::function<void()> stop;   // ends the serve loop and waits for it
    std::function<void()> close;  // closes the listening socket
};

// Starting and watching the host process.
class HostProcesses {
  public:
    virtual ~HostProcesses() = default;
    virtual nimbulon::platform::SpawnResult start(const std::vector<std::string>& argv,
                                                  const fs::path& working_dir) = 0;
    virtual bool has_exited(pid_t pid) = 0;
    // Blocks until it has ended; its exit code, or -1.
    virtual int wait(pid_t pid) = 0;
    // Asks it to end (SIGTERM).
    virtual void terminate(pid_t pid) = 0;
};

// posix_spawn with the argument list, no descriptor above 2 inherited, the
// standard streams shared with Vistaro.
class PosixHostProcesses final : public HostProcesses {
  public:
    nimbulon::platform::SpawnResult start(const std::vector<std::string>& argv,
                                          const fs::path& working_dir) override;
    bool has_exited(pid_t pid) override;
    int wait(pid_t pid) override;
    void terminate(pid_t pid) override;
};

// The folders the host and its icon are looked for in.
struct HostFolders {
    fs::path base_dir;
    fs::path runtime_dir;
    fs::path app_dir;  // also the host's working folder
    fs::path current_dir;
};

class DesktopWindow {
  public:
    // All references must outlive this object. `print` takes the console
    // lines (the console when empty).
    DesktopWindow(ConfigMap& config, OwnWindows& own_windows, HostProcesses& processes,
                  nimbulon::Clock& clock, HostFolders folders,
                  std::function<void(std::string_view)> print = {});
    // Stops and joins the styling thread.
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // Shows `url` in the host and blocks while it runs. False, with the
    // server left serving, when no host was found, it did not start, or it
    // ended before its window was found; true once the host has ended and
    // the server is stopped and closed.
    bool run_desktop_window(const std::string& url, const DesktopServerControl& server);

    // Asks a running host to end (Ctrl+C in desktop mode).
    void stop_host();

    // Up to 40 paths: five roots (duplicates dropped), two names, four places.
    std::vector<fs::path> _candidate_native_webview2_hosts() const;
    // The first candidate that is a regular file; a candidate's name
    // without ".exe" (as the build names it here) is tried before it.
    std::optional<fs::path> _find_native_webview2_host() const;
    // The first icon file that exists, or the empty text.
    std::string _icon_file_for_host() const;
    // The host's argument list, program path first.
    std::vector<std::string> host_command_line(const fs::path& host, const std::string& url) const;

    // The largest shown window of `pid` of at least 700 by 500 whose title
    // holds Vistaro's title or is empty.
    std::optional<std::uint64_t> _find_wrapper_window_for_process(pid_t pid);
    // By the process first, else the first of the own-window search.
    std::optional<std::uint64_t> _locate_native_wrapper_hwnd(pid_t pid);
    // The styling thread's body: styles the host window every 0.35 s for
    // `duration_sec`, or until the host has ended.
    void _style_native_window_repeatedly(pid_t pid, double duration_sec);

    // The running host; nullopt before a start and after a failed one.
    std::optional<pid_t> host_process() const;
    // How long the styling thread works (20 s; tests shorten it).
    double styling_seconds = 20.0;

  private:
    void print(std::string_view line) const;

    ConfigMap& config_;
    OwnWindows& own_windows_;
    HostProcesses& processes_;
    nimbulon::Clock& clock_;
    const HostFolders folders_;
    const std::function<void(std::string_view)> print_;

    mutable std::mutex process_mutex_;
    std::optional<pid_t> edge_app_process_;
    std::atomic<bool> stopping_{false};
    std::thread styling_thread_;
};

}  // namespace vistaro
