/*
 * Checks how an INI file is turned into the full table of settings, how that table is read and
 * changed, how an override value switches between desktop window and browser, and how a missing
 * user file is created. The value cases write a short text to a temporary file, load it and
 * compare one key, so each of them passes through parsing, conversion, limits and fallback
 * together. Failure has two sizes: an unusable value costs only its own key, which takes its
 * default, while a line or byte the reader cannot accept drops the whole file. In both cases the
 * table keeps its full set of keys.
 */
#include "map/core/config.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <ostream>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/files.h"
#include "common/json.h"

namespace vistaro {
namespace {

namespace fs = std::filesystem;

// A folder that lives as long as the object. The process id separates test programs running at
// once, and the counter separates objects within one program.
class TempDir {
  public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("vistaro_config_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    // Shared by all objects and not atomic, so they have to be created from one thread.
    static inline int counter_ = 0;
    fs::path path_;
};

void write_text(const fs::path& path, const std::string& text) {
    // Binary mode writes the bytes unchanged, which the invalid UTF-8 case relies on. The stream
    // closes on return, so the text is complete before anyone loads it.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The result is built before dir is destroyed, so the file still exists while it is read and is
// gone once the caller has the map.
ConfigMap from_text(const std::string& text) {
    TempDir dir;
    const fs::path file = dir.path() / "config.ini";
    write_text(file, text);
    return load_config(file);
}

TEST(ConfigKeys, TableHasEveryKeyOnceWithADefaultOfItsType) {
    const auto keys = config_keys();
    ASSERT_EQ(keys.size(), 61u);
    std::set<std::string_view> names;
    for (const ConfigKey& key : keys) {
        // insert reports false in second when the name is already in the set, which is how a
        // duplicate key shows up.
        EXPECT_TRUE(names.insert(key.key).second) << key.key;
        const ConfigValue v = default_value(key);
        // Position of the key's type in the ConfigValue variant: text 0, whole 1, number 2, yes/no
        // 3. Reordering the variant's types means changing this mapping too.
        const std::size_t expected_index = key.type == ConfigType::kText     ? 0
                                           : key.type == ConfigType::kWhole  ? 1
                                           : key.type == ConfigType::kNumber ? 2
                                                                             : 3;
        EXPECT_EQ(v.index(), expected_index) << key.key;
        // A key either has a place in the file, with section and name, or has neither. With only
        // one of them it could not be looked up.
        EXPECT_EQ(key.section.empty(), key.ini_key.empty()) << key.key;
    }
}

TEST(LoadConfig, MissingOrEmptyFileGivesTheDefaultsTable) {
    TempDir dir;
    const ConfigMap missing = load_config(dir.path() / "nothing.ini");
    write_text(dir.path() / "empty.ini", "");
    const ConfigMap empty = load_config(dir.path() / "empty.ini");
    const nimbulon::Json defaults = ConfigMap::defaults().to_json();
    EXPECT_EQ(missing.to_json(), defaults);
    EXPECT_EQ(empty.to_json(), defaults);
    ASSERT_EQ(missing.size(), 61u);

    // The printed form keeps the numbers' kinds: whole numbers stay whole,
    // numbers keep their fraction.
    const std::string text = nimbulon::dump_json(defaults, nimbulon::JsonStyle::kSpaced);
    // Several parts span neighbouring keys, so they check the order of the output as well as the
    // values. The kind shows in the text: 20.0 must not turn into 20.
    for (const char* part :
         {"\"host\": \"127.0.0.1\", \"port\": 8765, ", "\"window_x\": -1, ",
          "\"window_pinned\": false, \"update_ms\": 200, ", "\"default_lat\": 53.6304, ",
          "\"traffic_radius_nm\": 20.0, ", "\"display_landmark_icon_scale\": 0.7, ",
          "\"track_log_interval_seconds\": 1.0, ",
          "\"display_destination_link_color\": \"#e8f4ff\"}"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // rfind with position 0 can only match at the start, so host has to be the first key.
    EXPECT_EQ(text.rfind("{\"host\": ", 0), 0u);
}

struct ValueCase {
    // Also becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    const char* ini;
    const char* key;
    // Compared together with its type: a whole 5 is not equal to the number 5.0.
    ConfigValue expected;
    // What a test listing shows for the case, instead of its bytes.
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConfigValues, ReadsTheValueOrFallsBackToTheDefault) {
    const ValueCase& c = GetParam();
    const ConfigMap map = from_text(c.ini);
    // Whatever the text holds, no key is lost and none is added.
    EXPECT_EQ(map.size(), 61u);
    EXPECT_EQ(map.value(c.key), std::optional<ConfigValue>(c.expected));
}

using S = std::string;
using I = std::int64_t;

// Examples of the rules: 9000.0 is no whole number, so port stays 8765, while a valid but small
// width of 640 is raised to 900. A decimal comma is accepted, so 53,6304 reads as 53.6304.
// %(base)s takes base from the same section and gives 35, but the lone % in 50% makes the value
// unusable and leaves 20.0. Section names are case-sensitive and key names are not. [DEFAULT]
// lends values only to a section that is present. window_pinned and update_ms keep their defaults
// whatever the file says.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigValues,
    ::testing::Values(
        ValueCase{"whole", "[server]\nport = 9000\n", "port", I{9000}},
        ValueCase{"whole_with_plus", "[server]\nport = +9000\n", "port", I{9000}},
        ValueCase{"whole_negative", "[server]\nwindow_x = -20\n", "window_x", I{-20}},
        ValueCase{"whole_with_point", "[server]\nport = 9000.0\n", "port", I{8765}},
        ValueCase{"whole_with_underscore", "[server]\nport = 9_000\n", "port", I{8765}},
        ValueCase{"whole_hex", "[server]\nport = 0x10\n", "port", I{8765}},
        ValueCase{"whole_out_of_range", "[server]\nport = 99999999999999999999\n", "port", I{8765}},
        ValueCase{"whole_empty", "[server]\nport =\n", "port", I{8765}},
        ValueCase{"width_raised", "[server]\nwindow_width = 640\n", "window_width", I{900}},
        ValueCase{"height_no_upper_limit", "[server]\nwindow_height = 2000\n", "window_height",
                  I{2000}},
        ValueCase{"height_raised", "[server]\nwindow_height = 100\n", "window_height", I{620}},
        ValueCase{"prediction_raised", "[map]\nprediction_seconds = 60\n", "prediction_seconds",
                  I{120}},
        ValueCase{"bool_off", "[server]\ndesktop_app = Off\n", "desktop_app", false},
        ValueCase{"bool_unknown_word", "[server]\ndesktop_app = nope\n", "desktop_app", true},
        ValueCase{"bool_empty", "[server]\nauto_open_browser =\n", "auto_open_browser", true},
        ValueCase{"bool_upper_yes", "[simconnect]\nmock_mode = YES\n", "mock_mode", true},
        ValueCase{"bool_one", "[simconnect]\nmock_mode = 1\n", "mock_mode", true},
        ValueCase{"number_decimal_comma", "[map]\ndefault_lat = 53,6304\n", "default_lat", 53.6304},
        ValueCase{"number_exponent", "[map]\ndefault_lat = 1.5e1\n", "default_lat", 15.0},
        ValueCase{"number_nan", "[map]\ndefault_lat = nan\n", "default_lat", 53.6304},
        ValueCase{"number_whole_text", "[traffic]\nradius_nm = 5\n", "traffic_radius_nm", 5.0},
        ValueCase{"number_lone_percent", "[traffic]\nradius_nm = 50%\n", "traffic_radius_nm", 20.0},
        ValueCase{"number_reference", "[traffic]\nradius_nm = %(base)s\nbase = 35\n",
                  "traffic_radius_nm", 35.0},
        ValueCase{"text_missing_reference", "[server]\nhost = %(nowhere)s\n", "host",
                  S{"127.0.0.1"}},
        ValueCase{"text_double_percent", "[map]\npath_color = 100%%\n", "path_color", S{"100%"}},
        ValueCase{"text_semicolon_kept", "[map]\npath_color = #00ff00 ; green\n", "path_color",
                  S{"#00ff00 ; green"}},
        ValueCase{"section_case_matters", "[Server]\nport = 9000\n", "port", I{8765}},
        ValueCase{"key_case_ignored", "[server]\nPORT = 9000\n", "port", I{9000}},
        ValueCase{"last_repeat_wins", "[server]\nport = 9000\nport = 9100\n", "port", I{9100}},
        ValueCase{"repeated_section_merged", "[server]\nport = 9000\n[map]\n[server]\nhost = h\n",
                  "port", I{9000}},
        ValueCase{"default_section_lends", "[DEFAULT]\nport = 9000\n[server]\n", "port", I{9000}},
        ValueCase{"default_needs_the_section", "[DEFAULT]\nport = 9000\n", "port", I{8765}},
        ValueCase{"recorder_enabled", "[recorder]\nenabled = no\n", "flight_recorder_enabled",
                  false},
        ValueCase{"recorder_key_not_in_map_form", "[recorder]\nflight_recorder_enabled = no\n",
                  "flight_recorder_enabled", true},
        ValueCase{"diagnostics_enabled", "[diagnostics]\nenabled = off\n", "diagnostics_enabled",
                  false},
        ValueCase{"display_key", "[display]\nlandmark_icon_scale = 1.25\n",
                  "display_landmark_icon_scale", 1.25},
        ValueCase{"pin_never_read", "[server]\nwindow_pinned = yes\n", "window_pinned", false},
        ValueCase{"update_ms_fixed", "[server]\nupdate_ms = 50\n", "update_ms", I{200}},
        ValueCase{"entry_before_header_drops_all", "host = x\n[server]\nport = 9000\n", "port",
                  I{8765}},
        ValueCase{"stray_line_drops_all", "[server]\nport = 9000\njust words\n", "port", I{8765}},
        ValueCase{"invalid_utf8_drops_all", "[server]\nport = 9000\nhost = \xff\n", "port",
                  I{8765}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigMap, TypedReadsConvertBetweenKinds) {
    ConfigMap map;
    map.set("whole", std::int64_t{7});
    map.set("number", 2.9);
    map.set("huge", 1e300);
    map.set("flag", true);
    map.set("text", std::string("12"));
    // The fraction is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(map.whole("number", -1), 2);
    // 1e300 does not fit into 64 bits, so the caller's fallback is returned instead of a
    // meaningless number.
    EXPECT_EQ(map.whole("huge", -1), -1);
    EXPECT_EQ(map.whole("text", -1), 12);
    EXPECT_EQ(map.whole("missing", -1), -1);
    EXPECT_EQ(map.number("whole", 0.0), 7.0);
    // A whole number counts as yes when it is not zero, here 7.
    EXPECT_TRUE(map.yes_no("whole", false));
    EXPECT_FALSE(map.yes_no("missing", false));
    EXPECT_EQ(map.text("number"), "2.9");
    EXPECT_EQ(map.text("missing", "fb"), "fb");
}

TEST(ConfigMap, SetReplacesInPlaceAndAppendsNewKeys) {
    ConfigMap map = ConfigMap::defaults();
    map.set("window_pinned", true);
    map.set("extra", std::string("x"));
    const auto entries = map.entries();
    // The 61 defaults plus the one new key. The replaced key adds nothing and keeps its position
    // 8, so the order of the table survives a change.
    ASSERT_EQ(entries.size(), 62u);
    EXPECT_EQ(entries[8].first, "window_pinned");
    EXPECT_EQ(entries[8].second, ConfigValue(true));
    EXPECT_EQ(entries.back().first, "extra");
}

// The two in_file values are the state before the override, the last two the state expected after
// it.
struct OverrideCase {
    const char* name;
    std::optional<std::string> env;
    bool desktop_in_file;
    bool browser_in_file;
    bool desktop;
    bool browser;
    // What a test listing shows for the case, instead of its bytes.
    friend void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }
};

class DesktopOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(DesktopOverride, ChangesOnlyForTheExactValues) {
    const OverrideCase& c = GetParam();
    ConfigMap map = ConfigMap::defaults();
    map.set("desktop_app", c.desktop_in_file);
    map.set("auto_open_browser", c.browser_in_file);
    // Runs after both values are set, because it works on what the table already holds.
    apply_desktop_override(map, c.env);
    // The fallback is the opposite of the expected value, so a missing key fails the test instead
    // of passing by chance.
    EXPECT_EQ(map.yes_no("desktop_app", !c.desktop), c.desktop);
    EXPECT_EQ(map.yes_no("auto_open_browser", !c.browser), c.browser);
}

// Only the exact texts 0 and 1 act, and they set both keys in opposite directions. The text is not
// trimmed or read as a yes/no word, so a blank before the 0, true, 2, an empty text and no value
// at all leave both keys as they were.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopOverride,
    ::testing::Values(OverrideCase{"zero_forces_browser", "0", true, false, false, true},
                      OverrideCase{"one_forces_desktop", "1", false, false, true, false},
                      OverrideCase{"blank_then_zero", " 0", true, false, true, false},
                      OverrideCase{"true_word", "true", false, false, false, false},
                      OverrideCase{"two", "2", true, true, true, true},
                      OverrideCase{"empty", "", true, false, true, false},
                      OverrideCase{"unset", std::nullopt, false, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

class EnsureUserConfig : public ::testing::Test {
  protected:
    // Declared first because the two paths below are built from it, and members are initialised in
    // this order. Neither path exists until a test or the function creates it.
    TempDir dir;
    fs::path config = dir.path() / "Documents" / "Ombrix" / "config.ini";
    fs::path packaged = dir.path() / "app" / "config.ini";
};

TEST_F(EnsureUserConfig, CreatesAnEmptyFileWithItsFoldersWhenNoDefaultIsPackaged) {
    ensure_user_config_exists(config, packaged);
    ASSERT_TRUE(fs::is_regular_file(config));
    EXPECT_EQ(fs::file_size(config), 0u);
}

TEST_F(EnsureUserConfig, CopiesThePackagedDefaultWithItsTime) {
    fs::create_directories(packaged.parent_path());
    write_text(packaged, "[server]\nport = 9001\n");
    // Two days back, so a copy that merely got the current time cannot pass.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(packaged, when);
    ensure_user_config_exists(config, packaged);
    EXPECT_EQ(nimbulon::read_file(config), std::optional<std::string>("[server]\nport = 9001\n"));
    EXPECT_EQ(fs::last_write_time(config), when);
    EXPECT_EQ(load_config(config).whole("port", 0), 9001);
}

TEST_F(EnsureUserConfig, NeverTouchesAnExistingFileEvenAnEmptyOne) {
    fs::create_directories(packaged.parent_path());
    write_text(packaged, "[server]\nport = 9001\n");
    fs::create_directories(config.parent_path());
    // An empty file differs from the packaged text, so any overwrite would show in the size.
    write_text(config, "");
    ensure_user_config_exists(config, packaged);
    EXPECT_EQ(fs::file_size(config), 0u);

    // A dangling link counts as something there, too.
    const fs::path link = dir.path() / "link.ini";
    // A check that follows links would find nothing here, and writing through the link would then
    // create gone.ini.
    fs::create_symlink(dir.path() / "gone.ini", link);
    ensure_user_config_exists(link, packaged);
    EXPECT_FALSE(fs::exists(dir.path() / "gone.ini"));
}

TEST_F(EnsureUserConfig, FailsSilentlyWhenTheFolderCannotBeMade) {
    // A plain file takes the place of the parent folder, so the folders below it cannot be
    // created.
    write_text(dir.path() / "Documents", "a file where the folder should be");
    EXPECT_NO_THROW(ensure_user_config_exists(config, packaged));
    EXPECT_FALSE(fs::exists(config));
    // Loading still works without the file, so a failed creation costs the user's settings file
    // but not the settings.
    EXPECT_EQ(load_config(config).to_json(), ConfigMap::defaults().to_json());
}

}  // namespace
}  // namespace vistaro
