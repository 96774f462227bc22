// A temporary folder tree, a fake desktop and a fake host process for the
// desktop window's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "map/window/desktop_window.h"
#include "platform/window_system.h"
#include "tests/support/fake_window_system.h"

namespace vistaro::testing {

namespace fs = std::filesystem;
using nimbulon::platform::TopLevelWindow;
using nimbulon::platform::WindowFacts;
using nimbulon::platform::WindowRect;

// One window of the fake desktop: as listed, and its owner and rectangle.
struct Shown {
    TopLevelWindow window;
    WindowFacts facts;
};

// Width and height become the far corner: 700 by 500 gives the rectangle 10, 20, 710, 520. As the
// near corner is not 0, 0, a reader that took the last two values for the size would be off by 10
// and 20.
inline Shown window_of(std::uint64_t id, std::string title, std::int64_t pid, std::int64_t width,
                       std::int64_t height, bool visible = true) {
    return {TopLevelWindow{id, std::move(title), visible, false},
            WindowFacts{pid, WindowRect{10, 20, 10 + width, 20 + height}}};
}

// Replaces the fake desktop's windows, in the listing's order.
inline void show(nimbulon::platform::FakeWindowSystem& windows, const std::vector<Shown>& list) {
    std::vector<TopLevelWindow> listed;
    std::map<std::uint64_t, WindowFacts> facts;
    for (const Shown& s : list) {
        listed.push_back(s.window);
        // Facts are keyed by id while the list keeps its order, so with a repeated id both entries
        // are listed but the later one's facts win.
        facts[s.window.id] = s.facts;
    }
    windows.set_windows(std::move(listed), std::move(facts));
}

// A host process whose life is scripted in the fake clock's time.
class FakeHostProcesses final : public HostProcesses {
  public:
    explicit FakeHostProcesses(nimbulon::Clock& clock) : clock_(clock) {}

    nimbulon::platform::SpawnResult start(const std::vector<std::string>& argv,
                                          const fs::path& working_dir) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        started.push_back(argv);
        started_in = working_dir;
        // Elapsed times count from here; a second start moves this point, and with it the moment
        // set by exits_after.
        started_at_ = clock_.wall_time();
        return result;
    }
    bool has_exited(pid_t) override {
        // The hook is copied under the lock and called after its release: the mutex is not
        // recursive, so a hook that calls terminate() or wait() on this object must not find it
        // held. The elapsed time is taken first, so a clock the hook advances counts only from the
        // next poll.
        std::function<void(double)> hook;
        double elapsed = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            elapsed = clock_.wall_time() - started_at_;
            hook = on_poll;
        }
        if (hook) {
            hook(elapsed);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        // With exits_after at 2.0, a poll at 1.9 seconds says no and one at 2.0 says yes. Left
        // empty, the process runs on until wait() has been called.
        return waited > 0 || (exits_after && elapsed >= *exits_after);
    }
    int wait(pid_t) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the throw, so a failed wait also makes has_exited() true.
        ++waited;
        if (wait_throws) {
            throw std::runtime_error("wait failed");
        }
        return 0;
    }
    void terminate(pid_t) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Only counted; has_exited() does not look at it.
        ++terminated;
    }

    nimbulon::platform::SpawnResult result{true, 4242, ""};
    std::optional<double> exits_after;    // seconds after the start
    std::function<void(double)> on_poll;  // called with the seconds since the start
    bool wait_throws = false;
    std::vector<std::vector<std::string>> started;
    fs::path started_in;
    int waited = 0;
    int terminated = 0;

  private:
    nimbulon::Clock& clock_;
    std::mutex mutex_;
    double started_at_ = 0;
};

class TempTree {
  public:
    TempTree() {
        root = fs::temp_directory_path() /
               ("vistaro_window_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        // The process id keeps parallel test processes apart and the counter the trees within one.
        // A folder left by an earlier process with the same id is cleared here.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path touch(const fs::path& relative, const std::string& text = "x") const {
        const fs::path p = root / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string read(const fs::path& relative) const {
        std::ifstream in(root / relative, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root;

  private:
    static inline int counter_ = 0;
};

}  // namespace vistaro::testing
