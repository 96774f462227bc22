/*
 * Loads SQLite files through AviationDatabase and checks the items, the source label, the error
 * and the per-table errors that result. Most tests hand a script to the fixture's load(), which
 * writes the file, creates a new database object and loads it. Tests about damaged, empty or
 * foreign files write the file themselves and call load() on a local object. Column names,
 * fallback values, summaries joined onto airports, values carried from row to row and reply text
 * are each covered on their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <fstream>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "fixture_db.h"
#include "map/aviation/aviation_database.h"
#include "map/aviation/navaid_decoding.h"
#include "map/aviation/replies.h"

using namespace vistaro;
using namespace vistaro::testing;

namespace {

// The folder outlives the database object, since members are destroyed in reverse order of
// declaration. A test may put CSV files into it before calling load().
class SqliteLoader : public ::testing::Test {
  protected:
    // Each call replaces the object held in db, so references and items taken from an earlier call
    // in the same test are no longer valid after a second one.
    AviationDatabase& load(std::string_view sql) {
        build_sqlite_fixture(tmp.path() / "Ombrix.db", sql);
        db = std::make_unique<AviationDatabase>(settings_for(tmp.path()));
        db->load();
        return *db;
    }

    TempDir tmp;
    std::unique_ptr<AviationDatabase> db;
};

// Serialises one airport on its own, which lets a test check key order and the kind of each value
// in one comparison.
std::string json_of(const AirportItem& item) {
    std::string out;
    append_item_json(out, item);
    return out;
}

// Keeps the list order, so a comparison also shows which rows were skipped and that the rest
// stayed in sequence.
std::vector<std::string> icaos(const ItemList<AirportItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
        out.emplace_back(i.icao);
    return out;
}

}  // namespace

// Follows one row of each table to its finished item. The code ' EDDF ' is trimmed and then
// matched with the frequencies filed under 'eddf'. Of the two runways the longer one, 13123 ft,
// supplies heading 69.0 and the name 07C/25C, while the count covers both.
TEST_F(SqliteLoader, ReadsTheSharedSchemaIntoItemsInKeyOrder) {
    auto& d = load(R"sql(
        CREATE TABLE airports(icao TEXT, iata TEXT, name TEXT, lat REAL, lon REAL, type TEXT,
                              elevation_ft INTEGER, city TEXT, country TEXT);
        INSERT INTO airports VALUES (' EDDF ', 'FRA', ' Frankfurt Main ', 50.0333, 8.5706,
                                     'large_airport', 364, 'Frankfurt', 'DE');
        CREATE TABLE runways(airport_ident TEXT, length_ft INTEGER, le_ident TEXT, he_ident TEXT,
                             le_heading REAL, closed INTEGER);
        INSERT INTO runways VALUES ('EDDF', 13123, '07C', '25C', 69.0, 0),
                                   ('EDDF', 9240, '18', '36', 180.0, 0);
        CREATE TABLE airport_frequencies(airport_ident TEXT, type TEXT, frequency_mhz REAL, name TEXT);
        INSERT INTO airport_frequencies VALUES ('eddf', ' twr ', 119.9, ' Tower '), ('EDDF', 'ATIS', 118.025, NULL);
        CREATE TABLE navaids(ident TEXT, name TEXT, type TEXT, frequency INTEGER, lat REAL, lon REAL,
                             elevation_ft INTEGER, country TEXT, properties_json TEXT, source TEXT);
        INSERT INTO navaids VALUES ('FFM', 'Frankfurt', 'VOR-DME', 114200, 50.05, 8.63, 400, 'DE', NULL, 'OurAirports');
        CREATE TABLE reporting_points(ident TEXT, name TEXT, type TEXT, lat REAL, lon REAL, country TEXT,
                                      airport_icao TEXT);
        INSERT INTO reporting_points VALUES ('N1', 'November 1', 'VRP', 50.1, 8.6, 'DE', 'EDDF');
    )sql");
    EXPECT_EQ(d.source(), "sqlite");
    EXPECT_EQ(d.error(), std::nullopt);
    EXPECT_TRUE(d.table_errors().empty());
    ASSERT_EQ(d.airports().size(), 1u);
    // The frequencies show the clean-up of each cell: ' twr ' becomes "TWR", ' Tower ' loses its
    // blanks but keeps its case, the real 119.9 turns into text, and the NULL name becomes an
    // empty string.
    EXPECT_EQ(
        json_of(d.airports()[0]),
        R"({"type": "airport", "icao": "EDDF", "iata": "FRA", "name": "Frankfurt Main", )"
        R"("lat": 50.0333, "lon": 8.5706, "runway_heading": 69.0, "has_runway_direction": true, )"
        R"("airport_kind": "large_airport", "primary_runway": "07C/25C", "runways": 2, )"
        R"("longest_runway_ft": 13123, "elevation_ft": 364, "city": "Frankfurt", "country": "DE", )"
        R"("frequencies": [{"type": "TWR", "frequency_mhz": "119.9", "name": "Tower"}, )"
        R"({"type": "ATIS", "frequency_mhz": "118.025", "name": ""}], "display_class": "airport"})");

    ASSERT_EQ(d.navaids().size(), 1u);
    std::string out;
    append_item_json(out, d.navaids()[0]);
    // The stored integer 114200 is read as kHz and shown as "114.200". The raw type is kept beside
    // the decoded one, and the category VOR is derived from the decoded VOR-DME.
    EXPECT_EQ(
        out,
        R"({"type": "navaid", "ident": "FFM", "name": "Frankfurt", "navaid_type": "VOR-DME", )"
        R"("navaid_category": "VOR", "raw_navaid_type": "VOR-DME", "frequency": "114.200", )"
        R"("lat": 50.05, "lon": 8.63, "elevation_ft": 400, "country": "DE", "source": "OurAirports"})");
    ASSERT_EQ(d.reporting_points().size(), 1u);
    out.clear();
    append_item_json(out, d.reporting_points()[0]);
    EXPECT_EQ(
        out,
        R"({"type": "reporting_point", "ident": "N1", "name": "November 1", "point_type": "VRP", )"
        R"("airport_icao": "EDDF", "lat": 50.1, "lon": 8.6, "country": "DE"})");
}

// With no name column the code stands in as the name. Positions and the heading are converted to
// numbers, so ' 53.63 ' gives 53.63 and '233' gives 233.0, but the runway count and the elevation
// keep their stored kind and appear as the strings "2" and "53". There is no runways table here,
// so the airport's own columns supply the runway data. The unknown column has no effect.
TEST_F(SqliteLoader, TakesEveryAlternativeColumnName) {
    auto& d = load(R"sql(
        CREATE TABLE airports(ident TEXT, iata_code TEXT, latitude_deg TEXT, longitude_deg TEXT,
                              airport_type TEXT, heading TEXT, runway_count TEXT, longest_runway INTEGER,
                              primary_runway TEXT, elevation TEXT, municipality TEXT, iso_country TEXT,
                              extra TEXT);
        INSERT INTO airports VALUES ('EDDH', 'HAM', ' 53.63 ', '9.98', 'medium_airport', '233', '2', 10663,
                                     ' 05/23 ', '53', 'Hamburg', 'DE', 'ignored');
    )sql");
    ASSERT_EQ(d.airports().size(), 1u);
    EXPECT_EQ(
        json_of(d.airports()[0]),
        R"({"type": "airport", "icao": "EDDH", "iata": "HAM", "name": "EDDH", "lat": 53.63, "lon": 9.98, )"
        R"("runway_heading": 233.0, "has_runway_direction": true, "airport_kind": "medium_airport", )"
        R"("primary_runway": "05/23", "runways": "2", "longest_runway_ft": 10663, "elevation_ft": "53", )"
        R"("city": "Hamburg", "country": "DE", "frequencies": [], "display_class": "airport"})");
}

// A bad position costs the airport its place, whereas a bad heading costs it just the heading. The
// lat and lon columns have no declared type, so SQLite keeps text cells as text and the loader has
// to convert them. The literal 9e999 overflows to infinity and is skipped like the word 'inf'.
TEST_F(SqliteLoader, SkipsUnusablePositionsAndDropsUnusableHeadings) {
    auto& d = load(R"sql(
        CREATE TABLE airports(icao TEXT, name TEXT, lat, lon, primary_heading, runways);
        INSERT INTO airports VALUES ('NULL', NULL, NULL, 1.0, NULL, NULL),
                                    ('EMPT', NULL, '', 1.0, NULL, NULL),
                                    ('WORD', NULL, 'north', 1.0, NULL, NULL),
                                    ('INFT', NULL, 'inf', 1.0, NULL, NULL),
                                    ('REAL', NULL, 9e999, 1.0, NULL, NULL),
                                    ('H370', NULL, 1.0, 2.0, 370, 1),
                                    ('HINF', NULL, 1.0, 2.0, 'Infinity', 1),
                                    ('HTXT', NULL, 1.0, 2.0, 'east', 1),
                                    ('HNON', NULL, 1.0, 2.0, '', 3);
    )sql");
    EXPECT_EQ(icaos(d.airports()), (std::vector<std::string>{"H370", "HINF", "HTXT", "HNON"}));
    // Skipping such rows is ordinary work and leaves no table error. This differs from navaids,
    // where an unreadable latitude ends the table.
    EXPECT_TRUE(d.table_errors().empty());
    EXPECT_EQ(d.airports()[0].runway_heading, 370.0);  // not wrapped
    EXPECT_TRUE(d.airports()[0].has_runway_direction());
    // Starts at 1 because H370 at index 0 does have a heading. The other three hold 'Infinity',
    // 'east' and an empty string.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(d.airports()[i].runway_heading, std::nullopt) << d.airports()[i].icao;
        EXPECT_FALSE(d.airports()[i].has_runway_direction());
        // The key stays in the reply with a null value instead of being left out.
        EXPECT_NE(json_of(d.airports()[i]).find("\"runway_heading\": null"), std::string::npos);
    }
}

// NULL and the empty string are passed over in the order icao, ident, gps_code, local_code. The
// first row therefore takes 'EDDF' from ident, and the last takes the number 1234 as the text
// "1234". A missing name falls back to the code, and to "Airport" if there is no code either.
TEST_F(SqliteLoader, CodeAndNameFallBackAsTheFirstFilledColumnSays) {
    auto& d = load(R"sql(
        CREATE TABLE airports(icao, ident, gps_code, local_code, name, lat, lon);
        INSERT INTO airports VALUES ('', 'EDDF', 'X', 'Y', 'Frankfurt', 1, 1),
                                    (NULL, NULL, NULL, NULL, NULL, 2, 2),
                                    ('', '', '', '', 'Farm strip', 3, 3),
                                    ('   ', 'EDDH', NULL, NULL, NULL, 4, 4),
                                    ('EDXY', NULL, NULL, NULL, '   ', 5, 5),
                                    (NULL, NULL, 1234, NULL, NULL, 6, 6);
    )sql");
    std::vector<std::pair<std::string, std::string>> got;
    // Airports are gathered first and airfields after them. The rows without a code were stored
    // second to fourth but come last in the result, because they are filed as airfields.
    for (const auto* list : {&d.airports(), &d.airfields()}) {
        for (const auto& a : *list)
            got.emplace_back(a.icao, a.name);
    }
    // Blanks are a value: the blank icao wins over ident, and a blank name stays empty.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"EDDF", "Frankfurt"},
                                                                     {"EDXY", ""},
                                                                     {"1234", "1234"},
                                                                     {"", "Airport"},
                                                                     {"", "Farm strip"},
                                                                     {"", "Airport"}}));
}

// The runways table is folded into one summary per airport code, and where a summary exists it
// overrides the airport's own runway columns. Text and NULL cells are mixed in on purpose, since
// neither table declares column types.
TEST_F(SqliteLoader, RunwaySummaryDecidesCountHeadingAndName) {
    auto& d = load(R"sql(
        CREATE TABLE airports(icao, lat, lon, runways, longest_runway_ft, primary_heading, primary_runway);
        INSERT INTO airports VALUES ('EDAA', 1, 1, 0, 0, NULL, 'own'), ('EDBB', 1, 1, NULL, NULL, NULL, NULL),
                                    ('KJFK', 1, 1, NULL, NULL, NULL, NULL), ('JFK', 1, 1, NULL, NULL, NULL, NULL),
                                    ('EDCC', 1, 1, NULL, NULL, 10, 'own'), ('EDDD', 1, 1, 4, 5000, 123, '01/19');
        CREATE TABLE runways(airport_icao, airport_ident, length_ft, le_heading, he_heading, le_ident, he_ident, closed);
        INSERT INTO runways VALUES
            ('EDAA', NULL, 2000, 90, NULL, '09', '27', 0),
            ('EDAA', NULL, 3000, NULL, 85, NULL, '27', NULL),
            ('EDAA', NULL, 9000, 10, NULL, '01', '19', 1),
            ('EDAA', NULL, 9000, 10, NULL, '01', '19', '2'),
            ('kjfk', 'JFK', 100, -10, NULL, '', '', '0.4'),
            ('eddd', 'EDDD', 5000, 360, NULL, '36', NULL, 0),
            (NULL, '  ', 7000, 1, NULL, 'x', 'y', 0),
            ('EDCC', 'EDCC', 3000, 45, NULL, '04', '22', 0),
            ('EDCC', NULL, 3000, NULL, NULL, NULL, '/', 0);
    )sql");
    std::map<std::string, const AirportItem*> by;
    for (const auto* list : {&d.airports(), &d.airfields()}) {
        // The map holds pointers into the lists of d, so it is good for as long as that object is.
        // Reading both lists means the checks do not depend on where a code is filed.
        for (const auto& a : *list)
            by[std::string(a.icao)] = &a;
    }
    // Asserted before the lookups because operator[] adds a null pointer for a code it does not
    // find, and the lines below dereference what they get.
    ASSERT_EQ(by.size(), 6u);
    // EDAA has four runway rows, two of them closed (1 and '2'), so the closed 9000 ft ones do not
    // count. Of the open ones the 3000 ft runway is longest. Its first end has neither heading nor
    // name, so the second end supplies 85 and "27". The stored count of 0 and the name 'own' give
    // way to the summary.
    const auto& a = *by["EDAA"];
    EXPECT_EQ(a.runways, StoredValue(std::int64_t{2}));
    EXPECT_EQ(a.longest_runway_ft, StoredValue(std::int64_t{3000}));
    EXPECT_EQ(a.runway_heading, 85.0);
    EXPECT_EQ(a.primary_runway, "27");
    EXPECT_TRUE(a.has_runway_direction());

    const auto& b = *by["EDBB"];  // no record, no runway columns
    // The default is the text "0", not the integer 0, and the comparison tells the two apart
    // because the variant also compares the kind held.
    EXPECT_EQ(b.runways, StoredValue(std::string("0")));
    EXPECT_EQ(b.longest_runway_ft, StoredValue(std::string("0")));
    EXPECT_FALSE(b.has_runway_direction());

    // One row under two codes; -10 wraps to 350; closed "0.4" counts as open.
    EXPECT_EQ(by["KJFK"]->runways, StoredValue(std::int64_t{1}));
    EXPECT_EQ(by["JFK"]->runways, StoredValue(std::int64_t{1}));
    // Both codes of the row, 'kjfk' and 'JFK', lead to the same runway. Its two empty end names
    // leave the primary runway empty.
    EXPECT_EQ(by["JFK"]->runway_heading, 350.0);
    EXPECT_EQ(by["JFK"]->primary_runway, "");

    // Equal lengths: the later runway decides, also without a heading; the
    // airport's own heading column then stays.
    const auto& c = *by["EDCC"];
    // Both open runways count although the second has no heading and no usable name. The first
    // one's heading of 45 is not used, because the later runway of equal length has taken its
    // place.
    EXPECT_EQ(c.runways, StoredValue(std::int64_t{2}));
    EXPECT_EQ(c.runway_heading, 10.0);
    EXPECT_EQ(c.primary_runway, "own");

    // eddf/EDDD on one row counts once; 360 gives 0.
    const auto& dd = *by["EDDD"];
    // The airport's own values of 4 runways, heading 123 and '01/19' are all replaced by the one
    // row in the table.
    EXPECT_EQ(dd.runways, StoredValue(std::int64_t{1}));
    EXPECT_EQ(dd.runway_heading, 0.0);
    // Checked separately because -0.0 equals 0.0, while its sign would show in the reply text.
    EXPECT_FALSE(std::signbit(*dd.runway_heading));
    EXPECT_EQ(dd.primary_runway, "36");
}

// Codes are matched without regard to case or outer blanks, so ' eddf ' adds to the list of EDDF.
// Rows with an empty or NULL code belong to no airport. The table has no name column, which leaves
// the names empty without an error.
TEST_F(SqliteLoader, FrequencySummaryReadsWhatTheTableHas) {
    auto& d = load(R"sql(
        CREATE TABLE airports(icao, lat, lon);
        INSERT INTO airports VALUES ('EDDF', 1, 1), ('EDDH', 2, 2), ('eddf', 3, 3),
                                    ('EDDF', 4, 4);
        CREATE TABLE airport_frequencies(airport_ident, type, frequency_mhz);
        INSERT INTO airport_frequencies VALUES ('EDDF', 'twr', 121.0), (' eddf ', 'GND', 121),
                                               ('', 'TWR', 1), (NULL, 'TWR', 2), ('EDDH', NULL, '118.5 ');
    )sql");
    ASSERT_EQ(d.airports().size(), 4u);
    // Every airport with the code has them, not only the first.
    for (std::size_t i : {2u, 3u}) {
        ASSERT_EQ(d.airports()[i].frequencies().size(), 2u);
        EXPECT_EQ(d.airports()[i].frequencies()[0].type, "TWR");
        EXPECT_EQ(d.airports()[i].frequencies()[1].frequency_mhz, "121");
    }
    const auto& f = d.airports()[0].frequencies();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].type, "TWR");
    // The real 121.0 and the integer 121 give different texts, since the column has no declared
    // type and each cell keeps its own kind.
    EXPECT_EQ(f[0].frequency_mhz, "121.0");
    EXPECT_EQ(f[0].name, "");
    EXPECT_EQ(f[1].frequency_mhz, "121");
    ASSERT_EQ(d.airports()[1].frequencies().size(), 1u);
    // A NULL type does not drop the row: the frequency stays, with an empty type and the trailing
    // blank of '118.5 ' removed.
    EXPECT_EQ(d.airports()[1].frequencies()[0].type, "");
    EXPECT_EQ(d.airports()[1].frequencies()[0].frequency_mhz, "118.5");

    // This second load replaces the object behind d and f, so neither may be used from here on.
    auto& e = load(R"sql(
        CREATE TABLE airports(icao, lat, lon);
        INSERT INTO airports VALUES ('EDDF', 1, 1);
        CREATE TABLE airport_frequencies(airport_ident, type, name);
        INSERT INTO airport_frequencies VALUES ('EDDF', 'TWR', 'Tower');
    )sql");
    // Without a frequency_mhz column the table is left out of the load. That counts as having no
    // frequencies, not as a fault in the table.
    EXPECT_TRUE(e.airports()[0].frequencies().empty());
    EXPECT_TRUE(e.table_errors().empty());
}

// Items keep most cells as stored and decode a few. A NULL name falls back to the ident, but a
// stored empty name does not. In the navaids table the row 'SKP' with an infinite latitude is
// passed over, 'BAD' stops the reading, and 'AFT' behind it is therefore not seen.
TEST_F(SqliteLoader, NavaidsAndReportingPointsKeepStoredValues) {
    auto& d = load(R"sql(
        CREATE TABLE navaids(ident, name, type, frequency, lat, lon, elevation_ft, country);
        INSERT INTO navaids VALUES ('ABC', NULL, 'NDB', 350, 1, 1, NULL, NULL),
                                   (NULL, NULL, 3, 112.5, 2, 2, 12.5, 'DE'),
                                   ('SKP', 'Skipped', 'VOR', 112.5, 'inf', 3, NULL, NULL),
                                   ('EMP', '', ' vor ', '{"value": 113.1, "unit": "MHz"}', 3, 3, NULL, NULL),
                                   ('BAD', 'Bad', 'VOR', 112.5, 'n/a', 4, NULL, NULL),
                                   ('AFT', 'After', 'VOR', 112.5, 5, 5, NULL, NULL);
        CREATE TABLE reporting_points(ident, name, type, lat, lon, country);
        INSERT INTO reporting_points VALUES ('E', '', NULL, 1, 1, NULL), ('W', NULL, 'VRP', '2.5', 2, 'DE'),
                                            ('N', NULL, NULL, NULL, 3, NULL);
    )sql");
    // The reporting points still load after the navaids have stopped, as the checks further down
    // show.
    ASSERT_EQ(d.navaids().size(), 3u);  // the unreadable lat ends the table; inf is skipped
    ASSERT_EQ(d.table_errors().size(), 1u);
    EXPECT_TRUE(d.table_errors()[0].starts_with("navaids: ")) << d.table_errors()[0];
    // The message carries the cell that could not be read, which is what leads back to the row.
    EXPECT_NE(d.table_errors()[0].find("n/a"), std::string::npos);
    const auto& n = d.navaids();
    EXPECT_EQ(n[0].name, StoredValue(std::string("ABC")));
    EXPECT_EQ(n[0].source, StoredValue(std::string()));  // no source column
    EXPECT_EQ(n[0].frequency, "350");
    // With ident and name both NULL there is nothing to fall back on, so both become empty strings
    // instead of staying null.
    EXPECT_EQ(n[1].ident, StoredValue(std::string()));
    EXPECT_EQ(n[1].name, StoredValue(std::string()));
    // The raw type is the integer 3. Together with 112.5 it decodes to VOR, while raw_navaid_type
    // still holds the integer.
    EXPECT_EQ(n[1].navaid_type, "VOR");
    EXPECT_EQ(n[1].raw_navaid_type, StoredValue(std::int64_t{3}));
    EXPECT_EQ(n[1].elevation_ft, StoredValue(12.5));
    EXPECT_EQ(n[2].name, StoredValue(std::string()));  // a stored empty name stays empty
    EXPECT_EQ(n[2].raw_navaid_type, StoredValue(std::string(" vor ")));  // untrimmed
    EXPECT_EQ(n[2].frequency, "113.100");

    // Point 'N' has a NULL latitude and is missing from the result. For 'W' the text '2.5' is
    // converted to a number, and the name is taken from the ident.
    ASSERT_EQ(d.reporting_points().size(), 2u);
    EXPECT_EQ(d.reporting_points()[0].name, StoredValue(std::string()));
    EXPECT_EQ(d.reporting_points()[0].airport_icao, StoredValue(std::string()));
    EXPECT_EQ(d.reporting_points()[1].name, StoredValue(std::string("W")));
    EXPECT_EQ(d.reporting_points()[1].lat, 2.5);
}

// The navaids query names frequency, so it fails as a whole when that column is absent and no item
// is made from the columns that do exist. The failure stays with its table: the reporting point is
// loaded and a single error is recorded.
TEST_F(SqliteLoader, ANavaidsTableMissingAQueriedColumnIsRecorded) {
    auto& d = load(R"sql(
        CREATE TABLE navaids(ident, name, type, lat, lon);
        INSERT INTO navaids VALUES ('A', 'A', 'VOR', 1, 1);
        CREATE TABLE reporting_points(ident, name, type, lat, lon, country);
        INSERT INTO reporting_points VALUES ('R', 'R', 'VRP', 1, 1, 'DE');
    )sql");
    EXPECT_TRUE(d.navaids().empty());
    ASSERT_EQ(d.table_errors().size(), 1u);
    EXPECT_TRUE(d.table_errors()[0].starts_with("navaids: "));
    EXPECT_NE(d.table_errors()[0].find("frequency"), std::string::npos) << d.table_errors()[0];
    EXPECT_EQ(d.reporting_points().size(), 1u);
}

// Position columns are matched by exact case, so LAT and LON do not count. The airports then come
// from the CSV file while the navaid still comes from SQLite, hence the combined source label.
TEST_F(SqliteLoader, AirportsWithoutPositionColumnsFallBackToCsv) {
    // Written before the load, because that is when the fallback reads it.
    write_text(tmp.path() / "airports.csv", "icao,lat,lon\nEDDF,50,8\n");
    auto& d = load(R"sql(
        CREATE TABLE airports(ident, LAT, LON, name);
        INSERT INTO airports VALUES ('EDDH', 1, 1, 'x');
        CREATE TABLE navaids(ident, name, type, frequency, lat, lon, elevation_ft, country);
        INSERT INTO navaids VALUES ('ABC', NULL, 'NDB', 350, 1, 1, NULL, NULL);
    )sql");
    EXPECT_EQ(d.source(), "sqlite+csv");
    EXPECT_EQ(icaos(d.airports()), std::vector<std::string>{"EDDF"});
    EXPECT_EQ(d.navaids().size(), 1u);
    // The columns appear sorted by byte value, capitals first, and not in the order the table
    // declares them.
    EXPECT_EQ(
        d.table_errors(),
        std::vector<std::string>{
            "airports: airports table has no lat/lon columns: ['LAT', 'LON', 'ident', 'name']"});
}

// A readable database without airports still counts as a source, so the label names both even
// though the CSV side has nothing to give.
TEST_F(SqliteLoader, NoAirportTableGivesSqlitePlusCsvWithoutError) {
    // No CSV either: the CSV error is not kept for "sqlite+csv".
    auto& d = load(R"sql(
        CREATE TABLE reporting_points(ident, name, type, lat, lon, country);
        INSERT INTO reporting_points VALUES ('R', 'R', 'VRP', 1, 1, 'DE');
        CREATE TABLE "Extra_Table"(x);
    )sql");
    EXPECT_EQ(d.source(), "sqlite+csv");
    EXPECT_EQ(d.error(), std::nullopt);
    EXPECT_EQ(d.reporting_points().size(), 1u);
    // Table names are reported in lower case and sorted, including tables the loader has no use
    // for.
    EXPECT_EQ(d.sqlite_tables(), (std::vector<std::string>{"extra_table", "reporting_points"}));
}

// SQLite opens a file of zero bytes as a database without tables. The result is therefore
// "sqlite+csv" with no error, unlike a file with foreign content, which gives "csv".
TEST_F(SqliteLoader, AnEmptyFileIsAnEmptyDatabase) {
    write_text(tmp.path() / "Ombrix.db", "");
    write_text(tmp.path() / "airports.csv", "icao,lat,lon\nEDDF,50,8\n");
    AviationDatabase d(settings_for(tmp.path()));
    d.load();
    EXPECT_EQ(d.source(), "sqlite+csv");
    EXPECT_EQ(d.error(), std::nullopt);
    EXPECT_TRUE(d.sqlite_tables().empty());
    EXPECT_EQ(d.airports().size(), 1u);
}

// Covers both outcomes of a failed open. With no CSV file either, the SQLite error stays in
// error(). Once the CSV file supplies airports, the same unreadable database leaves no error
// behind.
TEST_F(SqliteLoader, AFileThatIsNoDatabaseFallsBackToCsv) {
    write_text(tmp.path() / "Ombrix.db", std::string(4096, 'x'));
    {
        AviationDatabase d(settings_for(tmp.path()));
        d.load();
        EXPECT_EQ(d.source(), "csv");
        ASSERT_TRUE(d.error());
        // The start and the end are compared separately, leaving the reason between the brackets
        // open.
        EXPECT_TRUE(d.error()->starts_with(
            "Could not read SQLite database: " + (tmp.path() / "Ombrix.db").string() + " ("))
            << *d.error();
        EXPECT_TRUE(d.error()->ends_with(")"));
    }
    write_text(tmp.path() / "airports.csv", "icao,lat,lon\nEDDF,50,8\nDE-0001,1,1\n");
    AviationDatabase d(settings_for(tmp.path()));
    d.load();
    EXPECT_EQ(d.source(), "csv");
    EXPECT_EQ(d.error(), std::nullopt);
    EXPECT_EQ(d.airports().size(), 1u);
    // The code DE-0001 is filed among the airfields, so the two CSV rows end up in different
    // lists.
    EXPECT_EQ(d.airfields().size(), 1u);
}

// Reading the generated column runs json_extract on the code, which works for '"EDDF"' with its
// quotes and fails for text that is not JSON. Each table thus gives one good row and then breaks.
// The quotes are part of the code in both tables, so the runway still finds its airport.
TEST_F(SqliteLoader, ABrokenSummaryIsRecordedAheadOfTheAirportsError) {
    // A generated column that fails when read breaks the table part way.
    auto& d = load(R"sql(
        CREATE TABLE runways(airport_ident TEXT, length_ft);
        INSERT INTO runways VALUES ('"EDDF"', 100), ('not json', 200);
        ALTER TABLE runways ADD COLUMN bad AS (json_extract(airport_ident, '$'));
        CREATE TABLE airports(icao TEXT, lat, lon);
        INSERT INTO airports VALUES ('"EDDF"', 1, 1), ('broken', 2, 2), ('"EDDH"', 3, 3);
        ALTER TABLE airports ADD COLUMN bad AS (json_extract(icao, '$'));
    )sql");
    // The order is fixed as well: the runway summary is built before the airports are read, so its
    // error comes first.
    ASSERT_EQ(d.table_errors().size(), 2u);
    EXPECT_TRUE(d.table_errors()[0].starts_with("runway_summary: ")) << d.table_errors()[0];
    EXPECT_TRUE(d.table_errors()[1].starts_with("airports: ")) << d.table_errors()[1];
    // Items filed before the failure stay; the summary as far as it got applies.
    ASSERT_EQ(d.airfields().size(), 1u);
    EXPECT_EQ(d.airfields()[0].runways, StoredValue(std::int64_t{1}));
    EXPECT_EQ(d.source(), "sqlite");
}

// Compares the load with a plain read of the same damaged file. Small pages of 512 bytes spread
// the 200 rows over several leaves, so damaging one of them leaves others readable. The page size
// has to be set before the first table is created.
TEST_F(SqliteLoader, AFrequencyTableBrokenPartWayKeepsTheRowsBeforeIt) {
    // Each row reaches the summary while the next is read: the row before a
    // damaged page must not be lost with it. The table is written last, so
    // the file's last page is one of its leaves.
    std::string sql = R"sql(
        PRAGMA page_size = 512;
        CREATE TABLE airports(icao TEXT, lat, lon);
        INSERT INTO airports VALUES ('EDDF', 1, 1);
        CREATE TABLE airport_frequencies(airport_ident TEXT, type TEXT, frequency_mhz TEXT);
    )sql";
    for (int i = 0; i < 200; ++i)
        sql +=
            "INSERT INTO airport_frequencies VALUES ('EDDF', 'T" + std::to_string(i) + "', '1');";
    const fs::path file = tmp.path() / "Ombrix.db";
    build_sqlite_fixture(file, sql);
    const auto size = fs::file_size(file);
    {
        // Opened for reading and writing together, which keeps the existing content. Output mode
        // alone would truncate the file.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // The last page starts 512 bytes before the end. Its first byte gives the page type, so
        // overwriting the first eight bytes makes the page unreadable.
        f.seekp(static_cast<std::streamoff>(size - 512));
        f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);  // no page type SQLite knows
    }
    // What a plain read gets before the damage.
    std::size_t readable = 0;
    {
        // Finds the expected count by reading instead of fixing a number, as it depends on how
        // SQLite spreads the rows over pages. The exception is the expected end of this loop.
        auto conn = nimbulon::SqliteDatabase::open_readonly(file);
        auto stmt = conn.prepare("SELECT type FROM airport_frequencies");
        try {
            while (stmt.step())
                ++readable;
        } catch (const std::exception&) {
        }
    }
    // Both bounds are needed: with 0 or 200 readable rows the file would not be broken part way
    // and the checks below would prove nothing.
    ASSERT_GT(readable, 0u);
    ASSERT_LT(readable, 200u);

    AviationDatabase d(settings_for(tmp.path()));
    d.load();
    ASSERT_EQ(d.table_errors().size(), 1u);
    EXPECT_TRUE(d.table_errors()[0].starts_with("airport_frequencies: ")) << d.table_errors()[0];
    ASSERT_EQ(d.airports().size(), 1u);
    const auto& f = d.airports()[0].frequencies();
    // Must equal the plain count exactly. Losing the row still held back when the read fails would
    // give one less.
    ASSERT_EQ(f.size(), readable);
    EXPECT_EQ(f.front().type, "T0");
    // Types are numbered from 0, so with 150 readable rows the last one would be T149.
    EXPECT_EQ(f.back().type.view(), "T" + std::to_string(readable - 1));
}

// SQLite does not check that text is valid UTF-8, and blobs can hold any bytes. The name is F, an
// invalid byte and m; the city is a blob with a zero byte, two invalid bytes and a quotation mark,
// which would end a JSON string early if it were not escaped.
TEST_F(SqliteLoader, InvalidTextAndBlobsNeverBreakAReply) {
    auto& d = load(R"sql(
        CREATE TABLE airports(icao, name, lat, lon, city, country);
        INSERT INTO airports VALUES ('EDDF', CAST(X'46FF6D' AS TEXT), 1, 1, X'00FFFE22', X'');
    )sql");
    ASSERT_EQ(d.airports().size(), 1u);
    std::string reply;
    append_query_reply(reply, d.query_airports({-90, -180, 90, 180}, 700));
    // Checked on the raw reply before parsing, so a failure points to the encoding and not to the
    // JSON structure.
    EXPECT_TRUE(nimbulon::is_valid_utf8(reply));
    auto parsed = nimbulon::parse_json(reply);
    ASSERT_TRUE(parsed) << reply;
    // The invalid byte becomes one U+FFFD, written here as its three UTF-8 bytes, and the letters
    // around it stay.
    EXPECT_EQ((*parsed)["airports"][0]["name"], "F\xEF\xBF\xBDm");
    EXPECT_EQ((*parsed)["airports"][0]["country"], "");
}

TEST_F(SqliteLoader, OpensReadOnlyFromAFolderWithUriCharacters) {
    // In an SQLite URI the question mark would start the parameters, with "mode=rwc" asking for
    // write access, and the hash would start a fragment. The load has to treat both as plain
    // characters of the folder name.
    const fs::path dir = tmp.path() / "odd?mode=rwc#frag";
    build_sqlite_fixture(
        dir / "Ombrix.db",
        "CREATE TABLE airports(icao, lat, lon); INSERT INTO airports VALUES ('EDDF', 1, 1);");
    const auto before = nimbulon::read_file(dir / "Ombrix.db");
    AviationDatabase d(settings_for(dir));
    d.load();
    EXPECT_EQ(d.source(), "sqlite");
    EXPECT_EQ(d.airports().size(), 1u);
    // Equal bytes show that loading left the file alone. The listing below adds that no journal or
    // other side file remains next to it.
    EXPECT_EQ(nimbulon::read_file(dir / "Ombrix.db"), before);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"Ombrix.db"});
}

// SQLite stores a type with each cell, not just with the column. The same field therefore comes
// out as 2, "3" and 1.5 in three rows, and the real 12.0 keeps its decimal point.
TEST_F(SqliteLoader, CellTypesAreInspectedPerCell) {
    auto& d = load(R"sql(
        CREATE TABLE airports(icao TEXT, lat, lon, runways, elevation_ft);
        INSERT INTO airports VALUES ('EDAA', 1, 1, 2, 100), ('EDBB', '2', '2', '3', 'high'),
                                    ('EDCC', 3.5, 3, 1.5, 12.0);
    )sql");
    std::string out;
    for (const auto& a : d.airports()) {
        append_stored_json(out, a.runways);
        out += "/";
        append_stored_json(out, a.elevation_ft);
        out += " ";
    }
    EXPECT_EQ(out, "2/100 \"3\"/\"high\" 1.5/12.0 ");
}

// Kinds and towns repeat from row to row and are handed on from the row
// before; a cell that only looks the same (another kind of value, bytes that
// need repair, blanks around it) must still be read as itself.
TEST_F(SqliteLoader, RepeatedKindsAndTownsAreReadAsEachRowHasThem) {
    // Neighbouring rows differ in one respect each. The integer 12 is followed by the text '12',
    // the invalid bytes occur twice in a row, and NULL is followed by an empty string. The city
    // column has no declared type, otherwise SQLite could turn the integer into text before the
    // loader sees it.
    auto& d = load(R"sql(
        CREATE TABLE airports(icao TEXT, name TEXT, lat REAL, lon REAL, type TEXT, city, country TEXT);
        INSERT INTO airports VALUES
            ('AA01', 'A', 1, 1, 'small_airport', 'Springfield', 'XX'),
            ('AA02', 'B', 1, 1, 'small_airport', 'Springfield', 'XX'),
            ('AA03', 'C', 1, 1, ' small_airport ', 12, 'XX'),
            ('AA04', 'D', 1, 1, 'small_airport', '12', 'XX'),
            ('AA05', 'E', 1, 1, 'small_airport', CAST(X'5370D1FF' AS TEXT), 'XX'),
            ('AA06', 'F', 1, 1, 'small_airport', CAST(X'5370D1FF' AS TEXT), 'XX'),
            ('AA07', 'G', 1, 1, NULL, NULL, 'XX'),
            ('AA08', 'H', 1, 1, 'closed', '', 'XX'),
            ('AA09', 'I', 1, 1, 'closed', 'Springfield ', 'XX');
    )sql");
    // The kind is trimmed, so ' small_airport ' equals its neighbours, but the town keeps the
    // trailing blank of 'Springfield '. The comma after 12 marks the end of an unquoted number.
    const std::pair<const char*, const char*> expected[] = {
        {R"("airport_kind": "small_airport")", R"("city": "Springfield")"},
        {R"("airport_kind": "small_airport")", R"("city": "Springfield")"},
        {R"("airport_kind": "small_airport")", R"("city": 12,)"},
        {R"("airport_kind": "small_airport")", R"("city": "12")"},
        {R"("airport_kind": "small_airport")", "\"city\": \"Sp\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {R"("airport_kind": "small_airport")", "\"city\": \"Sp\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {R"("airport_kind": "")", R"("city": "")"},
        {R"("airport_kind": "closed")", R"("city": "")"},
        {R"("airport_kind": "closed")", R"("city": "Springfield ")"},
    };
    // Has to hold before the loop, which uses the same index for the items and the expected pairs.
    ASSERT_EQ(d.airports().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const std::string json = json_of(d.airports()[i]);
        EXPECT_NE(json.find(expected[i].first), std::string::npos) << json;
        EXPECT_NE(json.find(expected[i].second), std::string::npos) << json;
    }
}

// Frequencies of several codes read in turns keep the order they were read
// in, for the airport that takes them and for those that share them.
TEST_F(SqliteLoader, FrequenciesOfInterleavedCodesKeepTheirOrder) {
    // EDDB is the first airport although EDDA has the first frequency, so the order of airports
    // and the order of frequencies cannot be confused. EDDA occurs twice and has to show the same
    // three entries both times. The code EDDX has a frequency but no airport and leaves no trace.
    auto& d = load(R"sql(
        CREATE TABLE airports(icao, lat, lon);
        INSERT INTO airports VALUES ('EDDB', 1, 1), ('EDDA', 2, 2), ('EDDC', 3, 3), ('EDDA', 4, 4);
        CREATE TABLE airport_frequencies(airport_ident, type, frequency_mhz);
        INSERT INTO airport_frequencies VALUES ('EDDA', 'A1', 1), ('EDDB', 'B1', 2),
            ('EDDA', 'A2', 3), ('EDDB', 'B2', 4), ('EDDA', 'A3', 5), ('EDDX', 'X1', 6);
    )sql");
    // Joins the types with a blank after each one, so a single string shows both the number of
    // entries and their order.
    auto types = [](const AirportItem& item) {
        std::string out;
        for (const auto& f : item.frequencies())
            out += std::string(f.type.view()) + " ";
        return out;
    };
    ASSERT_EQ(d.airports().size(), 4u);
    EXPECT_EQ(types(d.airports()[0]), "B1 B2 ");
    EXPECT_EQ(types(d.airports()[1]), "A1 A2 A3 ");
    EXPECT_EQ(types(d.airports()[2]), "");
    EXPECT_EQ(types(d.airports()[3]), "A1 A2 A3 ");
}

// A navaid's type, frequency and properties decode the same from row to row,
// so earlier decodings are handed on; a row whose cells only look the same
// (another kind of value, other properties, a long text kept out of the
// memo, a display asked for another type) must still decode as itself, the
// second time through as the first.
TEST_F(SqliteLoader, RepeatedNavaidCellsDecodeAsEachRowHasThem) {
    // The first three rows show why the kind of cell matters: 5 and '5' are both the code for
    // VORTAC, but 5.0 reads "5.0", is no code, and falls back to the band, giving VOR. A4 to A6
    // share type and frequency and differ in their properties. B4 pads its properties with 300
    // letters, and B5 has none, so it must not inherit the NDB. The closing INSERT repeats all 17
    // rows in the same order.
    auto& d = load(R"sql(
        CREATE TABLE navaids(ident, name, type, frequency, lat, lon, elevation_ft, country,
                             properties_json, source);
        INSERT INTO navaids VALUES
            ('A1', 'Beacon', 5, 112500, 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('A2', 'Beacon', '5', 112500, 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('A3', 'Beacon', 5.0, 112500, 1, 1, NULL, 'XX', NULL, 'ourairports '),
            ('A4', 12, '', 112500, 1, 1, NULL, 'XX', '{"type": "NDB"}', 'ourairports'),
            ('A5', '12', '', 112500, 1, 1, NULL, 'XX', '{"type": "TACAN"}', NULL),
            ('A6', CAST(X'42D1FF' AS TEXT), '', 112500, 1, 1, NULL, 'XX', NULL, 7),
            ('A7', CAST(X'42D1FF' AS TEXT), NULL, 112500, 1, 1, NULL, 'XX', NULL, ''),
            ('A8', NULL, NULL, 350, 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('A9', '', NULL, '350', 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('B1', 'Beacon', NULL, 'abc', 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('B2', 'Beacon', 'VOR', 350.0, 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('B3', 'Beacon', 'VOR', '{"value": 113.0, "unit": 2}', 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('B4', 'Beacon', '', 112500, 1, 1, NULL, 'XX',
             '{"type": "NDB", "pad": "' || replace(hex(zeroblob(150)), '0', 'x') || '"}', 'ourairports'),
            ('B5', 'Beacon', '', 112500, 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('B6', 'Beacon', 'NDB', 350.0, 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('B7', 'Beacon', 3, 350.0, 1, 1, NULL, 'XX', NULL, 'ourairports'),
            ('B8', 'Beacon', 3, 112500, 1, 1, NULL, 'XX', NULL, 'ourairports');
        INSERT INTO navaids SELECT * FROM navaids;
    )sql");
    // navaid type, raw type, frequency, name, source
    const std::array<std::array<const char*, 5>, 17> expected = {{
        {"VORTAC", "5", "112.500", R"("Beacon")", R"("ourairports")"},
        {"VORTAC", R"("5")", "112.500", R"("Beacon")", R"("ourairports")"},
        {"VOR", "5.0", "112.500", R"("Beacon")", R"("ourairports ")"},
        {"NDB", R"("")", "112.500", "12", R"("ourairports")"},
        {"TACAN", R"("")", "112.500", R"("12")", R"("")"},
        {"VOR", R"("")", "112.500", "\"B\xEF\xBF\xBD\xEF\xBF\xBD\"", "7"},
        {"VOR", R"("")", "112.500", "\"B\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("")"},
        {"NDB", R"("")", "350", R"("A8")", R"("ourairports")"},
        {"NDB", R"("")", "350", R"("")", R"("ourairports")"},
        {"OTHER", R"("")", "abc", R"("Beacon")", R"("ourairports")"},
        {"VOR", R"("VOR")", "350.000", R"("Beacon")", R"("ourairports")"},
        {"VOR", R"("VOR")", "113.000", R"("Beacon")", R"("ourairports")"},
        {"NDB", R"("")", "112.500", R"("Beacon")", R"("ourairports")"},
        {"VOR", R"("")", "112.500", R"("Beacon")", R"("ourairports")"},
        {"NDB", R"("NDB")", "350", R"("Beacon")", R"("ourairports")"},
        {"NDB", "3", "350", R"("Beacon")", R"("ourairports")"},
        {"VOR", "3", "112.500", R"("Beacon")", R"("ourairports")"},
    }};
    // The doubled table gives 34 items. The assertion guards against a load that stopped early,
    // which the loop alone would not notice.
    ASSERT_EQ(d.navaids().size(), 2 * expected.size());
    for (std::size_t i = 0; i < d.navaids().size(); ++i) {
        const NavaidItem& n = d.navaids()[i];
        // The remainder maps the second pass onto the same expectations: index 17, reported as row
        // 18, is compared with the first entry again.
        const auto& want = expected[i % expected.size()];
        std::string raw, name, source;
        // Written as JSON because that keeps the kinds apart: 5, "5" and 5.0 are three different
        // results here.
        append_stored_json(raw, n.raw_navaid_type);
        append_stored_json(name, n.name);
        append_stored_json(source, n.source);
        const std::string at = "row " + std::to_string(i + 1);
        EXPECT_EQ(n.navaid_type, want[0]) << at;
        // The category is derived from the expected type, so a wrong type cannot hide behind a
        // category that happens to match it.
        EXPECT_EQ(n.navaid_category, navaid_category(want[0])) << at;
        EXPECT_EQ(raw, want[1]) << at;
        // The display depends on the type as well: 350.0 reads "350.000" for the VOR in B2 but
        // "350" for the NDB in B6. Handing on a display by frequency alone would fail here.
        EXPECT_EQ(n.frequency, want[2]) << at;
        EXPECT_EQ(name, want[3]) << at;
        EXPECT_EQ(source, want[4]) << at;
    }
}
