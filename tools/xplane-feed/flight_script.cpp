/*
 * Turns script text into a list of keyframes, then computes the object to send for a requested
 * script time. Parsing does the checking and gives each keyframe a full set of the values in
 * force, in time order. The lookup relies on both: it finds the current keyframe, blends its
 * values towards the next one, and then adds the renamed and derived keys. It keeps no state
 * between calls, so the same script and times give the same result.
 */
#include "tools/xplane-feed/flight_script.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "common/files.h"
#include "common/numbers.h"

namespace xplane_feed {

namespace {

std::optional<double> number(const Json& v) {
    return nimbulon::json_number(v);
}

double lerp(double a, double b, double f) {
    return a + (b - a) * f;
}

// Wraps the difference into -180 up to 180 so that the turn takes the short way. From 350 to 10
// the difference is 20, and halfway gives 360, which wraps to 0. Exactly opposite headings come
// out as -180, a left turn.
double lerp_heading(double a, double b, double f) {
    const double delta = nimbulon::floor_mod(b - a + 180.0, 360.0) - 180.0;
    return nimbulon::floor_mod(a + delta * f, 360.0);
}

// A running engine's reading never stands perfectly still; a frozen
// simulator's does. The wobble depends on script time only, so a script
// always gives the same datagrams.
double rpm_wobble(double t, std::size_t engine) {
    // Swings by at most 1.5 either way. The engine index shifts the phase, so engines with equal
    // settings do not move in step.
    return 1.5 * std::sin(t * 7.0 + static_cast<double>(engine));
}

}  // namespace

// Unknown top-level keys are ignored and absent optional ones keep the defaults of FlightScript;
// only keyframes is required. Messages number the keyframes from 1.
FlightScript parse_flight_script(const std::string& text) {
    auto parsed = nimbulon::parse_json(text);
    if (!parsed || !parsed->is_object())
        throw std::runtime_error("the script is not a JSON object");
    const Json& doc = *parsed;
    FlightScript script;
    if (auto it = doc.find("xplane_version"); it != doc.end()) {
        const auto v = number(*it);
        if (!v || (*v != 11 && *v != 12))
            throw std::runtime_error("xplane_version must be 11 or 12");
        script.xplane_version = static_cast<int>(*v);
    }
    if (auto it = doc.find("send_timestamp"); it != doc.end()) {
        if (!it->is_boolean())
            throw std::runtime_error("send_timestamp must be true or false");
        script.send_timestamp = it->get<bool>();
    }
    if (auto it = doc.find("constant"); it != doc.end()) {
        if (!it->is_object())
            throw std::runtime_error("constant must be an object");
        script.constant = *it;
    }
    const auto frames = doc.find("keyframes");
    if (frames == doc.end() || !frames->is_array() || frames->empty()) {
        throw std::runtime_error("keyframes must be a non-empty list");
    }
    // Collects the values set so far. If the first keyframe sets heading 90 and altitude 1000 and
    // the second only heading 100, the second is stored with both, so the altitude stays level
    // between them.
    Json in_force = Json::object();
    double last_t = 0.0;
    for (std::size_t i = 0; i < frames->size(); ++i) {
        const Json& k = (*frames)[i];
        if (!k.is_object())
            throw std::runtime_error(fmt::format("keyframe {} is not an object", i + 1));
        const auto t = k.contains("t") ? number(k["t"]) : std::nullopt;
        // Equal times are allowed and make a jump: values move towards the first of the pair, and
        // at that time the second takes over.
        if (!t || *t < 0 || (i > 0 && *t < last_t)) {
            throw std::runtime_error(
                fmt::format("keyframe {}: \"t\" must be a number not below "
                            "the one before",
                            i + 1));
        }
        Keyframe frame;
        frame.t = *t;
        last_t = *t;
        for (auto it = k.begin(); it != k.end(); ++it) {
            if (it.key() == "t")
                continue;
            // These flags describe one keyframe only. They stay out of in_force, so a later
            // keyframe does not inherit them.
            if (it.key() == "hold" || it.key() == "silent") {
                if (!it->is_boolean()) {
                    throw std::runtime_error(
                        fmt::format("keyframe {}: \"{}\" must be true or false", i + 1, it.key()));
                }
                (it.key() == "hold" ? frame.hold : frame.silent) = it->get<bool>();
                continue;
            }
            in_force[it.key()] = *it;
        }
        // A copy, because in_force goes on collecting for the keyframes that follow.
        frame.values = in_force;
        script.keyframes.push_back(std::move(frame));
    }
    return script;
}

FlightScript load_flight_script(const std::string& path) {
    const auto text = nimbulon::read_file(nimbulon::path_from_text(path));
    if (!text)
        throw std::runtime_error("cannot read " + path);
    return parse_flight_script(*text);
}

std::optional<Json> frame_at(const FlightScript& script, double t, double start_wall) {
    const auto& keys = script.keyframes;
    if (keys.empty())
        return std::nullopt;
    t = std::clamp(t, 0.0, script.duration());
    // The keyframe in force: the last one whose time has come.
    std::size_t i = 0;
    // With several keyframes at the same time, <= moves on to the last of them.
    while (i + 1 < keys.size() && keys[i + 1].t <= t)
        ++i;
    const Keyframe& a = keys[i];
    if (a.silent)
        return std::nullopt;
    // Without a next keyframe to blend with, on hold or at the end of the script, the values stay
    // as they are.
    const Keyframe* b = (i + 1 < keys.size() && !a.hold) ? &keys[i + 1] : nullptr;
    const double span = b ? b->t - a.t : 0.0;
    // Share of the way to the next keyframe: with keyframes at 10 and 20, time 12.5 gives 0.25.
    const double f = span > 0 ? (t - a.t) / span : 0.0;

    Json state = Json::object();
    for (auto it = a.values.begin(); it != a.values.end(); ++it) {
        const std::string& key = it.key();
        const Json& va = *it;
        const Json* vb = (b && b->values.contains(key)) ? &b->values[key] : nullptr;
        if (key == "engine_rpm" && va.is_array()) {
            Json rpm = Json::array();
            for (std::size_t e = 0; e < va.size(); ++e) {
                double x = number(va[e]).value_or(0.0);
                // An engine that the next keyframe does not list keeps its present value instead
                // of falling to 0.
                if (vb && vb->is_array() && e < vb->size()) {
                    x = lerp(x, number((*vb)[e]).value_or(x), f);
                }
                // A held keyframe must look frozen and a stopped engine must read exactly 0, so
                // neither gets the wobble.
                if (!a.hold && x > 0)
                    x += rpm_wobble(t, e);
                rpm.push_back(x);
            }
            state["engine_rpm"] = std::move(rpm);
            continue;
        }
        const auto na = number(va);
        const auto nb = vb ? number(*vb) : std::nullopt;
        if (na && nb) {
            state[key] = key == "heading" ? lerp_heading(*na, *nb, f) : lerp(*na, *nb, f);
        } else {
            // Text, booleans and values that are not numbers in both keyframes cannot be blended;
            // they change when the next keyframe takes over.
            state[key] = va;
        }
    }

    // Later writes win over earlier ones: constant can replace the source, version and timestamp,
    // and keyframe values replace constant.
    Json out = Json::object();
    out["source"] = "XPLANE";
    out["xplane_version"] = script.xplane_version;
    if (script.send_timestamp)
        out["timestamp"] = start_wall + t;
    for (auto it = script.constant.begin(); it != script.constant.end(); ++it)
        out[it.key()] = *it;

    // Read from the keyframe values only. An altitude or ground speed given in constant is sent
    // but does not feed the derived keys below.
    const auto msl =
        state.contains("altitude_msl_ft") ? number(state["altitude_msl_ft"]) : std::nullopt;
    const auto agl =
        state.contains("altitude_agl_ft") ? number(state["altitude_agl_ft"]) : std::nullopt;
    const auto gs =
        state.contains("groundspeed_kt") ? number(state["groundspeed_kt"]) : std::nullopt;
    for (auto it = state.begin(); it != state.end(); ++it) {
        if (it.key() == "engine_rpm") {
            out["engine_rpm_values"] = *it;
        } else {
            out[it.key()] = *it;
        }
    }
    if (msl) {
        out["altitude_ft"] = *msl;
        if (agl)
            out["terrain_ft"] = *msl - *agl;
    }
    if (gs) {
        out["groundspeed"] = *gs;
        // Airspeeds fall back to the ground speed only when neither constant nor the keyframes
        // supply them.
        if (!out.contains("ias_kt"))
            out["ias_kt"] = *gs;
        if (!out.contains("tas_kt"))
            out["tas_kt"] = *gs;
    }
    if (!out.contains("vertical_speed_fpm")) {
        double vs = 0.0;
        if (b && span > 0 && msl) {
            const auto ma = number(a.values.value("altitude_msl_ft", Json()));
            const auto mb = number(b->values.value("altitude_msl_ft", Json()));
            if (ma && mb)
                vs = (*mb - *ma) / span * 60.0;
        }
        out["vertical_speed_fpm"] = vs;
    }
    return out;
}

}  // namespace xplane_feed
