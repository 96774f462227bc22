/*
 * Tests finding airport coordinates in a database whose tables are recognised by their columns,
 * and the great-circle distance in nautical miles worked out from them. Each test builds its own
 * database in a temporary layout and asks through a fresh AirportDistances. That object remembers
 * answers, so changes to the database are seen by a new lookup and not by one that has already
 * answered. An unknown airport, an unusable coordinate or a missing database gives no distance
 * instead of an error.
 */
#include "logbook/airport_distances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logbook_test_support.h"

namespace ledaro {
namespace {

using ledaro_test::build_database;
namespace fs = std::filesystem;

class AirportDistancesTest : public ledaro_test::TempLayout {
  protected:
    // Returns a new object each time, so no remembered answers pass from one test to the next.
    AirportDistances lookup() const { return AirportDistances(layout_.database_path); }
};

TEST_F(AirportDistancesTest, DistancesBetweenKnownAirports) {
    build_database(layout_.database_path, ledaro_test::kAirportsSql);
    AirportDistances distances = lookup();
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "LOWI"), 199.53);
    // Codes are trimmed and matched without regard to case, so this is the same question as above.
    EXPECT_EQ(distances._calculate_distance_nm(" eddf ", "lowi"), 199.53);
    EXPECT_EQ(distances._calculate_distance_nm("LOWI", "EDDF"), 199.53);
    // Stored only as "eddh": the code column is upper-cased for the comparison.
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "EDDH"), 222.27);
    // The same airport at both ends gives no distance, not 0, even though its coordinates are
    // known.
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "EDDF"), std::nullopt);
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "ZZZZ"), std::nullopt);
    // The code must match as a whole; the first three letters of LOWI are not enough.
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "LOW"), std::nullopt);

    const auto coords = distances._airport_coords("lowi");
    ASSERT_TRUE(coords);
    EXPECT_EQ(coords->lat, 47.2602);
    EXPECT_EQ(coords->lon, 11.3439);
}

TEST_F(AirportDistancesTest, NoDatabaseGivesNoDistance) {
    // Creating the lookup works without a database; the missing file shows up as an unknown
    // distance.
    AirportDistances distances = lookup();
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "LOWI"), std::nullopt);
    EXPECT_FALSE(fs::exists(layout_.database_path));  // never created
}

// An installed suite has its database beside the programs; the program-data
// one, when there, comes first.
TEST_F(AirportDistancesTest, TheSharedDatabaseOrTheOneBesideTheProgram) {
    const fs::path program = root_ / "prefix" / "lib" / "nimbulon";
    const fs::path beside = program / "Database" / "Ombrix.db";
    struct Case {
        const char* name;
        bool shared;
        bool installed;
        fs::path expected;
    } cases[] = {
        {"both", true, true, layout_.database_path},
        {"only the installed one", false, true, beside},
        {"neither", false, false, layout_.database_path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both places, so a database built for an earlier case cannot decide this one.
        fs::remove_all(root_);
        if (c.shared)
            build_database(layout_.database_path, ledaro_test::kAirportsSql);
        if (c.installed)
            build_database(beside, ledaro_test::kAirportsSql);
        // When neither file exists the shared path is returned, so callers always get a path but
        // not always an existing file.
        EXPECT_EQ(shared_database_path(layout_.database_path, program), c.expected);
    }
    // The last case left both places empty, so this lookup points at the shared path and finds
    // nothing.
    AirportDistances installed(shared_database_path(layout_.database_path, program));
    EXPECT_EQ(installed._calculate_distance_nm("EDDF", "LOWI"), std::nullopt);
    build_database(beside, ledaro_test::kAirportsSql);
    // The path has to be chosen again: the choice depends on which files exist at the time of the
    // call.
    AirportDistances found(shared_database_path(layout_.database_path, program));
    EXPECT_EQ(found._calculate_distance_nm("EDDF", "LOWI"), 199.53);
}

TEST_F(AirportDistancesTest, TablesAreRecognisedByTheirColumnNames) {
    // The doubled quotes are SQL escapes for a table really named world "airports", which the
    // lookup must quote again in its own queries. KJFK is in two tables with different
    // coordinates, so the result shows which table was used.
    build_database(layout_.database_path,
                   // Listed first, so its "ident" rows win over the airports below.
                   "CREATE TABLE navaids(ident TEXT, code TEXT, lat REAL, lon REAL);"
                   "INSERT INTO navaids VALUES ('KJFK', 'XXXX', 10.0, 20.0);"
                   "INSERT INTO navaids VALUES ('XXXX', 'LIRF', 1.0, 2.0);"
                   "CREATE TABLE runways(airport_ident TEXT, le_lat REAL, le_lon REAL);"
                   "INSERT INTO runways VALUES ('EGLL', 51.47, -0.45);"
                   "CREATE TABLE \"world \"\"airports\"\"\"(ICAO_Code TEXT, Latitude_Deg TEXT,"
                   " Longitude_Deg REAL);"
                   "INSERT INTO \"world \"\"airports\"\"\" VALUES ('KJFK', '40.6398', -73.7789),"
                   " ('KBOS', '42.3656', -71.0096), ('LIRF', '41.8', 12.25);");
    {
        auto db = nimbulon::SqliteDatabase::open_readonly(layout_.database_path);
        const auto tables = AirportDistances::_discover_airport_tables(db);
        // Two of the three tables qualify: the column names of runways, airport_ident and le_lat,
        // are not taken as code and latitude.
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(tables[0].table, "navaids");
        EXPECT_EQ(tables[0].code_column, "ident");  // preferred over "code"
        // The name comes back in its plain form, without the SQL escapes, and the column names
        // keep their stored spelling.
        EXPECT_EQ(tables[1].table, "world \"airports\"");
        EXPECT_EQ(tables[1].code_column, "ICAO_Code");
        EXPECT_EQ(tables[1].lat_column, "Latitude_Deg");
        EXPECT_EQ(tables[1].lon_column, "Longitude_Deg");
    }
    AirportDistances distances = lookup();
    const auto jfk = distances._airport_coords("KJFK");
    ASSERT_TRUE(jfk);
    EXPECT_EQ(jfk->lat, 10.0);  // the first table that has the code wins
    const auto rome = distances._airport_coords("LIRF");
    ASSERT_TRUE(rome);
    EXPECT_EQ(rome->lat, 41.8);  // the navaids' "code" column is not used
    const auto boston = distances._airport_coords("KBOS");
    ASSERT_TRUE(boston);
    EXPECT_EQ(boston->lat, 42.3656);                  // coordinates stored as text
    EXPECT_FALSE(distances._airport_coords("EGLL"));  // runways do not qualify
}

TEST_F(AirportDistancesTest, NullCoordinatesMoveOnAndBadOnesEndTheSearch) {
    // SQLite keeps 'north' as text even in a REAL column, because it cannot be converted. That
    // lets one table hold a NULL, a non-number and a good value.
    build_database(layout_.database_path,
                   "CREATE TABLE a(ident TEXT, lat REAL, lon REAL);"
                   "INSERT INTO a VALUES ('EDDF', NULL, 8.57), ('LOWI', 'north', 11.34),"
                   " ('LOWI', 47.26, 11.34);"
                   "CREATE TABLE b(icao TEXT, latitude REAL, longitude REAL);"
                   "INSERT INTO b VALUES ('EDDF', 50.03, 8.57), ('LOWI', 47.26, 11.34);");
    AirportDistances distances = lookup();
    const auto frankfurt = distances._airport_coords("EDDF");
    ASSERT_TRUE(frankfurt);
    // The NULL latitude in table a does not count as an answer, so the value comes from table b.
    EXPECT_EQ(frankfurt->lat, 50.03);
    // The first row of LOWI holds a coordinate that is not a number: unknown,
    // although a later row and a later table have it.
    EXPECT_FALSE(distances._airport_coords("LOWI"));
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "LOWI"), std::nullopt);
}

TEST_F(AirportDistancesTest, AnswersAreKeptForTheLifeOfTheLookup) {
    build_database(layout_.database_path, ledaro_test::kAirportsSql);
    AirportDistances distances = lookup();
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "LOWI"), 199.53);
    // This miss is remembered too, which matters after the insert below.
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "LIRF"), std::nullopt);
    {
        auto db = nimbulon::SqliteDatabase::open_readwrite(layout_.database_path);
        db.exec("INSERT INTO airports(ident, lat, lon) VALUES ('LIRF', 41.8, 12.25)");
    }
    // LIRF is in the database by now, but this lookup still gives its earlier answer. A new object
    // would be needed to see the row.
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "LIRF"), std::nullopt);
    fs::remove(layout_.database_path);
    // With the file gone, only remembered answers can give this result.
    EXPECT_EQ(distances._calculate_distance_nm("EDDF", "LOWI"), 199.53);
    EXPECT_EQ(distances._calculate_distance_nm("LOWI", "EDDF"), 199.53);  // from cached coordinates
}

TEST_F(AirportDistancesTest, FillMissingDistance) {
    build_database(layout_.database_path, ledaro_test::kAirportsSql);
    AirportDistances distances = lookup();
    // Null and empty text both count as a missing distance, as does an absent key further down.
    for (const Json& missing : {Json(nullptr), Json("")}) {
        Json entry = {{"depart", "EDDF"}, {"arrival", "LOWI"}, {"distance_nm", missing}};
        // True means that the entry was changed, so a caller can tell whether there is something
        // to store.
        EXPECT_TRUE(distances._fill_missing_distance(entry));
        EXPECT_EQ(entry["distance_nm"], 199.53);
    }
    Json absent = {{"depart", "EDDF"}, {"arrival", "LOWI"}};
    EXPECT_TRUE(distances._fill_missing_distance(absent));
    EXPECT_EQ(absent["distance_nm"], 199.53);

    Json given = {{"depart", "EDDF"}, {"arrival", "LOWI"}, {"distance_nm", 12.0}};
    // A distance that is already there is kept, although the airports would give 199.53.
    EXPECT_FALSE(distances._fill_missing_distance(given));
    EXPECT_EQ(given["distance_nm"], 12.0);
    Json unknown = {{"depart", "EDDF"}, {"arrival", "ZZZZ"}, {"distance_nm", nullptr}};
    EXPECT_FALSE(distances._fill_missing_distance(unknown));
    // When no distance can be found, the entry stays as it was.
    EXPECT_TRUE(unknown["distance_nm"].is_null());
    Json not_entry = Json::array();
    // A value that is not an object is refused without an exception.
    EXPECT_FALSE(distances._fill_missing_distance(not_entry));
}

TEST(Haversine, NearlyAntipodalPointsStayFinite) {
    // Without the clamp the intermediate rounds to just above 1 here.
    const auto far = _haversine_nm(-45.14, 0.0, 45.14, -180.0);
    ASSERT_TRUE(far);
    // Latitudes of opposite sign and longitudes 180 degrees apart are exactly half a circle away
    // from each other: pi times the radius of 3440.065, about 10807.28 nautical miles.
    EXPECT_NEAR(*far, 3.14159265358979 * 3440.065, 1e-6);
    // One coordinate that is not finite is enough to give no result, so NaN does not travel on
    // into an entry.
    EXPECT_EQ(_haversine_nm(std::numeric_limits<double>::quiet_NaN(), 0, 0, 0), std::nullopt);
    EXPECT_EQ(_haversine_nm(0, 0, 0, std::numeric_limits<double>::infinity()), std::nullopt);
    // Equal points do give 0 here; it is the lookup by code that returns nothing for the same
    // airport.
    EXPECT_EQ(_haversine_nm(50, 8, 50, 8), 0.0);
}

}  // namespace
}  // namespace ledaro
