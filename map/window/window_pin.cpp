#include "map/window/window_pin.h"

#include <algorithm>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "map/core/app_identity.h"

namespace vistaro {

namespace {

// The smallest window of Vistaro's own process that counts as its window.
constexpr std::int64_t kMinOwnWidth = 700;
constexpr std::int64_t kMinOwnHeight = 500;

}  // namespace

bool save_window_pinned(ConfigMap& config, bool pinned) {
    config.set("window_pinned", pinned);
    // Reads the value back, so the caller gets what window_pinned will report from now on.
    return window_pinned(config);
}

bool apply_window_pinned(ConfigMap& config, bool pinned, bool /*force_front*/) {
    config.set("window_pinned", pinned);
    return _apply_window_pinned_native(pinned);
}

bool _apply_window_pinned_native(bool /*pinned*/) {
    return true;
}

bool window_pinned(const ConfigMap& config) {
    return config.yes_no("window_pinned", false);
}

OwnWindows::OwnWindows(nimbulon::platform::WindowSystem& windows, pid_t own_pid)
    : windows_(windows), own_pid_(own_pid) {}

bool OwnWindows::_is_valid_window(std::uint64_t hwnd) {
    if (hwnd == 0) {
        return false;
    }
    try {
        // An id can outlive its window; a lookup that finds nothing counts as not valid.
        const auto w = windows_.window(hwnd);
        return w && w->visible;
    } catch (...) {
        return false;
    }
}

std::string OwnWindows::_window_title(std::uint64_t hwnd) {
    if (hwnd == 0) {
        return {};
    }
    try {
        const auto w = windows_.window(hwnd);
        return w ? w->title : std::string();
    } catch (...) {
        return {};
    }
}

std::int64_t OwnWindows::area_of(std::uint64_t hwnd) {
    const auto facts = windows_.window_facts(hwnd);
    if (!facts || !facts->outer) {
        return 0;
    }
    // Each side is clamped before multiplying, since two negative sides would give a positive
    // area. Windows without a known size count as 0 and sort last.
    return std::max<std::int64_t>(0, facts->outer->width()) *
           std::max<std::int64_t>(0, facts->outer->height());
}

// The last known window first, then the foreground window when it carries
// Vistaro's title (neither checked for duplicates), then every shown window
// whose title names Vistaro, then large windows of the own process; sorted
// by area with ties kept in that order.
std::vector<std::uint64_t> OwnWindows::_find_own_window_handles(bool include_foreground) {
    std::vector<std::uint64_t> result;
    try {
        const std::string full_title = fmt::format("{} v{}", APP_TITLE, APP_VERSION);
        const std::string base_title(APP_TITLE);
        std::vector<std::uint64_t> title_matches;
        std::vector<std::uint64_t> own_matches;

        const std::uint64_t saved = window_hwnd_.load();
        if (_is_valid_window(saved)) {
            result.push_back(saved);
        }
        if (include_foreground) {
            std::uint64_t front = 0;
            try {
                front = windows_.foreground_window().value_or(0);
            } catch (...) {
            }
            if (_is_valid_window(front) &&
                _window_title(front).find(base_title) != std::string::npos) {
                result.push_back(front);
                window_hwnd_.store(front);
            }
        }
        for (const auto& w : windows_.top_level_windows()) {
            if (!w.visible) {
                continue;
            }
            if (w.title == full_title || w.title.find(base_title) != std::string::npos) {
                title_matches.push_back(w.id);
                continue;
            }
            const auto facts = windows_.window_facts(w.id);
            if (!facts || facts->pid != own_pid_ || !facts->outer) {
                continue;
            }
            if (facts->outer->width() >= kMinOwnWidth && facts->outer->height() >= kMinOwnHeight) {
                own_matches.push_back(w.id);
            }
        }
        for (const auto* list : {&title_matches, &own_matches}) {
            for (const std::uint64_t id : *list) {
                if (id != 0 && std::find(result.begin(), result.end(), id) == result.end()) {
                    result.push_back(id);
                }
            }
        }
        std::vector<std::pair<std::int64_t, std::uint64_t>> by_area;
        by_area.reserve(result.size());
        for (const std::uint64_t id : result) {
            by_area.emplace_back(area_of(id), id);
        }
        std::stable_sort(by_area.begin(), by_area.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        result.clear();
        for (const auto& [area, id] : by_area) {
            result.push_back(id);
        }
        if (!result.empty()) {
            window_hwnd_.store(result.front());
        }
        return result;
    } catch (...) {
        return {};
    }
}

}  // namespace vistaro
