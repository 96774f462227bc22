// The X11 window system through XCB (built only where libxcb is found).
#pragma once

#include <memory>

#include "platform/window_system.h"

namespace nimbulon::platform {

// Connects to $DISPLAY; nullptr when no display answers.
std::unique_ptr<WindowSystem> make_xcb_window_system();

}  // namespace nimbulon::platform
