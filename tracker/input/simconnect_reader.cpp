/*
 * Reads simulator variables by name and shapes them into one Frame per call. read_frame connects
 * if needed, gathers the variables, derives further values from them, fills short gaps from
 * remembered readings and refuses the result while a core key is still null. Failures leave their
 * text in error_; an exception also closes the connection, and connect() spaces its attempts two
 * seconds apart. There is no lock here, so calls must come from one thread at a time.
 */
#include "tracker/input/simconnect_reader.h"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "common/console.h"
#include "common/numbers.h"
#include "common/text.h"
#include "tracker/base/constants.h"

namespace sentaro {

using nimbulon::platform::SimVarNameError;
using nimbulon::platform::SimVarValue;

// Keys whose last good value may fill a null for a limited time. Keys not listed, such as
// gear_position or sim_rate, stay null when a reading is missed.
const std::vector<std::string_view> kBridgedKeys = {"lat",
                                                    "lon",
                                                    "altitude_ft",
                                                    "altitude_msl_ft",
                                                    "altitude_agl_ft",
                                                    "terrain_ft",
                                                    "groundspeed",
                                                    "groundspeed_kt",
                                                    "vertical_speed_fpm",
                                                    "ias_kt",
                                                    "tas_kt",
                                                    "heading",
                                                    "pitch_deg",
                                                    "bank_deg",
                                                    "g_force",
                                                    "on_ground",
                                                    "engine_running",
                                                    "wind_direction_deg",
                                                    "wind_velocity_kt",
                                                    "ambient_temperature_c"};

// A Frame with one of these still null after gap filling is not delivered. Each is also in
// kBridgedKeys, so a single missed reading does not cost a Frame while a recent value is at hand;
// a key added here needs adding there for the same tolerance.
const std::vector<std::string_view> kCoreKeys = {
    "lat", "lon", "altitude_msl_ft", "groundspeed_kt", "heading", "on_ground"};

namespace {

constexpr double kConnectRetrySec = 2.0;
constexpr double kDebugLineSpacingSec = 1.0;
constexpr int kRequestTimeMs = 1000;
// Strict lower limits in engine_running: an RPM reading of 5.0 counts as off and 5.1 as on. The
// RPM limit also applies to the N1 and N2 readings listed in kRpmPrefixes.
constexpr double kCombustionThreshold = 0.5;
constexpr double kRpmThreshold = 5.0;
constexpr double kFallbackGroundSpeedKt = 2.0;

constexpr const char* kCombustionPrefixes[] = {
    "GENERAL_ENG_COMBUSTION:",     "GENERAL ENG COMBUSTION:",     "ENG_COMBUSTION:",
    "GENERAL_ENG_COMBUSTION_EX1:", "GENERAL ENG COMBUSTION EX1:",
};
// Order matters: the N1 and N2 names are reached only when no RPM name before them gives a number
// for that engine.
constexpr const char* kRpmPrefixes[] = {
    "GENERAL_ENG_RPM:", "GENERAL ENG RPM:", "PROP_RPM:",    "PROP RPM:",
    "TURB_ENG_N1:",     "TURB ENG N1:",     "TURB_ENG_N2:", "TURB ENG N2:",
};

// Completes each prefix with the engine number and keeps the order, which is the order read_number
// tries them in: engine 2 gives GENERAL_ENG_RPM:2, then GENERAL ENG RPM:2, and so on.
std::vector<std::string> engine_names(const auto& prefixes, int engine) {
    std::vector<std::string> names;
    for (const char* p : prefixes)
        names.push_back(std::string(p) + std::to_string(engine));
    return names;
}

// A missing reading becomes an explicit null, so the key is still in the Frame and
// complete_frame_from_last_valid can tell that it needs filling.
Json number_or_null(const std::optional<double>& v) {
    return v ? Json(*v) : Json();
}

Json number_list(const std::vector<double>& values) {
    Json list = Json::array();
    for (double v : values)
        list.push_back(v);
    return list;
}

// Fixed six decimals joined by commas: 800 and 812.5 give "800.000000,812.500000", and an empty
// list gives empty text.
std::string rpm_signature(const std::vector<double>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        out += fmt::format("{:.6f}", values[i]);
    }
    return out;
}

// Radians to degrees in [0, 360).
double heading_degrees(double radians) {
    // Minus a quarter turn is -90 degrees, which the floored modulo turns into 270; std::fmod
    // would leave it negative.
    double deg = nimbulon::floor_mod(radians * (180.0 / std::numbers::pi), 360.0);
    // A tiny negative angle rounds up to exactly 360 when the divisor is added.
    if (deg >= 360.0)
        deg = 0.0;
    return deg;
}

// How a value reads in the debug line: texts as they are, the rest as JSON.
std::string debug_text(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    return nimbulon::dump_json(v, nimbulon::JsonStyle::kSpaced);
}

// Looks a key up without inserting it. An absent key gives a reference to one shared null, so
// callers treat absent and null alike; a reference to a found value lasts only as long as the
// object holds it.
const Json& member(const Json& object, std::string_view key) {
    static const Json null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

}  // namespace

SimConnectLiveReader::SimConnectLiveReader(nimbulon::platform::SimConnectClient* client,
                                           const nimbulon::Clock& clock, bool debug, LineSink print)
    : client_(client), clock_(clock), debug_(debug), print_(std::move(print)) {}

SimConnectLiveReader::~SimConnectLiveReader() {
    disconnect();
}

void SimConnectLiveReader::print(std::string_view line) const {
    if (print_) {
        print_(line);
    } else {
        nimbulon::console_line(line);
    }
}

bool SimConnectLiveReader::connect() {
    if (connected_ && sm_ && aq_)
        return true;
    const double now = clock_.steady_time();
    // Attempts are spaced whether or not they succeed: after one at 10.0, a call at 11.9 is
    // refused and one at 12.0 goes ahead. A refused call leaves error_ as it was, so the poller
    // sees no new failure text.
    if (last_connect_attempt_ && now - *last_connect_attempt_ < kConnectRetrySec)
        return false;
    last_connect_attempt_ = now;
    if (client_ == nullptr) {
        error_ = "SimConnect client layer is not installed";
        return false;
    }
    try {
        // The layer stays quiet unless debugging: its chatter is not ours.
        sm_ = client_->open(/*quiet=*/!debug_);
        aq_ = sm_->aircraft_requests(kRequestTimeMs);
        connected_ = true;
        error_.reset();
        print(fmt::format("[{}] connected", connector_label_));
        return true;
    } catch (const std::exception& e) {
        error_ = e.what();
    } catch (...) {
        error_ = "unknown error";
    }
    // The session may already be open when asking for the requests object fails, so it is closed
    // here before a later attempt opens another.
    disconnect();
    if (debug_)
        print(fmt::format("[{}] connect failed: {}", connector_label_, *error_));
    return false;
}

// Works in any state, including half open after a failed connect(), and does nothing the second
// time. last_connect_attempt_ is left alone, so a connection lost soon after opening still waits
// out the retry spacing.
void SimConnectLiveReader::disconnect() {
    if (sm_) {
        try {
            sm_->exit();
        } catch (...) {
            // A connection that cannot even close is gone either way.
        }
    }
    // The requests object came from the session, so it is released first.
    aq_.reset();
    sm_.reset();
    connected_ = false;
}

// The first name that gives a usable number wins; an unknown name, a non-finite number or a text
// that does not parse passes on to the next. Any exception other than SimVarNameError leaves this
// method and makes read_frame drop the connection. Needs aq_ to be set, that is, a successful
// connect().
std::optional<double> SimConnectLiveReader::read_number(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        SimVarValue v;
        try {
            v = aq_->get(name);
        } catch (const SimVarNameError&) {
            continue;  // this simulator or aircraft does not know the name
        }
        if (const double* d = std::get_if<double>(&v)) {
            if (std::isfinite(*d))
                return *d;
        } else if (const std::string* s = std::get_if<std::string>(&v)) {
            if (auto parsed = nimbulon::parse_double(*s))
                return *parsed;
        }
    }
    return std::nullopt;
}

std::optional<double> SimConnectLiveReader::read_number(std::initializer_list<const char*> names) {
    return read_number(std::vector<std::string>(names.begin(), names.end()));
}

// Same fallback as read_number, except that blank text also passes on to the next name and a
// finite number is accepted as its text. Empty text means that no name gave anything.
std::string SimConnectLiveReader::read_text(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        SimVarValue v;
        try {
            v = aq_->get(name);
        } catch (const SimVarNameError&) {
            continue;
        }
        std::string text;
        if (const std::string* s = std::get_if<std::string>(&v)) {
            text = nimbulon::trim(nimbulon::repair_utf8(*s));
        } else if (const double* d = std::get_if<double>(&v)) {
            if (std::isfinite(*d))
                text = nimbulon::format_float(*d);
        }
        if (!text.empty())
            return text;
    }
    return {};
}

// One sample before conversion: heading in radians, ground speed in feet per second, on-ground as
// a number. A nullopt means no name gave a number, which keeps a missed reading apart from a real
// 0.
struct SimVarReadings {
    std::optional<double> lat, lon, heading_rad, altitude, agl, gs_raw, on_ground_raw;
    // One value per engine that gave one, engines 1 to 4.
    std::vector<double> combustion, rpm;
    std::optional<double> vertical_speed, ias, tas, pitch, bank, g_force, flaps_handle, flaps_angle,
        gear, aileron, elevator, rudder, wind_direction, wind_velocity, temperature, sim_rate;
    std::string title, icao, atc_id, atc_airline, atc_flight_number;
};

namespace {

std::optional<double> groundspeed_kt(const SimVarReadings& r) {
    if (!r.gs_raw)
        return std::nullopt;
    // 100 feet per second comes to about 59 knots.
    return *r.gs_raw * kKnotsPerFootPerSecond;
}

// Combustion decides when the aircraft reports it, else RPM, else whether
// it moves.
bool engine_running(const SimVarReadings& r) {
    bool running = false;
    // The first source with a reading decides alone: a combustion value of 0 means off even when
    // an RPM of 800 was read. One engine above the limit is enough, and with no ground speed
    // either the answer is off.
    if (!r.combustion.empty()) {
        for (double c : r.combustion)
            running = running || c > kCombustionThreshold;
    } else if (!r.rpm.empty()) {
        for (double v : r.rpm)
            running = running || v > kRpmThreshold;
    } else {
        const auto gs_kt = groundspeed_kt(r);
        running = gs_kt && *gs_kt > kFallbackGroundSpeedKt;
    }
    return running;
}

// The Frame with its keys in the order readers expect.
Json frame_from(const SimVarReadings& r, double timestamp, bool running) {
    std::optional<double> heading, terrain;
    if (r.heading_rad)
        heading = heading_degrees(*r.heading_rad);
    const auto gs_kt = groundspeed_kt(r);
    // Needs both readings: an altitude of 1500 ft with 300 ft above ground puts the terrain at
    // 1200 ft. With one missing it stays null here and may be filled in later.
    if (r.altitude && r.agl)
        terrain = *r.altitude - *r.agl;
    Json on_ground;
    // Truncated before the test, so 0.9 counts as airborne and 1.0 as on the ground; a missing
    // reading stays null rather than becoming false.
    if (r.on_ground_raw)
        on_ground = std::trunc(*r.on_ground_raw) != 0.0;

    Json f = Json::object();
    f["source"] = "SIMCONNECT";
    f["timestamp"] = timestamp;
    f["ok"] = true;
    f["lat"] = number_or_null(r.lat);
    f["lon"] = number_or_null(r.lon);
    f["heading"] = number_or_null(heading);
    f["altitude_ft"] = number_or_null(r.altitude);
    f["altitude_msl_ft"] = number_or_null(r.altitude);
    f["altitude_agl_ft"] = number_or_null(r.agl);
    f["terrain_ft"] = number_or_null(terrain);
    f["groundspeed"] = number_or_null(gs_kt);
    f["groundspeed_kt"] = number_or_null(gs_kt);
    f["groundspeed_raw"] = number_or_null(r.gs_raw);
    f["groundspeed_unit"] = "feet_per_second";
    f["vertical_speed_fpm"] = number_or_null(r.vertical_speed);
    f["ias_kt"] = number_or_null(r.ias);
    f["tas_kt"] = number_or_null(r.tas);
    f["pitch_deg"] = number_or_null(r.pitch);
    f["bank_deg"] = number_or_null(r.bank);
    f["g_force"] = number_or_null(r.g_force);
    f["flaps_handle_percent"] = number_or_null(r.flaps_handle);
    f["flaps_angle_deg"] = number_or_null(r.flaps_angle);
    f["gear_position"] = number_or_null(r.gear);
    f["aileron_position"] = number_or_null(r.aileron);
    f["elevator_position"] = number_or_null(r.elevator);
    f["rudder_position"] = number_or_null(r.rudder);
    f["wind_direction_deg"] = number_or_null(r.wind_direction);
    f["wind_velocity_kt"] = number_or_null(r.wind_velocity);
    f["ambient_temperature_c"] = number_or_null(r.temperature);
    f["on_ground"] = on_ground;
    f["engine_running"] = running;
    f["engine_rpm_values"] = number_list(r.rpm);
    f["engine_rpm_signature"] = rpm_signature(r.rpm);
    f["paused"] = false;
    f["session_paused"] = false;
    f["sim_rate"] = number_or_null(r.sim_rate);
    f["aircraft_title"] = r.title;
    f["aircraft_icao"] = r.icao;
    f["atc_id"] = r.atc_id;
    f["atc_airline"] = r.atc_airline;
    f["atc_flight_number"] = r.atc_flight_number;
    return f;
}

}  // namespace

// Reads the variables once, so the engine state, the Frame and the debug copy describe the same
// sample. The Frame carries wall time, while the ages of remembered values are measured on the
// steady clock.
Json SimConnectLiveReader::build_frame() {
    const SimVarReadings r = read_variables();
    const bool running = engine_running(r);
    Json frame = frame_from(r, clock_.wall_time(), running);
    remember_raw_debug(r);
    return frame;
}

SimVarReadings SimConnectLiveReader::read_variables() {
    SimVarReadings r;
    r.lat = read_number({"PLANE_LATITUDE"});
    r.lon = read_number({"PLANE_LONGITUDE"});
    r.heading_rad = read_number({"PLANE_HEADING_DEGREES_TRUE"});
    r.altitude = read_number({"PLANE_ALTITUDE"});
    r.agl = read_number({"PLANE_ALT_ABOVE_GROUND"});
    r.gs_raw = read_number({"GROUND_VELOCITY"});
    r.on_ground_raw = read_number({"SIM_ON_GROUND"});
    for (int engine = 1; engine <= 4; ++engine) {
        // An engine that gives no number leaves no slot, so a position in the list is not an
        // engine number: if only engines 1 and 3 answer, index 1 holds engine 3.
        if (auto c = read_number(engine_names(kCombustionPrefixes, engine)))
            r.combustion.push_back(*c);
        if (auto v = read_number(engine_names(kRpmPrefixes, engine)))
            r.rpm.push_back(*v);
    }
    r.vertical_speed = read_number({"VERTICAL_SPEED"});
    r.ias = read_number({"AIRSPEED_INDICATED"});
    r.tas = read_number({"AIRSPEED_TRUE"});
    r.pitch = read_number({"PLANE_PITCH_DEGREES", "ATTITUDE_INDICATOR_PITCH_DEGREES"});
    r.bank = read_number({"PLANE_BANK_DEGREES", "ATTITUDE_INDICATOR_BANK_DEGREES"});
    r.g_force = read_number({"G_FORCE", "G FORCE", "G_FORCE_MAXIMUM", "G FORCE MAXIMUM"});
    // The later names are substitutes for the handle position: the flaps' own percentages, left
    // before right. Reordering such a list changes which quantity the Frame reports.
    r.flaps_handle = read_number({"FLAPS_HANDLE_PERCENT", "TRAILING_EDGE_FLAPS_LEFT_PERCENT",
                                  "TRAILING_EDGE_FLAPS_RIGHT_PERCENT"});
    r.flaps_angle =
        read_number({"TRAILING_EDGE_FLAPS_LEFT_ANGLE", "TRAILING_EDGE_FLAPS_RIGHT_ANGLE"});
    r.gear = read_number({"GEAR_HANDLE_POSITION", "GEAR_TOTAL_PCT_EXTENDED"});
    r.aileron = read_number(
        {"AILERON_POSITION", "AILERON_LEFT_DEFLECTION_PCT", "AILERON_RIGHT_DEFLECTION_PCT"});
    r.elevator = read_number({"ELEVATOR_POSITION", "ELEVATOR_DEFLECTION_PCT"});
    r.rudder = read_number({"RUDDER_POSITION", "RUDDER_DEFLECTION_PCT"});
    r.wind_direction = read_number({"AMBIENT_WIND_DIRECTION"});
    r.wind_velocity = read_number({"AMBIENT_WIND_VELOCITY"});
    r.temperature = read_number({"AMBIENT_TEMPERATURE", "AMBIENT TEMPERATURE",
                                 "STANDARD_ATM_TEMPERATURE", "STANDARD ATM TEMPERATURE"});
    r.sim_rate = read_number({"SIMULATION_RATE"});
    // Falls back to the model text when there is no title, in which case aircraft_title and
    // aircraft_icao are the same.
    r.title = read_text({"TITLE", "ATC_MODEL"});
    r.icao = read_text({"ATC_MODEL"});
    r.atc_id = read_text({"ATC_ID"});
    r.atc_airline = read_text({"ATC_AIRLINE"});
    r.atc_flight_number = read_text({"ATC_FLIGHT_NUMBER"});
    return r;
}

// Keeps the values as read, before unit conversion and gap filling, so the debug line can show a
// null raw speed beside a filled-in one.
void SimConnectLiveReader::remember_raw_debug(const SimVarReadings& r) {
    last_raw_debug_ = Json::object();
    last_raw_debug_["gs_raw"] = number_or_null(r.gs_raw);
    last_raw_debug_["on_ground_raw"] = number_or_null(r.on_ground_raw);
    last_raw_debug_["eng_comb"] = number_list(r.combustion);
    last_raw_debug_["eng_rpm"] = number_list(r.rpm);
}

// Remembers every fresh bridged value, fills nulls from that memory, then lists the core keys
// still null in the order of kCoreKeys. The caller must pass an empty list, since names are
// appended and an empty list is what counts as success. On false the frame may be partly filled
// and is not meant for delivery.
bool SimConnectLiveReader::complete_frame_from_last_valid(Json& frame,
                                                          std::vector<std::string>& missing) {
    const double now = clock_.steady_time();
    for (std::string_view key : kBridgedKeys) {
        Json& value = frame[std::string(key)];
        if (!value.is_null()) {
            last_valid_values_[std::string(key)] = value;
            last_valid_times_[std::string(key)] = now;
            continue;
        }
        const auto t = last_valid_times_.find(key);
        // The age runs from the last real reading, and filling a gap does not renew it, so
        // repeated misses end in a null once the limit is passed. An age equal to the limit is
        // still accepted.
        if (t != last_valid_times_.end() && now - t->second <= SIMCONNECT_LAST_VALID_MAX_AGE_SEC) {
            // The value and time maps are written together, so a time found means there is a value
            // to find.
            value = last_valid_values_.find(key)->second;
        }
    }
    for (std::string_view key : kCoreKeys) {
        if (member(frame, key).is_null())
            missing.emplace_back(key);
    }
    if (!missing.empty())
        return false;

    // The two names of each quantity were filled separately above; the core key, known not to be
    // null by now, decides for both.
    frame["altitude_ft"] = frame["altitude_msl_ft"];
    frame["groundspeed"] = frame["groundspeed_kt"];
    const Json& agl = member(frame, "altitude_agl_ft");
    // Reached when altitude and height above ground came from different passes, so frame_from
    // could not subtract them and no recent terrain was remembered. The result is stored like a
    // reading to cover later gaps.
    if (member(frame, "terrain_ft").is_null() && agl.is_number()) {
        const double terrain = frame["altitude_msl_ft"].get<double>() - agl.get<double>();
        frame["terrain_ft"] = terrain;
        last_valid_values_["terrain_ft"] = terrain;
        last_valid_times_["terrain_ft"] = now;
    }
    return true;
}

// Mixes the finished Frame with last_raw_debug_, so it must follow the build_frame call that made
// this Frame. Absent keys print as null.
void SimConnectLiveReader::print_debug_line(const Json& frame) {
    std::string title = debug_text(member(frame, "aircraft_title"));
    print(fmt::format(
        "[{}DEBUG] lat={} lon={} gs_raw={} gs_kt={} on_ground_raw={} on_ground={} eng_comb={} "
        "eng_rpm={} rpm_sig={} session_paused={} engine_running={} title='{}'",
        connector_label_, debug_text(member(frame, "lat")), debug_text(member(frame, "lon")),
        debug_text(member(last_raw_debug_, "gs_raw")), debug_text(member(frame, "groundspeed_kt")),
        debug_text(member(last_raw_debug_, "on_ground_raw")),
        debug_text(member(frame, "on_ground")), debug_text(member(last_raw_debug_, "eng_comb")),
        debug_text(member(last_raw_debug_, "eng_rpm")),
        debug_text(member(frame, "engine_rpm_signature")),
        debug_text(member(frame, "session_paused")), debug_text(member(frame, "engine_running")),
        title));
}

void SimConnectLiveReader::skip_incomplete_frame(const std::vector<std::string>& missing) {
    // SimConnectPoller::poll_once looks for these words to keep short gaps out of the status
    // texts; with other wording here, such gaps would be queued for the console.
    error_ = "Incomplete SimConnect core frame";
    const double now = clock_.steady_time();
    // The first skipped sample is reported at once and later ones only after the spacing; without
    // debugging nothing is printed, but error_ is set all the same.
    if (debug_ &&
        (!last_hiccup_notice_ || now - *last_hiccup_notice_ >= SIMCONNECT_HICCUP_NOTICE_SEC)) {
        last_hiccup_notice_ = now;
        std::string list;
        for (const auto& k : missing)
            list += (list.empty() ? "" : ",") + k;
        print(fmt::format(
            "[{}] incomplete core frame after cache timeout; sample skipped; missing={}",
            connector_label_, list));
    }
}

void SimConnectLiveReader::throttle_debug_line(const Json& frame) {
    const double now = clock_.steady_time();
    if (!last_debug_print_ || now - *last_debug_print_ >= kDebugLineSpacingSec) {
        last_debug_print_ = now;
        print_debug_line(frame);
    }
}

// Gives null when there is no connection, when the sample is incomplete or when something throws.
// An incomplete sample keeps the connection open, as the next call may well succeed; an exception
// closes it.
Frame SimConnectLiveReader::read_frame() {
    if (!connected_ && !connect())
        return nullptr;
    try {
        Json frame = build_frame();
        std::vector<std::string> missing;
        if (!complete_frame_from_last_valid(frame, missing)) {
            skip_incomplete_frame(missing);
            return nullptr;
        }
        error_.reset();
        // The debug line has to come before the Frame's contents are moved out below.
        if (debug_)
            throttle_debug_line(frame);
        return make_frame(std::move(frame));
    } catch (const std::exception& e) {
        error_ = e.what();
    } catch (...) {
        error_ = "unknown error";
    }
    if (debug_)
        print(fmt::format("[{}] read failed: {}", connector_label_, *error_));
    // An exception is treated as a lost connection, so the next call goes through connect() and
    // its retry spacing. Both handlers have set error_, which is why it can be dereferenced above.
    disconnect();
    return nullptr;
}

}  // namespace sentaro
