/*
 * Checks how tracker settings are read from an INI file, with an older JSON file and then built-in
 * defaults as fallbacks, and how they are saved again. Saving edits the existing text rather than
 * rewriting it, so several tests compare the whole file byte for byte. A save also sets or removes
 * the autostart entry, which a fake records in place of the real system. Paths come from
 * SettingsLocations, so everything stays inside a temporary folder.
 */
#include "tracker/app/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/files.h"
#include "tests/support/fake_autostart.h"

using namespace sentaro;
using nimbulon::read_file;
using nimbulon::write_file_atomic;
namespace fs = std::filesystem;

namespace {

// store() builds a new SettingsStore for each call over the same paths and the same fake. A load
// after a save therefore gets its values from the file and not from the object that saved them.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep tests apart even when they run in
        // parallel processes.
        dir_ = fs::temp_directory_path() /
               ("sentaro_settings_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The "user" folder is not created here. Tests that need a file call write_config, which
        // makes it; a save without that call must cope with the missing folder.
        loc_.config_file = dir_ / "user" / "config.ini";
        loc_.legacy_file = dir_ / "settings.json";
        loc_.default_flights_folder = "/home/pilot/Documents/Ombrix/Ombrix_Nimbulon/flights";
        loc_.autostart_command = {"/opt/nimbulon/sentaro"};
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write_config(const std::string& text) {
        fs::create_directories(loc_.config_file.parent_path());
        write_file_atomic(loc_.config_file, text);
    }
    SettingsStore store() { return SettingsStore(loc_, autostart_); }

    fs::path dir_;
    SettingsLocations loc_;
    nimbulon::platform::FakeAutostart autostart_;
};

}  // namespace

TEST(SettingsValues, BooleanAndIntegerReading) {
    struct BoolCase {
        std::optional<std::string> raw;
        bool fallback, expected;
    };
    // Words are matched without regard to case. A text that is neither true nor false, such as
    // "maybe", and a missing value both give the fallback.
    const BoolCase bools[] = {
        {"1", false, true}, {"YES", false, true},  {"On", false, true}, {"false", true, false},
        {"0", true, false}, {"maybe", true, true}, {"", false, false},  {std::nullopt, true, true}};
    for (const auto& c : bools)
        EXPECT_EQ(config_bool(c.raw, c.fallback), c.expected) << c.raw.value_or("<none>");

    struct IntCase {
        std::optional<std::string> raw;
        std::optional<std::int64_t> expected;
    };
    // Spaces around the number and a leading sign are accepted, but "12.5" gives no value instead
    // of being cut to 12.
    const IntCase ints[] = {{" 12 ", 12},
                            {"-40", -40},
                            {"+7", 7},
                            {"12.5", std::nullopt},
                            {"", std::nullopt},
                            {"abc", std::nullopt},
                            {std::nullopt, std::nullopt}};
    for (const auto& c : ints)
        EXPECT_EQ(config_int(c.raw), c.expected) << c.raw.value_or("<none>");
}

TEST_F(SettingsTest, MissingFilesGiveDefaults) {
    const TrackerSettings s = store().load_settings();
    EXPECT_FALSE(s.autostart_with_windows);
    EXPECT_FALSE(s.minimize_to_tray_on_close);
    EXPECT_TRUE(s.show_startup_tips);
    EXPECT_EQ(s.startup_tip_index, 0);
    EXPECT_EQ(s.window_x, std::nullopt);
    EXPECT_EQ(s.flights_folder, loc_.default_flights_folder);
}

// A bad value costs just its own key: "maybe" gives the default false and 12.5 leaves window_x
// unset, while window_y is still read as -20. The colon after minimize_to_tray_on_close works like
// an equals sign.
TEST_F(SettingsTest, ReadsTheFileKeyByKeyWithFallbacks) {
    write_config(
        "[FlightTracker]\nAutostart_With_Windows = maybe\nminimize_to_tray_on_close: yes\n"
        "show_startup_tips = 0\nstartup_tip_index = 3\nwindow_x = 12.5\nwindow_y = -20\n"
        "[Paths]\nflights_folder = D:\\Flights\\100%%\\%USERNAME%\n");
    const TrackerSettings s = store().load_settings();
    EXPECT_FALSE(s.autostart_with_windows);
    EXPECT_TRUE(s.minimize_to_tray_on_close);
    EXPECT_FALSE(s.show_startup_tips);
    EXPECT_EQ(s.startup_tip_index, 3);
    EXPECT_EQ(s.window_x, std::nullopt);
    EXPECT_EQ(s.window_y, -20);
    // "%%" is one "%", a lone "%" stays as it is.
    EXPECT_EQ(s.flights_folder, "D:\\Flights\\100%\\%USERNAME%");
}

TEST_F(SettingsTest, UnreadableFileFallsBackToLegacyThenDefaults) {
    // The repeated key makes the whole file unreadable, so even its first, valid line is not used
    // and the JSON file takes over.
    write_config("[FlightTracker]\nshow_startup_tips = 0\nshow_startup_tips = 1\n");
    write_file_atomic(loc_.legacy_file,
                      R"({"autostart_with_windows": "false", "show_startup_tips": 0,
                          "startup_tip_index": 4.9, "flights_folder": "/data/flights"})");
    TrackerSettings s = store().load_settings();
    EXPECT_TRUE(s.autostart_with_windows);  // a non-empty text is true
    EXPECT_FALSE(s.show_startup_tips);
    // A JSON number is cut towards zero, so 4.9 gives 4, unlike the INI reader, which rejects
    // fractions.
    EXPECT_EQ(s.startup_tip_index, 4);
    EXPECT_EQ(s.flights_folder, "/data/flights");

    // The INI file is still broken, so this reads the JSON file again. Text that is no number
    // falls back to the default 0, and the absent show_startup_tips to true.
    write_file_atomic(loc_.legacy_file, R"({"startup_tip_index": "four"})");
    s = store().load_settings();
    EXPECT_EQ(s.startup_tip_index, 0);
    EXPECT_TRUE(s.show_startup_tips);
}

// The window_x under [server] belongs to another section: it must stay as it is and must not be
// taken for the tracker's own. Since the tracker has no position, no window keys are written to
// [FlightTracker].
TEST_F(SettingsTest, SaveKeepsOtherSectionsAndAppendsOwn) {
    write_config("[server]\nport = 8765\nwindow_x = 5\n\n[logbook]\nauto_import = 1\n");
    TrackerSettings s = store().load_settings();
    s.minimize_to_tray_on_close = true;
    s.flights_folder = "/data/100%/flights";
    store().save_settings(s);
    EXPECT_EQ(read_file(loc_.config_file),
              "[server]\nport = 8765\nwindow_x = 5\n\n[logbook]\nauto_import = 1\n\n"
              "[FlightTracker]\nautostart_with_windows = 0\nminimize_to_tray_on_close = 1\n"
              "show_startup_tips = 1\nstartup_tip_index = 0\n\n"
              "[Paths]\nflights_folder = /data/100%%/flights\n\n");
    // The doubled percent reads back as the folder that was saved.
    EXPECT_EQ(store().load_settings().flights_folder, "/data/100%/flights");
}

// An unset position means "unknown", not "delete", so the stored 40 and 30 survive. Keys already
// present keep their order, and the missing ones are added at the end of the section.
TEST_F(SettingsTest, UnknownPositionLeavesStoredOneAndKeysKeepTheirPlace) {
    write_config("[FlightTracker]\nwindow_y = 40\nwindow_x = 30\nshow_startup_tips = 1\n");
    TrackerSettings s;
    s.flights_folder = "/f";
    store().save_settings(s);
    EXPECT_EQ(read_file(loc_.config_file),
              "[FlightTracker]\nwindow_y = 40\nwindow_x = 30\nshow_startup_tips = 1\n"
              "autostart_with_windows = 0\nminimize_to_tray_on_close = 0\nstartup_tip_index = 0\n\n"
              "[Paths]\nflights_folder = /f\n\n");
}

TEST_F(SettingsTest, UnparsableFileIsNeverOverwritten) {
    const std::string broken = "[FlightTracker]\nwindow_x = 1\nwindow_x = 2\n[server]\nport = 1\n";
    write_config(broken);
    TrackerSettings s = store().load_settings();
    EXPECT_EQ(s.window_x, std::nullopt);
    s.window_x = 100;
    EXPECT_THROW(store().save_settings(s), std::runtime_error);
    EXPECT_EQ(read_file(loc_.config_file), broken);
    // The refused save must not touch autostart either, or the system entry and the file would
    // disagree.
    EXPECT_EQ(autostart_.writes + autostart_.deletes, 0);
}

TEST_F(SettingsTest, EverySaveAppliesAutostart) {
    TrackerSettings s;
    s.flights_folder = "/f";
    s.autostart_with_windows = true;
    store().save_settings(s);
    EXPECT_EQ(autostart_.entry("Sentaro"), std::vector<std::string>{"/opt/nimbulon/sentaro"});
    s.autostart_with_windows = false;
    store().save_settings(s);
    store().save_settings(s);
    EXPECT_EQ(autostart_.entry("Sentaro"), std::nullopt);
    // The second save with autostart off finds no entry, so it deletes nothing and the count stays
    // at 1.
    EXPECT_EQ(autostart_.deletes, 1);
    EXPECT_EQ(read_file(loc_.config_file)->find("always_on_top"), std::string::npos);
}
