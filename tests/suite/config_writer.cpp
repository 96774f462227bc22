// Rewrites config.ini through one program's own save paths, N times:
//   config_writer sentaro|vistaro|ledaro CONFIG_FILE COUNT
// Iteration i stores i in that program's keys, so the last value is COUNT-1.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ini.h"
#include "logbook/log_store.h"
#include "logbook/track_import.h"
#include "logbook/window_placement.h"
#include "map/core/config.h"
#include "map/core/preferences.h"
#include "platform/autostart.h"
#include "tests/support/fake_autostart.h"
#include "tests/support/fake_clock.h"
#include "tracker/app/settings.h"

namespace {

namespace fs = std::filesystem;

void run_sentaro(const fs::path& config, int count) {
    // Declared before the store that receives it, so it outlives the store.
    nimbulon::platform::FakeAutostart autostart;
    sentaro::SettingsLocations where;
    where.config_file = config;
    where.legacy_file = config.parent_path() / "settings.json";
    where.default_flights_folder = (config.parent_path() / "flights").string();
    sentaro::SettingsStore store(where, autostart);
    // Loaded once, before the loop. Each save writes this copy again with four fields changed, and
    // the other fields keep the values read here.
    sentaro::TrackerSettings settings = store.load_settings();
    for (int i = 0; i < count; ++i) {
        // What a window move saves, and a settings change now and then.
        settings.window_x = i;
        settings.window_y = -i;
        settings.startup_tip_index = i;
        settings.minimize_to_tray_on_close = i % 2 == 1;
        store.save_settings(settings);
    }
}

void run_vistaro(const fs::path& config, int count) {
    vistaro::PreferenceStore store(
        config, vistaro::build_preference_tables(vistaro::ConfigMap::defaults()), "1.0.3.82");
    // Runs once, ahead of the first save, so the loop works on a migrated file.
    store.migrate_config_file();
    for (int i = 0; i < count; ++i) {
        // Hands over just two keys per pass, not a full set of preferences: i = 3 gives zoom 3 and
        // heliports true.
        store.save_preferences(
            vistaro::Json{{"map", {{"zoom", i}}}, {"icons", {{"heliports", i % 2 == 1}}}});
    }
}

void run_ledaro(const fs::path& config, int count) {
    const fs::path root = config.parent_path();
    ombrix_paths::Paths layout = ombrix_paths::layout_under(root / "program", root);
    // Replaces the path that the layout derived, so the writes go to the file named on the command
    // line.
    layout.config_file = config;
    nimbulon::FakeClock clock;
    ledaro::LogStore store(layout, nullptr, &clock);
    for (int i = 0; i < count; ++i) {
        // The placement save of the window, then the start-up scan's record.
        nimbulon::IniDocument placement_keys;
        // Both the document and the placement are new in each pass, so nothing carries over. With
        // i = 5 the width is 1005 and x is 5.
        ledaro::WindowPlacement placement;
        placement.width = 1000 + i;
        placement.x = i;
        placement.y = 0;
        ledaro::store_window_placement(placement_keys, placement);
        ledaro::_write_logbook_config(placement_keys, layout);
        // Moves the wall clock on by one second per pass, so that each scan runs at a different
        // time.
        clock.set_wall(1700000000.0 + i);
        ledaro::auto_import_new_tracked_flights(store);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: config_writer sentaro|vistaro|ledaro CONFIG_FILE COUNT\n";
        // Exit code 2 means wrong arguments or an unknown program, 1 a failure while saving, and 0
        // that all passes ran.
        return 2;
    }
    const std::string_view program = argv[1];
    const fs::path config = argv[2];
    // Text that does not start with a number gives 0. The loops then make no pass, but the store
    // is still opened.
    const int count = std::atoi(argv[3]);
    try {
        if (program == "sentaro") {
            run_sentaro(config, count);
        } else if (program == "vistaro") {
            run_vistaro(config, count);
        } else if (program == "ledaro") {
            run_ledaro(config, count);
        } else {
            std::cerr << "unknown program " << program << "\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
