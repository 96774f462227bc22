/*
 * Checks the bounding-box queries of AviationDatabase and the JSON replies made from their
 * results. The fixture writes a small SQLite file into a temporary folder and creates the database
 * object without loading it, so the first query does the load. Query results go either through
 * codes(), to compare which airports matched and in which order, or through append_query_reply, to
 * compare the exact text. The final test works without the fixture, on a folder whose sources
 * cannot be read.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/json.h"
#include "fixture_db.h"
#include "map/aviation/aviation_database.h"
#include "map/aviation/replies.h"

using namespace vistaro;
using namespace vistaro::testing;

namespace {

// Each airport code spells its grid place: "G", the latitude, then the longitude minus 8. G522 is
// therefore latitude 52, longitude 10, and an expected list can be worked out from the box alone.
class BoundingBox : public ::testing::Test {
  protected:
    void SetUp() override {
        // A 5 x 5 grid of airports on whole degrees, in row order.
        std::string sql = "CREATE TABLE airports(icao, lat, lon);\n";
        // Latitude is the outer loop, so rows are stored as G500 to G504, then G510 and so on. The
        // tests on limits rely on this insertion order.
        for (int lat = 50; lat < 55; ++lat) {
            for (int lon = 8; lon < 13; ++lon) {
                sql += "INSERT INTO airports VALUES ('G" + std::to_string(lat) +
                       std::to_string(lon - 8) + "', " + std::to_string(lat) + ", " +
                       std::to_string(lon) + ");\n";
            }
        }
        sql +=
            "CREATE TABLE navaids(ident, name, type, frequency, lat, lon, elevation_ft, country);\n"
            "INSERT INTO navaids VALUES ('N1', 'N1', 'NDB', 350, 50.5, 8.5, NULL, 'DE');\n";
        build_sqlite_fixture(tmp.path() / "Ombrix.db", sql);
        db = std::make_unique<AviationDatabase>(settings_for(tmp.path()));
    }

    // The items are pointers, so the codes are copied into strings that compare by value.
    static std::vector<std::string> codes(const QueryReply<AirportItem>& r) {
        std::vector<std::string> out;
        for (const auto* a : r.items)
            out.emplace_back(a->icao);
        return out;
    }

    // Declared ahead of db, so the database object is destroyed before the folder its settings
    // point to.
    TempDir tmp;
    std::unique_ptr<AviationDatabase> db;
};

}  // namespace

// Bounds are given as lowest latitude, lowest longitude, highest latitude, highest longitude. The
// box 50, 8, 51, 9 touches four airports, all on its edges, and a limit of 2 keeps the first two
// of them in stored order.
TEST_F(BoundingBox, ReturnsTheFirstMatchesInStoredOrderWithInclusiveEdges) {
    // The first query loads the data.
    auto r = db->query_airports({50, 8, 51, 9}, 700);
    EXPECT_TRUE(db->loaded());
    EXPECT_EQ(codes(r), (std::vector<std::string>{"G500", "G501", "G510", "G511"}));
    EXPECT_EQ(codes(db->query_airports({50, 8, 51, 9}, 2)),
              (std::vector<std::string>{"G500", "G501"}));
    // A box shrunk to one point still matches the airport on it, which holds because both ends of
    // both ranges are inclusive.
    EXPECT_EQ(codes(db->query_airports({52, 10, 52, 10}, 700)), std::vector<std::string>{"G522"});
    EXPECT_EQ(db->query_airports({-90, -180, 90, 180}, 700).items.size(), 25u);
    EXPECT_EQ(db->query_airports({-90, -180, 90, 180}, 10).items.size(), 10u);
}

// Limits of 0 and -5 act like 1. This raises the limit, not the result: a box without airports
// still gives an empty list.
TEST_F(BoundingBox, LimitsBelowOneStillGiveOneMatch) {
    EXPECT_EQ(codes(db->query_airports({50, 8, 51, 9}, 0)), std::vector<std::string>{"G500"});
    EXPECT_EQ(codes(db->query_airports({50, 8, 51, 9}, -5)), std::vector<std::string>{"G500"});
    EXPECT_TRUE(db->query_airports({0, 0, 1, 1}, 0).items.empty());
}

TEST_F(BoundingBox, ReversedOrNonFiniteBoundsMatchNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A plain comparison would accept an infinite upper bound and return the whole grid, so
    // non-finite bounds have to be rejected explicitly.
    EXPECT_TRUE(db->query_airports({-90, -180, inf, 180}, 700).items.empty());
    EXPECT_TRUE(db->query_airports({-90, -inf, 90, 180}, 700).items.empty());
    EXPECT_TRUE(db->query_airports({51, 8, 50, 9}, 700).items.empty());
    EXPECT_TRUE(db->query_airports({50, 170, 55, -170}, 700).items.empty());  // no wrap at 180
    EXPECT_TRUE(db->query_airports({nan, -180, 90, 180}, 700).items.empty());
    std::string out;
    append_query_reply(out, db->query_airports({51, 8, 50, 9}, 700));
    // A box that matches nothing is a normal reply with "ok" true and a count of 0, not an error.
    EXPECT_EQ(out, "{\"ok\": true, \"airports\": [], \"count\": 0, \"source\": \"sqlite\"}");
}

TEST_F(BoundingBox, RepliesCarryTheLoadStatus) {
    std::string out;
    append_query_reply(out, db->query_navaids({50, 8, 51, 9}, 900));
    // Comparing the whole string fixes key order and spacing as well as values. The NULL elevation
    // and the absent source column both come out as empty strings, and the stored number 350
    // becomes the text "350".
    EXPECT_EQ(
        out,
        "{\"ok\": true, \"navaids\": [{\"type\": \"navaid\", \"ident\": \"N1\", \"name\": \"N1\", "
        "\"navaid_type\": \"NDB\", \"navaid_category\": \"NDB\", \"raw_navaid_type\": \"NDB\", "
        "\"frequency\": \"350\", \"lat\": 50.5, \"lon\": 8.5, \"elevation_ft\": \"\", \"country\": "
        "\"DE\", "
        "\"source\": \"\"}], \"count\": 1, \"source\": \"sqlite\"}");

    out.clear();
    append_query_reply(out, db->query_airspaces({-90, -180, 90, 180}, 300));
    EXPECT_EQ(out, "{\"ok\": true, \"airspaces\": [], \"count\": 0, \"source\": \"sqlite\"}");
}

TEST(BoundingBoxStatus, ErrorAndWarningsFollowTheSource) {
    TempDir tmp;
    write_text(tmp.path() / "Ombrix.db", "not a database at all, just text that is long enough");
    // A folder under the name of a CSV file makes reading it fail, which gives the load something
    // to warn about.
    fs::create_directories(tmp.path() / "airport_frequencies.csv");
    AviationDatabase d(settings_for(tmp.path()));
    std::string out;
    append_query_reply(out, d.query_heliports({-90, -180, 90, 180}, 700));
    auto reply = nimbulon::parse_json(out);
    ASSERT_TRUE(reply) << out;
    std::vector<std::string> keys;
    for (auto it = reply->begin(); it != reply->end(); ++it)
        keys.push_back(it.key());
    // The order of the keys is part of the check, with "error" and "warnings" after the four
    // regular members.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "heliports", "count", "source", "error",
                                              "warnings"}));
    EXPECT_EQ((*reply)["source"], "csv");
    EXPECT_TRUE(
        (*reply)["error"].get<std::string>().starts_with("Could not read SQLite database: "));
    EXPECT_EQ((*reply)["warnings"],
              nimbulon::Json::parse(R"(["airport_frequencies_csv: Is a directory"])"));

    // The airspace reply never carries them.
    out.clear();
    append_query_reply(out, d.query_airspaces({-90, -180, 90, 180}, 300));
    EXPECT_EQ(out, "{\"ok\": true, \"airspaces\": [], \"count\": 0, \"source\": \"csv\"}");
}
