// The host window's title bar in the map's dark look: on X11 the dark theme
// variant hint, which the common window managers and GTK themes honour.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

namespace vistaro {

// True when the hint was set; false for window 0 or when the window system
// cannot set it.
bool apply_native_window_style(nimbulon::platform::WindowSystem& windows, std::uint64_t hwnd);

}  // namespace vistaro
