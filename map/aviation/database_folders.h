// Which folder holds the shared aviation database: the test the start-up
// seeding and the database folder search both rely on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "map/core/runtime_data.h"

namespace vistaro {

namespace fs = std::filesystem;

// The folder test lives with the start-up seeding, which copies the
// database; the folder search uses the same one.
using seeding::database_dir_has_data;
using seeding::first_database_source;
using seeding::kDatabaseFileName;

// Lexical normalisation: separators unified, "." and ".." folded, a trailing
// separator dropped, "." for an empty result.
fs::path normalize_path(const fs::path& path);

}  // namespace vistaro
