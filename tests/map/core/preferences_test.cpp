/*
 * Exercises the preference store against a real config.ini in a temporary folder: values are
 * coerced to the type of their default, written as text and read back through expansion of %
 * references. A ConfigMap supplies some defaults to build_preference_tables, the tables go into a
 * PreferenceStore, and its migrate, save and get calls work on the same file. Tests seed that file
 * with raw text and often compare raw text afterwards, which pins section order and untouched
 * sections as well as values. On a file that cannot be read properly, saving or reading may throw,
 * while the start-up rewrite must leave it as it was.
 */
#include "map/core/preferences.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vistaro {
namespace {

class Preferences : public ::testing::Test {
  protected:
    Preferences() {
        dir = fs::temp_directory_path() /
              ("vistaro_prefs_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "config.ini";
    }
    ~Preferences() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next call. Binary mode keeps the line ends exactly as given.
    void write(const std::string& text) const { std::ofstream(file, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Builds a new store for each call, so a value seen through a second store() must have come
    // from the file and not from memory kept by the first.
    PreferenceStore store(const ConfigMap& config = ConfigMap::defaults()) const {
        return PreferenceStore(file, build_preference_tables(config), "1.0.3.82");
    }

    static inline int counter_ = 0;
    fs::path dir;
    fs::path file;
};

TEST(DisplayConfig, CopiesFifteenSettingsUnderThePageNames) {
    ConfigMap config = ConfigMap::defaults();
    config.set("path_width", std::int64_t{5});
    const Json d = get_display_config(config);
    ASSERT_EQ(d.size(), 15u);
    // The first and last keys are checked because the object keeps insertion order; sorted by
    // name, destinationLinkColor would come before landmarkIconScale.
    EXPECT_EQ(d.begin().key(), "landmarkIconScale");
    EXPECT_EQ(d["landmarkIconScale"], 0.7);
    EXPECT_EQ(d["destinationLinkColor"], "#e8f4ff");
    EXPECT_EQ(d["pathWidth"], 5);
    EXPECT_EQ(d["predictionColor"], "#8A5CFF");
    EXPECT_EQ(d["predictionUseWind"], true);
    EXPECT_EQ(std::prev(d.end()).key(), "predictionUseWind");
}

TEST(PreferenceTables, HoldFortyOnePreferencesWithFiveDefaultsFromTheMap) {
    ConfigMap config = ConfigMap::defaults();
    config.set("default_zoom", std::int64_t{11});
    config.set("show_traffic_default", false);
    const PreferenceTables t = build_preference_tables(config);
    std::size_t count = 0;
    for (const PreferenceGroup& g : t) {
        count += g.defaults.size();
    }
    EXPECT_EQ(count, 41u);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].section, "preferences_map");
    // Groups and entries are addressed by position, so reordering the tables breaks these checks.
    // Index 2 is the zoom, which takes the 11 set above in place of 8.
    EXPECT_EQ(t[0].defaults[2].value, 11);
    // The number type of a default decides how posted values are converted, so a latitude has to
    // be held as a float even if its value happens to be whole.
    EXPECT_TRUE(t[0].defaults[3].value.is_number_float());
    EXPECT_EQ(t[1].defaults[10].key, "traffic");
    EXPECT_EQ(t[1].defaults[10].value, false);
    EXPECT_EQ(t[4].section, "preferences_flightplan");
}

TEST(CoercePrefValue, ConvertsToTheDefaultsType) {
    struct Case {
        Json value;
        Json default_value;
        Json expected;
    };
    // Each row gives the incoming value, the default that fixes the target type, and the result. A
    // failed number conversion falls back to the default, as with "lots" giving 8, but an
    // unrecognised yes/no value becomes false even when the default is true.
    const Case cases[] = {
        // yes/no: only the listed words, and the whole number 1, are true
        {"Yes ", false, true},
        {"TRUE", false, true},
        {1, false, true},
        {1.0, false, false},
        {"maybe", true, false},
        {Json::array({1}), true, false},
        {false, true, false},
        // whole numbers truncate toward zero
        {7.9, 8, 7},
        {-7.9, 8, -7},
        {"12", 8, 12},
        {"12.5", 8, 12},
        {"lots", 8, 8},
        {true, 8, 1},
        {Json::array(), 8, 8},
        {1e300, 8, 8},
        // numbers
        {"48.5", 53.6304, 48.5},
        {"n/a", 53.6304, 53.6304},
        {48, 53.6304, 48.0},
        // text
        {5, "osm", "5"},
        {true, "osm", "True"},
        {2.5, "osm", "2.5"},
        {"topo", "osm", "topo"},
    };
    for (const Case& c : cases) {
        const Json got = _coerce_pref_value(c.value, c.default_value);
        EXPECT_EQ(got, c.expected) << c.value.dump() << " against " << c.default_value.dump();
        // Numbers of different JSON types compare equal, so 48 would pass for 48.0 above. The type
        // check is what catches an integer left where a float belongs.
        EXPECT_EQ(got.type(), c.expected.type()) << c.value.dump();
    }
}

TEST(StoredPrefText, WritesTheFileForms) {
    EXPECT_EQ(stored_pref_text(true), "yes");
    EXPECT_EQ(stored_pref_text(false), "no");
    EXPECT_EQ(stored_pref_text(8), "8");
    EXPECT_EQ(stored_pref_text(8.0), "8.0");
    EXPECT_EQ(stored_pref_text(53.6304), "53.6304");
    EXPECT_EQ(stored_pref_text("osm"), "osm");
}

TEST_F(Preferences, RewriteAtStartFillsEveryPreferenceAndKeepsOtherSections) {
    // The mixed-case key and the comment line are there to show what a rewrite costs: the key
    // comes back in lower case and the comment is gone, while both foreign sections keep their
    // place ahead of the new ones.
    write("[FlightTracker]\nWindow_X = 10\n; a comment\n\n[logbook]\nauto_import = 1\n");
    store().migrate_config_file();
    const std::string text = read();
    // rfind with position 0 can match only at the start, so a result of 0 means the file begins
    // with exactly this text.
    EXPECT_EQ(text.rfind("[FlightTracker]\nwindow_x = 10\n\n[logbook]\nauto_import = 1\n\n"
                         "[preferences_map]\nbase_layer = osm\ndark_mode = no\nzoom = 8\n"
                         "center_lat = 53.6304\ncenter_lon = 9.9882\nopen_panel = aircraft\n\n"
                         "[preferences_icons]\nairports = yes\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n[general]\nconfig_version = 1\napp_version = 1.0.3.82\n"),
              std::string::npos);
    const Json prefs = store().get_preferences();
    std::size_t count = 0;
    for (const auto& [group, values] : prefs.items()) {
        count += values.size();
    }
    EXPECT_EQ(count, 41u);
}

TEST_F(Preferences, SaveChangesOnlyThePostedKeys) {
    PreferenceStore s = store();
    s.migrate_config_file();
    // This adds a second section with the same name. The save must accept the repeated header and
    // keep the key in it that no table knows.
    write(read() + "\n[preferences_map]\nhand_written = kept\n");
    const std::string before = read();
    const Json reply = s.save_preferences(
        Json{{"map", {{"zoom", 11}, {"unknown_key", 1}}}, {"not_a_group", {{"x", 1}}}});
    // The reply is the full set of five groups after the save, not an echo of the post, so
    // center_lat appears although it was not sent.
    EXPECT_EQ(reply["map"]["zoom"], 11);
    EXPECT_EQ(reply["map"]["center_lat"], 53.6304);
    EXPECT_EQ(reply.size(), 5u);
    const std::string after = read();
    EXPECT_NE(after.find("zoom = 11\n"), std::string::npos);
    EXPECT_NE(after.find("hand_written = kept\n"), std::string::npos);
    EXPECT_EQ(after.find("unknown_key"), std::string::npos);
    EXPECT_EQ(after.find("not_a_group"), std::string::npos);
}

TEST_F(Preferences, NullKeepsTheStoredValueAndAListGroupIsIgnored) {
    write("[preferences_map]\ndark_mode = yes\n\n[preferences_icons]\nairports = no\n");
    const Json reply =
        store().save_preferences(Json{{"map", {{"dark_mode", nullptr}, {"open_panel", nullptr}}},
                                      {"icons", Json::array({1, 2})}});
    // A null counts as not posted. dark_mode keeps the stored yes, and open_panel, which the file
    // lacks, shows its default.
    EXPECT_EQ(reply["map"]["dark_mode"], true);
    EXPECT_EQ(reply["map"]["open_panel"], "aircraft");
    // The array in place of the icons object is passed over without failing the call, so the
    // stored no for airports stands.
    EXPECT_EQ(reply["icons"]["airports"], false);
    EXPECT_EQ(reply["icons"]["heliports"], false);
}

TEST_F(Preferences, APayloadThatIsNoObjectWritesNothing) {
    write("[server]\nport = 1\n");
    for (const Json& payload : {Json::array({1}), Json("text"), Json(nullptr)}) {
        const Json reply = store().save_preferences(payload);
        EXPECT_EQ(reply["map"]["zoom"], 8);
        // The file is compared whole: even the missing preference sections must not be filled in
        // by such a call, although the reply carries the defaults.
        EXPECT_EQ(read(), "[server]\nport = 1\n");
    }
}

TEST_F(Preferences, PostedPercentSignsReadBackAsPosted) {
    // A bare % in the file starts a reference when it is read, so posted text has to be escaped on
    // saving. The second value shows that a doubled sign in the post is kept as two characters and
    // not taken for an existing escape.
    const Json reply = store().save_preferences(
        Json{{"map", {{"base_layer", "50% %(zoom)s %"}, {"open_panel", "100%%"}}}});
    EXPECT_EQ(reply["map"]["base_layer"], "50% %(zoom)s %");
    EXPECT_EQ(reply["map"]["open_panel"], "100%%");
    EXPECT_EQ(store().get_preferences()["map"]["base_layer"], "50% %(zoom)s %");
}

TEST_F(Preferences, AStoredValueThatDoesNotExpandFailsTheReadAndTheStartUpRewrite) {
    // Both texts contain something a successful rewrite would change, such as TRUE, which would be
    // stored as yes, or the absent preference sections. Unchanged text therefore proves that
    // nothing was written.
    const char* broken[] = {
        "[preferences_map]\nbase_layer = 50%\ndark_mode = TRUE\n",
        "[preferences_map]\nzoom = %(missing)s\n\n[FlightTracker]\nwindow_x = 5\n",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        write(text);
        EXPECT_THROW(store().get_preferences(), std::runtime_error);
        store().migrate_config_file();
        EXPECT_EQ(read(), text);
    }
    // A reference that does expand is read through.
    write("[preferences_map]\nlayer = topo\nbase_layer = %(layer)s\n");
    EXPECT_EQ(store().get_preferences()["map"]["base_layer"], "topo");
}

TEST_F(Preferences, AFileThatDoesNotParseIsNeverOverwritten) {
    // A key ahead of any section header makes the file unparsable.
    const std::string broken = "port = 1\n[FlightTracker]\nwindow_x = 5\n";
    write(broken);
    // Saving has to throw here: carrying on with an empty configuration would replace the file and
    // lose the FlightTracker section.
    EXPECT_THROW(store().save_preferences(Json{{"map", {{"zoom", 3}}}}), std::runtime_error);
    store().migrate_config_file();
    EXPECT_EQ(read(), broken);
    // Plain reading is more lenient than saving and answers with the defaults, so zoom is 8.
    EXPECT_EQ(store().get_preferences()["map"]["zoom"], 8);
}

TEST_F(Preferences, AMissingFileIsCreatedWithThePreferenceSectionsOnly) {
    store().save_preferences(Json::object());
    const std::string text = read();
    EXPECT_EQ(text.rfind("[preferences_map]\n", 0), 0u);
    EXPECT_NE(text.find("[general]\n"), std::string::npos);
}

TEST_F(Preferences, ConcurrentSavesLoseNoChange) {
    // Creates the full file first, so the threads compete over changes to existing keys and not
    // over creating the file.
    store().migrate_config_file();
    const char* keys[] = {"airports",     "airfields", "heliports", "seaplane_bases",
                          "balloonports", "landmarks", "navaids",   "airspaces"};
    std::vector<std::thread> threads;
    for (const char* key : keys) {
        threads.emplace_back([this, key] {
            // Each thread has a store of its own, so a lock held as a member of one store would
            // not protect the file. Every save reads the whole file and writes it back, and an
            // overlap would drop the change of one of the two.
            PreferenceStore s = store();
            // Each thread flips its own key; none may undo another's.
            const bool value = std::string(key) == "airports" ? false : true;
            s.save_preferences(Json{{"icons", {{key, value}}}});
        });
    }
    for (std::thread& t : threads) {
        // All threads must have finished before the file is read, and a std::thread destroyed
        // while still joinable would terminate the process.
        t.join();
    }
    const Json icons = store().get_preferences()["icons"];
    EXPECT_EQ(icons["airports"], false);
    for (const char* key : keys) {
        if (std::string(key) != "airports") {
            EXPECT_EQ(icons[key], true) << key;
        }
    }
}

}  // namespace
}  // namespace vistaro
