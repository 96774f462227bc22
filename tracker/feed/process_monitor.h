// Which simulators run: a background scan of the process names once a
// second, and the rules that turn names and X-Plane datagrams into the
// window's tiles and the current simulator.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_list.h"
#include "suite/simulator_labels.h"

namespace sentaro {

// Lower-case image names of all running processes; empty on failure.
std::set<std::string> tasklist_names(nimbulon::platform::ProcessList& list);

// Executable paths of the running processes with that image name (any case).
std::vector<std::string> query_process_paths(nimbulon::platform::ProcessList& list,
                                             const std::string& process_name);

// "P3Dv4", "P3Dv5", "P3Dv6" from words in an install path, else nullopt.
std::optional<std::string> detect_p3d_version_from_path(const std::string& path);

// The running Prepar3D's label; "P3Dv6" when no path tells.
std::string detect_running_p3d_version(nimbulon::platform::ProcessList& list);

class ProcessMonitor {
  public:
    ProcessMonitor(nimbulon::platform::ProcessList& list, double interval_sec = 1.0);
    ~ProcessMonitor();
    std::set<std::string> names() const;
    // Ends the thread without waiting out the interval; safe to call twice.
    void stop();
    // True once the first scan has completed (for tests).
    bool scanned() const;

  private:
    void run();
    nimbulon::platform::ProcessList& list_;
    double interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool scanned_ = false;
    std::set<std::string> names_;
    std::thread thread_;
};

struct SimActive {
    bool fs2020 = false;
    bool fs2024 = false;
    bool p3d = false;
    bool xplane = false;
    bool operator==(const SimActive&) const = default;
};

struct SimDetection {
    SimActive tiles;
    std::optional<std::string> current_simulator;
};

// xplane_live: a datagram less than ACTIVE_TIMEOUT_SEC old. xplane_version
// is the text form of the last Frame's "xplane_version" ("12" when absent).
// p3d_version is asked only when Prepar3D would be current.
template <typename P3dVersion>
SimDetection detect_sims(const std::set<std::string>& names, bool xplane_live,
                         const std::string& xplane_version, P3dVersion&& p3d_version) {
    auto has = [&](const char* n) { return names.count(n) > 0; };
    const bool p3d = has("prepar3d.exe") || has("prepar3d_v6.exe");
    // The Windows names, and the native Linux program of X-Plane 11 and 12
    // (both install folders hold "X-Plane-x86_64").
    const bool xplane_process =
        has("x-plane.exe") || has("x-plane 12.exe") || has("x-plane-x86_64") || has("x-plane");
    const bool msfs2020 = has("flightsimulator.exe");
    const bool msfs2024 = has("flightsimulator2024.exe") || has("flight simulator 2024.exe");
    SimDetection d;
    d.tiles.fs2020 = msfs2020 && !msfs2024;
    d.tiles.fs2024 = msfs2024;
    d.tiles.p3d = p3d;
    d.tiles.xplane = xplane_process || xplane_live;
    if (xplane_live) {
        d.current_simulator = std::string(nimbulon::suite::xplane_label(xplane_version));
    } else if (d.tiles.fs2024) {
        d.current_simulator = std::string(nimbulon::suite::kLabelFs2024);
    } else if (d.tiles.fs2020) {
        d.current_simulator = std::string(nimbulon::suite::kLabelFs2020);
    } else if (d.tiles.p3d) {
        d.current_simulator = p3d_version();
    }
    return d;
}

}  // namespace sentaro
