/*
 * Creates a small database through a writable connection, then reopens it read-only to check table
 * lookup, a bound query and the type of each value. Writing or opening a missing file must throw
 * SqliteError.
 */
#include "common/sqlite.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace nimbulon;
namespace fs = std::filesystem;

TEST(Sqlite, ReadOnlyOpenKeepsStoredTypesAndRefusesWrites) {
    const fs::path dir =
        fs::temp_directory_path() / ("nimbulon_sqlite_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A '?' in the name must stay part of the file name, never a URI query.
    const fs::path file = dir / "Ombrix?mode=rwc.db";
    {
        // The writable connection ends with this block, before the read-only one is opened.
        auto db = SqliteDatabase::open_readwrite(file);
        db.exec(
            "CREATE TABLE airports(ident TEXT, elevation_ft INTEGER, lat REAL, note);"
            "INSERT INTO airports VALUES ('EDDH', 53, 53.63, NULL);");
    }
    auto db = SqliteDatabase::open_readonly(file);
    EXPECT_TRUE(db.table_exists("airports"));
    EXPECT_FALSE(db.table_exists("runways"));
    EXPECT_EQ(db.table_columns("airports"),
              (std::vector<std::string>{"ident", "elevation_ft", "lat", "note"}));
    auto stmt = db.prepare("SELECT ident, elevation_ft, lat, note FROM airports WHERE ident = ?");
    // Parameters count from 1, while the result columns below count from 0.
    stmt.bind(1, std::string_view("EDDH"));
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(std::get<std::string>(stmt.value(0)), "EDDH");
    EXPECT_EQ(std::get<std::int64_t>(stmt.value(1)), 53);
    EXPECT_EQ(std::get<double>(stmt.value(2)), 53.63);
    // SQL NULL arrives as monostate, distinct from an empty text or a zero.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(stmt.value(3)));
    EXPECT_FALSE(stmt.step());
    EXPECT_THROW(db.exec("DELETE FROM airports"), SqliteError);
    // A read-only open must not create the file.
    EXPECT_THROW(SqliteDatabase::open_readonly(dir / "missing.db"), SqliteError);
    fs::remove_all(dir);
}
