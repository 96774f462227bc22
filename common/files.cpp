/*
 * Reads whole files, and rewrites them by filling a temporary file beside the target and renaming
 * it over the old one, so a reader sees either the old content or the new. update_shared_file ties
 * the parts together: it resolves links, makes the folder, takes the flock, calls the change and
 * hands the result to write_replacing. The temporary names carry the writer's pid, which the
 * cleanup functions parse back to tell a leftover from a rewrite still in progress. The remaining
 * functions check and create folders and convert paths to and from text.
 */
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace nimbulon {

std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    // A folder opens like an empty file on Linux; it is not one.
    if (fs::is_directory(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file sets failbit on buffer and leaves in alone, so it comes back as an empty
    // string rather than nullopt.
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(buffer).str();
}

std::string read_file_or_throw(const fs::path& path) {
    // Opening a folder read-only succeeds; the first read then fails with EISDIR, which is where
    // the folder message comes from.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::generic_category().message(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw std::runtime_error(std::generic_category().message(err));
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

[[noreturn]] void fail(std::string_view what, const fs::path& path, int err) {
    throw std::runtime_error(
        fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(err)));
}

}  // namespace

fs::path temp_path_beside(const fs::path& target) {
    // For /etc/app.conf in process 4211 the first name is /etc/.app.conf.4211.0.tmp. The atomic
    // counter keeps threads that rewrite the same file apart.
    static std::atomic<unsigned> counter{0};
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return dir / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(), counter++);
}

namespace {

// Makes the rename itself durable; a folder that cannot be synced (some
// file systems refuse) costs nothing but that guarantee.
void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void write_replacing(const fs::path& target, std::string_view content) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path temp = temp_path_beside(target);
    struct stat old {};
    const bool had_file = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // O_EXCL refuses a name that already exists, so the new content cannot land in some other
    // file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("write", target, errno);
    }
    // Copies errno before close and unlink can change it. fail throws, so control does not come
    // back past a give_up call.
    auto give_up = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        fail(what, target, err);
    };
    if (had_file) {
        // The owner's choice of who may read the file (0600 for a private
        // config) survives the rewrite; so does its group where allowed.
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            give_up("keep the permissions of");
        }
        if (old.st_gid != ::getegid()) {
            // The -1 leaves the owner as it is. A refused group change is accepted, as an
            // unprivileged process may only give its files to groups it belongs to.
            [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
    }
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            give_up("write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename: otherwise a crash could leave the target's
    // name on a file with missing content.
    if (::fsync(fd) != 0) {
        give_up("write");
    }
    // give_up is not used from here on, because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail("write", target, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail("replace", target, err);
    }
    sync_folder(dir);
}

}  // namespace

namespace {

// The pid in a name of the form ".<name>.<pid>.<n>.tmp"; -1 for other names.
pid_t temp_file_pid(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() < 8 || name.front() != '.' ||
        name.substr(name.size() - kSuffix.size()) != kSuffix) {
        return -1;
    }
    name.remove_suffix(kSuffix.size());
    // Cuts the last dot and the digits after it off name and returns the digits. .app.conf.4211.0
    // gives 0 and leaves .app.conf.4211; the next call gives 4211 and leaves .app.conf.
    auto digits_before = [&name]() -> std::optional<std::string_view> {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
            return std::nullopt;
        }
        const std::string_view digits = name.substr(dot + 1);
        // At most nine digits keep the number from stol below within a 32-bit pid_t.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        name = name.substr(0, dot);
        return digits;
    };
    if (!digits_before()) {
        return -1;
    }
    const std::optional<std::string_view> pid = digits_before();
    if (!pid || name.size() < 2) {
        return -1;
    }
    return static_cast<pid_t>(std::stol(std::string(*pid)));
}

// Signal 0 delivers nothing and tests whether the pid exists; EPERM means it does, under another
// user. The pid must be positive because kill takes 0 and negative values for groups of processes.
bool process_alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

std::optional<fs::path> abandoned_temp_target(const fs::path& temp) {
    const std::string name = temp.filename().native();
    const pid_t pid = temp_file_pid(name);
    // This process counts as a running writer. So does an unrelated process that was given the
    // same pid later, and the file is then left alone.
    if (pid < 0 || pid == ::getpid() || process_alive(pid)) {
        return std::nullopt;
    }
    // rest is a view into name. .app.conf.4211.0.tmp shrinks to .app.conf.4211.0, .app.conf.4211
    // and .app.conf, and the leading dot goes last.
    std::string_view rest(name);
    rest.remove_suffix(4);                   // ".tmp"
    rest = rest.substr(0, rest.rfind('.'));  // the counter
    rest = rest.substr(0, rest.rfind('.'));  // the pid
    return temp.parent_path() / std::string(rest.substr(1));
}

std::size_t remove_stale_temp_files(const fs::path& folder, double min_age_seconds) {
    // Every start lists folders of thousands of files here: only a name of
    // our form becomes a path and is looked at.
    std::vector<std::pair<std::string, pid_t>> ours;  // each name with its writer
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    while (const struct dirent* item = ::readdir(dir)) {
        if (const pid_t pid = temp_file_pid(item->d_name); pid >= 0) {
            // Names are collected first and the folder is closed before anything is removed, so
            // the listing does not change while it is read.
            ours.emplace_back(item->d_name, pid);
        }
    }
    ::closedir(dir);
    std::size_t removed = 0;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& [name, pid] : ours) {
        const fs::path path = folder / name;
        std::error_code entry_ec;
        // A folder or a link named like one is not ours.
        if (!fs::is_regular_file(fs::symlink_status(path, entry_ec))) {
            continue;
        }
        const auto written = fs::last_write_time(path, entry_ec);
        // A file dated in the future has a negative age and so counts as too young.
        if (entry_ec || std::chrono::duration<double>(now - written).count() < min_age_seconds) {
            continue;
        }
        // A slow rewrite of a running program is not stale, however old.
        if (pid == ::getpid() || process_alive(pid)) {
            continue;
        }
        if (fs::remove(path, entry_ec)) {
            ++removed;
        }
    }
    return removed;
}

fs::path rewrite_target(const fs::path& path) {
    fs::path current = path;
    // As many links as the kernel itself follows before giving up.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // A missing path is not a symbolic link either, so a link that points nowhere ends at the
        // file to be created.
        if (!fs::is_symlink(fs::symlink_status(current, ec))) {
            return current;
        }
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) {
            return current;
        }
        // A relative link counts from the folder of the link: /etc/app.conf pointing to
        // ../srv/app.conf becomes /etc/../srv/app.conf.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw std::runtime_error(
        fmt::format("cannot write {}: too many symbolic links", path.string()));
}

void write_file_atomic(const fs::path& path, std::string_view content) {
    write_replacing(rewrite_target(path), content);
}

fs::path SharedFileLock::lock_file_for(const fs::path& file) {
    return fs::path(file).replace_filename(file.filename().string() + ".lock");
}

SharedFileLock::SharedFileLock(const fs::path& file) {
    const fs::path lock_file = lock_file_for(file);
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail("lock", file, errno);
    }
    // Separate open descriptions exclude each other too, so threads of one
    // process and other processes wait alike.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // The destructor does not run when the constructor throws, so the descriptor is closed
            // here.
            const int err = errno;
            ::close(fd_);
            fail("lock", file, err);
        }
    }
}

SharedFileLock::~SharedFileLock() {
    ::close(fd_);  // releases the lock
}

void update_shared_file(
    const fs::path& path,
    const std::function<std::optional<std::string>(const fs::path& target)>& change) {
    // The links are resolved before locking, so callers that reach one file through different
    // links take the same lock.
    const fs::path target = rewrite_target(path);
    // The lock file lives in the target's folder, which therefore has to exist before the lock is
    // taken.
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            throw std::runtime_error(fmt::format("cannot create the folder {}: {}",
                                                 target.parent_path().string(), ec.message()));
        }
    }
    const SharedFileLock lock(target);
    if (const std::optional<std::string> content = change(target)) {
        write_replacing(target, *content);
    }
}

std::string FolderProblem::text() const {
    return path_text(folder) + ": " + reason;
}

std::optional<FolderProblem> folder_problem(const fs::path& folder) {
    struct stat st {};
    // lstat sees the name itself, so a link pointing nowhere passes here and fails at the stat
    // below: it is a problem, not a free place.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return FolderProblem{folder, std::strerror(errno)};
    }
    if (::stat(folder.c_str(), &st) != 0) {
        return FolderProblem{folder, std::strerror(errno)};
    }
    if (!S_ISDIR(st.st_mode)) {
        return FolderProblem{folder, "not a folder"};
    }
    // Also what a read-only file system answers.
    if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
        return FolderProblem{folder, std::strerror(errno)};
    }
    return std::nullopt;
}

std::optional<FolderProblem> prepare_folders(std::span<const fs::path> folders) {
    for (const fs::path& folder : folders) {
        if (auto problem = folder_problem(folder)) {
            return problem;
        }
    }
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            return FolderProblem{folder, ec.message()};
        }
        // Made by someone else meanwhile, or of a kind made in its place.
        if (auto problem = folder_problem(folder)) {
            return problem;
        }
    }
    return std::nullopt;
}

std::mutex& shared_file_lock() {
    static std::mutex lock;
    return lock;
}

std::string path_text(const fs::path& path) {
    const auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

fs::path path_from_text(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

}  // namespace nimbulon
