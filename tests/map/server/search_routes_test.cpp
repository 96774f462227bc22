/*
 * Sends real HTTP requests to the search and landmark routes and compares status codes and reply
 * bodies, in several places as exact text. A test that needs the database calls use_database()
 * before start(), because the server is given the pointer at that moment. The landmark file may be
 * written before or after the start. codes() boils a search reply down to a list of labels, so
 * that one comparison covers both the hits and their order.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "server_fixture.h"
#include "tests/map/aviation/fixture_db.h"

namespace vistaro::testing {
namespace {

using nimbulon::Json;

// The search and landmark rows over the routes fixture database and a
// landmark file of one lighthouse.
class SearchRoutesTest : public ServerTest {
  protected:
    // Without this call aviation_db stays null, which is what the 500 test relies on. The object
    // db owns the database and aviation_db only points to it.
    void use_database() {
        build_sqlite_fixture(root / "db" / "Ombrix.db", fixture_text("routes.sql"));
        db = std::make_unique<AviationDatabase>(settings_for(root / "db"));
        aviation_db = db.get();
    }
    void write_landmarks() {
        write_text(landmark_kml_file,
                   "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Placemark><name>Hamburg Light"
                   "</name><description>type=lighthouses</description><Point><coordinates>"
                   "9.9,53.5</coordinates></Point></Placemark></kml>");
    }
    // Gives one label for each result in reply order: "icao" if the row has it, else "ident", else
    // "name". The landmark row has neither code and so shows up as "Hamburg Light". A status other
    // than 200 is recorded as a failure, but the body is still parsed.
    std::vector<std::string> codes(const std::string& target) {
        const RawReply r = get(port, target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        std::vector<std::string> out;
        const Json reply = Json::parse(r.body);
        for (const Json& row : reply["results"]) {
            out.push_back(row.contains("icao")    ? row["icao"].get<std::string>()
                          : row.contains("ident") ? row["ident"].get<std::string>()
                                                  : row["name"].get<std::string>());
        }
        return out;
    }
    std::unique_ptr<AviationDatabase> db;
};

TEST_F(SearchRoutesTest, SearchTakesTheFirstQueryAndLimit) {
    use_database();
    write_landmarks();
    start();
    const RawReply none = get(port, "/search");
    EXPECT_EQ(none.body, R"({"ok": true, "query": "", "results": []})");
    EXPECT_FALSE(db->loaded());  // a blank query loads nothing
    EXPECT_EQ(codes("/search?q=EDDH&q=EDDF"), std::vector<std::string>{"EDDH"});
    EXPECT_EQ(codes("/search?q=hamburg"),
              (std::vector<std::string>{"EDDH", "HAM", "Hamburg Light"}));
    // The first limit wins again: with 1 the three hits above shrink to EDDH, while 50 would have
    // kept them all.
    EXPECT_EQ(codes("/search?q=hamburg&limit=1&limit=50"), std::vector<std::string>{"EDDH"});
    EXPECT_EQ(codes("/search?q=hamburg&limit="), codes("/search?q=hamburg"));  // no value: 80
    // The plus sign in the query stands for a space.
    EXPECT_EQ(codes("/search?q=Hamburg+Light"), std::vector<std::string>{"Hamburg Light"});
}

// No database is set here, yet the first two cases get the error about the limit, so the limit is
// checked before the database is needed.
TEST_F(SearchRoutesTest, SearchFailuresAnswer500WithEmptyResults) {
    start();
    const struct {
        const char* target;
        const char* body;
    } cases[] = {
        {"/search?q=x&limit=abc",
         R"({"ok": false, "error": "limit is not a whole number: 'abc'", "results": []})"},
        {"/search?q=x&limit=2.5",
         R"({"ok": false, "error": "limit is not a whole number: '2.5'", "results": []})"},
        {"/search?q=x",
         R"({"ok": false, "error": "the aviation database is not available", "results": []})"},
    };
    for (const auto& c : cases) {
        const RawReply r = get(port, c.target);
        EXPECT_EQ(r.status, 500) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
}

TEST_F(SearchRoutesTest, LandmarksAreReadAgainOnEveryRequest) {
    start();
    RawReply r = get(port, "/landmarks");
    EXPECT_EQ(r.status, 200);
    // The paths go into the expected JSON unescaped, which works while they hold no quotes or
    // backslashes.
    EXPECT_EQ(r.body, R"({"ok": true, "file": ")" + landmark_kml_file.string() +
                          R"(", "destinations_file": ")" + destinations_kml_file.string() +
                          R"(", "landmarks": [], "counts": {}, "errors": []})");
    write_landmarks();
    r = get(port, "/landmarks");
    EXPECT_EQ(r.status, 200);
    const Json reply = Json::parse(r.body);
    EXPECT_EQ(reply["landmarks"][0]["id"], "ombrix-lighthouses-0");
    EXPECT_EQ(nimbulon::dump_json(reply["counts"]), R"({"lighthouses":1})");
}

}  // namespace
}  // namespace vistaro::testing
