/*
 * Reads stored files without letting their size drive memory use, along two separate paths. For
 * line reading, next() scans a window of the fixed chunk between begin_ and end_ and calls fill()
 * only once that window is used up, so a line can be pieced together from several chunks.
 * Position, end-of-file state and a pending CR live in the object and carry over from call to
 * call. For whole files, both read_file_at_most overloads only open a descriptor and hand it to
 * one shared helper, which checks type and size before reading and closes it on every return.
 */
#include "common/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace nimbulon {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

LineReader::LineReader(const std::filesystem::path& path, std::size_t max_line)
    : file_(std::fopen(path.c_str(), "rb")), max_line_(max_line), chunk_(new char[kChunk]) {}

LineReader::LineReader(int fd, std::size_t max_line)
    : file_(fd >= 0 ? ::fdopen(fd, "rb") : nullptr), max_line_(max_line), chunk_(new char[kChunk]) {
    // fdopen takes the descriptor over only when it succeeds; after a failure it is still open and
    // has to be closed here, since the destructor sees a null file_.
    if (fd >= 0 && file_ == nullptr)
        ::close(fd);
}

LineReader::~LineReader() {
    if (file_)
        std::fclose(file_);
}

// Overwrites the chunk from its start, so it may be called only when begin_ == end_; unread bytes
// would be lost otherwise.
bool LineReader::fill() {
    if (eof_ || !file_)
        return false;
    const std::size_t got = std::fread(chunk_.get(), 1, kChunk, file_);
    begin_ = 0;
    end_ = got;
    // fread comes back short only at the end of the file or on an error, so either one sets eof_
    // and no further read is tried. Bytes that arrived before it are still handed out.
    if (got < kChunk) {
        if (std::ferror(file_))
            error_ = true;
        eof_ = true;
    }
    return got > 0;
}

bool LineReader::next(std::string& line) {
    line.clear();
    if (!file_)
        return false;
    bool any = false;       // something of this line was seen (or its end)
    bool too_long = false;  // this line is being skipped
    std::size_t length = 0;
    for (;;) {
        if (begin_ == end_ && !fill()) {
            break;
        }
        // A LF right after a CR belongs to the line that CR ended.
        if (after_cr_) {
            after_cr_ = false;
            if (chunk_[begin_] == '\n') {
                ++begin_;
                continue;
            }
        }
        const char* start = chunk_.get() + begin_;
        const std::size_t available = end_ - begin_;
        const void* lf = std::memchr(start, '\n', available);
        const void* cr = std::memchr(start, '\r', available);
        const char* stop = nullptr;
        if (lf && cr) {
            stop = static_cast<const char*>(lf) < static_cast<const char*>(cr)
                       ? static_cast<const char*>(lf)
                       : static_cast<const char*>(cr);
        } else {
            stop = static_cast<const char*>(lf ? lf : cr);
        }
        const std::size_t piece = stop ? static_cast<std::size_t>(stop - start) : available;
        any = true;
        length += piece;
        // A line of exactly max_line_ bytes is kept. With a limit of 10, a line of 12 bytes is
        // dropped, yet length goes on counting to 12 for longest_skipped_.
        if (!too_long && length > max_line_) {
            too_long = true;
            line.clear();
            // clear() alone would keep the capacity that the dropped line had grown to.
            line.shrink_to_fit();
        }
        if (!too_long)
            line.append(start, piece);
        begin_ += piece;
        if (stop) {
            after_cr_ = *stop == '\r';
            ++begin_;
            if (!too_long)
                return true;
            ++skipped_;
            if (length > longest_skipped_)
                longest_skipped_ = length;
            // Start afresh for the line after the skipped one; if the file ends here, any must be
            // false so that no empty line is reported.
            any = false;
            too_long = false;
            length = 0;
            continue;
        }
    }
    if (too_long) {
        ++skipped_;
        if (length > longest_skipped_)
            longest_skipped_ = length;
        line.clear();
        return false;
    }
    // True for a last line that has no line end: "a\nb" gives "a", then "b", then false.
    return any;
}

namespace {

std::optional<std::string> read_open_file_at_most(int fd, std::size_t max_bytes) {
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > max_bytes)
        return std::nullopt;
    // One byte beyond the limit is enough to notice a file that grew after fstat; at SIZE_MAX the
    // addition would wrap to 0.
    const std::size_t cap = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
    std::string text(std::min(size + 1, cap), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (got > max_bytes)
                return std::nullopt;
            // For a file of reported size 0 and a limit of 5, the buffer grows 1, 2, 4, 6; filling
            // the sixth byte proves the file too large.
            text.resize(std::min(text.size() * 2, cap));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        // Its size read: one read per file. Files that say they are empty
        // (as /proc files do) are read to their end.
        if (size > 0 && got == size)
            break;
    }
    if (got > max_bytes)
        return std::nullopt;
    text.resize(got);
    return text;
}

}  // namespace

std::optional<std::string> read_file_at_most(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return read_open_file_at_most(fd, max_bytes);
}

std::optional<std::string> read_file_at_most(int folder_fd, const std::string& name,
                                             std::size_t max_bytes) {
    const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return read_open_file_at_most(fd, max_bytes);
}

}  // namespace nimbulon
