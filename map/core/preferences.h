// The map page's two sets of settings: the display configuration (drawing
// settings taken from the configuration map under the page's key names)
// and the user's preferences, kept in five sections of config.ini, read
// afresh on every request and written back with the whole file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "common/json.h"
#include "map/core/config.h"

namespace vistaro {

namespace fs = std::filesystem;
using nimbulon::Json;

// The 15 display settings, in the page's order and under its key names.
Json get_display_config(const ConfigMap& config);

// One preference: its key and its default, whose JSON type (boolean,
// integer, floating number, string) is the preference's type.
struct PreferenceDefault {
    std::string key;
    Json value;
};

struct PreferenceGroup {
    std::string name;     // "map", "icons", ...
    std::string section;  // "preferences_map", ...
    std::vector<PreferenceDefault> defaults;
};

// The preference tables: 41 preferences in 5 groups. Five defaults come
// from the configuration map (zoom, centre, traffic and track layers), so
// the tables are built once at start, after the desktop-mode override.
using PreferenceTables = std::vector<PreferenceGroup>;
PreferenceTables build_preference_tables(const ConfigMap& config);

// `value` converted to the type of `default_value`; never fails (a value
// that cannot be converted gives the default, or false for yes/no).
Json _coerce_pref_value(const Json& value, const Json& default_value);

// The text a preference value is stored as: "yes"/"no", decimal digits,
// the shortest number that reads back (always with a fraction), or the text.
std::string stored_pref_text(const Json& value);

class PreferenceStore {
  public:
    PreferenceStore(fs::path config_file, PreferenceTables tables, std::string app_version);

    const fs::path& config_file() const { return config_file_; }
    const PreferenceTables& tables() const { return tables_; }

    // The parsed file; empty when it is missing, unreadable or not valid INI.
    nimbulon::IniDocument _config_for_preferences() const;

    // Group -> key -> typed value, all 41 keys, read from the file. A stored
    // value that cannot be read (its "%" references do not expand) reads as
    // that key's default.
    Json get_preferences() const;

    // Merges the posted groups into the file, stamps [general] and rewrites
    // the whole file under the shared file lock, through a temporary file.
    // A payload that is no object writes nothing. Posted text is stored with
    // every "%" doubled, so it reads back as posted. Throws when the file
    // cannot be written, or when it exists but cannot be parsed (it is then
    // left as it was: it holds the other programs' sections too).
    Json save_preferences(const Json& payload);

    // The rewrite at start: save_preferences(get_preferences()); silent.
    void migrate_config_file() noexcept;

  private:
    fs::path config_file_;
    PreferenceTables tables_;
    std::string app_version_;
};

}  // namespace vistaro
