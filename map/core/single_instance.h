// The single-instance guard: a named lock held for the life of the process
// so a second Vistaro gives way to the first. It fails open: whenever it
// cannot decide, the process may run.
#pragma once

#include <string>
#include <string_view>

namespace vistaro {

inline constexpr std::string_view kInstanceMutexPrefix = "Global\\Ombrix_Nimbulon_";

// Every code point that is neither a letter nor a number (in any script)
// becomes "_", then "_" is stripped from both ends.
std::string sanitize_instance_key(std::string_view app_key);

// The prefix followed by the sanitised key.
std::string instance_mutex_name(std::string_view app_key);

// True when this process may run (the only copy, or the guard cannot
// decide); false when another process holds the lock of the same name.
// Once a call has decided, later calls give the same answer without asking
// the system again. Not for concurrent first calls.
bool acquire_single_instance(std::string_view app_key);

}  // namespace vistaro
