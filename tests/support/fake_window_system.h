// Scripted top-level windows for tests.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/window_system.h"

namespace nimbulon::platform {

// Scripted windows; records which ones were brought to the front, pinned or
// styled. Safe to use from several threads; change `windows` through
// set_windows while other threads use it.
class FakeWindowSystem final : public WindowSystem {
  public:
    // Returns a copy, so the caller can walk the list while another thread replaces it. Each call
    // raises the listings counter.
    std::vector<TopLevelWindow> top_level_windows() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++listings;
        return windows;
    }
    // Notes the request even when the scripted result is false. The window list itself is left
    // alone: neither its order nor a minimized flag changes.
    bool bring_to_front(const TopLevelWindow& window) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        fronted.push_back(window.id);
        // Looks at the window passed in, not at the stored one with the same id, so a stale copy
        // decides whether it counts as restored.
        if (window.minimized)
            restored.push_back(window.id);
        return bring_to_front_result;
    }
    std::optional<TopLevelWindow> window(std::uint64_t id) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Searches the list directly: calling top_level_windows here would lock the mutex a second
        // time, which is not allowed for std::mutex, and would count as a listing.
        const auto it = std::find_if(windows.begin(), windows.end(),
                                     [id](const TopLevelWindow& w) { return w.id == id; });
        if (it == windows.end())
            return std::nullopt;
        return *it;
    }
    std::optional<WindowFacts> window_facts(std::uint64_t id) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Facts are kept apart from the windows, so an id can have a window without facts or facts
        // without a window.
        const auto it = facts.find(id);
        if (it == facts.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<std::uint64_t> foreground_window() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return foreground;
    }
    bool set_always_on_top(std::uint64_t id, bool on) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Keeps every call in order, so pinning and then unpinning id 5 leaves (5, true) and (5,
        // false).
        pinned.emplace_back(id, on);
        return true;
    }
    bool set_dark_title_bar(std::uint64_t id) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        styled.push_back(id);
        return styling_result;
    }

    // Swaps both under one lock, so no single call sees a half-made change. Leaving out the facts
    // clears the earlier ones.
    void set_windows(std::vector<TopLevelWindow> list,
                     std::map<std::uint64_t, WindowFacts> facts_by_id = {}) {
        const std::lock_guard<std::mutex> lock(mutex_);
        windows = std::move(list);
        facts = std::move(facts_by_id);
    }
    // Gives a copy under the lock, for checking while other threads may still be styling windows.
    std::vector<std::uint64_t> styled_ids() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return styled;
    }

    // These fields are public and reading or writing them directly takes no lock, so do that only
    // while no other thread uses the object.
    std::vector<TopLevelWindow> windows;
    std::map<std::uint64_t, WindowFacts> facts;
    // Empty means that no window is in front; it has no setter and stays as the test left it.
    std::optional<std::uint64_t> foreground;
    std::vector<std::uint64_t> fronted;
    std::vector<std::uint64_t> restored;
    std::vector<std::pair<std::uint64_t, bool>> pinned;
    std::vector<std::uint64_t> styled;
    bool bring_to_front_result = true;
    bool styling_result = true;
    int listings = 0;

  private:
    mutable std::mutex mutex_;
};

}  // namespace nimbulon::platform
