/*
 * Runs AviationDatabase::load() on CSV text written to a temporary folder that holds no SQLite
 * file. The fixture writes the files, builds a new database over the folder and loads it; the
 * tests then read items, source() and the two kinds of error. A fault in the airports file ends in
 * error() and an empty list, while one in the frequencies file goes to table_errors() and leaves
 * the airports in place.
 */
#include <gtest/gtest.h>

#include "fixture_db.h"
#include "map/aviation/aviation_database.h"

using namespace vistaro;
using namespace vistaro::testing;

namespace {

class CsvFallback : public ::testing::Test {
  protected:
    // No Ombrix.db in the folder, so load() reads the CSV files.
    AviationDatabase& load(std::string_view airports,
                           std::optional<std::string_view> frequencies = {}) {
        write_text(tmp.path() / "airports.csv", airports);
        // Without this argument nothing is written or removed, so whatever an earlier step left
        // under that name is still there for the load.
        if (frequencies)
            write_text(tmp.path() / "airport_frequencies.csv", *frequencies);
        // Replaces the database of an earlier call, so a reference returned by that call dangles
        // from here on; tests that load twice use the new reference afterwards.
        db = std::make_unique<AviationDatabase>(settings_for(tmp.path()));
        db->load();
        return *db;
    }

    // Joins three of the lists so that a test need not know how its rows were classified. The
    // pointers last until the next load() call.
    std::vector<const AirportItem*> all() const {
        std::vector<const AirportItem*> out;
        for (const auto* list : {&db->airports(), &db->airfields(), &db->heliports()}) {
            for (const auto& a : *list)
                out.push_back(&a);
        }
        return out;
    }

    TempDir tmp;
    std::unique_ptr<AviationDatabase> db;
};

}  // namespace

TEST_F(CsvFallback, BuildsTheSameItemsAsTheSqliteLoader) {
    // The byte order mark must go, or the first column would not be found as "icao". The empty
    // name falls back to the code, 4000.9 is cut to 4000, the runway is trimmed, and the elevation
    // keeps its blanks. The frequency row finds "eddf" through " EDDF "; the xxxx row matches no
    // airport.
    auto& d = load(
        "\xEF\xBB\xBF"
        "icao,iata,name,lat,lon,type,primary_runway,runways,longest_runway_ft,"
        "elevation_ft,city,country,primary_heading\r\n"
        "eddf,FRA,,50.03,8.57,large_airport, 07C/25C ,3,4000.9, 364 ,Frankfurt,DE,250\r\n",
        "airport_ident,type,frequency_mhz,name\n EDDF ,twr, 119.9 , Tower \nxxxx,GND,1,\n");
    EXPECT_EQ(d.source(), "csv");
    EXPECT_EQ(d.error(), std::nullopt);
    ASSERT_EQ(d.airports().size(), 1u);
    std::string out;
    append_item_json(out, d.airports()[0]);
    EXPECT_EQ(
        out,
        R"({"type": "airport", "icao": "eddf", "iata": "FRA", "name": "eddf", "lat": 50.03, "lon": 8.57, )"
        R"("runway_heading": 250.0, "has_runway_direction": true, "airport_kind": "large_airport", )"
        R"("primary_runway": "07C/25C", "runways": "3", "longest_runway_ft": 4000, )"
        R"("elevation_ft": " 364 ", "city": "Frankfurt", "country": "DE", )"
        R"("frequencies": [{"type": "TWR", "frequency_mhz": "119.9", "name": "Tower"}], )"
        R"("display_class": "airport"})");
    EXPECT_TRUE(d.navaids().empty());
}

TEST_F(CsvFallback, RowsAreSkippedOrDefaultedCellByCell) {
    load(
        "ident,latitude_deg,longitude_deg,lat,icao,runways,runway_count,primary_heading_deg,"
        "longest_runway_ft\n"
        "LETR,north,1,,,,,,\n"  // letters in the position: skipped
        "ZERO,,,,,,,,\n"        // no position at all: latitude 0
        ",1,1,,,,,,\n"          // no code: skipped
        "SPCE,1,1,,   ,,,,\n"   // blanks are the first non-empty code: skipped
        "R3NH,1,1,,,3,,,abc\n"  // runways without heading
        "R0H9,1,1,,,0,,90,\n"   // heading without runways
        "RC2H,1,1,,,,2,087,\n"  // the alternative columns
        "LATF,9,1,5,,,,,\n"     // "lat" comes before "latitude_deg"
        "INFP,inf,1,,,,,,\n");  // non-finite positions are skipped
    std::map<std::string, const AirportItem*> by;
    for (const auto* a : all())
        by[std::string(a->icao)] = a;
    // Nine rows less the four skipped ones. The count comes before the lookups below, because
    // by[...] would insert a null entry for an absent code.
    EXPECT_EQ(by.size(), 5u);
    EXPECT_FALSE(by.contains("LETR"));
    EXPECT_FALSE(by.contains("INFP"));
    EXPECT_EQ(by["ZERO"]->lat, 0.0);
    // An empty runway cell becomes the text "0", whereas the unreadable length "abc" below becomes
    // the integer 0; the comparison covers the stored type as well.
    EXPECT_EQ(by["ZERO"]->runways, StoredValue(std::string("0")));
    EXPECT_EQ(by["R3NH"]->runways, StoredValue(std::string("3")));
    EXPECT_FALSE(by["R3NH"]->has_runway_direction());
    EXPECT_EQ(by["R3NH"]->longest_runway_ft, StoredValue(std::int64_t{0}));
    EXPECT_FALSE(by["R0H9"]->has_runway_direction());
    EXPECT_TRUE(by["RC2H"]->has_runway_direction());
    EXPECT_EQ(by["RC2H"]->runway_heading, 87.0);
    EXPECT_EQ(by["LATF"]->lat, 5.0);
}

TEST_F(CsvFallback, FrequenciesMatchTheUpperCasedCode) {
    // Two airports differ only in letter case and both receive both frequencies. The row without
    // an ident is dropped, and the short EDDH row reads its absent last cell as empty text.
    auto& d = load("icao,lat,lon\neddh,1,1\nEDDH,2,2\n",
                   "airport_ident,type,frequency_mhz\n EdDh ,twr,118.5\n,TWR,1\nEDDH,atis\n");
    ASSERT_EQ(d.airports().size(), 2u);
    for (const AirportItem& airport : d.airports()) {
        const auto& f = airport.frequencies();
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0].type, "TWR");
        EXPECT_EQ(f[1].type, "ATIS");
        EXPECT_EQ(f[1].frequency_mhz, "");
    }
    EXPECT_TRUE(d.table_errors().empty());
}

TEST_F(CsvFallback, AMissingFileKeepsTheSourceAndSaysWhy) {
    AviationDatabase d(settings_for(tmp.path()));
    d.load();
    EXPECT_EQ(d.source(), "none");
    EXPECT_EQ(d.error(), "Could not read airports CSV: " + (tmp.path() / "airports.csv").string() +
                             " (No such file or directory)");
    EXPECT_TRUE(d.table_errors().empty());
    // True after a failed load as well: it tells that load() has run, not that data was found.
    EXPECT_TRUE(d.loaded());
}

TEST_F(CsvFallback, InvalidUtf8AnywhereLeavesNoAirports) {
    std::string text = "icao,lat,lon\nEDDF,1,1\nEDDH,2,2\n";
    // The bad byte stands in the last row, yet the two good rows before it are discarded too.
    text += "EDXY,3,\xFF\n";
    auto& d = load(text);
    EXPECT_TRUE(d.airports().empty());
    ASSERT_TRUE(d.error());
    EXPECT_TRUE(d.error()->starts_with("Could not read airports CSV: ")) << *d.error();
    EXPECT_EQ(d.source(), "none");
}

TEST_F(CsvFallback, AHeaderOnlyFileIsAnEmptyLoad) {
    auto& d = load("icao,lat,lon\n");
    EXPECT_EQ(d.source(), "csv");
    EXPECT_EQ(d.error(), std::nullopt);
    EXPECT_TRUE(d.airports().empty());
    // A file of zero bytes, without even a header, also counts as a CSV source.
    auto& e = load("");
    EXPECT_EQ(e.source(), "csv");
}

TEST_F(CsvFallback, ABrokenFrequencyFileKeepsWhatWasReadBeforeTheFault) {
    // The fault is in the second row: TWR before it is kept, GND and the intact ATIS row after it
    // are lost.
    auto& d = load("icao,lat,lon\nEDDF,1,1\n",
                   "airport_ident,type,frequency_mhz\nEDDF,TWR,119.9\nEDDF,GND,121.\xFF"
                   "8\nEDDF,ATIS,118\n");
    ASSERT_EQ(d.airports().size(), 1u);
    ASSERT_EQ(d.airports()[0].frequencies().size(), 1u);
    EXPECT_EQ(d.airports()[0].frequencies()[0].type, "TWR");
    ASSERT_EQ(d.table_errors().size(), 1u);
    EXPECT_TRUE(d.table_errors()[0].starts_with("airport_frequencies_csv: "));
    EXPECT_EQ(d.error(), std::nullopt);

    fs::remove(tmp.path() / "airport_frequencies.csv");
    // A folder in place of the file makes the read fail with a system error. The next load()
    // passes no frequencies, so it leaves the folder alone.
    fs::create_directories(tmp.path() / "airport_frequencies.csv");
    auto& e = load("icao,lat,lon\nEDDF,1,1\n");
    EXPECT_EQ(e.airports().size(), 1u);
    EXPECT_EQ(e.table_errors(),
              std::vector<std::string>{"airport_frequencies_csv: Is a directory"});
}
