#include "common/line_reader.h"

#include <sys/stat.h>

#include <cstring>

namespace nimbulon {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

LineReader::LineReader(const std::filesystem::path& path, std::size_t max_line)
    : file_(std::fopen(path.c_str(), "rb")), max_line_(max_line),
      chunk_(new char[kChunk]) {}

LineReader::~LineReader() {
    if (file_) std::fclose(file_);
}

bool LineReader::fill() {
    if (eof_ || !file_) return false;
    const std::size_t got = std::fread(chunk_.get(), 1, kChunk, file_);
    begin_ = 0;
    end_ = got;
    if (got < kChunk) {
        if (std::ferror(file_)) error_ = true;
        eof_ = true;
    }
    return got > 0;
}

bool LineReader::next(std::string& line) {
    line.clear();
    if (!file_) return false;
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
        if (!too_long && length > max_line_) {
            too_long = true;
            line.clear();
            line.shrink_to_fit();
        }
        if (!too_long) line.append(start, piece);
        begin_ += piece;
        if (stop) {
            after_cr_ = *stop == '\r';
            ++begin_;
            if (!too_long) return true;
            ++skipped_;
            if (length > longest_skipped_) longest_skipped_ = length;
            any = false;
            too_long = false;
            length = 0;
            continue;
        }
    }
    if (too_long) {
        ++skipped_;
        if (length > longest_skipped_) longest_skipped_ = length;
        line.clear();
        return false;
    }
    return any;
}

std::optional<std::string> read_file_at_most(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text;
    char buffer[kChunk];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (text.size() + got > max_bytes) return std::nullopt;
        text.append(buffer, got);
    }
    if (std::ferror(file.get())) return std::nullopt;
    return text;
}

}  // namespace nimbulon
