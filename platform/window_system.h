// The desktop's top-level windows as the programs see them: listing them
// with their titles, owners and outer rectangles, the foreground window,
// bringing one to the front, keeping one above the others and hinting a
// dark title bar. A null system finds nothing; an X11 one works where a
// display is there; tests use the fake.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nimbulon::platform {

// Screen pixels, frame included; right and bottom are one past the window.
struct WindowRect {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
    std::int64_t width() const { return right - left; }
    std::int64_t height() const { return bottom - top; }
};

struct TopLevelWindow {
    std::uint64_t id = 0;
    std::string title;     // UTF-8; empty when the window has none
    bool visible = false;  // shown or minimised; withdrawn windows are not visible
    bool minimized = false;
};

// What the window searches need beyond the listing.
struct WindowFacts {
    std::int64_t pid = 0;             // the owning process; 0 when the window does not say
    std::optional<WindowRect> outer;  // absent when it cannot be read
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;
    // Top-level windows in the desktop's order, topmost first.
    virtual std::vector<TopLevelWindow> top_level_windows() = 0;
    // Restores a minimised window (else shows it), raises it and gives it the
    // keyboard focus; false when any of that fails.
    virtual bool bring_to_front(const TopLevelWindow& window) = 0;

    // The window as it stands now; nullopt when it no longer exists.
    virtual std::optional<TopLevelWindow> window(std::uint64_t /*id*/) { return std::nullopt; }
    // Its owner and outer rectangle; nullopt when it no longer exists.
    virtual std::optional<WindowFacts> window_facts(std::uint64_t /*id*/) { return std::nullopt; }
    // The window that has the keyboard focus; nullopt when none or unknown.
    virtual std::optional<std::uint64_t> foreground_window() { return std::nullopt; }
    // Asks the window manager to keep the window above others (or not).
    virtual bool set_always_on_top(std::uint64_t /*id*/, bool /*on*/) { return false; }
    // Asks for the dark variant of the title bar's theme.
    virtual bool set_dark_title_bar(std::uint64_t /*id*/) { return false; }
};

// Has no windows; every request fails.
class NullWindowSystem final : public WindowSystem {
  public:
    std::vector<TopLevelWindow> top_level_windows() override { return {}; }
    bool bring_to_front(const TopLevelWindow&) override { return false; }
};

// The X11 implementation when it is built in and a display answers, else
// the null one.
std::unique_ptr<WindowSystem> make_window_system();

}  // namespace nimbulon::platform
