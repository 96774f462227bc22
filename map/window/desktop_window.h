// The desktop window host: shows the map page in the native host program's
// window and keeps the window's pin state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "map/core/config.h"

namespace vistaro {

inline constexpr std::string_view kHostNotFoundLine =
    "Native WebView2 host executable not found. Run build_webview2_host.bat once, or use "
    "run_zozazedev.bat which builds it automatically when possible.";

// Where the map server is stopped and closed once the host has ended.
struct DesktopServerControl {
    std::function<void()> stop;   // ends the serve loop and waits for it
    std::function<void()> close;  // closes the listening socket
};

// The host program's executable, or nullopt when none is installed.
std::optional<std::string> _find_native_webview2_host();

// Shows `url` in the host program and blocks while it runs. False, with the
// server left serving, when no host can be used (it prints why); true once
// the host has ended and the server is stopped and closed.
bool run_desktop_window(const std::string& url, ConfigMap& config,
                        const DesktopServerControl& server,
                        const std::function<void(std::string_view)>& print = {});

// Stores the pin state in the configuration map (run-time only, never in
// config.ini) and returns the native hook's answer. `force_front` has no
// effect: the host program switches always-on-top itself.
bool apply_window_pinned(ConfigMap& config, bool pinned, bool force_front = false);

// The native pin hook: nothing to do, always true.
bool _apply_window_pinned_native(bool pinned);

}  // namespace vistaro
