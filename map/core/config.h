// Vistaro's configuration: the key table (where each setting is read in
// config.ini, its type and its default), the typed configuration map built
// from the file once at start, and the creation of the user's file.
//
// Environment: VISTARO_DESKTOP "0" forces browser mode (and opening the
// browser), "1" forces desktop mode; any other value changes nothing. It
// changes the map of this run only, never the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/ini.h"
#include "common/json.h"

namespace vistaro {

namespace fs = std::filesystem;

// One typed setting: text, whole number, number or yes/no.
using ConfigValue = std::variant<std::string, std::int64_t, double, bool>;

enum class ConfigType { kText, kWhole, kNumber, kYesNo };

struct ConfigKey {
    std::string_view key;      // map key
    std::string_view section;  // empty: not read from the file
    std::string_view ini_key;  // empty: not read from the file
    ConfigType type;
    std::string_view default_text;  // the default, written as the file would hold it
};

// All 61 keys, in the order the map holds them.
std::span<const ConfigKey> config_keys();

// The default of a table row as a typed value.
ConfigValue default_value(const ConfigKey& key);

// The configuration map. Every entry can be read from any thread; the few
// entries replaced while the program runs (pin state, window geometry) are
// replaced one value at a time under the map's own lock.
class ConfigMap {
  public:
    ConfigMap() = default;
    ConfigMap(const ConfigMap& other);
    ConfigMap(ConfigMap&& other) noexcept;
    ConfigMap& operator=(const ConfigMap& other);
    ConfigMap& operator=(ConfigMap&& other) noexcept;

    // Every key of the table with its default.
    static ConfigMap defaults();

    std::optional<ConfigValue> value(std::string_view key) const;
    bool contains(std::string_view key) const { return value(key).has_value(); }
    std::size_t size() const;

    // Replaces the value of a key; a key the map does not hold goes last.
    void set(std::string_view key, ConfigValue value);

    // Typed reads that convert between the numeric kinds the way the readers
    // expect (a whole number read as a number, a number truncated to a whole
    // one); a missing key, or a value that does not convert, gives `fallback`.
    std::string text(std::string_view key, std::string_view fallback = {}) const;
    std::int64_t whole(std::string_view key, std::int64_t fallback) const;
    double number(std::string_view key, double fallback) const;
    // Truth of the value: a yes/no as it is, a number when not zero, a text
    // when not empty.
    bool yes_no(std::string_view key, bool fallback) const;

    // Entries in order.
    std::vector<std::pair<std::string, ConfigValue>> entries() const;
    nimbulon::Json to_json() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, ConfigValue>> entries_;
};

// The typed getters over one parsed config.ini; each gives `fallback` when
// the section or key is missing or the value cannot be read or converted
// (a failed percent expansion included).
class ConfigSource {
  public:
    ConfigSource() = default;
    explicit ConfigSource(nimbulon::IniDocument document) : document_(std::move(document)) {}

    // The value with percent references expanded.
    std::string get(std::string_view section, std::string_view key,
                    std::string_view fallback) const;
    // An optional sign and decimal digits, nothing else; out of range gives
    // the fallback.
    std::int64_t get_int(std::string_view section, std::string_view key,
                         std::int64_t fallback) const;
    // 1/yes/true/on and 0/no/false/off in any letter case.
    bool get_bool(std::string_view section, std::string_view key, bool fallback) const;

  private:
    std::optional<nimbulon::IniDocument> document_;
};

// Builds the map from the getters: every key of the table, in order, with
// the window size and prediction limits applied.
ConfigMap build_config(const ConfigSource& source);

// Reads `config_file` (a missing, unreadable or invalid file counts as
// empty) and builds the map. Never fails.
ConfigMap load_config(const fs::path& config_file);

// Creates `config_file` when nothing is at that path: a copy of
// `default_config_file` (contents and times) when that is a regular file,
// else an empty file. Never overwrites anything; every failure is silent.
void ensure_user_config_exists(const fs::path& config_file, const fs::path& default_config_file);

// The desktop-mode override for a value of VISTARO_DESKTOP (nullopt: unset).
void apply_desktop_override(ConfigMap& config, const std::optional<std::string>& value);
// Reads VISTARO_DESKTOP from the environment.
void apply_desktop_override(ConfigMap& config);

}  // namespace vistaro
