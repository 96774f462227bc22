/*
 * Checks the SELECT statements that sqlite_load_queries builds from the tables and columns found
 * in an open file. Each case creates a schema without rows, and listed() opens it read-only,
 * prepares each statement and copies the results for comparison. The order of the list is checked
 * along with the text. A separate test covers an airports table whose position columns are not
 * recognised.
 */
#include "map/aviation/sqlite_load_queries.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/sqlite.h"
#include "fixture_db.h"

using namespace vistaro;
using namespace vistaro::testing;

namespace {

// Owns its strings, so a list of these can leave listed() after the connection there has closed.
struct Listed {
    std::string table;
    std::string sql;
};

// Opens the file read-only and returns the queries in the order they were produced. Preparing
// compiles a statement without running it, yet SQLite resolves table and column names at that
// point, so a query naming an absent column shows up even though the tables are empty.
std::vector<Listed> listed(const fs::path& file) {
    auto conn = nimbulon::SqliteDatabase::open_readonly(file);
    std::vector<Listed> out;
    for (const auto& q : sqlite_load_queries(conn)) {
        // Each one must prepare on the file it was made for.
        EXPECT_NO_THROW(conn.prepare(q.sql)) << q.sql;
        out.push_back({q.table, q.sql});
    }
    return out;
}

}  // namespace

// The reference reads of the benchmarks take these as they are: on a file
// with other column names they must still be the queries the load runs.
TEST(SqliteLoadQueries, FollowTheColumnsTheTablesHave) {
    struct Case {
        const char* what;
        const char* schema;
        std::vector<std::pair<std::string, std::string>> queries;
    };
    // Runways and frequencies come ahead of airports in the expected lists, wherever their tables
    // stand in the schema. Runways and airports are read with "SELECT *", the other tables by
    // named columns, and an optional column such as properties_json or airport_icao drops out when
    // the table lacks it. Table names are written in lower case even for "AIRPORTS", which SQLite
    // accepts because it ignores case there. In the last case runways has no airport column it can
    // be joined by and the frequencies have no type, so neither gets a query.
    const Case cases[] = {
        {"the shared schema",
         R"sql(CREATE TABLE airports(icao, name, lat, lon);
               CREATE TABLE runways(airport_ident, length_ft);
               CREATE TABLE airport_frequencies(airport_ident, type, frequency_mhz, name);
               CREATE TABLE navaids(ident, name, type, frequency, lat, lon, elevation_ft, country,
                                    properties_json, source);
               CREATE TABLE reporting_points(ident, name, type, lat, lon, country, airport_icao);)sql",
         {{"runways", "SELECT * FROM runways"},
          {"airport_frequencies",
           "SELECT airport_ident, type, frequency_mhz, name FROM airport_frequencies"},
          {"airports", "SELECT * FROM airports WHERE lat IS NOT NULL AND lon IS NOT NULL"},
          {"navaids",
           "SELECT ident, name, type, frequency, lat, lon, elevation_ft, country, "
           "properties_json, source FROM navaids WHERE lat IS NOT NULL AND lon IS NOT NULL"},
          {"reporting_points",
           "SELECT ident, name, type, lat, lon, country, airport_icao FROM reporting_points "
           "WHERE lat IS NOT NULL AND lon IS NOT NULL"}}},
        {"OurAirports names, no optional columns, upper-case table names",
         R"sql(CREATE TABLE AIRPORTS(ident, latitude_deg, longitude_deg);
               CREATE TABLE runways(airport_icao, le_ident);
               CREATE TABLE airport_frequencies(airport_ident, type, frequency_mhz);
               CREATE TABLE Navaids(ident, name, type, frequency, lat, lon, elevation_ft, country);
               CREATE TABLE reporting_points(ident, name, type, lat, lon, country);)sql",
         {{"runways", "SELECT * FROM runways"},
          {"airport_frequencies",
           "SELECT airport_ident, type, frequency_mhz FROM airport_frequencies"},
          {"airports",
           "SELECT * FROM airports WHERE latitude_deg IS NOT NULL AND longitude_deg IS NOT NULL"},
          {"navaids",
           "SELECT ident, name, type, frequency, lat, lon, elevation_ft, country FROM navaids "
           "WHERE lat IS NOT NULL AND lon IS NOT NULL"},
          {"reporting_points",
           "SELECT ident, name, type, lat, lon, country FROM reporting_points "
           "WHERE lat IS NOT NULL AND lon IS NOT NULL"}}},
        {"summaries the load leaves out",
         R"sql(CREATE TABLE airports(icao, lat, lon);
               CREATE TABLE runways(ident, length_ft);
               CREATE TABLE airport_frequencies(airport_ident, frequency_mhz);)sql",
         {{"airports", "SELECT * FROM airports WHERE lat IS NOT NULL AND lon IS NOT NULL"}}},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps one schema from mixing with the next.
        TempDir tmp;
        build_sqlite_fixture(tmp.path() / "Ombrix.db", c.schema);
        std::vector<std::pair<std::string, std::string>> got;
        // Turned into pairs because Listed has no comparison of its own, while pairs of strings
        // compare directly.
        for (const auto& q : listed(tmp.path() / "Ombrix.db"))
            got.emplace_back(q.table, q.sql);
        EXPECT_EQ(got, c.queries) << c.what;
    }
}

// One usable column is not enough: "lat" is accepted, but "longitude" is not among the known
// names, so the call throws instead of leaving the airports out. The message lists the columns
// that were found.
TEST(SqliteLoadQueries, AirportsWithoutAPositionAreAnError) {
    TempDir tmp;
    build_sqlite_fixture(tmp.path() / "Ombrix.db", "CREATE TABLE airports(icao, lat, longitude);");
    auto conn = nimbulon::SqliteDatabase::open_readonly(tmp.path() / "Ombrix.db");
    try {
        sqlite_load_queries(conn);
        // Reached when the call returns normally, which would otherwise let the test pass without
        // a check.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "airports table has no lat/lon columns: ['icao', 'lat', 'longitude']");
    }
}
