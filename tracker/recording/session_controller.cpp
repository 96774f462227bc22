/*
 * Answers questions about single Frames and keeps no state between calls. The jump test first puts
 * both Frames through the position check, so a reset position cannot pass for a jump. The two text
 * builders return an empty string when a Frame has nothing to offer.
 */
#include "tracker/recording/session_controller.h"

#include <cmath>

#include <fmt/format.h>

#include "common/text.h"
#include "tracker/input/frames.h"
#include "tracker/recording/airport_lookup.h"

namespace sentaro {

bool position_valid_for_logging(const Json& frame) {
    const auto lat = read_number(frame_value(frame, "lat"));
    const auto lon = read_number(frame_value(frame, "lon"));
    if (!lat || !lon)
        return false;
    if (*lat < -90.0 || *lat > 90.0 || *lon < -180.0 || *lon > 180.0)
        return false;
    if (std::abs(*lat) < 0.0001 && std::abs(*lon) < 0.0001)
        return false;
    // The second reset position allows 0.001 degrees of latitude but 0.01 of longitude: 0.0005,
    // 90.005 is refused, 0.0005, 90.02 is kept.
    if (std::abs(*lat) < 0.001 && std::abs(*lon - 90.0) < 0.01)
        return false;
    return true;
}

std::string rpm_signature_from_frame(const Json& frame) {
    std::string signature = nimbulon::trim(value_text(frame_value(frame, "engine_rpm_signature")));
    if (!signature.empty())
        return signature;
    const Json* values = frame_value(frame, "engine_rpm_values");
    if (values == nullptr || !values->is_array() || values->empty())
        return {};
    std::string out;
    for (const Json& v : *values) {
        const auto n = read_number(v);
        // One entry that is not a number turns the whole array into its JSON text, so the
        // signature still follows the values. Otherwise 2400 and 2399.5 give
        // "2400.000000,2399.500000".
        if (!n)
            return nimbulon::dump_json(*values);
        if (!out.empty())
            out += ',';
        out += fmt::format("{:.6f}", *n);
    }
    return out;
}

std::string session_token_from_frame(const Json& frame) {
    auto trimmed = [&](std::string_view key) {
        return nimbulon::trim(value_text(frame_value(frame, key)));
    };
    std::string title = trimmed("aircraft_title");
    if (title.empty())
        title = trimmed("aircraft");
    std::string token;
    for (const std::string& part : {title, trimmed("aircraft_icao"), trimmed("atc_id")}) {
        if (part.empty())
            continue;
        if (!token.empty())
            token += '|';
        token += part;
    }
    return token;
}

bool large_position_jump(const Json* previous, const Json& frame, double threshold_nm) {
    // Without a previous Frame, or with either position refused, there is nothing to compare and
    // no jump is reported.
    if (previous == nullptr || !position_valid_for_logging(*previous) ||
        !position_valid_for_logging(frame)) {
        return false;
    }
    return haversine_nm(frame_value(*previous, "lat"), frame_value(*previous, "lon"),
                        frame_value(frame, "lat"), frame_value(frame, "lon")) > threshold_nm;
}

}  // namespace sentaro
