/*
 * Opens a path once, checks the open descriptor and reads at most the allowed number of bytes from
 * it. The constructor leaves either an open descriptor with its stamp or a problem with its
 * reason, and read_all and release depend on that outcome. Type and size are taken from the
 * descriptor, not the path, so a file swapped in under the same name afterwards changes nothing.
 */
#include "common/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace nimbulon {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

// Uses the largest unit that divides the limit exactly, so nothing is rounded: 1572864 gives "1536
// KiB", 1500 gives "1500 bytes".
std::string size_limit_text(std::size_t bytes) {
    if (bytes >= kMiB && bytes % kMiB == 0)
        return fmt::format("{} MiB", bytes / kMiB);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

BoundedFile::BoundedFile(const std::filesystem::path& path, std::size_t max_bytes)
    : max_bytes_(max_bytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer, for ever.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        problem_ = Problem::kCannotOpen;
        reason_ = std::strerror(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        problem_ = Problem::kCannotOpen;
        // Taken before the close below, which may overwrite errno.
        reason_ = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem_ = Problem::kNotRegular;
        reason_ = "not a regular file";
    } else if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        // The limit is inclusive: a file of exactly max_bytes passes.
        problem_ = Problem::kTooLarge;
        reason_ = fmt::format("larger than the limit of {} ({} bytes)", size_limit_text(max_bytes),
                              info.st_size);
    }
    if (problem_ != Problem::kNone) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Reads of a regular file never block; the flag is dropped so a reader
    // taking the descriptor over sees an ordinary one.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    stamp_ = {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
              nanoseconds(info.st_ctim)};
}

BoundedFile::~BoundedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Leaves -1 in the source, so only one of the two destructors closes the descriptor.
BoundedFile::BoundedFile(BoundedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      max_bytes_(other.max_bytes_),
      problem_(other.problem_),
      reason_(std::move(other.reason_)),
      stamp_(other.stamp_) {}

// The caller must close the descriptor from here on; a later read_all throws "not open".
int BoundedFile::release() {
    return std::exchange(fd_, -1);
}

std::string BoundedFile::read_all() {
    if (fd_ < 0)
        throw std::runtime_error(reason_.empty() ? std::string("not open") : reason_);
    // Room for one byte more than the limit, to notice a file that has grown.
    const std::size_t cap = max_bytes_ == kNoSizeLimit ? kNoSizeLimit : max_bytes_ + 1;
    // The spare byte lets an unchanged file end without growing the buffer: 100 bytes go into 101,
    // and the next read returns 0.
    std::string text(std::min(static_cast<std::size_t>(stamp_.size) + 1, cap), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (got == cap)
                break;
            // Doubles up to cap; comparing with cap / 2 first keeps the multiplication from
            // overflowing when there is no limit.
            text.resize(std::min(text.size() > cap / 2 ? cap : text.size() * 2, cap));
        }
        const ssize_t n = ::read(fd_, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::strerror(errno));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes_) {
        throw std::runtime_error(
            fmt::format("larger than the limit of {}", size_limit_text(max_bytes_)));
    }
    text.resize(got);
    return text;
}

}  // namespace nimbulon
