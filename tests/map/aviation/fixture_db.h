// Test fixtures for the aviation data: "Ombrix.db" files built from .sql
// text at test time, CSV files, and a temporary folder per test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "map/aviation/aviation_database.h"

namespace vistaro::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed on exit.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs `sql` in a new SQLite file at `file` (folders created as needed).
void build_sqlite_fixture(const fs::path& file, std::string_view sql);

// The text of tests/map/aviation/fixtures/<name>.
std::string fixture_text(std::string_view name);

// Writes `content` to `file` byte for byte.
void write_text(const fs::path& file, std::string_view content);

// Settings whose database folder is `dir` itself (an absolute setting).
AviationSettings settings_for(const fs::path& dir);

}  // namespace vistaro::testing
