/*
 * Checks how the nearest airport is chosen from an SQLite table and what happens when the database
 * or the position cannot be used. The fixture writes a small database file for each lookup: row()
 * builds the INSERT statements, with_rows() creates the table and opens an AirportLookup on it,
 * and ident_at() reduces the result to its ident. Rows are placed north of one fixed point, so a
 * distance in NM maps directly to a latitude. The remaining tests cover the static helpers and
 * haversine_nm without a lookup.
 */
#include "tracker/recording/airport_lookup.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/numbers.h"

#include "tracker_fixtures.h"

namespace sentaro {
namespace {

using test::TempDir;

// A point d NM due north of (lat, lon).
double north(double lat, double nm) {
    // One minute of latitude is taken as one NM. haversine_nm gives about 60.04 NM for a full
    // degree, so a row placed at 3.0 would measure slightly more than 3. Keep test distances clear
    // of the limits.
    return lat + nm / 60.0;
}

class AirportLookupTest : public ::testing::Test {
  protected:
    static constexpr double kLat = 48.0;
    static constexpr double kLon = 11.0;

    AirportLookup with_rows(const std::string& inserts) {
        // The counter gives each call its own file, so a test can hold several lookups at once and
        // no table is created twice.
        const auto path = tmp_.path() / ("db" + std::to_string(n_++) + ".db");
        test::make_airport_db(path,
                              "CREATE TABLE airports (icao TEXT, iata TEXT, name TEXT, lat REAL, "
                              "lon REAL, type TEXT);" +
                                  inserts);
        return AirportLookup(path);
    }
    static std::string row(const char* icao, const char* iata, const char* name, double nm,
                           const char* type) {
        // A null pointer becomes SQL NULL, while "" stays an empty string; the cases need both.
        // Quotes are not escaped, so test names must not contain an apostrophe.
        auto q = [](const char* v) { return v ? "'" + std::string(v) + "'" : std::string("NULL"); };
        return "INSERT INTO airports VALUES (" + q(icao) + "," + q(iata) + "," + q(name) + "," +
               nimbulon::format_float(north(kLat, nm)) + "," + nimbulon::format_float(kLon) + "," +
               q(type) + ");";
    }
    std::optional<std::string> ident_at(const AirportLookup& lookup, double max_nm = 3.0) {
        // No result and a result are kept apart as nullopt and ident, so a case can expect that
        // nothing is found.
        auto r = lookup.nearest_airport(kLat, kLon, max_nm);
        return r ? std::optional<std::string>(r->nearest_airport) : std::nullopt;
    }

    // Declared in the fixture so that the directory lives as long as the test that reads the
    // databases in it.
    TempDir tmp_;
    int n_ = 0;
};

TEST_F(AirportLookupTest, KindComesBeforeDistance) {
    struct Case {
        std::string rows;
        std::optional<std::string> expected;
        const char* why;
    };
    // Each case has rows at chosen distances and is searched with the 3 NM radius of ident_at. An
    // ICAO airport at 1.5 NM beats an airfield at 0.5 NM, but at 2.5 NM it is out although it lies
    // within the radius, and an airfield at 2.9 NM wins instead.
    const std::vector<Case> cases = {
        {row("EDAA", nullptr, "Big", 0.9, "large_airport") +
             row("EDHH", nullptr, "Pad", 0.1, "heliport"),
         "EDAA", "ICAO airport within 1 NM beats a nearer heliport"},
        {row("EDAA", nullptr, "Big", 1.5, "large_airport") +
             row(nullptr, "ABC", "Strip", 0.5, "small_airport"),
         "EDAA", "ICAO airport within 2 NM beats a nearer airfield"},
        {row("EDAA", nullptr, "Big", 2.5, "large_airport"), std::nullopt,
         "ICAO airport beyond 2 NM is never the result"},
        {row("EDAA", nullptr, "Big", 2.5, "large_airport") +
             row(nullptr, "ABC", "Strip", 2.9, "small_airport"),
         "ABC", "airfield within the radius"},
        {row(nullptr, "ABCD", "Four", 0.2, "small_airport"), std::nullopt,
         "four-character IATA is an airport without an ICAO column"},
        {row("EDXH", nullptr, "Hospital", 0.2, "heliport") +
             row(nullptr, "SEA", "Bay", 0.1, "seaplane_base"),
         "EDXH", "a heliport with an ICAO code is a heliport, and beats a seaplane base"},
        {row(nullptr, "SEA", "Bay", 0.1, "seaplane_base"), "SEA", "seaplane base last"},
        {row("  edbb ", nullptr, "Lower", 0.3, "small_airport"), "EDBB",
         "ident trimmed and upper-cased"},
        {row("", "", "Nameless", 0.1, "small_airport"), std::nullopt, "no ident: dropped"},
        {row(nullptr, "XYZ", "Far", 3.1, "small_airport"), std::nullopt, "beyond the radius"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ident_at(with_rows(c.rows)), c.expected) << c.why;
    }
}

TEST_F(AirportLookupTest, ResultCarriesNameKindAndRoundedDistance) {
    // The airfield is nearer, 0.4 against 0.5 NM, so the result also confirms that the ICAO
    // airport comes first.
    const auto lookup =
        with_rows(row("EDAA", nullptr, "Musterstadt", 0.5, "small_airport") +
                  row(nullptr, "GLD", "Segelfluggelände Ost", 0.4, "small_airport"));
    auto r = lookup.nearest_airport(kLat, kLon);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->nearest_airport, "EDAA");
    EXPECT_EQ(r->airport_name, "Musterstadt");
    EXPECT_EQ(r->airport_type, "airport");
    // The expected value is computed with haversine_nm and rounded to three decimals, because the
    // nominal 0.5 NM is not exactly what the formula returns.
    EXPECT_EQ(r->airport_distance_nm,
              nimbulon::round_to(haversine_nm(kLat, kLon, north(kLat, 0.5), kLon), 3));
    // The first 70 characters end right after the airport_type key. This fixes the key order
    // without depending on the digits of the distance.
    EXPECT_EQ(nimbulon::dump_json(r->to_json()).substr(0, 70),
              "{\"nearest_airport\":\"EDAA\",\"airport_name\":\"Musterstadt\",\"airport_type\":");

    // Within 1 NM there is no ICAO airport in the other database: the glider field.
    const auto gliders = with_rows(row(nullptr, "GLD", "SEGELFLUG Ost", 0.4, "small_airport"));
    // The type column says small_airport here as well as for EDAA above, yet the kinds differ. The
    // reported kind is therefore not a copy of that column.
    EXPECT_EQ(gliders.nearest_airport(kLat, kLon)->airport_type, "glider_field");
}

TEST_F(AirportLookupTest, EqualDistancesKeepRowOrder) {
    // Both rows lie on the same spot, so only their order in the table can decide.
    const auto lookup = with_rows(row(nullptr, "AAA", "First", 0.5, "small_airport") +
                                  row(nullptr, "BBB", "Second", 0.5, "small_airport"));
    EXPECT_EQ(ident_at(lookup), "AAA");
}

TEST_F(AirportLookupTest, BoxDoesNotWrapTheDateLine) {
    const auto path = tmp_.path() / "dateline.db";
    test::make_airport_db(path,
                          "CREATE TABLE airports (icao TEXT, iata TEXT, name TEXT, lat REAL, lon "
                          "REAL, type TEXT);"
                          "INSERT INTO airports VALUES ('NZAA', NULL, 'East', 0.0, 179.99, 'x');"
                          "INSERT INTO airports VALUES ('POLE', NULL, 'Pole', 89.99, 40.0, 'x');");
    AirportLookup lookup(path);
    // The field is only 0.015 degrees away across the date line, about 0.9 NM, and is still not
    // found. From the same side, 0.005 degrees away, it is.
    EXPECT_FALSE(lookup.nearest_airport(0.0, -179.995));
    EXPECT_TRUE(lookup.nearest_airport(0.0, 179.995));
    // Near the pole the box stays finite and still finds the field.
    EXPECT_TRUE(lookup.nearest_airport(89.99, 40.01));
}

TEST_F(AirportLookupTest, FailuresGiveNothing) {
    // No path, a missing file and a database without the airports table all give an empty result,
    // not an exception.
    EXPECT_FALSE(AirportLookup(std::nullopt).nearest_airport(kLat, kLon));
    EXPECT_FALSE(AirportLookup(tmp_.path() / "missing.db").nearest_airport(kLat, kLon));
    const auto no_table = tmp_.path() / "empty.db";
    test::make_airport_db(no_table, "CREATE TABLE other (x);");
    EXPECT_FALSE(AirportLookup(no_table).nearest_airport(kLat, kLon));
    const auto lookup = with_rows(row("EDAA", nullptr, "A", 0.1, "small_airport"));
    // This overload takes pointers to JSON values, as they come from a Frame. Text that is no
    // number and a null pointer both mean that there is no position.
    const Json word = "north", text_lat = "48.0", lon = kLon;
    EXPECT_FALSE(lookup.nearest_airport(&word, &lon));
    EXPECT_FALSE(lookup.nearest_airport(nullptr, &lon));
    EXPECT_TRUE(lookup.nearest_airport(&text_lat, &lon));  // numbers in text read as numbers
    EXPECT_FALSE(lookup.nearest_airport(std::nan(""), kLon));
}

TEST(AirportLookupPaths, FirstExistingCandidateWins) {
    TempDir tmp;
    const auto a = tmp.path() / "a.db", b = tmp.path() / "b.db";
    test::make_airport_db(b, "CREATE TABLE x (y);");
    // The first candidate was never created, so the choice moves on to the second. With no
    // existing file the result is nullopt.
    EXPECT_EQ(AirportLookup::choose_database({a, b}), b);
    EXPECT_EQ(AirportLookup::choose_database({a}), std::nullopt);
}

TEST(AirportLookupPaths, ProgramDataOnlyWithAUsableLayout) {
    const auto with = AirportLookup::default_database_candidates(true);
    const auto without = AirportLookup::default_database_candidates(false);
    // The flag adds exactly one candidate and changes no file name.
    ASSERT_EQ(with.size(), without.size() + 1);
    EXPECT_EQ(with.front().filename(), "Ombrix.db");
    for (const auto& p : without)
        EXPECT_EQ(p.filename(), "Ombrix.db");
}

TEST(Haversine, DistancesAndUnreadableArguments) {
    EXPECT_DOUBLE_EQ(haversine_nm(50.0, 8.0, 50.0, 8.0), 0.0);
    EXPECT_NEAR(haversine_nm(0.0, 0.0, 1.0, 0.0), 60.04, 0.01);
    const Json text = "abc", null_value, lat = 50.0;
    // Unreadable input gives 0.0, which is also the distance between equal points. A caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(haversine_nm(&text, &lat, &lat, &lat), 0.0);
    EXPECT_EQ(haversine_nm(&null_value, &lat, &lat, &lat), 0.0);
    EXPECT_EQ(haversine_nm(nullptr, &lat, &lat, &lat), 0.0);
}

TEST(IsIcao, FourLettersOrDigits) {
    // Outer spaces and lower case are accepted, but exactly four letters or digits must remain
    // after trimming.
    EXPECT_TRUE(AirportLookup::is_icao(std::string(" eddf ")));
    EXPECT_TRUE(AirportLookup::is_icao(std::string("K2A1")));
    EXPECT_FALSE(AirportLookup::is_icao(std::string("ED-F")));
    EXPECT_FALSE(AirportLookup::is_icao(std::string("EDF")));
    EXPECT_FALSE(AirportLookup::is_icao(std::string("EDDFX")));
    EXPECT_FALSE(AirportLookup::is_icao(std::nullopt));
}

}  // namespace
}  // namespace sentaro
