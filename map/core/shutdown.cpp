/*
 * Runs the optional release step, then flushes the C output streams itself because _Exit may leave
 * buffered text unwritten.
 */
#include "map/core/shutdown.h"

#include <cstdio>
#include <cstdlib>

namespace vistaro {

void shutdown_app(const std::function<void()>& release_pin) noexcept {
    try {
        if (release_pin) {
            release_pin();
        }
    } catch (...) {
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace vistaro
