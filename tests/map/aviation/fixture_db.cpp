/*
 * Builds the on-disk surroundings of a test: a private folder, SQLite files made from SQL text,
 * raw text files and settings that point into the folder.
 */
#include "fixture_db.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "common/files.h"
#include "common/sqlite.h"

namespace vistaro::testing {

TempDir::TempDir() {
    // The process id separates test programs running at once, and the counter separates folders
    // within one process.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("vistaro_aviation_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // An earlier process with the same id may have left a folder behind.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void build_sqlite_fixture(const fs::path& file, std::string_view sql) {
    fs::create_directories(file.parent_path());
    // Starts from an empty database, so CREATE TABLE cannot meet an existing table.
    fs::remove(file);
    auto db = nimbulon::SqliteDatabase::open_readwrite(file);
    db.exec(std::string(sql));
}

std::string fixture_text(std::string_view name) {
    const fs::path file = fs::path(NIMBULON_TEST_DATA_DIR) / "fixtures" / std::string(name);
    auto text = nimbulon::read_file(file);
    if (!text)
        throw std::runtime_error("missing fixture " + file.string());
    return *text;
}

void write_text(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

AviationSettings settings_for(const fs::path& dir) {
    AviationSettings s;
    s.database_dir = dir.string();
    s.runtime_dir = dir / "runtime";
    s.base_dir = dir / "base";
    s.app_dir = dir / "app";
    return s;
}

}  // namespace vistaro::testing
