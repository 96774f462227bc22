/*
 * Lets one process at a time hold a named lock, using flock on a file below the user's home. The
 * open descriptor carries the lock, so InstanceLock owns it until destruction, and the kernel
 * drops the lock if the process dies.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/folders.h"
#include "platform/single_instance.h"

namespace nimbulon::platform {

namespace fs = std::filesystem;

fs::path lock_dir() { return home_dir() / ".local" / "state" / "ombrix" / "locks"; }

InstanceLock::Result InstanceLock::try_acquire(std::string_view name,
                                               std::unique_ptr<InstanceLock>* out) {
    std::string safe;
    // The name becomes one file name: "a/b" turns into "a_b", and so shares its lock with a caller
    // that passes "a_b".
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        safe.push_back(ok ? c : '_');
    }
    std::error_code ec;
    fs::create_directories(lock_dir(), ec);
    const fs::path file = lock_dir() / (safe + ".lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Result::kUnavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Result::kHeldElsewhere : Result::kUnavailable;
    }
    // Without out nobody keeps the descriptor, so the lock is released at once and the call merely
    // probes.
    if (out) {
        out->reset(new InstanceLock(fd, file));
    } else {
        ::close(fd);
    }
    return Result::kAcquired;
}

InstanceLock::~InstanceLock() {
    // The file stays: deleting it would let a third start lock a new inode
    // while a second still waits on the old one.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace nimbulon::platform
