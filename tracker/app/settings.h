// Sentaro's user settings: reading the record once at start (config.ini,
// then the legacy settings.json, then defaults), writing it back without
// touching other programs' sections, and the autostart entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/json.h"
#include "platform/autostart.h"
#include "tracker/base/tracker_settings.h"

namespace sentaro {

// Where the settings live and what the autostart entry starts.
struct SettingsLocations {
    std::filesystem::path config_file;
    std::filesystem::path legacy_file;  // settings.json beside the program
    std::string default_flights_folder;
    std::vector<std::string> autostart_command;  // the running program
};

// The locations for this process, from the folder layout (or its written-out
// fallback when the layout is not usable).
SettingsLocations default_settings_locations(bool paths_available);

// "1", "yes", "true", "on" / "0", "no", "false", "off" in any case; else fallback.
bool config_bool(const std::optional<std::string>& raw, bool fallback);
// A whole number with optional white space and sign; nullopt otherwise.
std::optional<std::int64_t> config_int(const std::optional<std::string>& raw);

class SettingsStore {
  public:
    SettingsStore(SettingsLocations locations, nimbulon::platform::Autostart& autostart)
        : locations_(std::move(locations)), autostart_(autostart) {}

    // Never fails: config.ini, else settings.json, else defaults.
    TrackerSettings load_settings() const;
    // Throws std::runtime_error when the file cannot be written, or exists
    // and cannot be parsed (it is then left untouched).
    void save_settings(const TrackerSettings& settings);
    // Writes or removes the autostart entry; never fails.
    void apply_autostart_setting(bool enabled);

    const SettingsLocations& locations() const { return locations_; }

  private:
    TrackerSettings defaults() const;
    std::optional<TrackerSettings> from_config() const;
    std::optional<TrackerSettings> from_legacy() const;

    SettingsLocations locations_;
    nimbulon::platform::Autostart& autostart_;
};

}  // namespace sentaro
