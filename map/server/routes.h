// The map server's route tables: each row names its path (or, for static
// files, a path prefix) and the route that answers it. The first row that
// matches and answers ends the request; a row may decline (a static file
// that does not exist) and let the table go on.
#pragma once

#include <span>
#include <string_view>

namespace vistaro {

class ZozazeDevHandler;

struct Route {
    enum class Match { kExact, kPrefix };
    Match match;
    std::string_view path;
    // True when it has answered.
    bool (*answer)(ZozazeDevHandler& handler);
};

std::span<const Route> get_routes();
std::span<const Route> post_routes();

// Tries the rows in order on the handler's path; false when none answered.
bool dispatch(std::span<const Route> routes, ZozazeDevHandler& handler);

}  // namespace vistaro
