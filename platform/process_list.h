// The list of running processes: image names and executable paths. On
// Linux it comes from /proc; a program started under Wine shows its
// Windows image name because the name is the last part of argv[0] split
// on "/" and "\".
#pragma once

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

class ProcFsProcessList final : public ProcessList {
public:
    std::vector<ProcessInfo> processes() override;
};

// Image name of a command's first word: the part after the last "/" or "\".
std::string image_name_of(const std::string& argv0);

}  // namespace nimbulon::platform
