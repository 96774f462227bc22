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

const std::vector<std::string_view> kCoreKeys = {
    "lat", "lon", "altitude_msl_ft", "groundspeed_kt", "heading", "on_ground"};

namespace {

constexpr double kConnectRetrySec = 2.0;
constexpr double kDebugLineSpacingSec = 1.0;
constexpr int kRequestTimeMs = 1000;
constexpr double kCombustionThreshold = 0.5;
constexpr double kRpmThreshold = 5.0;
constexpr double kFallbackGroundSpeedKt = 2.0;

constexpr const char* kCombustionPrefixes[] = {
    "GENERAL_ENG_COMBUSTION:",     "GENERAL ENG COMBUSTION:",     "ENG_COMBUSTION:",
    "GENERAL_ENG_COMBUSTION_EX1:", "GENERAL ENG COMBUSTION EX1:",
};
constexpr const char* kRpmPrefixes[] = {
    "GENERAL_ENG_RPM:", "GENERAL ENG RPM:", "PROP_RPM:",    "PROP RPM:",
    "TURB_ENG_N1:",     "TURB ENG N1:",     "TURB_ENG_N2:", "TURB ENG N2:",
};

std::vector<std::string> engine_names(const auto& prefixes, int engine) {
    std::vector<std::string> names;
    for (const char* p : prefixes)
        names.push_back(std::string(p) + std::to_string(engine));
    return names;
}

Json number_or_null(const std::optional<double>& v) {
    return v ? Json(*v) : Json();
}

Json number_list(const std::vector<double>& values) {
    Json list = Json::array();
    for (double v : values)
        list.push_back(v);
    return list;
}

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
    disconnect();
    if (debug_)
        print(fmt::format("[{}] connect failed: {}", connector_label_, *error_));
    return false;
}

void SimConnectLiveReader::disconnect() {
    if (sm_) {
        try {
            sm_->exit();
        } catch (...) {
            // A connection that cannot even close is gone either way.
        }
    }
    aq_.reset();
    sm_.reset();
    connected_ = false;
}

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

Json SimConnectLiveReader::build_frame() {
    const auto lat = read_number({"PLANE_LATITUDE"});
    const auto lon = read_number({"PLANE_LONGITUDE"});
    const auto heading_rad = read_number({"PLANE_HEADING_DEGREES_TRUE"});
    const auto altitude = read_number({"PLANE_ALTITUDE"});
    const auto agl = read_number({"PLANE_ALT_ABOVE_GROUND"});
    const auto gs_raw = read_number({"GROUND_VELOCITY"});
    const auto on_ground_raw = read_number({"SIM_ON_GROUND"});

    std::vector<double> combustion, rpm;
    for (int engine = 1; engine <= 4; ++engine) {
        if (auto c = read_number(engine_names(kCombustionPrefixes, engine)))
            combustion.push_back(*c);
        if (auto r = read_number(engine_names(kRpmPrefixes, engine)))
            rpm.push_back(*r);
    }

    std::optional<double> heading, gs_kt, terrain;
    if (heading_rad)
        heading = heading_degrees(*heading_rad);
    if (gs_raw)
        gs_kt = *gs_raw * kKnotsPerFootPerSecond;
    if (altitude && agl)
        terrain = *altitude - *agl;
    Json on_ground;
    if (on_ground_raw)
        on_ground = std::trunc(*on_ground_raw) != 0.0;

    bool engine_running = false;
    if (!combustion.empty()) {
        for (double c : combustion)
            engine_running = engine_running || c > kCombustionThreshold;
    } else if (!rpm.empty()) {
        for (double r : rpm)
            engine_running = engine_running || r > kRpmThreshold;
    } else {
        engine_running = gs_kt && *gs_kt > kFallbackGroundSpeedKt;
    }

    Json f = Json::object();
    f["source"] = "SIMCONNECT";
    f["timestamp"] = clock_.wall_time();
    f["ok"] = true;
    f["lat"] = number_or_null(lat);
    f["lon"] = number_or_null(lon);
    f["heading"] = number_or_null(heading);
    f["altitude_ft"] = number_or_null(altitude);
    f["altitude_msl_ft"] = number_or_null(altitude);
    f["altitude_agl_ft"] = number_or_null(agl);
    f["terrain_ft"] = number_or_null(terrain);
    f["groundspeed"] = number_or_null(gs_kt);
    f["groundspeed_kt"] = number_or_null(gs_kt);
    f["groundspeed_raw"] = number_or_null(gs_raw);
    f["groundspeed_unit"] = "feet_per_second";
    f["vertical_speed_fpm"] = number_or_null(read_number({"VERTICAL_SPEED"}));
    f["ias_kt"] = number_or_null(read_number({"AIRSPEED_INDICATED"}));
    f["tas_kt"] = number_or_null(read_number({"AIRSPEED_TRUE"}));
    f["pitch_deg"] =
        number_or_null(read_number({"PLANE_PITCH_DEGREES", "ATTITUDE_INDICATOR_PITCH_DEGREES"}));
    f["bank_deg"] =
        number_or_null(read_number({"PLANE_BANK_DEGREES", "ATTITUDE_INDICATOR_BANK_DEGREES"}));
    f["g_force"] =
        number_or_null(read_number({"G_FORCE", "G FORCE", "G_FORCE_MAXIMUM", "G FORCE MAXIMUM"}));
    f["flaps_handle_percent"] =
        number_or_null(read_number({"FLAPS_HANDLE_PERCENT", "TRAILING_EDGE_FLAPS_LEFT_PERCENT",
                                    "TRAILING_EDGE_FLAPS_RIGHT_PERCENT"}));
    f["flaps_angle_deg"] = number_or_null(
        read_number({"TRAILING_EDGE_FLAPS_LEFT_ANGLE", "TRAILING_EDGE_FLAPS_RIGHT_ANGLE"}));
    f["gear_position"] =
        number_or_null(read_number({"GEAR_HANDLE_POSITION", "GEAR_TOTAL_PCT_EXTENDED"}));
    f["aileron_position"] = number_or_null(read_number(
        {"AILERON_POSITION", "AILERON_LEFT_DEFLECTION_PCT", "AILERON_RIGHT_DEFLECTION_PCT"}));
    f["elevator_position"] =
        number_or_null(read_number({"ELEVATOR_POSITION", "ELEVATOR_DEFLECTION_PCT"}));
    f["rudder_position"] =
        number_or_null(read_number({"RUDDER_POSITION", "RUDDER_DEFLECTION_PCT"}));
    f["wind_direction_deg"] = number_or_null(read_number({"AMBIENT_WIND_DIRECTION"}));
    f["wind_velocity_kt"] = number_or_null(read_number({"AMBIENT_WIND_VELOCITY"}));
    f["ambient_temperature_c"] =
        number_or_null(read_number({"AMBIENT_TEMPERATURE", "AMBIENT TEMPERATURE",
                                    "STANDARD_ATM_TEMPERATURE", "STANDARD ATM TEMPERATURE"}));
    f["on_ground"] = on_ground;
    f["engine_running"] = engine_running;
    f["engine_rpm_values"] = number_list(rpm);
    f["engine_rpm_signature"] = rpm_signature(rpm);
    f["paused"] = false;
    f["session_paused"] = false;
    f["sim_rate"] = number_or_null(read_number({"SIMULATION_RATE"}));
    f["aircraft_title"] = read_text({"TITLE", "ATC_MODEL"});
    f["aircraft_icao"] = read_text({"ATC_MODEL"});
    f["atc_id"] = read_text({"ATC_ID"});
    f["atc_airline"] = read_text({"ATC_AIRLINE"});
    f["atc_flight_number"] = read_text({"ATC_FLIGHT_NUMBER"});

    last_raw_debug_ = Json::object();
    last_raw_debug_["gs_raw"] = number_or_null(gs_raw);
    last_raw_debug_["on_ground_raw"] = number_or_null(on_ground_raw);
    last_raw_debug_["eng_comb"] = number_list(combustion);
    last_raw_debug_["eng_rpm"] = number_list(rpm);
    return f;
}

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
        if (t != last_valid_times_.end() && now - t->second <= SIMCONNECT_LAST_VALID_MAX_AGE_SEC) {
            value = last_valid_values_.find(key)->second;
        }
    }
    for (std::string_view key : kCoreKeys) {
        if (member(frame, key).is_null())
            missing.emplace_back(key);
    }
    if (!missing.empty())
        return false;

    frame["altitude_ft"] = frame["altitude_msl_ft"];
    frame["groundspeed"] = frame["groundspeed_kt"];
    const Json& agl = member(frame, "altitude_agl_ft");
    if (member(frame, "terrain_ft").is_null() && agl.is_number()) {
        const double terrain = frame["altitude_msl_ft"].get<double>() - agl.get<double>();
        frame["terrain_ft"] = terrain;
        last_valid_values_["terrain_ft"] = terrain;
        last_valid_times_["terrain_ft"] = now;
    }
    return true;
}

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

Frame SimConnectLiveReader::read_frame() {
    if (!connected_ && !connect())
        return nullptr;
    try {
        Json frame = build_frame();
        std::vector<std::string> missing;
        if (!complete_frame_from_last_valid(frame, missing)) {
            error_ = "Incomplete SimConnect core frame";
            const double now = clock_.steady_time();
            if (debug_ && (!last_hiccup_notice_ ||
                           now - *last_hiccup_notice_ >= SIMCONNECT_HICCUP_NOTICE_SEC)) {
                last_hiccup_notice_ = now;
                std::string list;
                for (const auto& k : missing)
                    list += (list.empty() ? "" : ",") + k;
                print(fmt::format(
                    "[{}] incomplete core frame after cache timeout; sample skipped; missing={}",
                    connector_label_, list));
            }
            return nullptr;
        }
        error_.reset();
        if (debug_) {
            const double now = clock_.steady_time();
            if (!last_debug_print_ || now - *last_debug_print_ >= kDebugLineSpacingSec) {
                last_debug_print_ = now;
                print_debug_line(frame);
            }
        }
        return make_frame(std::move(frame));
    } catch (const std::exception& e) {
        error_ = e.what();
    } catch (...) {
        error_ = "unknown error";
    }
    if (debug_)
        print(fmt::format("[{}] read failed: {}", connector_label_, *error_));
    disconnect();
    return nullptr;
}

}  // namespace sentaro
