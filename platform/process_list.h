// The list of running processes: image names and executable paths. On
// Linux it comes from /proc; a program started under Wine shows its
// Windows image name because the name is the last part of argv[0] split
// on "/" and "\".
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace nimbulon::platform {

struct ProcessInfo {
    std::string name;  // image name as started, e.g. "FlightSimulator.exe"
    std::string path;  // executable path, empty when unknown
};

class ProcessList {
  public:
    virtual ~ProcessList() = default;
    // Every running process; empty on failure.
    virtual std::vector<ProcessInfo> processes() = 0;
};

// The executable path is the program /proc/PID/exe names (so
// "./X-Plane-x86_64" started in its folder and a launcher link give the
// real program); for a Wine process, whose exe is Wine's loader, it is its
// Windows argv[0] ("C:\\X-Plane 11\\X-Plane.exe") taken through the drive
// links of its prefix (its WINEPREFIX, else ~/.wine of its HOME, else of
// `home`).
class ProcFsProcessList final : public ProcessList {
  public:
    explicit ProcFsProcessList(std::filesystem::path proc_root = "/proc",
                               std::filesystem::path home = {})
        : proc_root_(std::move(proc_root)), home_(std::move(home)) {}
    std::vector<ProcessInfo> processes() override;

  private:
    std::filesystem::path proc_root_;
    std::filesystem::path home_;
};

// Image name of a command's first word: the part after the last "/" or "\".
std::string image_name_of(const std::string& argv0);

}  // namespace nimbulon::platform
