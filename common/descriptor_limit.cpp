/*
 * Reads and raises RLIMIT_NOFILE, and divides a limit between connections and the rest of the
 * program.
 */
#include "common/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace nimbulon {

namespace {

// An unlimited value becomes 1048576, so that arithmetic on it stays in range.
std::size_t as_size(rlim_t value) {
    if (value == RLIM_INFINITY)
        return static_cast<std::size_t>(1) << 20;
    return static_cast<std::size_t>(value);
}

}  // namespace

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return as_size(raised.rlim_cur);
    }
    return as_size(limit.rlim_cur);
}

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    return as_size(limit.rlim_cur);
}

std::size_t connection_budget(std::size_t limit) {
    // A limit of 1024 keeps 256 and gives 768; 4096 keeps 1024 and gives 3072; 260 leaves 4,
    // raised to 16.
    const std::size_t reserve = std::max(kDescriptorReserve, limit / 4);
    if (limit <= reserve)
        return 16;
    return std::max<std::size_t>(16, limit - reserve);
}

}  // namespace nimbulon
