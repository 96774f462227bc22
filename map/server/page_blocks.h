// The fixed page scripts the runtime patch inserts, kept as .js and .css
// files beside this header and compiled in, so the server and the page
// tests use the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace vistaro::page_blocks {

// Marker ids the patch looks for.
inline constexpr std::string_view kFlightplanMarker = "ombrix-flightplan-overlay-v56";
inline constexpr std::string_view kDirectToMarker = "ombrix-direct-to-overlay-v60";
inline constexpr std::string_view kTrackerMarker = "ombrix-tracker-sim-normalizer-v56";

// Inserted after the page's fmt() line; begins and ends with a line feed.
std::string simulator_name_block();
// Inserted before "</body>"; each begins and ends with a line feed.
std::string flightplan_overlay_block();
std::string direct_to_block();
std::string tracker_block();

}  // namespace vistaro::page_blocks
