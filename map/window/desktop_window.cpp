#include "map/window/desktop_window.h"

#include "common/console.h"

namespace vistaro {

std::optional<std::string> _find_native_webview2_host() {
    // No host program is built for this system yet.
    return std::nullopt;
}

bool run_desktop_window(const std::string& /*url*/, ConfigMap& /*config*/,
                        const DesktopServerControl& /*server*/,
                        const std::function<void(std::string_view)>& print) {
    if (!_find_native_webview2_host()) {
        if (print) {
            print(kHostNotFoundLine);
        } else {
            nimbulon::console_line(kHostNotFoundLine);
        }
        return false;
    }
    // Starting and watching a host comes with the host program itself.
    return false;
}

bool apply_window_pinned(ConfigMap& config, bool pinned, bool /*force_front*/) {
    config.set("window_pinned", pinned);
    return _apply_window_pinned_native(pinned);
}

bool _apply_window_pinned_native(bool /*pinned*/) {
    return true;
}

}  // namespace vistaro
