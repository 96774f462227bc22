// Turns the simulator names that arrive from the tracker's feed (MSFS2020,
// Microsoft Flight Simulator 2024, Prepar3D v5, X-Plane 12, ...) into the
// suite's labels "FS2024", "FS2020", "P3Dv6", "P3Dv5", "P3Dv4", "XP12",
// "XP11"; unknown names come back trimmed, no simulator as "".
#pragma once

#include <string>

#include "common/json.h"

namespace vistaro {

// Takes any JSON value: null, false, zero and "" name no simulator; other
// values that are not text are taken as their text form (2024 -> "2024").
std::string normalize_tracker_simulator_name(const nimbulon::Json& value);

}  // namespace vistaro
