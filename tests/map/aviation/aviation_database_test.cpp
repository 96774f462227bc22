/*
 * Covers how the aviation database finds its folder, loads from SQLite or else from CSV, and
 * reports the result. Most tests fill a temporary folder, build the database from settings that
 * point there, call load() and then look at the lists, the source and the error. Before the load
 * the object can already be asked for its paths and status, but its lists are empty. Loading and
 * the search texts are also called from several threads, where the work must happen once. The
 * preload tests check the printed summary and the status callback together.
 */
#include "map/aviation/aviation_database.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/json.h"
#include "fixture_db.h"
#include "map/aviation/replies.h"

using namespace vistaro;
using namespace vistaro::testing;

namespace {

// One recorded call of the status callback. The defaulted comparison lets a whole vector of calls
// be checked for content and order at once.
struct StatusCall {
    std::string channel, state, message;
    bool operator==(const StatusCall&) const = default;
};

}  // namespace

TEST(DatabaseFolder, AnAbsoluteSettingIsTakenAsTyped) {
    AviationSettings s;
    // The folder does not exist and its path is not normalised: the double slash and the dots
    // survive. Its trailing slash is not doubled when a file name is added.
    s.database_dir = "/no/such//place/../db/";
    AviationDatabase d(s);
    EXPECT_EQ(d.database_dir(), "/no/such//place/../db/");
    EXPECT_EQ(d.sqlite_path(), "/no/such//place/../db/Ombrix.db");
    EXPECT_EQ(d.csv_path(), "/no/such//place/../db/airports.csv");
    EXPECT_EQ(d.frequencies_csv_path(), "/no/such//place/../db/airport_frequencies.csv");
    s.sqlite_db = "/elsewhere/Other.db";  // an absolute file name stands for itself
    EXPECT_EQ(AviationDatabase(s).sqlite_path(), "/elsewhere/Other.db");
}

TEST(DatabaseFolder, CandidatesAreSearchedInOrder) {
    TempDir tmp;
    AviationSettings s;
    s.runtime_dir = tmp.path() / "runtime";
    s.base_dir = tmp.path() / "pkg" / "base";
    // The trailing slash matters: the search must still look beside app, in prog/Database,
    // although std::filesystem would give prog/app as the parent of such a path.
    s.app_dir = tmp.path() / "prog" / "app/";
    // Nothing anywhere: the first candidate, normalised.
    EXPECT_EQ(AviationDatabase(s).database_dir(), (tmp.path() / "runtime" / "Database").string());

    // Only the folder "Database" beside the program folder holds the file.
    write_text(tmp.path() / "prog" / "Database" / "Ombrix.db", "");
    // An empty file is enough, because the search looks only at whether Ombrix.db is there and
    // does not open it.
    EXPECT_EQ(AviationDatabase(s).database_dir(), (tmp.path() / "prog" / "Database").string());
    write_text(tmp.path() / "pkg" / "Database" / "Ombrix.db", "");
    // Files are added from the later candidates to the earlier ones, so each new file must take
    // the choice away from the one before.
    EXPECT_EQ(AviationDatabase(s).database_dir(), (tmp.path() / "pkg" / "Database").string());

    // The choice tests for "Ombrix.db", whatever file name is configured.
    s.sqlite_db = "Custom.db";
    // The runtime folder comes first in the order but holds only Custom.db, so it is passed over.
    // The base folder wins through its Ombrix.db, and the configured name is then joined to it.
    write_text(tmp.path() / "runtime" / "Database" / "Custom.db", "");
    write_text(tmp.path() / "pkg" / "base" / "Database" / "Custom.db", "");
    write_text(tmp.path() / "pkg" / "base" / "Database" / "Ombrix.db", "");
    AviationDatabase d(s);
    EXPECT_EQ(d.database_dir(), (tmp.path() / "pkg" / "base" / "Database").string());
    EXPECT_EQ(d.sqlite_path(), (tmp.path() / "pkg" / "base" / "Database" / "Custom.db").string());

    // A relative setting with a trailing separator and dots.
    s.database_dir = "./Data/../Database/";
    // The dots are resolved, which leaves Database, and that relative name is found below the base
    // folder.
    EXPECT_EQ(AviationDatabase(s).database_dir(),
              (tmp.path() / "pkg" / "base" / "Database").string());
}

TEST(DatabaseLoad, AFolderAtTheDatabasePathFallsBackToCsv) {
    TempDir tmp;
    // The path exists but is a folder, so it does not count as a database file, and the fallback
    // leaves no error behind.
    fs::create_directories(tmp.path() / "Ombrix.db");
    write_text(tmp.path() / "airports.csv", "icao,lat,lon\nEDDF,1,1\n");
    AviationDatabase d(settings_for(tmp.path()));
    d.load();
    EXPECT_EQ(d.source(), "csv");
    EXPECT_EQ(d.error(), std::nullopt);
    EXPECT_EQ(d.airports().size(), 1u);
}

TEST(DatabaseLoad, ConcurrentCallsLoadOnce) {
    TempDir tmp;
    std::string csv = "icao,lat,lon\n";
    // Only the first three digits are kept, so ten rows in a row share a code: 1000 to 1009 all
    // give E100. That makes 500 codes in 5000 rows, and the final count also shows that repeated
    // codes are not merged.
    for (int i = 0; i < 5000; ++i)
        csv += "E" + std::to_string(1000 + i % 9000).substr(0, 3) + ",1,1\n";
    write_text(tmp.path() / "airports.csv", csv);
    AviationDatabase d(settings_for(tmp.path()));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { d.load(); });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(d.loaded());
    // The CSV loader appends without clearing, so a second run would double the list.
    EXPECT_EQ(d.airports().size(), 5000u);
}

TEST(DatabaseLoad, SearchTextsAskedBeforeTheLoadDoNotHideItsItems) {
    TempDir tmp;
    write_text(tmp.path() / "airports.csv",
               "icao,name,lat,lon\nEDDF,Frankfurt,1,1\nEDFE,Egelsbach,2,2\n");
    AviationDatabase d(settings_for(tmp.path()));
    // Asking this early gives an empty set of texts. It must not be kept past the load, or
    // searches would go on finding no items.
    EXPECT_EQ(d.search_texts().size(), 0u);
    d.load();
    // Sized before the threads start, so the elements do not move and each thread writes only its
    // own slot without a lock.
    std::vector<const SearchTexts*> seen(4);
    std::vector<std::thread> threads;
    for (auto& texts : seen)
        threads.emplace_back([&] { texts = &d.search_texts(); });
    for (auto& t : threads)
        t.join();
    for (const SearchTexts* texts : seen)
        EXPECT_EQ(texts, seen[0]);  // made once, by whichever search came first
    // Checked with ASSERT because entry(1) below needs a second item. Names are held in lower case
    // for searching.
    ASSERT_EQ(seen[0]->size(), 2u);
    EXPECT_EQ(seen[0]->name(seen[0]->entry(1)), "egelsbach");
}

TEST(DatabaseLoad, BeforeTheLoadNothingIsThere) {
    TempDir tmp;
    AviationDatabase d(settings_for(tmp.path()));
    EXPECT_FALSE(d.loaded());
    EXPECT_EQ(d.source(), "none");
    EXPECT_EQ(d.error(), std::nullopt);
    std::string out;
    append_db_status(out, d);
    // The folder goes into the expected JSON unescaped, so the comparison relies on a temporary
    // path without quotes or backslashes.
    const auto dir = tmp.path().string();
    EXPECT_EQ(
        out,
        "{\"ok\": true, \"source\": \"none\", \"database_dir\": \"" + dir +
            "\", \"sqlite_path\": \"" + dir + "/Ombrix.db\", \"csv_path\": \"" + dir +
            "/airports.csv\", \"frequencies_csv_path\": \"" + dir +
            "/airport_frequencies.csv\", \"airports\": 0, \"airfields\": 0, \"heliports\": 0, "
            "\"seaplane_bases\": 0, \"balloonports\": 0, \"navaids\": 0, \"reporting_points\": 0, "
            "\"airspaces\": 0, \"table_errors\": [], \"sqlite_tables\": [], \"error\": \"\"}");
}

TEST(DatabaseLoad, StatusReportsCountsTablesAndErrors) {
    TempDir tmp;
    build_sqlite_fixture(tmp.path() / "Ombrix.db", fixture_text("mixed.sql"));
    AviationDatabase d(settings_for(tmp.path()));
    d.load();
    std::string out;
    append_db_status(out, d);
    auto status = nimbulon::parse_json(out);
    ASSERT_TRUE(status) << out;
    EXPECT_EQ((*status)["source"], "sqlite");
    EXPECT_EQ((*status)["airports"], 3);
    EXPECT_EQ((*status)["airfields"], 2);
    EXPECT_EQ((*status)["heliports"], 2);
    EXPECT_EQ((*status)["seaplane_bases"], 1);
    EXPECT_EQ((*status)["balloonports"], 1);
    EXPECT_EQ((*status)["navaids"], 2);
    EXPECT_EQ((*status)["reporting_points"], 1);
    // The table list below has no airspaces table; that counts as zero and is not reported as a
    // table error.
    EXPECT_EQ((*status)["airspaces"], 0);
    EXPECT_EQ(
        (*status)["sqlite_tables"],
        nimbulon::Json::parse(
            R"(["airport_frequencies", "airports", "metadata", "navaids", "reporting_points", "runways"])"));
    EXPECT_EQ((*status)["table_errors"], nimbulon::Json::array());
    EXPECT_EQ((*status)["error"], "");
}

TEST(Preload, PrintsTheSummaryAndReportsOk) {
    TempDir tmp;
    build_sqlite_fixture(tmp.path() / "Ombrix.db", fixture_text("mixed.sql"));
    // Declared before the database because the callback holds a reference to it and must not
    // outlive it.
    std::vector<StatusCall> calls;
    AviationDatabase d(settings_for(tmp.path()), [&](std::string c, std::string s, std::string m) {
        calls.push_back({c, s, m});
    });
    std::vector<std::string> lines;
    // Each line arrives as a view and is copied into a string, so it can be compared after the
    // call has ended.
    preload_aviation_database(d, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, std::vector<std::string>{"Aviation DB: sqlite | APT 3 / AFLD 2 / NAVAID 2 | " +
                                              tmp.path().string()});
    EXPECT_EQ(calls, (std::vector<StatusCall>{{"DB", "OK", "APT=3 NAVAID=2"}}));
}

TEST(Preload, AnErrorIsPrintedAfterTheSummaryAsAWarning) {
    TempDir tmp;
    std::vector<StatusCall> calls;
    // The folder is empty, so neither SQLite nor CSV can supply data and the load ends with an
    // error.
    AviationDatabase d(settings_for(tmp.path()), [&](std::string c, std::string s, std::string m) {
        calls.push_back({c, s, m});
    });
    std::vector<std::string> lines;
    preload_aviation_database(d, [&](std::string_view l) { lines.emplace_back(l); });
    // The error must be present before it is dereferenced below.
    ASSERT_TRUE(d.error());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Aviation DB: none | APT 0 / AFLD 0 / NAVAID 0 | " + tmp.path().string(),
                         "Aviation DB warning: " + *d.error()}));
    // The OK call with zero counts still comes first; the failure follows as a second call and
    // does not replace it.
    EXPECT_EQ(calls, (std::vector<StatusCall>{{"DB", "OK", "APT=0 NAVAID=0"},
                                              {"DB", "WARN", *d.error()}}));
}
