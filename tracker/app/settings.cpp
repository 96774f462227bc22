/*
 * Finds, reads and writes the user's settings, with the INI file ahead of the older JSON file and
 * built-in defaults behind both. Either reader starts from the defaults, overlays the keys it
 * finds and returns a complete record or nothing, so loading can take the first record it gets.
 * Saving goes to the INI file alone and then brings the autostart entry in line with the saved
 * flag. Percent signs are doubled on the way out and collapsed on the way in, so those two steps
 * must stay a pair.
 */
#include "tracker/app/settings.h"

#include <cmath>
#include <stdexcept>

#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/folders.h"
#include "suite/ombrix_paths.h"

namespace sentaro {

namespace fs = std::filesystem;
using nimbulon::IniDocument;
using nimbulon::IniMode;
using nimbulon::Json;

namespace {

constexpr const char* kTrackerSection = "FlightTracker";
constexpr const char* kPathsSection = "Paths";
// The entry is written, looked up and removed under this one name. After a change of name, an
// entry written earlier would no longer be found and would stay behind.
constexpr const char* kAutostartName = "Sentaro";

// "%%" is one "%"; a lone "%" is kept as it stands, so a folder written
// with %VAR% never makes the whole file unreadable.
std::string decode_percent(const std::string& raw) {
    // "50%%" gives "50%", "%TEMP%" stays as it is, and "%%%" gives "%%": the first two collapse
    // and the third has no partner. The bound check lets a percent sign at the very end stand
    // alone.
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        out.push_back(raw[i]);
        if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == '%')
            ++i;
    }
    return out;
}

// Whole number of a legacy JSON value; nullopt when it cannot be converted.
std::optional<std::int64_t> legacy_int(const Json& v) {
    // Null counts as 0 rather than as a failure, because a nullopt from here makes from_legacy
    // reject the whole file.
    if (v.is_null())
        return 0;
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float())
        return nimbulon::trunc_to_int(v.get<double>());
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // Empty text counts as 0, as null does; other text must pass the same parser that
        // config_int uses.
        if (s.empty())
            return 0;
        return nimbulon::parse_int(s);
    }
    return std::nullopt;
}

}  // namespace

SettingsLocations default_settings_locations(bool paths_available) {
    SettingsLocations loc;
    // The folder layout is asked only when the caller says it is usable; otherwise both paths are
    // built by hand below the home folder.
    if (paths_available) {
        loc.config_file = ombrix_paths::paths().config_file;
        loc.default_flights_folder = nimbulon::path_text(ombrix_paths::paths().flights_path);
    } else {
        const fs::path root =
            nimbulon::platform::home_dir() / "Documents" / "Ombrix" / "Ombrix_Nimbulon";
        loc.config_file = root / "config.ini";
        loc.default_flights_folder = nimbulon::path_text(root / "flights");
    }
    loc.legacy_file = nimbulon::platform::program_dir() / "settings.json";
    loc.autostart_command = {nimbulon::path_text(nimbulon::platform::program_path())};
    return loc;
}

bool config_bool(const std::optional<std::string>& raw, bool fallback) {
    if (!raw)
        return fallback;
    // " ON " therefore reads as true, while "2" or an empty value is in neither list and takes the
    // fallback, just like a missing key.
    const std::string v = nimbulon::ascii_lower(nimbulon::trim(*raw));
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        return true;
    if (v == "0" || v == "no" || v == "false" || v == "off")
        return false;
    return fallback;
}

std::optional<std::int64_t> config_int(const std::optional<std::string>& raw) {
    if (!raw)
        return std::nullopt;
    return nimbulon::parse_int(*raw);
}

TrackerSettings SettingsStore::defaults() const {
    TrackerSettings s;
    s.flights_folder = locations_.default_flights_folder;
    return s;
}

std::optional<TrackerSettings> SettingsStore::from_config() const {
    // Without a document load_settings turns to the legacy file. A single bad value does not go
    // that far: it costs only that one key its stored setting.
    const auto read = nimbulon::read_ini_file(locations_.config_file, IniMode::kStrict);
    if (!read.document)
        return std::nullopt;
    const IniDocument& doc = *read.document;
    auto raw = [&](const char* key) { return doc.raw(kTrackerSection, key); };
    TrackerSettings s = defaults();
    s.autostart_with_windows = config_bool(raw("autostart_with_windows"), false);
    s.minimize_to_tray_on_close = config_bool(raw("minimize_to_tray_on_close"), false);
    s.show_startup_tips = config_bool(raw("show_startup_tips"), true);
    s.startup_tip_index = config_int(raw("startup_tip_index")).value_or(0);
    s.window_x = config_int(raw("window_x"));
    s.window_y = config_int(raw("window_y"));
    if (auto folder = doc.raw(kPathsSection, "flights_folder"))
        s.flights_folder = decode_percent(*folder);
    // No key is read for this flag and save_settings writes none, so it is set outright instead of
    // being left to the record's initial value.
    s.always_on_top = false;
    return s;
}

std::optional<TrackerSettings> SettingsStore::from_legacy() const {
    const auto text = nimbulon::read_file(locations_.legacy_file);
    if (!text)
        return std::nullopt;
    const auto json = nimbulon::parse_json(*text);
    if (!json || !json->is_object())
        return std::nullopt;
    TrackerSettings s = defaults();
    // The fallback serves a missing key only; a key that is present, even with null, decides by
    // its truthiness.
    auto truth = [&](const char* key, bool fallback) {
        return json->contains(key) ? nimbulon::json_truthy((*json)[key]) : fallback;
    };
    s.autostart_with_windows = truth("autostart_with_windows", false);
    s.minimize_to_tray_on_close = truth("minimize_to_tray_on_close", false);
    s.show_startup_tips = truth("show_startup_tips", true);
    if (json->contains("startup_tip_index")) {
        // Stricter than from_config, where an unusable index just becomes 0: here it discards the
        // other settings of the file too.
        const auto index = legacy_int((*json)["startup_tip_index"]);
        if (!index)
            return std::nullopt;
        s.startup_tip_index = *index;
    }
    if (json->contains("flights_folder")) {
        const Json& folder = (*json)["flights_folder"];
        // Only a text names a folder; anything else makes the file unusable.
        if (!folder.is_string())
            return std::nullopt;
        // Taken without decode_percent, since the doubling of percent signs belongs to the INI
        // file alone.
        s.flights_folder = folder.get<std::string>();
    }
    return s;
}

TrackerSettings SettingsStore::load_settings() const {
    try {
        // A nullopt from the first file leads on to the second, but an exception leaves the whole
        // block, so the legacy file is then not tried.
        if (fs::exists(locations_.config_file)) {
            if (auto s = from_config())
                return *s;
        }
        if (auto s = from_legacy())
            return *s;
    } catch (const std::exception&) {
        // Any trouble reading either file leaves the defaults.
    }
    return defaults();
}

void SettingsStore::save_settings(const TrackerSettings& settings) {
    fs::create_directories(locations_.config_file.parent_path());
    nimbulon::update_ini_file(locations_.config_file, IniMode::kStrict, [&](IniDocument& doc) {
        doc.add_section(kTrackerSection);
        doc.add_section(kPathsSection);
        auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
        doc.set(kTrackerSection, "autostart_with_windows", flag(settings.autostart_with_windows));
        doc.set(kTrackerSection, "minimize_to_tray_on_close",
                flag(settings.minimize_to_tray_on_close));
        doc.set(kTrackerSection, "show_startup_tips", flag(settings.show_startup_tips));
        doc.set(kTrackerSection, "startup_tip_index", std::to_string(settings.startup_tip_index));
        // An unset coordinate is skipped, not erased: a position already in the file stays there
        // and comes back with the next load.
        if (settings.window_x)
            doc.set(kTrackerSection, "window_x", std::to_string(*settings.window_x));
        if (settings.window_y)
            doc.set(kTrackerSection, "window_y", std::to_string(*settings.window_y));
        // Doubled so that every reader of the file, percent-aware or not,
        // gets the folder text back unchanged.
        doc.set(kPathsSection, "flights_folder",
                nimbulon::ini_escape_percent(settings.flights_folder));
    });
    // Comes last so that a failed write, which throws, leaves the autostart entry as it was.
    apply_autostart_setting(settings.autostart_with_windows);
}

void SettingsStore::apply_autostart_setting(bool enabled) {
    try {
        // Enabling writes the entry again even if there is one, so that it carries the current
        // command; disabling looks first, so nothing is removed that is not there.
        if (enabled) {
            autostart_.enable(kAutostartName, locations_.autostart_command);
        } else if (autostart_.entry(kAutostartName)) {
            autostart_.disable(kAutostartName);
        }
    } catch (const std::exception&) {
        // Autostart is a convenience; failing to set it is reported nowhere.
    }
}

}  // namespace sentaro
