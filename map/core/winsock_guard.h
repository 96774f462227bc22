// Keeps the system's socket library started for the life of the process,
// so a native library that shuts it down too often cannot take the map
// server's sockets with it. Linux sockets need no start-up: nothing to do.
#pragma once

namespace vistaro {

// Only the first successful call does anything; never fails.
void ensure_winsock_guard() noexcept;

// Whether the guard has been taken; always false where there is nothing to take.
bool winsock_guard_started() noexcept;

}  // namespace vistaro
