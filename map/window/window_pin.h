// The desktop window's pin state (run-time only, in the configuration map)
// and the search for the windows that show Vistaro: the host's window by
// its title, and large windows of Vistaro's own process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "map/core/config.h"
#include "platform/window_system.h"

namespace vistaro {

// Stores the pin state and returns it; no window call, no file write.
bool save_window_pinned(ConfigMap& config, bool pinned);

// Stores the pin state and returns the native hook's answer. `force_front`
// has no effect: the host program switches always-on-top itself.
bool apply_window_pinned(ConfigMap& config, bool pinned, bool force_front = false);

// The native pin hook: nothing to do, always true.
bool _apply_window_pinned_native(bool pinned);

// The pin state as the routes report it (false when never set).
bool window_pinned(const ConfigMap& config);

// Windows are named by their window-system id; 0 names none.
class OwnWindows {
  public:
    explicit OwnWindows(nimbulon::platform::WindowSystem& windows, pid_t own_pid);

    // The windows that show Vistaro, largest first (see the .cpp); empty
    // when none is found or the window system fails. Updates last_window().
    std::vector<std::uint64_t> _find_own_window_handles(bool include_foreground = false);

    // True for a window that exists and is shown.
    bool _is_valid_window(std::uint64_t hwnd);
    // Its title; empty when it has none or it cannot be read.
    std::string _window_title(std::uint64_t hwnd);

    // The last known desktop window; 0 before any was found. Never cleared.
    std::uint64_t last_window() const { return window_hwnd_.load(); }
    void set_last_window(std::uint64_t hwnd) { window_hwnd_.store(hwnd); }

    nimbulon::platform::WindowSystem& windows() { return windows_; }

  private:
    std::int64_t area_of(std::uint64_t hwnd);

    nimbulon::platform::WindowSystem& windows_;
    const pid_t own_pid_;
    std::atomic<std::uint64_t> window_hwnd_{0};
};

}  // namespace vistaro
