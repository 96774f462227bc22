// Which folder holds the shared aviation database: the test the start-up
// seeding and the database folder search both rely on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistaro {

namespace fs = std::filesystem;

// The fixed file name the folder test looks for, whatever the configured
// database file name is.
inline constexpr const char* kDatabaseFileName = "Ombrix.db";

// True when `folder` is not empty, is an existing folder and holds a regular
// file "Ombrix.db"; false otherwise and on any failure.
bool database_dir_has_data(const fs::path& folder) noexcept;

// The first candidate for which database_dir_has_data holds, else nullopt.
std::optional<fs::path> first_database_source(const std::vector<fs::path>& candidates) noexcept;

// Lexical normalisation: separators unified, "." and ".." folded, a trailing
// separator dropped, "." for an empty result.
fs::path normalize_path(const fs::path& path);

}  // namespace vistaro
