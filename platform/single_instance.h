// Stands in for a named system mutex: an exclusive flock on a lock file
// that is never deleted and not inherited by child processes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nimbulon::platform {

class InstanceLock {
  public:
    enum class Result { kAcquired, kHeldElsewhere, kUnavailable };

    // Tries to take the lock named `name` (any text; it is made into a safe
    // file name inside lock_dir()). kUnavailable means the lock file could
    // not be opened at all; callers treat that like a first instance.
    static Result try_acquire(std::string_view name, std::unique_ptr<InstanceLock>* out);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& file() const { return file_; }

  private:
    InstanceLock(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
    int fd_;
    std::filesystem::path file_;
};

// Folder of the lock files: <home>/.local/state/ombrix/locks.
std::filesystem::path lock_dir();
// The file the lock of that name is held on.
std::filesystem::path lock_file_for(std::string_view name);

// Whether the process that holds the lock of that name listens on the TCP
// port (any local address), so a second copy knows whether what answers
// there is the first copy or another program. Nullopt when it cannot be
// told: nobody listens there, or the holder is not to be seen.
std::optional<bool> lock_holder_listens_on(std::string_view name, int port);

}  // namespace nimbulon::platform
