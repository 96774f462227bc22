// Whole-file reads and safe rewrites of shared files.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbulon {

namespace fs = std::filesystem;

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// The whole file; throws std::runtime_error with the system's text
// ("No such file or directory", "Is a directory") when it cannot be read.
std::string read_file_or_throw(const fs::path& path);

// Writes through a temporary file in the same folder, synced and renamed
// over the target; the target is left as it was on any failure. An existing
// file keeps its permission bits. When the path is a symbolic link, the
// file it points to is rewritten in its own folder and the link stays.
// Throws std::runtime_error with a readable message on failure.
void write_file_atomic(const fs::path& path, std::string_view content);

// The file a rewrite of `path` replaces: `path` itself, or, when it is a
// symbolic link (also a chain of them, or one pointing nowhere yet), the
// file at the end of the links.
fs::path rewrite_target(const fs::path& path);

// A new name beside `target` for the temporary file of its rewrite,
// ".<name>.<pid>.<n>.tmp": unique within the process, and the form
// remove_stale_temp_files recognises as ours.
fs::path temp_path_beside(const fs::path& target);

// The file that a temporary file of ours (".<name>.<pid>.<n>.tmp") was to
// replace, when the process that wrote it no longer runs; nullopt for any
// other name and while its writer runs.
std::optional<fs::path> abandoned_temp_target(const fs::path& temp);

// Removes the temporary files a rewrite of ours left in `folder` when it was
// cut short (a kill, a crash, a full disk): ".<name>.<pid>.<n>.tmp", older
// than `min_age_seconds` and of a process that no longer runs. Nothing else
// is touched; a folder that cannot be listed removes nothing. Returns how
// many were removed.
std::size_t remove_stale_temp_files(const fs::path& folder, double min_age_seconds = 60.0);

// A folder that cannot be used, and why.
struct FolderProblem {
    fs::path folder;
    std::string reason;  // "not a folder", or the system's own words ("Permission denied")
    // "<folder>: <reason>"
    std::string text() const;
};

// What stands in the way of using `folder` as it is: nothing when it is a
// folder this process may list, enter and write in, or when nothing stands
// at its path yet (it may be made).
std::optional<FolderProblem> folder_problem(const fs::path& folder);

// Makes the missing ones of `folders`, in order and with missing parents,
// but only when none of those already there stands in the way; then it
// makes nothing at all. Returns the first problem, or nothing when every
// folder is there and usable.
std::optional<FolderProblem> prepare_folders(std::span<const fs::path> folders);

// An advisory lock across processes (flock) on "<name>.lock" beside the
// file. The lock file is never removed: removing it would let two writers
// lock different files. Held until destroyed; throws std::runtime_error
// when the lock file cannot be opened.
class SharedFileLock {
  public:
    explicit SharedFileLock(const fs::path& file);
    ~SharedFileLock();
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;

    static fs::path lock_file_for(const fs::path& file);

  private:
    int fd_ = -1;
};

// The one read-change-rename of a file that several programs rewrite: under
// the SharedFileLock, `change` reads the file it is given (the rewrite
// target) afresh and returns the new content, or nullopt to leave the file
// alone; the new content is written as write_file_atomic does. The folders
// are created when missing. `change` runs under the lock, so it must not
// rewrite shared files itself; what it throws leaves the file as it was and
// reaches the caller.
void update_shared_file(
    const fs::path& path,
    const std::function<std::optional<std::string>(const fs::path& target)>& change);

// The lock in-process writers of a program's own files take.
std::mutex& shared_file_lock();

// UTF-8 text of a path, and a path from UTF-8 text.
std::string path_text(const fs::path& path);
fs::path path_from_text(std::string_view text);

// The value of an environment variable, or nullopt when unset.
std::optional<std::string> env_var(const char* name);

}  // namespace nimbulon
