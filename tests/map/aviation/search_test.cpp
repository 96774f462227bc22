/*
 * Checks ranked search over aviation records from a SQLite database and places from two KML files.
 * Each test gets its own folder with both sources, and the database is not read until a query with
 * words arrives. A query runs through search_aviation_and_landmarks, is written as reply JSON and
 * parsed back, so a check through found() covers matching, scoring, ordering and writing together.
 * Expected scores follow from the names and codes in the fixtures, so changing one row can shift
 * several tests.
 */
#include "map/aviation/search.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "fixture_db.h"

using namespace vistaro;
using namespace vistaro::testing;

namespace {

// KML puts longitude before latitude, so this point is lat 50.11, lon 8.68, as the last test
// expects. Both arguments go in unescaped: pass no & or < in them.
std::string placemark(const std::string& name, const std::string& description) {
    return "<Placemark><name>" + name + "</name><description>" + description +
           "</description><Point><coordinates>8.68,50.11</coordinates></Point></Placemark>";
}

std::string kml(const std::string& body) {
    return "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" + body + "</Document></kml>";
}

class Search : public ::testing::Test {
  protected:
    void SetUp() override {
        build_sqlite_fixture(tmp.path() / "Ombrix.db", fixture_text("search.sql"));
        // Constructing the database does not load it. The first query with words does, and the
        // blank query test depends on that.
        db = std::make_unique<AviationDatabase>(settings_for(tmp.path()));
        files = {tmp.path() / "Kestova_v1.2.kml", tmp.path() / "Ombrix_Destinations.kml"};
        write_text(
            files.landmark_kml_file,
            kml(placemark("Alte Brücke, Frankfurt", "type=bridges") +
                placemark("Frankfurt Cathedral", "") + placemark("Zulu Bridge", "type=bridges") +
                placemark("Zulu Arch", "type=lighthouses")));
        write_text(files.destinations_kml_file,
                   kml(placemark("Zulu Destination", "icao=ZD;link=https://zd.test")));
    }

    nimbulon::Json search(std::string_view query, long long limit = 80) {
        std::string out;
        append_search_reply(out, search_aviation_and_landmarks(*db, files, query, limit));
        return *nimbulon::parse_json(out);
    }

    // "<first of icao, ident, name> <score>" per result.
    std::vector<std::string> found(std::string_view query, long long limit = 80) {
        std::vector<std::string> out;
        const nimbulon::Json reply = search(query, limit);
        for (const auto& r : reply["results"]) {
            std::string label;
            // An empty icao or ident counts as absent, so a codeless row ends up labelled by its
            // name.
            for (const char* key : {"icao", "ident", "name"}) {
                if (r.contains(key) && !r[key].get<std::string>().empty()) {
                    label = r[key].get<std::string>();
                    break;
                }
            }
            out.push_back(label + " " + std::to_string(r["_score"].get<long long>()));
        }
        return out;
    }

    TempDir tmp;
    std::unique_ptr<AviationDatabase> db;
    LandmarkFiles files;
};

}  // namespace

TEST_F(Search, ScoresFavourCodesOverNamesAndExactOverPrefix) {
    // Code equal (100) and code starting with the word (20) on the base 10.
    EXPECT_EQ(found("EDDF"), std::vector<std::string>{"EDDF 130"});
    // Name equal 80 + word in name 8 beats name prefix 45 + 8; equal scores
    // go by identifier, codeless rows by name.
    EXPECT_EQ(found("frankfurt"),
              (std::vector<std::string>{"FFM 98", "EDDF 63", "EDFE 63", "EDHP 63",
                                        "Frankfurt Cathedral 63", "Alte Brücke, Frankfurt 18"}));
    // Code prefix 70 + 20 per word, and a repeated word counts twice.
    EXPECT_EQ(found("EDD"), std::vector<std::string>{"EDDF 100"});
    // The whole query is now neither a name nor the start of one, so only the words count: 10 + 8
    // + 8 = 26 for all six, and the order is left to the identifiers.
    EXPECT_EQ(found("frankfurt frankfurt"),
              (std::vector<std::string>{"Alte Brücke, Frankfurt 26", "EDDF 26", "EDFE 26",
                                        "EDHP 26", "FFM 26", "Frankfurt Cathedral 26"}));
}

TEST_F(Search, WordsAreLowerCasedBeyondAsciiAndMayMatchDifferentFields) {
    const nimbulon::Json reply = search("  FrankFURT ");
    // The reply echoes the query untouched, while matching uses the trimmed, lower-cased words.
    EXPECT_EQ(reply["query"], "  FrankFURT ");
    EXPECT_EQ(reply["results"], search("frankfurt")["results"]);
    EXPECT_EQ(found("ÍSAFJÖRÐUR"), std::vector<std::string>{"BIIS 63"});
    EXPECT_EQ(found("frankfurt  am"), std::vector<std::string>{"EDDF 18"});  // name and city
    // 18 is 10 + 8: one word scores as part of the name, the other matches without earning points.
    EXPECT_EQ(found("egelsbach de"), std::vector<std::string>{"EDFE 18"});
    // A word that matches no field rules the row out, however well the other words fit.
    EXPECT_TRUE(found("egelsbach hospital").empty());
}

TEST_F(Search, KindWordsFindEveryRecordOfTheirKind) {
    // 10 is the bare base score: the kind word lets the row match but earns nothing.
    EXPECT_EQ(found("heliport"), std::vector<std::string>{"EDHP 10"});
    const nimbulon::Json r = search("airport", 200);
    EXPECT_EQ(r["results"].size(), 200u);  // 260 places, every one has the type airport
    EXPECT_EQ(search("airport", 200)["results"][0]["icao"], "BIIS");  // its name starts so

    const struct {
        const char* query;
        const char* kind;
    } kinds[] = {
        {"eddf", "Airport"},
        {"edfe", "Airport"},
        {"edhp", "Heliport"},
        {"edws", "Seaplane Base"},
        {"ffm", "Navaid"},
        {"november", "Reporting Point"},
        {"alte", "Ombrix Bridges"},
        {"cathedral", "Ombrix Landmarks"},
        {"arch", "Ombrix Lighthouses"},
        {"destination", "Ombrix Destination"},
    };
    for (const auto& k : kinds) {
        const nimbulon::Json results = search(k.query)["results"];
        ASSERT_EQ(results.size(), 1u) << k.query;
        EXPECT_EQ(results[0]["_kind"], k.kind) << k.query;
    }
}

TEST_F(Search, LimitsAreTakenAsTheSearchRulesSay) {
    // Zero means the default of 80, more than 200 is cut to 200, and a negative limit is raised to
    // 1.
    const struct {
        long long limit;
        std::size_t rows;
    } cases[] = {{0, 80}, {80, 80}, {7, 7}, {500, 200}, {-3, 1}, {1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(search("generated", c.limit)["results"].size(), c.rows) << c.limit;
    }
    // The best rows, not the first ones walked: "gen250" equals the query.
    EXPECT_EQ(found("gen250", 1), std::vector<std::string>{"GEN250 130"});
    // Three words in the name give 10 + 3 x 8 = 34. An equal name adds 80 for GEN025 (114), a name
    // prefix adds 45 for GEN250 (79), and GEN125 merely contains the words.
    EXPECT_EQ(found("generated strip 25", 3),
              (std::vector<std::string>{"GEN025 114", "GEN250 79", "GEN125 34"}));
}

TEST_F(Search, EqualScoresGoByIdentifierCapitalsFirstThenByName) {
    // All score 10 + 45 + 8 = 63. Ties go by byte order, where C and D come before u and the
    // capital Z before the small z, so zb is last.
    EXPECT_EQ(found("zulu"),
              (std::vector<std::string>{"ZC 63", "ZD 63", "Zulu Arch 63", "Zulu Bridge 63",
                                        "Zulu Field A 63", "Zulu Field B 63", "zb 63"}));
}

TEST_F(Search, ABlankQueryAnswersAtOnceWithoutLoading) {
    const nimbulon::Json reply = search(" \t ");
    EXPECT_EQ(nimbulon::dump_json(reply, nimbulon::JsonStyle::kSpaced),
              "{\"ok\": true, \"query\": \" \\t \", \"results\": []}");
    EXPECT_FALSE(db->loaded());
}

TEST_F(Search, ResultsAreTheRecordFollowedByKindAndScore) {
    std::string out;
    append_search_reply(out, search_aviation_and_landmarks(*db, files, "N1", 1));
    EXPECT_EQ(out,
              "{\"ok\": true, \"query\": \"N1\", \"results\": [{\"type\": \"reporting_point\", "
              "\"ident\": \"N1\", \"name\": \"November 1\", \"point_type\": \"VRP\", "
              "\"airport_icao\": \"\", \"lat\": 50.1, \"lon\": 8.6, \"country\": \"DE\", "
              "\"_kind\": \"Reporting Point\", \"_score\": 130}]}");
    // The reply writer appends, so the buffer has to be emptied before it is used again.
    out.clear();
    // icao and link are picked out of the description, which itself stays whole. The picked icao
    // scores like any code: 10 + 100 + 20.
    append_search_reply(out, search_aviation_and_landmarks(*db, files, "zd", 80));
    EXPECT_EQ(out,
              "{\"ok\": true, \"query\": \"zd\", \"results\": [{\"id\": \"ombrix-destination-0\", "
              "\"type\": \"ombrix_destination\", \"category\": \"destinations\", \"name\": "
              "\"Zulu Destination\", \"description\": \"icao=ZD;link=https://zd.test\", "
              "\"icao\": \"ZD\", \"link\": \"https://zd.test\", \"lat\": 50.11, \"lon\": 8.68, "
              "\"source\": \"Ombrix_Destinations.kml\", \"_kind\": \"Ombrix Destination\", "
              "\"_score\": 130}]}");
}
