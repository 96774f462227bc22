// Shared helpers of the logbook tests: a private user root per test, files
// written from text, and an aviation database built from SQL text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/sqlite.h"
#include "suite/ombrix_paths.h"

namespace ledaro_test {

namespace fs = std::filesystem;

inline fs::path fixture_dir() {
    return fs::path(NIMBULON_TEST_DATA_DIR) / "fixtures";
}

inline void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_text(const fs::path& path) {
    return nimbulon::read_file(path).value_or(std::string());
}

// Builds a database file from SQL text.
inline void build_database(const fs::path& path, const std::string& sql) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    auto db = nimbulon::SqliteDatabase::open_readwrite(path);
    db.exec(sql);
}

// Two airports of the example flight, and one only stored in lower case.
inline constexpr const char* kAirportsSql =
    "CREATE TABLE airports(id INTEGER PRIMARY KEY, ident TEXT, name TEXT, lat REAL, lon REAL);"
    "INSERT INTO airports(ident, name, lat, lon) VALUES"
    " ('EDDF', 'Frankfurt am Main', 50.0333, 8.5706),"
    " ('LOWI', 'Innsbruck', 47.2602, 11.3439),"
    " ('eddh', 'Hamburg', 53.6304, 9.9882);";

// A user root and a program-data root under a fresh temporary folder.
class TempLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("ledaro_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter++) + "_" + info->name());
        fs::remove_all(root_);
        layout_ =
            ombrix_paths::layout_under(root_ / "pd" / "Ombrix" / "Ombrix_Nimbulon",
                                       root_ / "home" / "Documents" / "Ombrix" / "Ombrix_Nimbulon");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_;
    ombrix_paths::Paths layout_;
};

}  // namespace ledaro_test
