// Ending Vistaro at the map page's request: the always-on-top state is
// released, then the process ends at once with status 0.
#pragma once

#include <functional>

namespace vistaro {

// `release_pin` resets the window pin state; any failure of it is ignored.
// Console output is flushed, then the process ends without running static
// destructors, so no object dies under a request thread still running.
[[noreturn]] void shutdown_app(const std::function<void()>& release_pin) noexcept;

}  // namespace vistaro
