#include "map/core/winsock_guard.h"

namespace vistaro {

// Only Windows counts socket-library start-ups and can lose them to a
// library's clean-up; here there is nothing to hold, so the flag stays false.
void ensure_winsock_guard() noexcept {}

bool winsock_guard_started() noexcept {
    return false;
}

}  // namespace vistaro
