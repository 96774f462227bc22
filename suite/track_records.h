// The records of a track file ("Ombrix Flight JSONL", version 1), one JSON
// object a line: a header, a summary (rewritten in place while the flight
// goes on, final at its end), events and samples, and a footer. Sentaro's
// logger and its start-up recovery write them with the write_* functions;
// the recovery and Ledaro's import read them with the read_* functions.
//
// A reading carries the file's values as they stand (a key that is missing
// is nullopt): each reader keeps taking odd types and missing keys its own
// way, as it always has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace nimbulon::suite {

enum class TrackRecordKind { kHeader, kSummary, kSample, kEvent, kFooter };

// The kind a parsed line names; nothing for a line that is no object, names
// no kind as text, or one of no known kind (readers pass over those).
std::optional<TrackRecordKind> track_record_kind(const nimbulon::Json& line);
// True when the line is an object of that kind.
bool is_track_record(const nimbulon::Json& line, TrackRecordKind kind);

// --- Writing -------------------------------------------------------------

// clang-tidy 14 says an exception may escape every struct holding a JSON
// value; its members throw nothing.
// NOLINTBEGIN(bugprone-exception-escape)
struct TrackHeader {
    std::string app;
    std::string app_version;
    nimbulon::Json simulator;  // text or null
    std::string created_local;
    std::string created_utc;
    std::int64_t rating = 0;
    bool edited = false;
};
nimbulon::Json write_track_header(const TrackHeader& header);

// The figures are rounded as the file has them (distance to 0.01 nm, times
// and the highest altitude to 0.1).
struct TrackSummary {
    bool final = false;
    nimbulon::Json simulator;  // text or null
    nimbulon::Json start = "Air";
    nimbulon::Json start_name = "Air";
    nimbulon::Json destination;       // text or null
    nimbulon::Json destination_name;  // text or null
    double distance_nm = 0.0;
    double time_seconds = 0.0;
    std::string time_label;  // time_seconds as the tracker shows it
    double elapsed_seconds = 0.0;
    std::optional<double> max_altitude_ft;
    std::int64_t landings = 0;
    nimbulon::Json rating = 0;
    nimbulon::Json edited = false;
    std::string updated_local;
    std::string updated_utc;
    bool recovered = false;  // finished by the start-up recovery
};
nimbulon::Json write_track_summary(const TrackSummary& summary);
// The key a recovered summary carries; readers of the format look at known
// keys only.
inline constexpr const char* kRecoveredKey = "recovered";

// The Frame's values an event and a sample carry, copied as the Frame holds
// them (null when it has none).
struct TrackEvent {
    std::string event;
    nimbulon::Json simulator;  // text or null
    nimbulon::Json timestamp;
    std::string time_local;
    std::string time_utc;
    struct {
        nimbulon::Json lat, lon, alt_msl_ft, alt_agl_ft;
    } position;
    struct {
        nimbulon::Json groundspeed_kt, vertical_speed_fpm, heading_true_deg;
    } motion;
    struct {
        nimbulon::Json on_ground, engine_running;
    } aircraft;
    std::int64_t landings = 0;
};
nimbulon::Json write_track_event(const TrackEvent& event);

struct TrackSample {
    std::int64_t sample = 0;
    bool ignore = false;
    nimbulon::Json simulator;  // text or null
    nimbulon::Json timestamp;
    std::string time_local;
    std::string time_utc;
    struct {
        nimbulon::Json lat, lon, alt_msl_ft, alt_agl_ft, terrain_ft;
    } position;
    struct {
        nimbulon::Json groundspeed_kt, ias_kt, tas_kt, vertical_speed_fpm, heading_true_deg,
            pitch_deg, bank_deg, g_force;
    } motion;
    struct {
        nimbulon::Json title, icao, on_ground, engine_running, paused;
    } aircraft;
    struct {
        nimbulon::Json nearest_airport, airport_type, airport_distance_nm, airport_name, on_ground;
    } ground;
    nimbulon::Json flight = nimbulon::Json::object();  // the flight state's record
    struct {
        nimbulon::Json parking_brake, gear_ratio, flap_ratio;
    } controls;
    struct {
        // Also written as "oat_c".
        nimbulon::Json wind_direction_deg, wind_velocity_kt, ambient_temperature_c;
    } environment;
};
nimbulon::Json write_track_sample(const TrackSample& sample);

struct TrackFooter {
    nimbulon::Json simulator;  // text or null
    std::string closed_local;
    std::string closed_utc;
    std::int64_t samples = 0;
    std::int64_t landings = 0;
};
// NOLINTEND(bugprone-exception-escape)
nimbulon::Json write_track_footer(const TrackFooter& footer);

// --- Reading -------------------------------------------------------------
// Each read_* takes a line already known to be of its kind.

using TrackValue = std::optional<nimbulon::Json>;

struct TrackHeaderReading {
    TrackValue simulator, created_local, created_utc;
};
TrackHeaderReading read_track_header(const nimbulon::Json& line);

struct TrackSummaryReading {
    TrackValue final, simulator, start, start_name, destination, destination_name, distance_nm,
        time_seconds, elapsed_seconds, landings, rating, edited, updated_local, updated_utc;
    // True only for a "final" that is the JSON value true.
    bool strictly_final() const { return final && final->is_boolean() && final->get<bool>(); }
};
TrackSummaryReading read_track_summary(const nimbulon::Json& line);

struct TrackEventReading {
    TrackValue event, timestamp;
    TrackValue lat, lon;  // of its "position"
};
TrackEventReading read_track_event(const nimbulon::Json& line);

// A group ("position", "aircraft", ...) that is no object holds nothing.
struct TrackSampleReading {
    TrackValue simulator, timestamp;
    TrackValue lat, lon, alt_msl_ft, alt_agl_ft;                           // "position"
    TrackValue flight_time_seconds, landings, airborne, recording_paused;  // "flight"
    TrackValue aircraft_title, aircraft_on_ground;                         // "aircraft"
    TrackValue ground_on_ground, nearest_airport, airport_name;            // "ground"
};
TrackSampleReading read_track_sample(const nimbulon::Json& line);

// A reading's value as a pointer, null when it is missing: for the helpers
// that take the Frame's values that way.
inline const nimbulon::Json* value_of(const TrackValue& value) {
    return value ? &*value : nullptr;
}

}  // namespace nimbulon::suite
