/*
 * Turns the configuration map and the INI file into the JSON objects the page reads, and posted
 * JSON back into INI text. The preference tables drive both directions: each default's JSON type
 * decides how a value is converted, on reading and on saving alike. A save converts the posted
 * values, writes them and then answers with a fresh read of the file, so the store keeps no parsed
 * copy between calls. The display settings take a separate path: they come from the configuration
 * map alone and are not written here.
 */
#include "map/core/preferences.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/text.h"

namespace vistaro {

namespace {

// The config key is looked up first in the configuration map and then in config_keys(). If it were
// spelled differently from the entry there, an unset value would find no default and the page
// would not get the setting at all.
struct DisplayKey {
    const char* page_key;
    const char* config_key;
};

constexpr DisplayKey kDisplayKeys[] = {
    {"landmarkIconScale", "display_landmark_icon_scale"},
    {"destinationIconScale", "display_destination_icon_scale"},
    {"airportIconScale", "display_airport_icon_scale"},
    {"airfieldIconScale", "display_airfield_icon_scale"},
    {"heliportIconScale", "display_heliport_icon_scale"},
    {"navaidIconScale", "display_navaid_icon_scale"},
    {"reportingPointIconScale", "display_reporting_point_icon_scale"},
    {"labelZoomFactor", "display_label_zoom_factor"},
    {"destinationLinkColor", "display_destination_link_color"},
    {"pathColor", "path_color"},
    {"pathWidth", "path_width"},
    {"predictionColor", "prediction_color"},
    {"predictionWidth", "prediction_width"},
    {"predictionSensitivity", "prediction_sensitivity"},
    {"predictionUseWind", "prediction_use_wind"},
};

// Visiting the variant builds the JSON from the alternative it holds, so a number reaches the page
// as a number and text as text.
Json config_value_json(const ConfigValue& value) {
    return std::visit([](const auto& v) { return Json(v); }, value);
}

// A double from a JSON value: numbers as they are, text as a decimal
// number, yes/no as 1 or 0; nullopt for anything else or a non-finite value.
std::optional<double> as_double(const Json& value) {
    // A posted true for an integer preference such as zoom therefore ends up as 1.
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    // Stored values come through here, because get_preferences wraps the INI text as a JSON
    // string: "8" for zoom becomes 8.0 and is then truncated to 8.
    if (value.is_string()) {
        return nimbulon::parse_double(value.get<std::string>());
    }
    return std::nullopt;
}

// The text form of a value, as a preference of type text stores it.
std::string text_form(const Json& value) {
    // Taken out directly, since dump() would put quotes around the text.
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "True" : "False";
    }
    // Integers are kept apart from floats so that they print as bare digits: 8 gives "8", while
    // format_float writes a fraction.
    if (value.is_number_integer()) {
        return value.dump();
    }
    if (value.is_number_float()) {
        return nimbulon::format_float(value.get<double>());
    }
    // What is left is null, arrays and objects; they are kept as their JSON text.
    return nimbulon::dump_json(value, nimbulon::JsonStyle::kSpaced);
}

}  // namespace

Json get_display_config(const ConfigMap& config) {
    Json out = Json::object();
    for (const DisplayKey& k : kDisplayKeys) {
        // A value in the configuration map wins; the loop below supplies the key's default only
        // when the map has none.
        const std::optional<ConfigValue> v = config.value(k.config_key);
        if (v) {
            out[k.page_key] = config_value_json(*v);
            continue;
        }
        for (const ConfigKey& key : config_keys()) {
            if (key.key == k.config_key) {
                out[k.page_key] = config_value_json(default_value(key));
            }
        }
    }
    return out;
}

// The JSON type of each default matters as much as its value, because _coerce_pref_value branches
// on it. A default of 8 truncates a posted 9.7 to 9; written as 8.0 it would let 9.7 through. Keys
// and section names are also the names in the user's file, so renaming one leaves the stored value
// behind unread.
PreferenceTables build_preference_tables(const ConfigMap& config) {
    auto yes = [](bool b) { return Json(b); };
    PreferenceTables t;
    t.push_back({"map",
                 "preferences_map",
                 {{"base_layer", "osm"},
                  {"dark_mode", yes(false)},
                  {"zoom", Json(config.whole("default_zoom", 8))},
                  {"center_lat", Json(config.number("default_lat", 53.6304))},
                  {"center_lon", Json(config.number("default_lon", 9.9882))},
                  {"open_panel", "aircraft"}}});
    t.push_back({"icons",
                 "preferences_icons",
                 {{"airports", yes(true)},
                  {"airfields", yes(true)},
                  {"heliports", yes(false)},
                  {"seaplane_bases", yes(false)},
                  {"balloonports", yes(false)},
                  {"landmarks", yes(true)},
                  {"ombrix_destinations", yes(true)},
                  {"landmark_bridges", yes(true)},
                  {"landmark_landmarks", yes(true)},
                  {"landmark_lighthouses", yes(true)},
                  {"traffic", yes(config.yes_no("show_traffic_default", true))},
                  {"traffic_mode", "smart"},
                  {"navaids", yes(false)},
                  {"navaid_vor", yes(true)},
                  {"navaid_ndb", yes(true)},
                  {"navaid_dme", yes(true)},
                  {"navaid_tacan", yes(true)},
                  {"navaid_ifr", yes(false)},
                  {"navaid_other", yes(false)},
                  {"reporting_points", yes(false)},
                  {"airspaces", yes(false)}}});
    t.push_back({"aircraft",
                 "preferences_aircraft",
                 {{"prediction", yes(true)},
                  {"track", yes(config.yes_no("show_track_default", true))},
                  {"track_fade", yes(true)},
                  {"follow_aircraft", yes(true)},
                  {"center_aircraft", yes(true)},
                  {"aircraft_label", yes(true)},
                  {"label_ground_speed", yes(true)},
                  {"label_altitude", yes(true)},
                  {"label_vertical_speed", yes(false)},
                  {"range_rings", yes(true)},
                  {"ring_labels", yes(true)}}});
    t.push_back({"flight",
                 "preferences_flight",
                 {{"ground_speed_coloring", yes(true)}, {"vertical_speed_overlay", yes(false)}}});
    t.push_back({"flightplan", "preferences_flightplan", {{"auto_load_latest", yes(false)}}});
    return t;
}

// Serves both directions: it gets text from the file and whatever JSON type the page posted. The
// type of the default alone selects the branch.
Json _coerce_pref_value(const Json& value, const Json& default_value) {
    if (default_value.is_boolean()) {
        if (value.is_boolean()) {
            return value;
        }
        // The value's text form: only the integer 1 reads "1" among numbers.
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_number_integer()) {
            text = value.dump();
        }
        // The "yes" that stored_pref_text writes has to stay in this list, or saved settings would
        // read back as false. " Yes " is trimmed and lowered and counts as true; "maybe", null and
        // the float 1.0 give false even where the default is true.
        const std::string word = nimbulon::ascii_lower(nimbulon::trim(text));
        return Json(word == "1" || word == "true" || word == "yes" || word == "on");
    }
    if (default_value.is_number_integer()) {
        const std::optional<double> d = as_double(value);
        // Two steps can fail here, reading a number and fitting it into an integer, and both lead
        // to the default: "9.7" gives 9, "abc" gives the default.
        const std::optional<std::int64_t> whole = d ? nimbulon::trunc_to_int(*d) : std::nullopt;
        return whole ? Json(*whole) : default_value;
    }
    if (default_value.is_number_float()) {
        const std::optional<double> d = as_double(value);
        return d ? Json(*d) : default_value;
    }
    // A text preference accepts any value in its text form, so a posted 5 becomes "5"; nothing is
    // checked against a list of known names.
    return Json(text_form(value));
}

// Differs from text_form only for booleans. A true posted for a yes/no preference is stored as
// "yes"; posted for a text preference it has already been coerced to the string "True" and is
// stored as that.
std::string stored_pref_text(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? "yes" : "no";
    }
    return text_form(value);
}

PreferenceStore::PreferenceStore(fs::path config_file, PreferenceTables tables,
                                 std::string app_version)
    : config_file_(std::move(config_file)),
      tables_(std::move(tables)),
      app_version_(std::move(app_version)) {}

nimbulon::IniDocument PreferenceStore::_config_for_preferences() const {
    // With no document to hand over, the caller gets an empty one, in which each key is absent and
    // so reads as its default.
    nimbulon::IniFileRead read = nimbulon::read_ini_file(config_file_, nimbulon::IniMode::kLenient);
    return read.document ? std::move(*read.document) : nimbulon::IniDocument{};
}

Json PreferenceStore::get_preferences() const {
    const nimbulon::IniDocument doc = _config_for_preferences();
    Json out = Json::object();
    for (const PreferenceGroup& group : tables_) {
        Json values = Json::object();
        for (const PreferenceDefault& pref : group.defaults) {
            // get() expands "%" references and gives nothing both for an absent key and for a
            // value that does not expand. raw() tells the two apart: only the second case has raw
            // text. One such value makes the whole call throw, so no partial result is returned.
            const std::optional<std::string> stored = doc.get(group.section, pref.key);
            if (!stored && doc.raw(group.section, pref.key)) {
                // Taking the default here would let the next save overwrite
                // the user's text; the file has to be mended instead.
                throw std::runtime_error(fmt::format(
                    "the stored value of {} in [{}] cannot be read: '{}' holds a '%' that is not "
                    "'%%' or a reference to a key of the section",
                    pref.key, group.section, *doc.raw(group.section, pref.key)));
            }
            // The stored text is wrapped as a JSON string to pass through the same conversion as
            // posted values; an absent key takes the default unconverted.
            values[pref.key] = stored ? _coerce_pref_value(Json(*stored), pref.value) : pref.value;
        }
        out[group.name] = std::move(values);
    }
    return out;
}

Json PreferenceStore::save_preferences(const Json& payload) {
    // An empty object is a different case: it still goes through the write below, which fills in
    // absent keys and stamps [general].
    if (!payload.is_object()) {
        return get_preferences();
    }
    // The callback edits the document read from the file and sets only the keys of the tables and
    // two in [general], so the other programs' sections are carried over. Changes belong inside
    // it, where reading and writing form one update.
    nimbulon::update_ini_file(
        config_file_, nimbulon::IniMode::kLenient, [&](nimbulon::IniDocument& doc) {
            for (const PreferenceGroup& group : tables_) {
                doc.add_section(group.section);
                const auto member = payload.find(group.name);
                // A group that is absent or not an object counts as posted empty, so its stored
                // values stay.
                const Json posted =
                    member != payload.end() && member->is_object() ? *member : Json::object();
                for (const PreferenceDefault& pref : group.defaults) {
                    const auto it = posted.find(pref.key);
                    const bool missing = it == posted.end() || it->is_null();
                    // Uses raw() rather than get(), so a stored value whose "%" does not expand
                    // still counts as present and is kept as written. Posting only zoom 10 in
                    // "map" changes zoom, leaves a stored dark_mode alone and writes the default
                    // of any key the file lacks.
                    if (missing && doc.raw(group.section, pref.key)) {
                        continue;
                    }
                    const Json typed = _coerce_pref_value(missing ? pref.value : *it, pref.value);
                    // Escaping comes last, on the finished text: "50%" is stored as "50%%", which
                    // get() turns back into "50%".
                    doc.set(group.section, pref.key,
                            nimbulon::ini_escape_percent(stored_pref_text(typed)));
                }
            }
            doc.set("general", "config_version", "1");
            doc.set("general", "app_version", nimbulon::ini_escape_percent(app_version_));
        });
    // Answers from the file rather than the payload, so the caller also sees the keys it did not
    // post.
    return get_preferences();
}

void PreferenceStore::migrate_config_file() noexcept {
    try {
        // get_preferences returns all keys, so each is rewritten in its stored form; a
        // hand-written "true" for a yes/no preference becomes "yes". If that read throws, the
        // write has not begun and the file is untouched.
        save_preferences(get_preferences());
    } catch (...) {
        // The start goes on with the file as it was.
    }
}

}  // namespace vistaro
