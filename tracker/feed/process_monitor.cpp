/*
 * Scans the process names on a background thread and works out the running Prepar3D version from
 * its install path. The thread repeats a scan, stores the result under the mutex and sleeps until
 * the interval ends or stop() wakes it. names() returns a copy of the latest set, which is empty
 * until a first scan is stored. The Prepar3D queries do not use that set: they read the process
 * list again on the caller's thread.
 */
#include "tracker/feed/process_monitor.h"

#include <chrono>

#include "common/text.h"
#include "suite/simulator_labels.h"

namespace sentaro {

using nimbulon::platform::ProcessList;

std::set<std::string> tasklist_names(ProcessList& list) {
    std::set<std::string> out;
    try {
        for (const auto& p : list.processes())
            out.insert(nimbulon::unicode_lower(p.name));
    } catch (const std::exception&) {
        // Drops a partly filled set, so callers see a failed scan as no processes at all.
        out.clear();
    }
    return out;
}

std::vector<std::string> query_process_paths(ProcessList& list, const std::string& process_name) {
    std::vector<std::string> out;
    try {
        const std::string wanted = nimbulon::unicode_lower(process_name);
        for (const auto& p : list.processes()) {
            if (nimbulon::unicode_lower(p.name) != wanted)
                continue;
            std::string path = nimbulon::trim(p.path);
            if (!path.empty())
                out.push_back(std::move(path));
        }
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

// "D:\Prepar3D v5\Prepar3D.exe" gives kLabelP3dV5; a folder named just "Prepar3D" gives nullopt.
std::optional<std::string> detect_p3d_version_from_path(const std::string& path) {
    const std::string p = nimbulon::unicode_lower(path);
    auto has = [&](const char* s) { return p.find(s) != std::string::npos; };
    if (has("prepar3d v4") || has("p3d v4"))
        return std::string(nimbulon::suite::kLabelP3dV4);
    if (has("prepar3d v5") || has("p3d v5"))
        return std::string(nimbulon::suite::kLabelP3dV5);
    if (has("prepar3d v6") || has("p3d v6"))
        return std::string(nimbulon::suite::kLabelP3dV6);
    return std::nullopt;
}

std::string detect_running_p3d_version(ProcessList& list) {
    for (const char* image : {"Prepar3D.exe", "Prepar3D_v6.exe"}) {
        for (const auto& path : query_process_paths(list, image)) {
            if (auto v = detect_p3d_version_from_path(path))
                return *v;
        }
    }
    return std::string(nimbulon::suite::kLabelP3dV6);
}

ProcessMonitor::ProcessMonitor(ProcessList& list, double interval_sec)
    : list_(list), interval_(interval_sec) {
    // Started in the constructor body, when the mutex, flags and condition variable that run()
    // uses are already initialised.
    thread_ = std::thread([this] { run(); });
}

ProcessMonitor::~ProcessMonitor() {
    stop();
}

std::set<std::string> ProcessMonitor::names() const {
    std::lock_guard lock(mutex_);
    return names_;
}

bool ProcessMonitor::scanned() const {
    std::lock_guard lock(mutex_);
    return scanned_;
}

void ProcessMonitor::stop() {
    {
        // Set under the mutex so that run() cannot test the flag, miss the notification and then
        // sleep out the whole interval.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ProcessMonitor::run() {
    while (true) {
        // The scan runs without the lock; only the swap holds it.
        std::set<std::string> names = tasklist_names(list_);
        std::unique_lock lock(mutex_);
        // A stop during the scan discards its result.
        if (stopping_)
            return;
        names_ = std::move(names);
        scanned_ = true;
        wake_.wait_for(lock, std::chrono::duration<double>(interval_),
                       [this] { return stopping_; });
        if (stopping_)
            return;
    }
}

}  // namespace sentaro
