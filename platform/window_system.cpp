/*
 * Picks the X11 window system when it is compiled in and connects, otherwise one that has no
 * windows.
 */
#include "platform/window_system.h"

#ifdef NIMBULON_HAVE_X11
#include "platform/x11/xcb_window_system.h"
#endif

namespace nimbulon::platform {

std::unique_ptr<WindowSystem> make_window_system() {
#ifdef NIMBULON_HAVE_X11
    if (auto x11 = make_xcb_window_system())
        return x11;
#endif
    return std::make_unique<NullWindowSystem>();
}

}  // namespace nimbulon::platform
