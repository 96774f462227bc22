#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/folders.h"
#include "platform/single_instance.h"

namespace nimbulon::platform {

namespace fs = std::filesystem;

fs::path lock_dir() {
    return home_dir() / ".local" / "state" / "ombrix" / "locks";
}

fs::path lock_file_for(std::string_view name) {
    std::string safe;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        safe.push_back(ok ? c : '_');
    }
    return lock_dir() / (safe + ".lock");
}

InstanceLock::Result InstanceLock::try_acquire(std::string_view name,
                                               std::unique_ptr<InstanceLock>* out) {
    std::error_code ec;
    fs::create_directories(lock_dir(), ec);
    const fs::path file = lock_file_for(name);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::kUnavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Result::kHeldElsewhere : Result::kUnavailable;
    }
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

namespace {

// The pid /proc/locks gives for the flock on the file, if any.
std::optional<long> flock_holder(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string id, kind, advisory, mode, device;
        long pid = 0;
        if (!(in >> id >> kind) || kind == "->" || kind != "FLOCK")
            continue;
        if (!(in >> advisory >> mode >> pid >> device))
            continue;
        // major:minor:inode, the first two in hex.
        const std::size_t second = device.rfind(':');
        if (second == std::string::npos)
            continue;
        unsigned long long inode = 0;
        try {
            inode = std::stoull(device.substr(second + 1));
        } catch (const std::exception&) {
            continue;
        }
        if (inode == static_cast<unsigned long long>(st.st_ino) && pid > 0)
            return pid;
    }
    return std::nullopt;
}

// Socket inodes listening on the TCP port, from /proc/net/tcp and tcp6.
std::set<std::string> tcp_listeners(int port) {
    std::set<std::string> inodes;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port) & 0xFFFFu);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode))
                continue;
            if (state == "0A" && local.ends_with(wanted))
                inodes.insert(inode);
        }
    }
    return inodes;
}

}  // namespace

std::optional<bool> lock_holder_listens_on(std::string_view name, int port) {
    const std::set<std::string> listeners = tcp_listeners(port);
    if (listeners.empty())
        return std::nullopt;
    const std::optional<long> holder = flock_holder(lock_file_for(name));
    if (!holder)
        return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(fs::path("/proc") / std::to_string(*holder) / "fd", ec);
    if (ec)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec)
            continue;
        const std::string& text = target.native();
        if (text.starts_with("socket:[") && text.ends_with(']') &&
            listeners.contains(text.substr(8, text.size() - 9)))
            return true;
    }
    return false;
}

}  // namespace nimbulon::platform
