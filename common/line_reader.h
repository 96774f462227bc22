// Bounded reads of stored files. LineReader reads a text file line by line in bounded memory: the
// file is read in fixed chunks, and a line longer than the limit is skipped and counted, never held
// whole. LF, CR and CR LF all end a line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace nimbulon {

// Lines of stored files (track files, entry files) are at most a few KB;
// anything near this is damage or hostile.
inline constexpr std::size_t kMaxStoredLine = 4 * 1024 * 1024;

// A stored JSON document (an entry file) is at most a few KB.
inline constexpr std::size_t kMaxStoredDocument = 16 * 1024 * 1024;

// The whole file when it is a regular file of at most `max_bytes`; nullopt
// when it cannot be read or is larger (it is then not read at all).
std::optional<std::string> read_file_at_most(const std::filesystem::path& path,
                                             std::size_t max_bytes);
// The same for a file named within an open folder: reading many files of
// one folder spares the lookup of the folder's path for each.
std::optional<std::string> read_file_at_most(int folder_fd, const std::string& name,
                                             std::size_t max_bytes);

class LineReader {
  public:
    // Nothing to read when the file cannot be opened (is_open() false).
    explicit LineReader(const std::filesystem::path& path, std::size_t max_line = kMaxStoredLine);
    // Reads an open descriptor, which it takes over (one a BoundedFile
    // checked); nothing to read when `fd` is -1.
    LineReader(int fd, std::size_t max_line);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool is_open() const { return file_ != nullptr; }
    // The next line without its end (may be empty); false at the end of the
    // file or on a read error.
    bool next(std::string& line);
    // Lines passed over for being longer than the limit.
    std::size_t skipped_lines() const { return skipped_; }
    // Bytes of the longest line passed over.
    std::size_t longest_skipped() const { return longest_skipped_; }
    bool read_error() const { return error_; }

  private:
    bool fill();

    std::FILE* file_ = nullptr;
    std::size_t max_line_;
    std::unique_ptr<char[]> chunk_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool error_ = false;
    bool after_cr_ = false;
    std::size_t skipped_ = 0;
    std::size_t longest_skipped_ = 0;
};

}  // namespace nimbulon
