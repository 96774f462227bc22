/*
 * Sends GET requests to a running map server and checks status, body and the diagnostics that each
 * route leaves behind. Data routes read an aviation database built by use_database(), while
 * position, preferences, analyzer and shutdown are callbacks set on the fixture. The usual order
 * is to prepare the database or callbacks, call start(), then request. Many checks compare raw
 * text or key lists, because member order is part of what is tested. One test skips the network
 * and hands requests straight to the handler.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "common/json.h"
#include "map/server/handler.h"
#include "map/server/map_server.h"
#include "server_fixture.h"
#include "tests/map/aviation/fixture_db.h"

namespace vistaro::testing {
namespace {

using nimbulon::Json;

// A map server whose aviation database is read from an "Ombrix.db" built
// from fixtures/routes.sql (or from `sql`), not loaded until a route asks.
class RoutesTest : public ServerTest {
  protected:
    // Call it before start(). Passing nullopt creates the folder without Ombrix.db, for tests of
    // the CSV files or of a failed load.
    void use_database(std::optional<std::string> sql = fixture_text("routes.sql")) {
        db_dir = root / "db";
        fs::create_directories(db_dir);
        if (sql) {
            build_sqlite_fixture(db_dir / "Ombrix.db", *sql);
        }
        // Nothing is loaded here, so a test can still add files to db_dir before its first
        // request.
        db = std::make_unique<AviationDatabase>(settings_for(db_dir));
        // The server fixture gets a plain pointer, while db keeps the ownership for the length of
        // the test.
        aviation_db = db.get();
    }

    // The reply parsed strictly: a body that is not valid UTF-8 JSON fails.
    Json get_json(const std::string& target, int expected_status = 200) {
        const RawReply r = get(port, target);
        EXPECT_EQ(r.status, expected_status) << target << ": " << r.body;
        try {
            return Json::parse(r.body);
        } catch (const std::exception& e) {
            // A function that returns a value cannot use the fatal checks, so a bad body is
            // recorded as a failure and null is returned.
            ADD_FAILURE() << target << ": " << e.what() << ": " << r.body;
            return Json();
        }
    }

    static std::vector<std::string> keys(const Json& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items()) {
            out.push_back(key);
        }
        return out;
    }

    static std::vector<std::string> field(const Json& list, const char* name) {
        std::vector<std::string> out;
        for (const Json& item : list) {
            // A missing member or one that is not text throws and so fails the test, rather than
            // being skipped.
            out.push_back(item.at(name).get<std::string>());
        }
        return out;
    }

    fs::path db_dir;
    std::unique_ptr<AviationDatabase> db;
};

using Strings = std::vector<std::string>;
// Listed in the order the replies use, which is not alphabetical. The cases compare lists, so
// order matters as well as content.
const Strings kAllAirports = {"EDDF", "EDFE", "EDFM", "EDFZ", "EDDH"};

TEST_F(RoutesTest, AirportsReadTheBoxAndLimitFromTheQuery) {
    use_database();
    start();
    struct Case {
        std::string query;
        Strings icaos;
    };
    // A plain "+" in a query decodes to a space, so "+50" arrives as " 50" and "9.0+" as "9.0 ",
    // and both are still read as numbers. "%2B8" arrives as "+8", and 5.1e1 is 51. Limits below 1
    // are raised to 1, and one too large for an integer gives the whole list and not an error.
    const Case cases[] = {
        {"min_lat=50&max_lat=51&min_lon=8&max_lon=9&limit=2", {"EDDF", "EDFE"}},
        // Items on the box's edges are inside.
        {"min_lat=50&max_lat=51&min_lon=8&max_lon=9", {"EDDF", "EDFE", "EDFM", "EDFZ"}},
        {"limit=", kAllAirports},  // an empty value leaves the default
        {"", kAllAirports},
        {"max_lat=10&min_lat=20", {}},     // reversed bounds are passed as they are
        {"min_lon=170&max_lon=-170", {}},  // the box does not wrap
        {"min_lat=+50&max_lat=5.1e1&min_lon=%2B8&max_lon=9.0+&limit=3", {"EDDF", "EDFE", "EDFM"}},
        {"limit=1&limit=3", {"EDDF"}},  // the first value wins
        {"LIMIT=1", kAllAirports},      // names are case-sensitive
        {"limit=0", {"EDDF"}},
        {"limit=-5", {"EDDF"}},
        {"limit=99999999999999999999", kAllAirports},
        // A bound that is not a finite number matches nothing.
        {"min_lat=nan", {}},
        {"max_lat=Infinity", {}},
        {"min_lon=-inf&limit=2", {}},
        {"max_lon=1e999", {}},
    };
    for (const Case& c : cases) {
        const Json r = get_json("/airports?" + c.query);
        EXPECT_EQ(keys(r), (Strings{"ok", "airports", "count", "source"})) << c.query;
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(field(r["airports"], "icao"), c.icaos) << c.query;
        // "count" is the number of rows sent, not of rows in the box: with limit=2 it is 2, though
        // four airports match.
        EXPECT_EQ(r["count"], c.icaos.size()) << c.query;
        EXPECT_EQ(r["source"], "sqlite");
    }
    // The name that is not UTF-8 arrives repaired, the reply spaced.
    const RawReply raw = get(port, "/airports?min_lat=50.9&max_lat=50.9");
    // The three bytes are U+FFFD, the Unicode replacement character.
    EXPECT_NE(raw.body.find("\"name\": \"Mannheim\xEF\xBF\xBD\""), std::string::npos) << raw.body;
    EXPECT_TRUE(raw.body.starts_with(R"({"ok": true, "airports": [{"type": "airport", )"));
    EXPECT_EQ(raw.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(RoutesTest, EveryKindHasItsRow) {
    use_database();
    start();
    struct Case {
        std::string target;
        std::string key;
        // The member that identifies a row: "icao" for the landing places, "ident" for the others.
        const char* ident;
        Strings idents;
    };
    // The fixture has no airspaces table, and that route still answers ok with an empty list. The
    // two navaid cases show that the box removes HAM.
    const Case cases[] = {
        {"/airfields", "airfields", "icao", {"DE-0042"}},
        {"/heliports", "heliports", "icao", {"EDHP"}},
        {"/seaplane_bases", "seaplane_bases", "icao", {"EDWS"}},
        {"/balloonports", "balloonports", "icao", {"DE-0200"}},
        {"/navaids", "navaids", "ident", {"FFM", "RID", "HAM"}},
        {"/navaids?min_lat=50&max_lat=51&limit=5", "navaids", "ident", {"FFM", "RID"}},
        {"/reporting_points?max_lat=50.1&min_lon=8.6", "reporting_points", "ident", {"N1"}},
        {"/airspaces?min_lat=0&limit=5", "airspaces", "ident", {}},
    };
    for (const Case& c : cases) {
        const Json r = get_json(c.target);
        EXPECT_EQ(keys(r), (Strings{"ok", c.key, "count", "source"})) << c.target;
        EXPECT_EQ(field(r[c.key], c.ident), c.idents) << c.target;
        EXPECT_EQ(r["count"], c.idents.size());
    }
    // Requests are counted by path without the query, so both navaid cases fall under one entry.
    EXPECT_EQ(diag->request_counts().at("/navaids"), 2);
}

TEST_F(RoutesTest, DefaultLimitsAre700And900) {
    // 950 rows lie above both defaults, so each cut can be seen. They share one point because the
    // requests set no box, and 950 is below 1000, so the airport codes stay distinct.
    use_database(R"(
        CREATE TABLE airports(icao TEXT, name TEXT, lat REAL, lon REAL, type TEXT);
        CREATE TABLE navaids(ident TEXT, name TEXT, type TEXT, frequency, lat REAL, lon REAL,
                             elevation_ft INTEGER, country TEXT);
        CREATE TABLE reporting_points(ident TEXT, name TEXT, type TEXT, lat REAL, lon REAL,
                                      country TEXT);
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 950)
        INSERT INTO airports SELECT printf('K%03d', i % 1000), 'Field', 40.0, -90.0,
                                    'small_airport' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 950)
        INSERT INTO navaids SELECT 'N' || i, 'Beacon', 'NDB', 350, 40.0, -90.0, 0, 'US' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 950)
        INSERT INTO reporting_points SELECT 'R' || i, 'Point', 'VRP', 40.0, -90.0, 'US' FROM n;
    )");
    start();
    EXPECT_EQ(get_json("/airports")["count"], 700);
    EXPECT_EQ(get_json("/navaids")["count"], 900);
    EXPECT_EQ(get_json("/reporting_points")["count"], 900);
    // 700 is a default and not a ceiling: a request may ask for more and get it.
    EXPECT_EQ(get_json("/airports?limit=950")["count"], 950);
}

TEST_F(RoutesTest, BadParametersGiveTheFailureReplyWithTheRowsKey) {
    use_database();
    start();
    struct Case {
        std::string target;
        std::string key;
        std::string error;
    };
    // The bounds are read before the limit, so the request with both wrong reports max_lon. A lone
    // "+" is shown as the space it decodes to, and the invalid byte %FF as the replacement
    // character. "1,5" fails because a comma is no decimal point.
    const Case cases[] = {
        {"/airports?min_lat=abc", "airports", "min_lat is not a number: 'abc'"},
        {"/airports?min_lat=+", "airports", "min_lat is not a number: ' '"},
        {"/airspaces?limit=1.5", "airspaces", "limit is not a whole number: '1.5'"},
        {"/navaids?max_lon=east&limit=x", "navaids", "max_lon is not a number: 'east'"},
        {"/reporting_points?limit=ten", "reporting_points", "limit is not a whole number: 'ten'"},
        {"/heliports?min_lon=%FF", "heliports", "min_lon is not a number: '\xEF\xBF\xBD'"},
        {"/seaplane_bases?max_lat=1,5", "seaplane_bases", "max_lat is not a number: '1,5'"},
    };
    for (const Case& c : cases) {
        const RawReply r = get(port, c.target);
        EXPECT_EQ(r.status, 500) << c.target;
        // The rows key stays in the failure reply as an empty list, so a page that reads it still
        // finds an array.
        EXPECT_EQ(r.body, R"({"ok": false, "error": ")" + c.error + R"(", ")" + c.key + R"(": []})")
            << c.target;
    }
    const std::vector<std::string> reported = lines();
    ASSERT_FALSE(reported.empty());
    // The first case sent the first request, so its line comes first. The path is logged without
    // the query, and the parameter's error text is put on the same line.
    EXPECT_NE(reported.front().find(" HTTP /airports status=500 "), std::string::npos)
        << reported.front();
    EXPECT_NE(reported.front().find(" ok=False min_lat is not a number: 'abc'"), std::string::npos);
}

TEST_F(RoutesTest, WithoutADatabaseTheDataRowsFail) {
    // use_database() is not called, so the server has no database object at all. That differs from
    // a database whose load failed, which still answers with status 200.
    start();
    EXPECT_EQ(get(port, "/airfields").body,
              R"({"ok": false, "error": "the aviation database is not available", )"
              R"("airfields": []})");
    EXPECT_EQ(get(port, "/db_status").status, 500);  // no guard: no reply body
    EXPECT_EQ(get(port, "/db_status").body, "");
}

TEST_F(RoutesTest, DbStatusLoadsAndReportsTheDatabase) {
    use_database();
    start();
    // Starting the server does not load the database. The first route that needs it does, here
    // /db_status.
    ASSERT_FALSE(db->loaded());
    const Json r = get_json("/db_status");
    EXPECT_TRUE(db->loaded());
    EXPECT_EQ(keys(r), (Strings{"ok", "source", "database_dir", "sqlite_path", "csv_path",
                                "frequencies_csv_path", "airports", "airfields", "heliports",
                                "seaplane_bases", "balloonports", "navaids", "reporting_points",
                                "airspaces", "table_errors", "sqlite_tables", "error"}));
    EXPECT_EQ(r["source"], "sqlite");
    EXPECT_EQ(r["database_dir"], db_dir.string());
    EXPECT_EQ(r["sqlite_path"], (db_dir / "Ombrix.db").string());
    // The CSV paths are reported although neither file exists and the data came from SQLite.
    EXPECT_EQ(r["csv_path"], (db_dir / "airports.csv").string());
    EXPECT_EQ(r["frequencies_csv_path"], (db_dir / "airport_frequencies.csv").string());
    const Json counts =
        Json::array({r["airports"], r["airfields"], r["heliports"], r["seaplane_bases"],
                     r["balloonports"], r["navaids"], r["reporting_points"], r["airspaces"]});
    // The five airports are those of kAllAirports, and the zero at the end is for the airspaces,
    // which have no table here.
    EXPECT_EQ(counts, Json::parse("[5, 1, 1, 1, 1, 3, 1, 0]"));
    // Lists the tables found in the file.
    EXPECT_EQ(r["sqlite_tables"], Json::parse(R"(["airports", "navaids", "reporting_points"])"));
    EXPECT_EQ(r["error"], "");
    const auto statuses = diag->statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        std::pair<std::string, std::string>{"DB", "OK"}),
              statuses.end());
}

TEST_F(RoutesTest, TheLoadErrorTravelsWithEveryReply) {
    use_database(std::nullopt);  // neither Ombrix.db nor the CSV files
    start();
    const Json status = get_json("/db_status");
    EXPECT_EQ(status["source"], "none");
    EXPECT_TRUE(status["error"].get<std::string>().starts_with("Could not read airports CSV: "))
        << status["error"];
    const Json airports = get_json("/airports");
    // "error" is added at the end when the load failed. After a good load the reply has just the
    // first four keys.
    EXPECT_EQ(keys(airports), (Strings{"ok", "airports", "count", "source", "error"}));
    // A failed load leaves the list empty but does not make the request itself fail.
    EXPECT_EQ(airports["ok"], true);
    EXPECT_EQ(airports["error"], status["error"]);
    // The status route reports a failed load as a reply that went out well.
    EXPECT_EQ(diag->last_message("DB").find("http=200 "), 0u) << diag->last_message("DB");
}

TEST_F(RoutesTest, WithoutOmbrixDbTheCsvFilesAreRead) {
    use_database(std::nullopt);
    // Written after the database object was made but before the first request, which works because
    // loading waits until then.
    write_text(db_dir / "airports.csv",
               "icao,iata,name,lat,lon,type\nEDDF,FRA,Frankfurt,50.03,8.57,large_airport\n");
    start();
    const Json status = get_json("/db_status");
    EXPECT_EQ(status["source"], "csv");
    EXPECT_EQ(status["airports"], 1);
    // The row's latitude 50.03 lies above the bound of 50, so rows from CSV pass through the same
    // box filter.
    EXPECT_EQ(field(get_json("/airports?min_lat=50")["airports"], "icao"), Strings{"EDDF"});
}

TEST_F(RoutesTest, PassThroughRowsSendTheCalleesMap) {
    // This map says "ok" is false, yet the route answers 200 with the map unchanged. A false "ok"
    // from the analyzer gives 500 further down.
    position = [] { return Json{{"ok", false}, {"error", "tracker down"}, {"stale", true}}; };
    // The preferences are not sent bare: the route wraps them and adds "ok" and the version.
    preferences = [] { return Json{{"map", {{"zoom", 8}, {"dark", false}}}}; };
    analyzer = [] { return Json{{"ok", true}, {"mode", "exe"}, {"path", "/opt/Probaro"}}; };
    start();
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/position?t=1", 200, R"({"ok": false, "error": "tracker down", "stale": true})"},
        {"/preferences", 200,
         R"({"ok": true, "preferences": {"map": {"zoom": 8, "dark": false}}, )"
         R"("version": "1.0.3.82"})"},
        {"/launch_analyzer", 200, R"({"ok": true, "mode": "exe", "path": "/opt/Probaro"})"},
    };
    for (const Case& c : cases) {
        const RawReply r = get(port, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    const auto statuses = diag->statuses();
    // The diagnostics go by the "ok" in the map and not by the HTTP status, so position is marked
    // as an error despite the 200.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        std::pair<std::string, std::string>{"POS", "ERR"}),
              statuses.end());

    // Replaced while the server is running, so the next request already uses the new callback.
    analyzer = [] {
        return Json{{"ok", false}, {"error", "Analyzer executable/script not found"}};
    };
    const RawReply missing = get(port, "/launch_analyzer");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.body, R"({"ok": false, "error": "Analyzer executable/script not found"})");

    // No guard: a failing callee ends the request without a reply body.
    analyzer = []() -> Json { throw std::runtime_error("cannot start"); };
    ::testing::internal::CaptureStderr();
    // What the failing request writes to stderr is kept out of the test output and not checked.
    const RawReply failed = get(port, "/launch_analyzer");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "");
}

TEST_F(RoutesTest, ClientEventFromABrowserReportsTheDefaultEvent) {
    start();
    // The query is not read for the event. With no body the name falls back to "event", which the
    // status shows in capitals.
    EXPECT_EQ(get(port, "/client_event?event=ignored").body, R"({"ok": true})");
    EXPECT_EQ(diag->statuses().back(), (std::pair<std::string, std::string>{"CLIENT", "EVENT"}));

    // A GET's body is read by its Content-Length like a POST's.
    const RawReply r =
        raw_request(port, "GET /client_event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Length: 16\r\n\r\n{\"event\": \"map\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok": true})");
    EXPECT_EQ(diag->statuses().back(), (std::pair<std::string, std::string>{"CLIENT", "MAP"}));
}

// The row itself, on bodies a server might hand it.
TEST(ClientEventRow, TakesEventAndDetailFromTheBody) {
    const ConfigMap config = ConfigMap::defaults();
    DiagnosticsMonitor diag(config, nimbulon::system_clock(), [](std::string_view) {});
    const ServerContext context{.config = config, .diag = diag, .base_dir = "."};
    struct Case {
        std::string body;
        int status;
        std::string client;  // the CLIENT status and message afterwards
        std::string message;
    };
    // Values that are not text are shown as their JSON text, so 5 becomes "5" and null becomes
    // "null". The order of the cases matters: the last two fail and must leave the status of the
    // third in place.
    const Case cases[] = {
        {R"({"event": "map_ready", "detail": "tiles", "x": 1})", 200, "MAP_READY", "tiles"},
        {R"({"detail": "only"})", 200, "EVENT", "only"},
        {R"({"event": 5, "detail": null})", 200, "5", "null"},
        {"[1]", 500, "5", "null"},  // no change on a failure
        {"{", 500, "5", "null"},
    };
    for (const Case& c : cases) {
        nimbulon::http::Request request;
        nimbulon::http::Response response;
        request.method = "GET";
        request.target = "/client_event";
        request.body = c.body;
        // The handler finds the body's length in this header, so it has to be set although the
        // body is already in the request.
        request.headers.emplace("Content-Length", std::to_string(c.body.size()));
        ZozazeDevHandler handler(request, response, context);
        do_GET(handler);
        EXPECT_EQ(response.status, c.status) << c.body;
        EXPECT_EQ(diag.statuses().back(), (std::pair<std::string, std::string>{"CLIENT", c.client}))
            << c.body;
        EXPECT_EQ(diag.last_message("CLIENT"), c.message) << c.body;
    }
}

TEST_F(RoutesTest, MarkersSendsTheFileAsItIs) {
    start();
    struct Case {
        std::optional<std::string> file;
        int status;
        // An empty text accepts whatever message comes, as for the file with a byte that is not
        // UTF-8. Status and keys are still checked there.
        std::string body;  // for a failure: the start of "error"
    };
    // The content is kept but the text is written anew: spaces appear after colons and commas, and
    // the line end is gone. 50.0 stays 50.0 and the umlaut is not escaped. A list is accepted at
    // the top level, but a byte-order mark is refused with its own message.
    const Case cases[] = {
        {R"({"markers":[{"lat":50.0,"name":"Zürich"}]})"
         "\r\n",
         200, R"({"markers": [{"lat": 50.0, "name": "Zürich"}]})"},
        {"[1, 2.5]", 200, "[1, 2.5]"},
        {std::nullopt, 500, "cannot read "},
        {"{", 500, "markers.json is not valid JSON"},
        {"\xEF\xBB\xBF[]", 500, "markers.json starts with a byte-order mark"},
        {"[\"caf\xE9\"]", 500, ""},
    };
    for (const Case& c : cases) {
        // Removes the file of the case before, so the case without a file really finds none.
        fs::remove(base_dir / "markers.json");
        if (c.file) {
            write_file("markers.json", *c.file);
        }
        const RawReply r = get(port, "/markers");
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.body);
            continue;
        }
        const Json reply = Json::parse(r.body);
        EXPECT_EQ(keys(reply), (Strings{"ok", "error"})) << r.body;
        EXPECT_TRUE(reply["error"].get<std::string>().starts_with(c.body)) << r.body;
    }
    // A list is sent, but reported as failed: it has no "ok".
    bool list_reported_failed = false;
    // Searches the lines of the whole test, because just the second case sends a list.
    for (const std::string& line : lines()) {
        list_reported_failed |= line.find("HTTP /markers status=200 ") != std::string::npos &&
                                line.find("ok=False") != std::string::npos;
    }
    EXPECT_TRUE(list_reported_failed);
}

// Sleeping waits until the test lets it go; time itself is the real one.
class GatedClock final : public nimbulon::Clock {
  public:
    double wall_time() const override { return nimbulon::system_clock().wall_time(); }
    double steady_time() const override { return nimbulon::system_clock().steady_time(); }
    // Notes the requested time, wakes the test that waits for it, then blocks until released is
    // set. The wait gives up the mutex, so the test can read slept and set the flag.
    void sleep_for(double seconds) override {
        std::unique_lock<std::mutex> lock(mutex);
        slept.push_back(seconds);
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    std::mutex mutex;
    // Used in both directions, for "a sleep has begun" and for "you may go on". Each side
    // therefore waits with its own condition and wakes with notify_all.
    std::condition_variable changed;
    std::vector<double> slept;
    bool released = false;
};

TEST_F(RoutesTest, ShutdownRepliesFirstAndEndsAfterItsTimer) {
    GatedClock gated;
    clock = &gated;
    // The callback shares ownership, so the promise outlives this function if the callback is held
    // longer. It can be fulfilled just once, and a second shutdown call would throw.
    auto called = std::make_shared<std::promise<void>>();
    shutdown = [called] { called->set_value(); };
    start();

    // The reply arrives while the clock is still held, which proves that it does not wait for the
    // timer.
    const RawReply r = get(port, "/shutdown");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok": true, "message": "Shutting down"})");
    std::future<void> done = called->get_future();
    {
        std::unique_lock<std::mutex> lock(gated.mutex);
        // The sleep may begin before or after this line. The condition covers both, and ten
        // seconds is just the limit for a hanging run.
        ASSERT_TRUE(gated.changed.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return !gated.slept.empty(); }));
        EXPECT_EQ(gated.slept, std::vector<double>{0.35});
    }
    // A wait of zero only asks for the state: the delay was requested but has not ended, so
    // shutdown must not have been called.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
        // Changed under the mutex, so the sleeping side cannot miss it between testing the flag
        // and starting to wait.
        const std::lock_guard<std::mutex> lock(gated.mutex);
        gated.released = true;
    }
    gated.changed.notify_all();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(RoutesTest, PathsAreMatchedExactly) {
    use_database();
    start();
    // Each target differs from a real route in letter case, a trailing slash, an added part or a
    // file ending. None is corrected or redirected.
    for (const char* target : {"/Airports", "/airports/", "/db_status/x", "/markers.json",
                               "/MAP.HTML", "/shutdown/now"}) {
        const RawReply r = get(port, target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body, "") << target;
    }
    // Unknown paths are not counted, so made-up addresses cannot fill the table of request counts.
    EXPECT_TRUE(diag->request_counts().empty());
}

}  // namespace
}  // namespace vistaro::testing
