// Starting other programs: an argument array (never a shell string), a
// working folder, no console and no inherited descriptors.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbulon::platform {

struct SpawnResult {
    bool ok = false;
    pid_t pid = -1;
    std::string error;  // set when !ok
};

// Starts argv[0] (a path, or a name looked up on PATH) with the arguments
// that follow; stdin/stdout/stderr go to /dev/null unless keep_stdio, every
// other descriptor is closed in the child. Does not wait.
SpawnResult spawn_process(const std::vector<std::string>& argv,
                          const std::optional<std::filesystem::path>& working_dir = std::nullopt,
                          bool keep_stdio = false);

// spawn_process for programs nobody waits for: the child is reaped by a
// small background waiter when it ends, so it never lingers as a zombie.
SpawnResult start_detached(const std::vector<std::string>& argv,
                           const std::optional<std::filesystem::path>& working_dir = std::nullopt);

// Opens a file or URL with the desktop's default application (xdg-open).
bool open_with_default_app(const std::string& target);

// True while the process runs (reaps it when it has ended).
bool process_running(pid_t pid);
// Waits for a started child; its exit code, or -1.
int wait_process(pid_t pid);

}  // namespace nimbulon::platform
