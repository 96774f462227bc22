// Sentaro's user settings as one record: what the recorder and the app read.
// Reading and writing them lives in tracker/app/settings.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sentaro {

struct TrackerSettings {
    bool autostart_with_windows = false;
    bool minimize_to_tray_on_close = false;
    bool show_startup_tips = true;
    std::int64_t startup_tip_index = 0;
    bool always_on_top = false;  // never stored
    std::optional<std::int64_t> window_x;
    std::optional<std::int64_t> window_y;
    std::string flights_folder;
};

}  // namespace sentaro
