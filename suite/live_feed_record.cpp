#include "suite/live_feed_record.h"

#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "suite/simulator_labels.h"

namespace nimbulon::suite {

using nimbulon::Json;
using nimbulon::json_member;
using nimbulon::json_truthy;

namespace {

// The Frame's values that the record also carries at its top level.
constexpr const char* kFrameKeys[] = {"lat",
                                      "lon",
                                      "heading",
                                      "altitude_ft",
                                      "altitude_msl_ft",
                                      "altitude_agl_ft",
                                      "terrain_ft",
                                      "groundspeed",
                                      "groundspeed_kt",
                                      "vertical_speed_fpm",
                                      "ias_kt",
                                      "tas_kt",
                                      "pitch_deg",
                                      "bank_deg",
                                      "g_force",
                                      "wind_direction_deg",
                                      "wind_velocity_kt",
                                      "on_ground",
                                      "engine_running",
                                      "aircraft_title",
                                      "aircraft_icao",
                                      "atc_id",
                                      "paused",
                                      "session_paused",
                                      "sim_rate",
                                      "flaps_handle_percent",
                                      "flaps_angle_deg",
                                      "gear_position",
                                      "aileron_position",
                                      "elevator_position",
                                      "rudder_position"};

bool has(const Json& object, std::string_view key) {
    return object.is_object() && object.find(key) != object.end();
}

// The first truthy value among the keys, else null.
const Json& first_truthy(const Json& object, std::initializer_list<std::string_view> keys) {
    static const Json kNull;
    for (const std::string_view key : keys) {
        const Json& v = json_member(object, key);
        if (json_truthy(v)) {
            return v;
        }
    }
    return kNull;
}

std::string value_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return nimbulon::dump_json(value);
}

}  // namespace

Json write_live_feed_record(const LiveFeedRecord& r) {
    const bool live = r.frame != nullptr;
    Json p = Json::object();
    p["ok"] = true;
    p["tracker"] = r.tracker;
    p["tracker_version"] = r.tracker_version;
    p["timestamp"] = r.timestamp;
    p["tracker_ready"] = true;
    p["connected"] = r.simulator.has_value() && live;
    p["live_position"] = live;
    p["valid_position"] = live;
    p["sim_connected"] = r.simulator.has_value();
    p["simulator"] = r.simulator ? Json(*r.simulator) : Json(nullptr);
    p["recording_active"] = r.recording_active;
    p["recording_paused"] = r.recording_paused;
    p["flight"] = Json::object();
    p["flight"]["start"] = r.start;
    p["flight"]["destination"] = r.destination;
    p["flight"]["samples"] = r.samples;
    if (live) {
        const Json& frame = *r.frame;
        p["ownship"] = frame;
        p["position"] = frame;
        const auto traffic = frame.find("traffic");
        p["traffic"] = (traffic != frame.end() && traffic->is_array()) ? *traffic : Json::array();
        for (const char* key : kFrameKeys) {
            const auto it = frame.find(key);
            if (it != frame.end())
                p[key] = *it;
        }
    } else {
        p["ownship"] = nullptr;
        p["position"] = nullptr;
        p["traffic"] = Json::array();
    }
    return p;
}

LiveFeedReading read_live_feed_record(Json reply) {
    const std::string status = value_text(json_member(reply, "status"));
    const bool ready_hint =
        json_truthy(json_member(reply, "tracker_ready")) ||
        json_truthy(json_member(reply, "trackerReady")) ||
        json_truthy(json_member(reply, "tracker_connected")) ||
        json_truthy(json_member(reply, "trackerConnected")) ||
        (json_member(reply, "status").is_string() &&
         (status == "ready" || status == "connected" || status == "sim_connected"));
    const Json& tracker_field = json_member(reply, "tracker");
    const Json tracker_obj = tracker_field.is_object() ? tracker_field : Json::object();
    Json sim_hint = first_truthy(reply, {"simulator", "active_simulator", "activeSimulator", "sim",
                                         "simulator_name", "simulatorName"});
    if (!json_truthy(sim_hint)) {
        sim_hint =
            first_truthy(tracker_obj, {"simulator", "active_simulator", "activeSimulator", "sim"});
    }

    if (!json_truthy(json_member(reply, "ok"))) {
        if (!ready_hint && !json_truthy(sim_hint)) {
            const Json& error = json_member(reply, "error");
            throw std::runtime_error(json_truthy(error) ? value_text(error)
                                                        : "Tracker returned no live data");
        }
        // A tracker that is up but has no live frame yet still names its state.
        reply["ok"] = true;
        reply["live_position"] = false;
        reply["valid_position"] = false;
    }

    const auto alias = [&reply](std::string_view own, std::string_view source) {
        if (!has(reply, own) && has(reply, source)) {
            reply[std::string(own)] = Json(json_member(reply, source));
        }
    };
    alias("altitude_ft", "altitude_msl_ft");
    alias("groundspeed", "groundspeed_kt");
    if (!has(reply, "sim_on_ground") && has(reply, "on_ground")) {
        reply["sim_on_ground"] = json_truthy(json_member(reply, "on_ground")) ? 1 : 0;
    }
    alias("pitch", "pitch_deg");
    alias("bank", "bank_deg");

    LiveFeedReading out;
    out.tracker_ready =
        has(reply, "tracker_ready") ? json_truthy(json_member(reply, "tracker_ready")) : true;
    out.live_position = json_truthy(json_member(reply, "live_position")) ||
                        json_truthy(json_member(reply, "valid_position"));

    Json simulator_raw = first_truthy(reply, {"simulator", "active_simulator", "activeSimulator",
                                              "sim", "simulator_name", "simulatorName"});
    if (!json_truthy(simulator_raw)) {
        simulator_raw = json_member(tracker_obj, "simulator");
    }
    if (!json_truthy(simulator_raw)) {
        simulator_raw = "";
    }
    out.simulator = normalize_tracker_simulator_name(simulator_raw);
    reply["simulator_raw"] = simulator_raw;
    reply["simulator"] = out.simulator;
    if (!out.simulator.empty() && !json_truthy(json_member(reply, "tracker_ready"))) {
        reply["tracker_ready"] = true;
    }

    out.recording_active = json_truthy(json_member(reply, "recording_active"));
    if (!out.recording_active) {
        const Json& flight = json_member(reply, "flight");
        if (json_truthy(flight)) {
            if (!flight.is_object()) {
                throw std::runtime_error("Tracker returned invalid flight data");
            }
            out.recording_active = json_truthy(json_member(flight, "recording_active"));
        }
    }
    out.record = std::move(reply);
    return out;
}

}  // namespace nimbulon::suite
