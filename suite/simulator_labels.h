// The suite's simulator labels: the one spelling of each simulator that
// Sentaro writes into its live feed and Vistaro reads back ("FS2024",
// "FS2020", "P3Dv6", "P3Dv5", "P3Dv4", "XP12", "XP11"), and the reading of
// the other names a feed may carry (MSFS2020, Microsoft Flight Simulator
// 2024, Prepar3D v5, X-Plane 12, ...) into them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/json.h"

namespace nimbulon::suite {

inline constexpr std::string_view kLabelFs2020 = "FS2020";
inline constexpr std::string_view kLabelFs2024 = "FS2024";
inline constexpr std::string_view kLabelP3dV4 = "P3Dv4";
inline constexpr std::string_view kLabelP3dV5 = "P3Dv5";
inline constexpr std::string_view kLabelP3dV6 = "P3Dv6";
inline constexpr std::string_view kLabelXp11 = "XP11";
inline constexpr std::string_view kLabelXp12 = "XP12";

// Every label, in the order Sentaro lists the simulators it knows.
inline constexpr std::array<std::string_view, 7> kSimulatorLabels = {
    kLabelP3dV4, kLabelP3dV5, kLabelP3dV6, kLabelXp11, kLabelXp12, kLabelFs2020, kLabelFs2024};

// The labels read over SimConnect (both Flight Simulators).
inline bool is_msfs_label(std::string_view label) {
    return label == kLabelFs2020 || label == kLabelFs2024;
}

// Every Prepar3D label begins with this.
inline constexpr std::string_view kP3dLabelPrefix = "P3D";

// The X-Plane label of a version text as the simulator reports it ("11.55"
// is XP11; anything else, the current one).
inline std::string_view xplane_label(std::string_view version) {
    return version.starts_with("11") ? kLabelXp11 : kLabelXp12;
}

// Takes any JSON value: null, false, zero and "" name no simulator; other
// values that are not text are taken as their text form (2024 -> "2024").
// Unknown names come back trimmed, no simulator as "".
std::string normalize_tracker_simulator_name(const nimbulon::Json& value);

}  // namespace nimbulon::suite
