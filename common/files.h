// Whole-file reads and safe rewrites of shared files.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace nimbulon {

namespace fs = std::filesystem;

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// The whole file; throws std::runtime_error with the system's text
// ("No such file or directory", "Is a directory") when it cannot be read.
std::string read_file_or_throw(const fs::path& path);

// Writes through a temporary file in the same folder, flushed and renamed
// over the target; the target is left as it was on any failure.
// Throws std::runtime_error with a readable message on failure.
void write_file_atomic(const fs::path& path, std::string_view content);

// The lock every in-process rewrite of a shared file takes.
std::mutex& shared_file_lock();

// UTF-8 text of a path, and a path from UTF-8 text.
std::string path_text(const fs::path& path);
fs::path path_from_text(std::string_view text);

// The value of an environment variable, or nullopt when unset.
std::optional<std::string> env_var(const char* name);

}  // namespace nimbulon
