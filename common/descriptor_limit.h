// Descriptor headroom for the programs that serve connections: the soft
// limit raised to the hard one at start, and the share of it a server may
// spend on connections while the rest stays for the window, the database,
// track files and the other threads.
#pragma once

#include <cstddef>

namespace nimbulon {

// Descriptors kept back from connections, at the least.
inline constexpr std::size_t kDescriptorReserve = 256;

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit in
// force afterwards (unchanged when raising fails). Call it early in main.
std::size_t raise_descriptor_limit();

// The soft descriptor limit in force now.
std::size_t descriptor_limit();

// Connections a server may hold under a descriptor limit: what the limit
// leaves after the reserve (a quarter of the limit when that is more),
// never below 16.
std::size_t connection_budget(std::size_t descriptor_limit);

}  // namespace nimbulon
