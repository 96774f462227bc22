// Where the logbook window opens and how its placement is kept in the
// [logbook_window] section of config.ini; plain numbers, no widgets.
#pragma once

#include <optional>
#include <string_view>

#include "common/ini.h"

namespace ledaro {

inline constexpr int kDefaultWindowWidth = 1220;
inline constexpr int kDefaultWindowHeight = 740;
inline constexpr int kMinWindowWidth = 1000;
inline constexpr int kMinWindowHeight = 620;
// Where a window goes back to when it leaves the maximised state without a
// known normal position.
inline constexpr int kRestoreFallbackPosition = 80;

struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The normal (not maximised) placement and whether the window is maximised.
// A missing or negative x or y means "no position": the window is centred.
struct WindowPlacement {
    int width = kDefaultWindowWidth;
    int height = kDefaultWindowHeight;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
};

// The option as a whole number, or the fallback when it is missing or is not
// one.
int _int_cfg(const nimbulon::IniDocument& cfg, std::string_view section, std::string_view key,
             int fallback);

// "1", "yes", "true", "on" in any letter case; anything else is false.
bool placement_flag(std::string_view value);

// Reads [logbook_window] over the defaults.
WindowPlacement _load_window_placement(const nimbulon::IniDocument& cfg);

// Writes x, y, width, height and maximized into [logbook_window] (added
// when missing).
void store_window_placement(nimbulon::IniDocument& cfg, const WindowPlacement& placement);

// The geometry at start: the work area when maximised, else the normal size
// (never below the minimum) at the stored position, or centred in the work
// area when there is none.
ScreenRect initial_window_geometry(const WindowPlacement& placement, const ScreenRect& work_area);

// `size` centred in the work area (also used for popups).
ScreenRect centred_in(const ScreenRect& work_area, int width, int height);

// The geometry when leaving the maximised state.
ScreenRect restored_window_geometry(const WindowPlacement& placement);

}  // namespace ledaro
