/*
 * Forwards a window id to the window system's dark title bar call, turning exceptions into false.
 */
#include "map/window/window_style.h"

namespace vistaro {

bool apply_native_window_style(nimbulon::platform::WindowSystem& windows, std::uint64_t hwnd) {
    if (hwnd == 0) {
        return false;
    }
    try {
        return windows.set_dark_title_bar(hwnd);
    } catch (...) {
        return false;
    }
}

}  // namespace vistaro
