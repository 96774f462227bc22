// Files that come from outside the suite (a simulator's flight plan or
// logbook, a landmark file, config.ini): opened without ever blocking, and
// read only when they are regular files within a size limit, so a FIFO, a
// device or a huge file costs one open and one fstat.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>

namespace nimbulon {

inline constexpr std::size_t kMiB = 1024 * 1024;
inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// What tells one state of a file from another: a file rewritten, replaced or
// touched has another stamp.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

class BoundedFile {
  public:
    enum class Problem {
        kNone,
        kCannotOpen,  // missing, no access: the system's words
        kNotRegular,  // a FIFO, a device, a socket or a folder
        kTooLarge,    // above the limit; nothing of it is read
    };

    // Follows symbolic links, as opening a plain path does.
    BoundedFile(const std::filesystem::path& path, std::size_t max_bytes);
    ~BoundedFile();
    BoundedFile(BoundedFile&& other) noexcept;
    BoundedFile& operator=(BoundedFile&&) = delete;
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    bool ok() const { return problem_ == Problem::kNone; }
    Problem problem() const { return problem_; }
    // Why it cannot be used: "No such file or directory", "not a regular
    // file", "larger than the limit of 4 MiB (104857600 bytes)"; empty when ok.
    const std::string& reason() const { return reason_; }
    const FileStamp& stamp() const { return stamp_; }

    // The whole file. Throws std::runtime_error when a read fails or the file
    // has grown beyond the limit since it was opened.
    std::string read_all();
    // The open descriptor for a reader that takes it over (-1 when not ok).
    int release();

  private:
    int fd_ = -1;
    std::size_t max_bytes_ = 0;
    Problem problem_ = Problem::kNone;
    std::string reason_;
    FileStamp stamp_;
};

// "16 MiB", "512 KiB" or "900 bytes": how a limit is named in messages.
std::string size_limit_text(std::size_t bytes);

}  // namespace nimbulon
