/*
 * Turns a table of settings into typed values: each row names a key, its place in the INI file,
 * its type and its default as text. load_config reads the file, and build_config goes through the
 * rows, taking the table's default where the file has no usable value and raising three settings
 * to their minimums. The result is a ConfigMap, a list of keys and values behind a mutex whose
 * readers convert between types on request. ensure_user_config_exists belongs before loading, and
 * apply_desktop_override after it.
 */
#include "map/core/config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"

namespace vistaro {

namespace {

using T = ConfigType;

// clang-format off
constexpr std::array<ConfigKey, 61> kConfigKeys{{
    {"host",                           "server",      "host",                           T::kText,   "127.0.0.1"},
    {"port",                           "server",      "port",                           T::kWhole,  "8765"},
    {"auto_open_browser",              "server",      "auto_open_browser",              T::kYesNo,  "yes"},
    {"desktop_app",                    "server",      "desktop_app",                    T::kYesNo,  "yes"},
    {"window_width",                   "server",      "window_width",                   T::kWhole,  "1320"},
    {"window_height",                  "server",      "window_height",                  T::kWhole,  "900"},
    {"window_x",                       "server",      "window_x",                       T::kWhole,  "-1"},
    {"window_y",                       "server",      "window_y",                       T::kWhole,  "-1"},
    {"window_pinned",                  "",            "",                               T::kYesNo,  "no"},
    {"update_ms",                      "",            "",                               T::kWhole,  "200"},
    {"default_lat",                    "map",         "default_lat",                    T::kNumber, "53.6304"},
    {"default_lon",                    "map",         "default_lon",                    T::kNumber, "9.9882"},
    {"default_zoom",                   "map",         "default_zoom",                   T::kWhole,  "8"},
    {"prediction_seconds",             "map",         "prediction_seconds",             T::kWhole,  "120"},
    {"prediction_step_seconds",        "map",         "prediction_step_seconds",        T::kWhole,  "2"},
    {"prediction_smoothing_samples",   "map",         "prediction_smoothing_samples",   T::kWhole,  "18"},
    {"prediction_turn_deadzone",       "map",         "prediction_turn_deadzone",       T::kNumber, "0.12"},
    {"prediction_ease_alpha",          "map",         "prediction_ease_alpha",          T::kNumber, "0.16"},
    {"prediction_sensitivity",         "map",         "prediction_sensitivity",         T::kNumber, "0.45"},
    {"prediction_use_wind",            "map",         "prediction_use_wind",            T::kYesNo,  "yes"},
    {"prediction_max_turnrate_change", "map",         "prediction_max_turnrate_change", T::kNumber, "1.8"},
    {"path_color",                     "map",         "path_color",                     T::kText,   "#ff0000"},
    {"path_width",                     "map",         "path_width",                     T::kWhole,  "3"},
    {"prediction_color",               "map",         "prediction_color",               T::kText,   "#8A5CFF"},
    {"prediction_width",               "map",         "prediction_width",               T::kWhole,  "4"},
    {"show_track_default",             "map",         "show_track_default",             T::kYesNo,  "yes"},
    {"track_max_points",               "map",         "track_max_points",               T::kWhole,  "6000"},
    {"track_log_enabled",              "track",       "track_log_enabled",              T::kYesNo,  "yes"},
    {"track_log_interval_seconds",     "track",       "track_log_interval_seconds",     T::kNumber, "1.0"},
    {"flight_recorder_enabled",        "recorder",    "enabled",                        T::kYesNo,  "yes"},
    {"flight_recorder_interval_seconds", "recorder",  "interval_seconds",               T::kNumber, "1.0"},
    {"flight_recorder_format",         "recorder",    "format",                         T::kText,   "jsonl"},
    {"altitude_label_mode",            "map",         "altitude_label_mode",            T::kText,   "mixed"},
    {"show_traffic_default",           "map",         "show_traffic_default",           T::kYesNo,  "yes"},
    {"traffic_radius_nm",              "traffic",     "radius_nm",                      T::kNumber, "20"},
    {"traffic_update_interval_ms",     "traffic",     "update_interval_ms",             T::kWhole,  "6000"},
    {"traffic_debug_console",          "traffic",     "debug_console",                  T::kYesNo,  "no"},
    {"traffic_debug_cmd",              "traffic",     "debug_cmd",                      T::kYesNo,  "no"},
    {"traffic_text_fields",            "traffic",     "text_fields",                    T::kYesNo,  "yes"},
    {"traffic_empty_reset_after",      "traffic",     "empty_reset_after",              T::kWhole,  "2"},
    {"traffic_error_pause_seconds",    "traffic",     "error_pause_seconds",            T::kWhole,  "20"},
    {"traffic_max_batch",              "traffic",     "max_batch",                      T::kWhole,  "0"},
    {"diagnostics_enabled",            "diagnostics", "enabled",                        T::kYesNo,  "yes"},
    {"diagnostics_disable_traffic",    "diagnostics", "disable_traffic",                T::kYesNo,  "no"},
    {"diagnostics_heartbeat_seconds",  "diagnostics", "heartbeat_seconds",              T::kWhole,  "10"},
    {"heading_is_radians",             "simconnect",  "heading_is_radians",             T::kYesNo,  "yes"},
    {"ground_velocity_unit",           "simconnect",  "ground_velocity_unit",           T::kText,   "feet_per_second"},
    {"mock_mode",                      "simconnect",  "mock_mode",                      T::kYesNo,  "no"},
    {"database_dir",                   "database",    "database_dir",                   T::kText,   "Database"},
    {"airports_csv",                   "database",    "airports_csv",                   T::kText,   "airports.csv"},
    {"sqlite_db",                      "database",    "sqlite_db",                      T::kText,   "Ombrix.db"},
    {"airport_frequencies_csv",        "database",    "airport_frequencies_csv",        T::kText,   "airport_frequencies.csv"},
    {"display_landmark_icon_scale",    "display",     "landmark_icon_scale",            T::kNumber, "0.70"},
    {"display_destination_icon_scale", "display",     "destination_icon_scale",         T::kNumber, "1.00"},
    {"display_airport_icon_scale",     "display",     "airport_icon_scale",             T::kNumber, "1.00"},
    {"display_airfield_icon_scale",    "display",     "airfield_icon_scale",            T::kNumber, "1.00"},
    {"display_heliport_icon_scale",    "display",     "heliport_icon_scale",            T::kNumber, "1.00"},
    {"display_navaid_icon_scale",      "display",     "navaid_icon_scale",              T::kNumber, "1.00"},
    {"display_reporting_point_icon_scale", "display", "reporting_point_icon_scale",     T::kNumber, "1.00"},
    {"display_label_zoom_factor",      "display",     "label_zoom_factor",              T::kNumber, "1.00"},
    {"display_destination_link_color", "display",     "destination_link_color",         T::kText,   "#e8f4ff"},
}};
// clang-format on

// Sign and decimal digits over the whole text; nothing else is a whole number.
std::optional<std::int64_t> strict_whole(std::string_view text) {
    // A second view for the digit check, so that text keeps its sign for the conversion below.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // Catches the empty text and a lone sign, which also makes text.front() below valid.
    if (digits.empty()) {
        return std::nullopt;
    }
    // This check is what refuses "12.0", " 12" and "+-5"; the last would otherwise pass as -5 once
    // its plus is taken off.
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // from_chars takes "-" but not "+".
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t out = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    // With only digits left, what can still fail is the range: 9223372036854775808 is one too many
    // and gives nullopt, not a clamped value.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return out;
}

std::optional<bool> yes_no_word(std::string_view text) {
    // Case does not matter but blanks do: "YES" is known, " yes" is not.
    const std::string word = nimbulon::ascii_lower(text);
    if (word == "1" || word == "yes" || word == "true" || word == "on") {
        return true;
    }
    if (word == "0" || word == "no" || word == "false" || word == "off") {
        return false;
    }
    // Unknown words are kept apart from false, so the caller can use its own fallback.
    return std::nullopt;
}

std::string value_text(const ConfigValue& value) {
    // One exact overload for each type, so a yes/no value is written as a word and not converted
    // to a number.
    struct Visitor {
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return nimbulon::format_float(v); }
        std::string operator()(bool v) const { return v ? "True" : "False"; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace

std::span<const ConfigKey> config_keys() {
    // The span looks into a constant table and stays valid for the whole run.
    return kConfigKeys;
}

// The alternative returned must match key.type, because build_config takes it out with std::get,
// which throws on any other. The defaults go through the same readers as the file's values, so
// "8765" becomes the whole number 8765.
ConfigValue default_value(const ConfigKey& key) {
    switch (key.type) {
        case ConfigType::kText:
            return std::string(key.default_text);
        case ConfigType::kWhole:
            // The zero would be used only if a row of the table held a text that is no whole
            // number.
            return strict_whole(key.default_text).value_or(0);
        case ConfigType::kNumber:
            return nimbulon::parse_double(key.default_text).value_or(0.0);
        case ConfigType::kYesNo:
            return yes_no_word(key.default_text).value_or(false);
    }
    return std::string();
}

// Written by hand because a mutex cannot be copied. entries() locks the other map; the new one
// needs no lock, as no other thread can know it yet.
ConfigMap::ConfigMap(const ConfigMap& other) : entries_(other.entries()) {}

ConfigMap::ConfigMap(ConfigMap&& other) noexcept {
    // The lock has to be held before the entries are taken, so the move happens in the body and
    // not in the initialiser list.
    const std::lock_guard<std::mutex> lock(other.mutex_);
    entries_ = std::move(other.entries_);
}

ConfigMap& ConfigMap::operator=(const ConfigMap& other) {
    if (this != &other) {
        // The copy is made under the other map's lock, which is released before this map's own is
        // taken. Never holding both means that a = b and b = a in two threads cannot block each
        // other.
        auto copied = other.entries();
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_ = std::move(copied);
    }
    return *this;
}

ConfigMap& ConfigMap::operator=(ConfigMap&& other) noexcept {
    if (this != &other) {
        // A move changes both maps, so both locks are needed; scoped_lock takes them in a way that
        // cannot deadlock.
        std::scoped_lock lock(mutex_, other.mutex_);
        entries_ = std::move(other.entries_);
    }
    return *this;
}

ConfigMap ConfigMap::defaults() {
    ConfigMap map;
    map.entries_.reserve(kConfigKeys.size());
    for (const ConfigKey& key : kConfigKeys) {
        // Appends without looking for an earlier entry, as set() would, and so relies on the table
        // naming each key once.
        map.entries_.emplace_back(std::string(key.key), default_value(key));
    }
    return map;
}

// Returns a copy made under the lock, so the caller holds nothing that a later set() could change.
// The typed readers below build on this and convert with the lock already released.
std::optional<ConfigValue> ConfigMap::value(std::string_view key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, v] : entries_) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

std::size_t ConfigMap::size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

// A known key keeps its place in the list and a new one goes to the end. The new value may have
// another type than the old one; nothing here checks it against the table.
void ConfigMap::set(std::string_view key, ConfigValue value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [k, v] : entries_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::string(key), std::move(value));
}

std::string ConfigMap::text(std::string_view key, std::string_view fallback) const {
    const std::optional<ConfigValue> v = value(key);
    // Any type has a text form, so the fallback is used only for an unknown key.
    return v ? value_text(*v) : std::string(fallback);
}

std::int64_t ConfigMap::whole(std::string_view key, std::int64_t fallback) const {
    const std::optional<ConfigValue> v = value(key);
    if (!v) {
        return fallback;
    }
    if (const auto* i = std::get_if<std::int64_t>(&*v)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&*v)) {
        // Cuts the fraction off: 2.9 gives 2. A number that cannot be cut to a whole one gives the
        // fallback.
        return nimbulon::trunc_to_int(*d).value_or(fallback);
    }
    if (const auto* b = std::get_if<bool>(&*v)) {
        return *b ? 1 : 0;
    }
    // Only text is left here. It is trimmed because strict_whole refuses blanks: " 42 " gives 42,
    // while "42.5" gives the fallback.
    return strict_whole(nimbulon::trim(std::get<std::string>(*v))).value_or(fallback);
}

double ConfigMap::number(std::string_view key, double fallback) const {
    const std::optional<ConfigValue> v = value(key);
    if (!v) {
        return fallback;
    }
    if (const auto* i = std::get_if<std::int64_t>(&*v)) {
        // Exact up to 2^53; larger whole numbers may be rounded.
        return static_cast<double>(*i);
    }
    if (const auto* d = std::get_if<double>(&*v)) {
        return *d;
    }
    if (const auto* b = std::get_if<bool>(&*v)) {
        return *b ? 1.0 : 0.0;
    }
    // The three tests above leave only text, so this std::get cannot throw.
    return nimbulon::parse_double(std::get<std::string>(*v)).value_or(fallback);
}

bool ConfigMap::yes_no(std::string_view key, bool fallback) const {
    const std::optional<ConfigValue> v = value(key);
    if (!v) {
        return fallback;
    }
    struct Visitor {
        // A text is true unless it is empty, so even "no" kept as text reads as true. The words
        // are decoded earlier, when build_config reads a yes/no key through get_bool.
        bool operator()(const std::string& s) const { return !s.empty(); }
        bool operator()(std::int64_t i) const { return i != 0; }
        bool operator()(double d) const { return d != 0.0; }
        bool operator()(bool b) const { return b; }
    };
    return std::visit(Visitor{}, *v);
}

// A snapshot in list order. Copying and to_json() work from it, so neither holds the lock while
// doing its own work.
std::vector<std::pair<std::string, ConfigValue>> ConfigMap::entries() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

nimbulon::Json ConfigMap::to_json() const {
    nimbulon::Json out = nimbulon::Json::object();
    for (const auto& [key, value] : entries()) {
        // Visiting assigns each value by its own type, so numbers and yes/no values do not turn
        // into strings. The capture gives the structured binding a plain name, as lambdas could
        // not capture bindings before C++20.
        std::visit([&out, &k = key](const auto& v) { out[k] = v; }, value);
    }
    return out;
}

std::string ConfigSource::get(std::string_view section, std::string_view key,
                              std::string_view fallback) const {
    // A source without a document answers each question with the fallback; load_config uses this
    // when the file cannot be read.
    if (!document_) {
        return std::string(fallback);
    }
    std::optional<std::string> value = document_->get(section, key);
    // Only a missing value gives the fallback. An empty one that the document hands over is
    // returned as it is.
    return value ? std::move(*value) : std::string(fallback);
}

std::int64_t ConfigSource::get_int(std::string_view section, std::string_view key,
                                   std::int64_t fallback) const {
    if (!document_) {
        return fallback;
    }
    const std::optional<std::string> value = document_->get(section, key);
    if (!value) {
        return fallback;
    }
    // The text must be a whole number in full: "8765" is taken, while "8765.0" gives the fallback
    // and not 8765.
    return strict_whole(*value).value_or(fallback);
}

bool ConfigSource::get_bool(std::string_view section, std::string_view key, bool fallback) const {
    if (!document_) {
        return fallback;
    }
    const std::optional<std::string> value = document_->get(section, key);
    if (!value) {
        return fallback;
    }
    // A word outside the known eight, such as "maybe", keeps the fallback and does not count as
    // no.
    return yes_no_word(*value).value_or(fallback);
}

ConfigMap build_config(const ConfigSource& source) {
    ConfigMap map;
    for (const ConfigKey& key : kConfigKeys) {
        // Has the type the row asks for, which the std::get calls below depend on.
        const ConfigValue fallback = default_value(key);
        // Rows without a section cannot be set in the file: window_pinned and update_ms always
        // start as "no" and 200.
        if (key.section.empty()) {
            map.set(key.key, fallback);
            continue;
        }
        switch (key.type) {
            case ConfigType::kText:
                map.set(key.key, source.get(key.section, key.ini_key, key.default_text));
                break;
            case ConfigType::kWhole:
                map.set(key.key,
                        source.get_int(key.section, key.ini_key, std::get<std::int64_t>(fallback)));
                break;
            case ConfigType::kNumber: {
                // Read as text and parsed here. A missing key yields the default text, and a text
                // that is no number yields the parsed default, so default_lat = abc ends as
                // 53.6304.
                const std::string text = source.get(key.section, key.ini_key, key.default_text);
                map.set(key.key, nimbulon::parse_double(text).value_or(std::get<double>(fallback)));
                break;
            }
            case ConfigType::kYesNo:
                map.set(key.key,
                        source.get_bool(key.section, key.ini_key, std::get<bool>(fallback)));
                break;
        }
    }
    // The minimums come after the loop because they overwrite what it stored: a width of 400
    // becomes 900 and 1600 stays. The loop has already set these keys as whole numbers, so the
    // fallbacks written here are not reached.
    map.set("window_width", std::max<std::int64_t>(map.whole("window_width", 1320), 900));
    map.set("window_height", std::max<std::int64_t>(map.whole("window_height", 900), 620));
    // The minimum equals the table's default, so the file can only lengthen the prediction: 60
    // becomes 120, 300 stays.
    map.set("prediction_seconds",
            std::max<std::int64_t>(map.whole("prediction_seconds", 120), 120));
    return map;
}

ConfigMap load_config(const fs::path& config_file) {
    nimbulon::IniFileRead read = nimbulon::read_ini_file(config_file, nimbulon::IniMode::kLenient);
    // A file that gives no document is no error: the map is built from defaults alone, and the
    // caller is not told.
    if (!read.document) {
        return build_config(ConfigSource());
    }
    return build_config(ConfigSource(std::move(*read.document)));
}

void ensure_user_config_exists(const fs::path& config_file, const fs::path& default_config_file) {
    try {
        // Calls that take ec report failure through it instead of throwing. The function returns
        // nothing, so a failure shows only in the file not being there.
        std::error_code ec;
        // A dangling link, or a path that cannot even be examined, counts as
        // something there.
        if (fs::symlink_status(config_file, ec).type() != fs::file_type::not_found) {
            return;
        }
        // A bare file name has an empty parent, and there is no folder to create for it.
        if (config_file.has_parent_path()) {
            fs::create_directories(config_file.parent_path(), ec);
            if (ec) {
                return;
            }
        }
        // When the default file is missing, control goes on to the empty file further down.
        if (fs::is_regular_file(default_config_file, ec)) {
            // copy_file refuses an existing target, so a file that appeared
            // meanwhile is left alone.
            if (fs::copy_file(default_config_file, config_file, fs::copy_options::none, ec)) {
                // The copy takes over the default file's modification time. If that fails, the
                // copy stays with its own time.
                const auto when = fs::last_write_time(default_config_file, ec);
                if (!ec) {
                    fs::last_write_time(config_file, when, ec);
                }
            }
            // Also reached when the copy failed; no empty file is put in its place then.
            return;
        }
        // "x": create, never truncate something that appeared meanwhile.
        if (std::FILE* f = std::fopen(config_file.c_str(), "wx")) {
            // Closed at once, which leaves an empty file that sets no key, so the defaults apply.
            std::fclose(f);
        }
    } catch (const std::exception&) {
        // The map is then built from defaults.
    }
}

void apply_desktop_override(ConfigMap& config, const std::optional<std::string>& value) {
    // Without a value the settings stay as the file gave them; the same holds for any text other
    // than "0" and "1".
    if (!value) {
        return;
    }
    if (*value == "0") {
        config.set("desktop_app", false);
        // With the desktop window off, the browser is the way to the page, so it is switched on
        // whatever the file says. The "1" case leaves this setting alone.
        config.set("auto_open_browser", true);
    } else if (*value == "1") {
        config.set("desktop_app", true);
    }
}

void apply_desktop_override(ConfigMap& config) {
    // Has to run after load_config, which builds a fresh map and knows nothing of this variable.
    apply_desktop_override(config, nimbulon::env_var("VISTARO_DESKTOP"));
}

}  // namespace vistaro
