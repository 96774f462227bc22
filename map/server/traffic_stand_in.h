// The "/traffic" reply while the simulator link has no traffic reader:
// what the reader answers on a system without a SimConnect client.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace vistaro {

// The not-MSFS reply unless the tracker names an MSFS simulator, else the
// reply of a traffic setup that found no SimConnect client layer.
nimbulon::Json traffic_without_simconnect(const std::optional<std::string>& tracker_simulator);

}  // namespace vistaro
