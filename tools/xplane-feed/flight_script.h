// Flight scripts for the X-Plane stand-in: keyframes in script seconds,
// interpolated into the JSON objects X-Plane's side sends to Sentaro.
//
// A script is a JSON object:
//   "xplane_version"  11 or 12 (default 12), sent in every datagram
//   "send_timestamp"  true (default): "timestamp" is the start time plus the
//                     script time, so --speed compresses a flight without
//                     shortening its recorded times; false: no timestamp
//   "constant"        keys sent unchanged in every datagram
//   "keyframes"       list of objects with "t" (seconds, not decreasing) and
//                     Frame keys. Numbers move linearly to the next keyframe
//                     ("heading" the short way round, "engine_rpm" per
//                     engine); other values switch at their keyframe. A key
//                     stays as set until a later keyframe changes it.
//                     "hold": true keeps every value of this keyframe until
//                     the next one (a frozen simulator, or the moment before
//                     a jump); "silent": true sends nothing until the next.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace xplane_feed {

using nimbulon::Json;

struct Keyframe {
    double t = 0.0;
    bool hold = false;
    bool silent = false;
    Json values = Json::object();  // every key in force at this keyframe
};

struct FlightScript {
    int xplane_version = 12;
    bool send_timestamp = true;
    Json constant = Json::object();
    std::vector<Keyframe> keyframes;

    double duration() const { return keyframes.empty() ? 0.0 : keyframes.back().t; }
};

// Throws std::runtime_error with a readable message for a bad script.
FlightScript parse_flight_script(const std::string& text);
FlightScript load_flight_script(const std::string& path);

// The datagram object at script time t (clamped to the script), or nullopt
// inside a silent stretch. start_wall is the wall time of script time 0.
std::optional<Json> frame_at(const FlightScript& script, double t, double start_wall);

}  // namespace xplane_feed
