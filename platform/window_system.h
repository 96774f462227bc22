// The desktop's top-level windows as the programs see them: listing them
// with their titles, and bringing one to the front. A null system finds
// nothing; an X11 one works where a display is there; tests use the fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nimbulon::platform {

struct TopLevelWindow {
    std::uint64_t id = 0;
    std::string title;     // UTF-8; empty when the window has none
    bool visible = false;  // shown or minimised; withdrawn windows are not visible
    bool minimized = false;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;
    // Top-level windows in the desktop's order, topmost first.
    virtual std::vector<TopLevelWindow> top_level_windows() = 0;
    // Restores a minimised window (else shows it), raises it and gives it the
    // keyboard focus; false when any of that fails.
    virtual bool bring_to_front(const TopLevelWindow& window) = 0;
};

// Has no windows; every request fails.
class NullWindowSystem final : public WindowSystem {
  public:
    std::vector<TopLevelWindow> top_level_windows() override { return {}; }
    bool bring_to_front(const TopLevelWindow&) override { return false; }
};

// Scripted windows; records which ones were brought to the front.
class FakeWindowSystem final : public WindowSystem {
  public:
    std::vector<TopLevelWindow> top_level_windows() override {
        ++listings;
        return windows;
    }
    bool bring_to_front(const TopLevelWindow& window) override {
        fronted.push_back(window.id);
        if (window.minimized)
            restored.push_back(window.id);
        return bring_to_front_result;
    }
    std::vector<TopLevelWindow> windows;
    std::vector<std::uint64_t> fronted;
    std::vector<std::uint64_t> restored;
    bool bring_to_front_result = true;
    int listings = 0;
};

// The X11 implementation when it is built in and a display answers, else
// the null one.
std::unique_ptr<WindowSystem> make_window_system();

}  // namespace nimbulon::platform
