// Today's flight plan of the simulator the tracker reports: the folders
// that simulator saves plans in, the newest plan saved today, its route
// length and the reply the map page draws it from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "map/flightplans/flightplan_parsers.h"
#include "platform/user_places.h"

namespace vistaro {

// The simulator text as received: empty, "-", "none" and "no simulator"
// (any case) give {"ok": false, "error": "no simulator", "waypoints": []}.
// Writes the "[FLTPLAN] " console lines once a simulator family is known.
nimbulon::Json find_and_debug_flightplan(std::string_view simulator,
                                         const nimbulon::platform::UserPlaces& places);

// The candidate folders of the simulator's family, in search order,
// without repeats and empty entries; empty for an unknown simulator.
std::vector<std::string> _default_flightplan_dirs(std::string_view sim,
                                                  const nimbulon::platform::UserPlaces& places);

// Nautical miles along the waypoints; 0.0 below two.
double _path_distance_nm(const std::vector<Waypoint>& points);

}  // namespace vistaro
