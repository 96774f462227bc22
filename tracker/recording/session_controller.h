// The session controller's rules on single Frames: which positions count,
// the engine-RPM signature watched for a frozen simulator, the session token
// that tells one aircraft from another, and what counts as a position jump.
// The controller itself runs inside TrackerCore::update_from_frame.
#pragma once

#include <string>

#include "common/json.h"

namespace sentaro {

inline constexpr double kJumpDistanceNm = 2.16;
inline constexpr double kLowHeightAglFt = 500.0;
inline constexpr double kSlowGroundSpeedKt = 2.0;

// lat and lon read as numbers, lie on the globe, and are not one of the
// positions a simulator reports while it resets (0,0 or 0,90).
bool position_valid_for_logging(const nimbulon::Json& frame);

// engine_rpm_signature trimmed, else engine_rpm_values each with 6 decimals
// joined by ",", else empty.
std::string rpm_signature_from_frame(const nimbulon::Json& frame);

// The non-empty ones of title, aircraft_icao and atc_id, trimmed, joined by "|".
std::string session_token_from_frame(const nimbulon::Json& frame);

// Both positions valid and more than threshold_nm apart.
bool large_position_jump(const nimbulon::Json* previous, const nimbulon::Json& frame,
                         double threshold_nm = kJumpDistanceNm);

}  // namespace sentaro
