/*
 * Converts the window placement between config values and numbers, and works out the rectangle to
 * open or restore with. Loading tolerates bad values by falling back to defaults, and the minimum
 * size is applied only when a rectangle is computed, so the stored size stays as read. All
 * functions are free of shared state.
 */
#include "logbook/window_placement.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/numbers.h"
#include "common/text.h"
#include "logbook/track_import.h"

namespace ledaro {

int _int_cfg(const nimbulon::IniDocument& cfg, std::string_view section, std::string_view key,
             int fallback) {
    const std::optional<std::string> raw = cfg.get(section, key);
    if (!raw) {
        return fallback;
    }
    const std::optional<std::int64_t> value = nimbulon::parse_int(*raw);
    // The parsed value is 64 bits wide, so it is checked before narrowing: 3000000000 gives the
    // fallback instead of a wrapped number.
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max()) {
        return fallback;
    }
    return static_cast<int>(*value);
}

bool placement_flag(std::string_view value) {
    const std::string word = nimbulon::ascii_lower(nimbulon::trim(value));
    return word == "1" || word == "yes" || word == "true" || word == "on";
}

WindowPlacement _load_window_placement(const nimbulon::IniDocument& cfg) {
    WindowPlacement p;
    p.width = _int_cfg(cfg, kLogbookWindowSection, "width", kDefaultWindowWidth);
    p.height = _int_cfg(cfg, kLogbookWindowSection, "height", kDefaultWindowHeight);
    // -1 stands for no position, which initial_window_geometry answers by centring.
    p.x = _int_cfg(cfg, kLogbookWindowSection, "x", -1);
    p.y = _int_cfg(cfg, kLogbookWindowSection, "y", -1);
    const std::optional<std::string> maximized = cfg.get(kLogbookWindowSection, "maximized");
    p.maximized = maximized && placement_flag(*maximized);
    return p;
}

void store_window_placement(nimbulon::IniDocument& cfg, const WindowPlacement& p) {
    cfg.add_section(kLogbookWindowSection);
    cfg.set(kLogbookWindowSection, "x", std::to_string(p.x.value_or(0)));
    cfg.set(kLogbookWindowSection, "y", std::to_string(p.y.value_or(0)));
    cfg.set(kLogbookWindowSection, "width", std::to_string(p.width));
    cfg.set(kLogbookWindowSection, "height", std::to_string(p.height));
    cfg.set(kLogbookWindowSection, "maximized", p.maximized ? "1" : "0");
}

// The offset is clamped at 0, so a size larger than the work area starts at its left or top edge
// and runs over on the far side.
ScreenRect centred_in(const ScreenRect& work, int width, int height) {
    return {work.left + std::max(0, (work.width - width) / 2),
            work.top + std::max(0, (work.height - height) / 2), width, height};
}

ScreenRect initial_window_geometry(const WindowPlacement& p, const ScreenRect& work) {
    if (p.maximized) {
        return work;
    }
    // Centred by the stored normal size; the window itself never gets
    // smaller than its minimum.
    const int width = std::max(p.width, kMinWindowWidth);
    const int height = std::max(p.height, kMinWindowHeight);
    // One unusable coordinate discards both. A stored 800 by 500 in a 1920 by 1040 area at the
    // origin opens at (560, 270), but 1000 by 620 in size.
    if (!p.x || !p.y || *p.x < 0 || *p.y < 0) {
        const ScreenRect at = centred_in(work, p.width, p.height);
        return {at.left, at.top, width, height};
    }
    return {*p.x, *p.y, width, height};
}

// Here each coordinate falls back on its own: x = -1 and y = 200 give (80, 200).
ScreenRect restored_window_geometry(const WindowPlacement& p) {
    auto coordinate = [](const std::optional<int>& v) {
        return v && *v >= 0 ? *v : kRestoreFallbackPosition;
    };
    return {coordinate(p.x), coordinate(p.y), std::max(p.width, kMinWindowWidth),
            std::max(p.height, kMinWindowHeight)};
}

}  // namespace ledaro
