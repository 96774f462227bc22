// Readers of the simulators' own flight-plan files (PLN, FMS, FLT) into
// one list of waypoints, and the coordinate texts those files hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bounded_file.h"
#include "common/json.h"

namespace vistaro {

struct Waypoint {
    std::string name;
    double lat = 0.0;
    double lon = 0.0;
};

// On failure `ok` is false, `error` says why and `waypoints` is empty.
struct ParseResult {
    bool ok = true;
    std::string error;
    std::vector<Waypoint> waypoints;
};

// {"name", "lat", "lon"}, in that order.
nimbulon::Json waypoint_json(const Waypoint& waypoint);
nimbulon::Json waypoints_json(const std::vector<Waypoint>& waypoints);

// One coordinate in degrees, minutes and seconds or decimal degrees, with
// an optional leading hemisphere letter (N, S, E, W) that decides the sign
// over a minus sign; nullopt when unreadable.
std::optional<double> _degminsec_to_decimal(std::string_view text);

// "lat,lon[,alt...]" into a pair within -90..90 and -180..180; nullopt
// otherwise.
std::optional<std::pair<double, double>> _parse_world_position(std::string_view text);

// Plans are a few KB; a file above this is refused unread.
inline constexpr std::size_t kMaxPlanBytes = 4 * nimbulon::kMiB;

enum class PlanFormat { kPln, kFms, kFlt };

// The file at `path` read as `format`: only a regular file (a FIFO, device
// or folder is refused without blocking) of at most `max_bytes`. Requests
// for the same unchanged file (path, inode, size, times) share one parse.
// Never throws.
ParseResult parse_plan_file(PlanFormat format, const std::string& path,
                            std::size_t max_bytes = kMaxPlanBytes);

// Each reads the file at `path` as parse_plan_file does; none throws.
ParseResult _parse_pln(const std::string& path);
ParseResult _parse_fms(const std::string& path);
ParseResult _parse_flt(const std::string& path);

}  // namespace vistaro
