/*
 * Converts between typed structs and the JSON lines of a track file. Each writer starts from an
 * object naming its kind and adds the struct's fields under fixed keys. For reading, the caller
 * first finds the kind of a parsed line and then hands it to the matching reader, which copies
 * values out without judging their type or range. Apart from the kind, writers and readers share
 * no list of keys, so a key renamed on one side only reads as missing on the other. Nothing is
 * kept between calls.
 */
#include "suite/track_records.h"

#include <utility>

#include "common/numbers.h"

namespace nimbulon::suite {

using nimbulon::Json;

namespace {

constexpr const char* kTypeKey = "record_type";

// Used in both directions, by kind_name for writing and track_record_kind for reading. A kind
// without an entry here would be written as "" and never recognised again.
constexpr std::pair<TrackRecordKind, std::string_view> kKindNames[] = {
    {TrackRecordKind::kHeader, "header"}, {TrackRecordKind::kSummary, "summary"},
    {TrackRecordKind::kSample, "sample"}, {TrackRecordKind::kEvent, "event"},
    {TrackRecordKind::kFooter, "footer"},
};

const char* kind_name(TrackRecordKind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) {
            // Usable as a C string only because the names in the table are views of whole
            // literals, which end in a null character.
            return name.data();
        }
    }
    return "";
}

// A line that starts with its kind, the rest of its keys added in order.
Json record_of(TrackRecordKind kind) {
    Json r = Json::object();
    r[kTypeKey] = kind_name(kind);
    return r;
}

// The key's value when the object holds it.
TrackValue value(const Json& object, const char* key) {
    // Also covers a group that is null or a number, since member passes the group on without
    // looking at its type.
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    // A key that is present with null gives a filled optional holding JSON null; only an absent
    // key gives nullopt. The value is a copy, so a reading may outlive its line.
    return it == object.end() ? TrackValue() : TrackValue(*it);
}

// Looks one level down: for {"position":{"lat":50.5}}, "position" and "lat" give 50.5. A missing
// group and a missing key both end as nullopt, so callers cannot tell them apart.
TrackValue member(const Json& object, const char* group, const char* key) {
    const auto it = object.is_object() ? object.find(group) : object.end();
    return it == object.end() ? TrackValue() : value(*it, key);
}

}  // namespace

std::optional<TrackRecordKind> track_record_kind(const Json& line) {
    if (!line.is_object()) {
        return std::nullopt;
    }
    const auto type = line.find(kTypeKey);
    // The text check has to come before get_ref below, which throws when the value has another
    // type.
    if (type == line.end() || !type->is_string()) {
        return std::nullopt;
    }
    const auto& text = type->get_ref<const std::string&>();
    for (const auto& [kind, name] : kKindNames) {
        // The match is exact, case included: "Header" names no kind.
        if (text == name) {
            return kind;
        }
    }
    return std::nullopt;
}

bool is_track_record(const Json& line, TrackRecordKind kind) {
    // An empty optional equals no kind, so a line that names none gives false here without a check
    // of its own.
    return track_record_kind(line) == kind;
}

Json write_track_header(const TrackHeader& h) {
    Json r = record_of(TrackRecordKind::kHeader);
    r["format"] = "Ombrix Flight JSONL";
    r["format_version"] = 1;
    r["suite"] = "Ombrix Nimbulon";
    r["app"] = h.app;
    r["app_version"] = h.app_version;
    r["simulator"] = h.simulator;
    r["created_local"] = h.created_local;
    r["created_utc"] = h.created_utc;
    // Describes the figures of the lines that follow; nothing is converted in the writers, so
    // callers must already hold feet, knots, feet per minute and degrees.
    r["units"] =
        Json{{"altitude", "ft"}, {"speed", "kt"}, {"vertical_speed", "ft/min"}, {"angle", "deg"}};
    // Nested under "file" here, while the summary has both keys at its top level.
    // read_track_header leaves them out.
    r["file"] = Json{{"rating", h.rating}, {"edited", h.edited}};
    return r;
}

Json write_track_summary(const TrackSummary& t) {
    Json r = record_of(TrackRecordKind::kSummary);
    r["final"] = t.final;
    r["simulator"] = t.simulator;
    r["start"] = t.start;
    r["start_name"] = t.start_name;
    r["destination"] = t.destination;
    r["destination_name"] = t.destination_name;
    // Rounded for the file only, the struct keeps its full value: 12.3456 nm is written as 12.35.
    r["distance_nm"] = nimbulon::round_to(t.distance_nm, 2);
    r["time_seconds"] = nimbulon::round_to(t.time_seconds, 1);
    // Written as given, not derived from the rounded seconds above, so the caller has to keep the
    // two in step.
    r["time_label"] = t.time_label;
    r["elapsed_seconds"] = nimbulon::round_to(t.elapsed_seconds, 1);
    // The key is written even without an altitude, then as null.
    r["max_altitude_ft"] =
        t.max_altitude_ft ? Json(nimbulon::round_to(*t.max_altitude_ft, 1)) : Json();
    r["landings"] = t.landings;
    r["rating"] = t.rating;
    r["edited"] = t.edited;
    r["updated_local"] = t.updated_local;
    r["updated_utc"] = t.updated_utc;
    // An ordinary summary lacks the key altogether instead of carrying false.
    if (t.recovered) {
        r[kRecoveredKey] = true;
    }
    return r;
}

Json write_track_event(const TrackEvent& e) {
    Json r = record_of(TrackRecordKind::kEvent);
    r["event"] = e.event;
    r["simulator"] = e.simulator;
    r["timestamp"] = e.timestamp;
    r["time_local"] = e.time_local;
    r["time_utc"] = e.time_utc;
    // Such a braced list becomes a JSON object only because each entry is a pair that starts with
    // text; one entry of another shape would turn the whole group into an array. Values the Frame
    // lacks stay in as null.
    r["position"] = Json{{"lat", e.position.lat},
                         {"lon", e.position.lon},
                         {"alt_msl_ft", e.position.alt_msl_ft},
                         {"alt_agl_ft", e.position.alt_agl_ft}};
    r["motion"] = Json{{"groundspeed_kt", e.motion.groundspeed_kt},
                       {"vertical_speed_fpm", e.motion.vertical_speed_fpm},
                       {"heading_true_deg", e.motion.heading_true_deg}};
    r["aircraft"] =
        Json{{"on_ground", e.aircraft.on_ground}, {"engine_running", e.aircraft.engine_running}};
    // At the top level here; read_track_sample looks for a sample's landings inside "flight".
    r["landings"] = e.landings;
    return r;
}

Json write_track_sample(const TrackSample& s) {
    Json r = record_of(TrackRecordKind::kSample);
    r["sample"] = s.sample;
    r["ignore"] = s.ignore;
    r["simulator"] = s.simulator;
    r["timestamp"] = s.timestamp;
    r["time_local"] = s.time_local;
    r["time_utc"] = s.time_utc;
    r["position"] = Json{{"lat", s.position.lat},
                         {"lon", s.position.lon},
                         {"alt_msl_ft", s.position.alt_msl_ft},
                         {"alt_agl_ft", s.position.alt_agl_ft},
                         {"terrain_ft", s.position.terrain_ft}};
    r["motion"] = Json{{"groundspeed_kt", s.motion.groundspeed_kt},
                       {"ias_kt", s.motion.ias_kt},
                       {"tas_kt", s.motion.tas_kt},
                       {"vertical_speed_fpm", s.motion.vertical_speed_fpm},
                       {"heading_true_deg", s.motion.heading_true_deg},
                       {"pitch_deg", s.motion.pitch_deg},
                       {"bank_deg", s.motion.bank_deg},
                       {"g_force", s.motion.g_force}};
    // "on_ground" is written here and again under "ground", from two separate fields that may
    // differ; the reading keeps them apart too.
    r["aircraft"] = Json{{"title", s.aircraft.title},
                         {"icao", s.aircraft.icao},
                         {"on_ground", s.aircraft.on_ground},
                         {"engine_running", s.aircraft.engine_running},
                         {"paused", s.aircraft.paused}};
    r["ground"] = Json{{"nearest_airport", s.ground.nearest_airport},
                       {"airport_type", s.ground.airport_type},
                       {"airport_distance_nm", s.ground.airport_distance_nm},
                       {"airport_name", s.ground.airport_name},
                       {"on_ground", s.ground.on_ground}};
    // Taken over whole, so its keys are set by whoever builds the record. read_track_sample
    // expects flight_time_seconds, landings, airborne and recording_paused among them.
    r["flight"] = s.flight;
    r["controls"] = Json{{"parking_brake", s.controls.parking_brake},
                         {"gear_ratio", s.controls.gear_ratio},
                         {"flap_ratio", s.controls.flap_ratio}};
    r["environment"] = Json{{"wind_direction_deg", s.environment.wind_direction_deg},
                            {"wind_velocity_kt", s.environment.wind_velocity_kt},
                            {"ambient_temperature_c", s.environment.ambient_temperature_c},
                            {"oat_c", s.environment.ambient_temperature_c}};
    return r;
}

Json write_track_footer(const TrackFooter& f) {
    Json r = record_of(TrackRecordKind::kFooter);
    r["simulator"] = f.simulator;
    r["closed_local"] = f.closed_local;
    r["closed_utc"] = f.closed_utc;
    // Both counts are the caller's; they are not checked against the lines written.
    r["samples"] = f.samples;
    r["landings"] = f.landings;
    return r;
}

TrackHeaderReading read_track_header(const Json& line) {
    // Filled by position, so the order must follow the members of TrackHeaderReading. They share
    // one type, and a swap would still compile.
    return {value(line, "simulator"), value(line, "created_local"), value(line, "created_utc")};
}

// Takes up only part of what the writer puts down: time_label, max_altitude_ft and the recovered
// mark are not carried over.
TrackSummaryReading read_track_summary(const Json& line) {
    TrackSummaryReading r;
    // Kept as raw JSON so that strictly_final can tell true from values such as 1 or "true".
    r.final = value(line, "final");
    r.simulator = value(line, "simulator");
    r.start = value(line, "start");
    r.start_name = value(line, "start_name");
    r.destination = value(line, "destination");
    r.destination_name = value(line, "destination_name");
    r.distance_nm = value(line, "distance_nm");
    r.time_seconds = value(line, "time_seconds");
    r.elapsed_seconds = value(line, "elapsed_seconds");
    r.landings = value(line, "landings");
    r.rating = value(line, "rating");
    r.edited = value(line, "edited");
    r.updated_local = value(line, "updated_local");
    r.updated_utc = value(line, "updated_utc");
    return r;
}

TrackEventReading read_track_event(const Json& line) {
    // Filled by position as well: event, timestamp, lat, lon.
    return {value(line, "event"), value(line, "timestamp"), member(line, "position", "lat"),
            member(line, "position", "lon")};
}

TrackSampleReading read_track_sample(const Json& line) {
    TrackSampleReading r;
    r.simulator = value(line, "simulator");
    r.timestamp = value(line, "timestamp");
    r.lat = member(line, "position", "lat");
    r.lon = member(line, "position", "lon");
    r.alt_msl_ft = member(line, "position", "alt_msl_ft");
    r.alt_agl_ft = member(line, "position", "alt_agl_ft");
    r.flight_time_seconds = member(line, "flight", "flight_time_seconds");
    r.landings = member(line, "flight", "landings");
    r.airborne = member(line, "flight", "airborne");
    r.recording_paused = member(line, "flight", "recording_paused");
    r.aircraft_title = member(line, "aircraft", "title");
    r.aircraft_on_ground = member(line, "aircraft", "on_ground");
    r.ground_on_ground = member(line, "ground", "on_ground");
    r.nearest_airport = member(line, "ground", "nearest_airport");
    r.airport_name = member(line, "ground", "airport_name");
    return r;
}

}  // namespace nimbulon::suite
