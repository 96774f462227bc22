/*
 * Checks the operations a user runs on chosen logbook entries: export, opening the linked track,
 * deletion and import. The export tests build entries in memory, write CSV or JSON, and read the
 * text back with read_csv or the JSON parser to show that no content is lost. The deletion and
 * import tests go through a LogStore on a temporary folder layout, so their results are checked on
 * disk as well as in the returned values. The fixture supplies the distance table and a fixed
 * clock that the store borrows by pointer, so both must outlive it.
 */
#include "logbook/entry_actions.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "logbook_test_support.h"
#include "tests/support/fake_clock.h"

namespace ledaro {
namespace {

using ledaro_test::read_text;
using ledaro_test::write_text;

// Splits CSV text of this dialect back into rows of fields.
std::vector<std::vector<std::string>> read_csv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The look-ahead has to come before the test for a closing quote. In "Cessna;
            // ""Skyhawk""" the first quote of a pair would otherwise end the field, and the rest
            // would be read as unquoted text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            row.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is collected.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // A row ends at CR LF outside quotes. A lone line feed is kept as field text, and
            // inside quotes neither character ends anything.
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Both are empty right after a row was closed, so leftovers mean that the text stopped in the
    // middle of a row.
    EXPECT_TRUE(field.empty() && row.empty()) << "the last row has no CR LF";
    return rows;
}

// The result points into the given vector, which must stay alive and unchanged in size while the
// pointers are used.
std::vector<const Json*> pointers(const std::vector<Json>& entries) {
    std::vector<const Json*> out;
    for (const Json& e : entries) {
        out.push_back(&e);
    }
    return out;
}

// Adds the distance table and the clock to the temporary layout. The table is optional because its
// path comes from layout_, which is read after the base set-up has run.
class EntryActionsTest : public ledaro_test::TempLayout {
  protected:
    void SetUp() override {
        TempLayout::SetUp();
        distances_.emplace(layout_.database_path);
    }
    std::optional<AirportDistances> distances_;
    // 10:11:12 UTC on 2026-06-26.
    nimbulon::FakeClock clock_{1782468672.0};
};

TEST_F(EntryActionsTest, ExportsCsvQuotedWhereNeeded) {
    // The first entry uses the current keys and an aircraft name that holds the separator, quotes
    // and a line break. The second uses older keys, where 2700 seconds become 0:45. The third has
    // gaps.
    const std::vector<Json> entries = {
        {{"sim", "XP12"},
         {"date", "2026-06-26"},
         {"depart", "EDDF"},
         {"arrival", "LOWI"},
         {"aircraft", "Cessna; \"Skyhawk\"\nSP"},
         {"flight_minutes", 72},
         {"distance_nm", 226.0},
         {"landings", 1},
         {"import_source", "Ombrix Flight Track"},
         {"_path", "/logs/a.ombrixlog.json"}},
        {{"simulator", "FS2020"},
         {"departure_icao", "KJFK"},
         {"flight_time_seconds", 2700},
         {"distance_nm", nullptr},
         {"landings", 2},
         {"source", "old"}},
        {{"sim", "P3Dv6"},
         {"date", "2025-02-01T10:00:00Z"},
         {"distance_nm", 154.37},
         {"import_source", ""},
         {"source", "not this one"}},
    };
    const std::string text = export_csv_text(pointers(entries));
    EXPECT_TRUE(text.starts_with(
        "Date;Simulator;From;To;Aircraft;Duration;Distance NM;Landings;Source\r\n"));
    EXPECT_NE(text.find("26.06.2026;XP12;EDDF;LOWI;\"Cessna; \"\"Skyhawk\"\"\nSP\";1:12;226.0;1;"
                        "Ombrix Flight Track\r\n"),
              std::string::npos)
        << text;
    // Missing values differ by column: date and airports get dashes, while aircraft, distance and
    // landings stay empty.
    EXPECT_NE(text.find("--.--.----;FS2020;KJFK;----;;0:45;;2;old\r\n"), std::string::npos) << text;
    // An import_source that is present but empty wins over the older source key, so the last
    // column is empty.
    EXPECT_NE(text.find("01.02.2025;P3Dv6;----;----;;0:00;154.37;;\r\n"), std::string::npos)
        << text;

    const auto rows = read_csv(text);
    // The header and three entries; the line break inside the aircraft name must not add a row.
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[1][4], "Cessna; \"Skyhawk\"\nSP");
    EXPECT_EQ(rows[1].size(), 9U);
}

TEST_F(EntryActionsTest, WritesJsonOrCsvByTheNameAndReadsBackTheSameList) {
    const std::vector<Json> entries = {
        {{"id", "ombrixlog_1"}, {"depart", "EDDF"}, {"aircraft", "Äviator"}, {"_path", "/l/a"}},
        {{"id", "ombrixlog_2"}, {"depart", "KJFK"}, {"raw", {{"summary", {{"x", 1}}}}}}};
    // The ending is matched without regard to letter case, and a name without an ending gets CSV.
    const fs::path json = layout_.exports_path / "logbook.JSON";
    const fs::path csv = layout_.exports_path / "logbook";
    // The target already exists, so its old text must be gone for the parse below to succeed.
    write_text(json, "old export that is longer than the new one ...........................");
    write_export(json, pointers(entries));
    write_export(csv, pointers(entries));

    const std::optional<Json> back = nimbulon::parse_json(read_text(json));
    ASSERT_TRUE(back.has_value());
    // The export keeps the entry as it is in memory, with _path and raw included.
    EXPECT_EQ(*back, Json(entries));
    EXPECT_NE(read_text(json).find("\n  {\n    \"id\": \"ombrixlog_1\","), std::string::npos);
    // Letters outside ASCII are written as themselves, not as escapes.
    EXPECT_NE(read_text(json).find("\u00c4viator"), std::string::npos);

    const auto rows = read_csv(read_text(csv));
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[1][2], "EDDF");
    EXPECT_EQ(rows[1][4], "\u00c4viator");
    EXPECT_EQ(rows[2][2], "KJFK");

    // The export does not make missing folders; it throws.
    EXPECT_THROW(write_export(root_ / "no" / "such" / "folder" / "x.csv", pointers(entries)),
                 std::exception);
}

TEST_F(EntryActionsTest, FindsTheLinkedTrackAndOnlyOpensRegularFiles) {
    const fs::path logs = layout_.logs_path;
    const fs::path track = layout_.flights_path / "flight_1.ombrixflight.jsonl";
    write_text(track, "{}");
    // A relative link counts from the logs folder, and the result is normalised: logs/../flights
    // becomes flights.
    const Json tracked = {{"linked_track", "../flights/flight_1.ombrixflight.jsonl"}};
    const auto path = linked_track_path(tracked, logs);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, track.lexically_normal());
    EXPECT_TRUE(openable_file(*path));

    // An empty linked_track counts as absent, so the older key is used, and its absolute path
    // stays as it is.
    EXPECT_EQ(
        linked_track_path(Json{{"linked_track", ""}, {"linked_flight_file", "/x/y.jsonl"}}, logs),
        fs::path("/x/y.jsonl"));
    EXPECT_FALSE(linked_track_path(Json{{"linked_track", ""}}, logs).has_value());
    EXPECT_FALSE(linked_track_path(Json::object(), logs).has_value());
    // An absolute path begins at the root, so a program given this one cannot mistake it for an
    // option.
    const auto relative = linked_track_path(Json{{"linked_track", "-rf"}}, logs);
    ASSERT_TRUE(relative.has_value());
    EXPECT_TRUE(relative->is_absolute());

    EXPECT_FALSE(openable_file(layout_.flights_path));
    EXPECT_FALSE(openable_file(layout_.flights_path / "missing.jsonl"));
    EXPECT_FALSE(openable_file("flight_1.ombrixflight.jsonl"));
}

TEST_F(EntryActionsTest, DeletingListsTheTrackFilesOfTheEntriesThatWent) {
    LogStore store(layout_, &*distances_, &clock_);
    // Makes a real file for the entry and returns the object with the _path that tells
    // delete_entries what to remove.
    auto entry = [&](const std::string& name, const std::string& track) {
        const fs::path file = layout_.logs_path / (name + ".ombrixlog.json");
        write_text(file, "{}");
        return Json{{"linked_track", track}, {"_path", nimbulon::path_text(file)}};
    };
    const std::vector<Json> two = {entry("b", "../flights/flight_b.ombrixflight.jsonl"),
                                   entry("a", "../flights/flight_a.ombrixflight.jsonl"),
                                   entry("c", "")};
    EXPECT_TRUE(delete_entries(store, two).empty());
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_FALSE(fs::exists(layout_.logs_path / (std::string(name) + ".ombrixlog.json")));
    }
    // The names come out sorted although b was given before a, and entry c, without a track, adds
    // no line.
    EXPECT_EQ(read_text(store.deleted_flights_file()),
              "flight_a.ombrixflight.jsonl\nflight_b.ombrixflight.jsonl\n");

    // An entry file that cannot be deleted (here a folder with content)
    // stays, and so does its flight; the others are listed.
    const fs::path stuck = layout_.logs_path / "stuck.ombrixlog.json";
    write_text(stuck / "inside", "x");
    const std::vector<Json> mixed = {
        entry("d", "../flights/flight_d.ombrixflight.jsonl"),
        Json{{"linked_flight_file", "C:\\old\\flight_s.ombrixflight.jsonl"},
             {"_path", nimbulon::path_text(stuck)}}};
    const std::vector<std::string> failures = delete_entries(store, mixed);
    // A failure is reported as the file name, a colon and the reason, and does not stop the other
    // deletions.
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_TRUE(failures[0].starts_with("stuck.ombrixlog.json: ")) << failures[0];
    EXPECT_EQ(read_text(store.deleted_flights_file()),
              "flight_a.ombrixflight.jsonl\nflight_b.ombrixflight.jsonl\n"
              "flight_d.ombrixflight.jsonl\n");
    EXPECT_FALSE(fs::exists(layout_.logs_path / "d.ombrixlog.json"));
}

TEST_F(EntryActionsTest, ImportsTheChosenRowsOnceAndNamesTheSkippedOnes) {
    LogStore store(layout_, &*distances_, &clock_);
    const fs::path pilot = ledaro_test::fixture_dir() / "simlogs" / "X-Plane Pilot.txt";
    // The first row names the same log twice. The second is of a kind that is skipped and named in
    // the message, and its file is not even created here.
    const std::vector<ImportRow> rows = {
        {"xp12", "X-Plane 12", "X-Plane 12", "xplane_txt", {pilot, pilot}, true, {}},
        {"manual_7",
         "Manual: flights.csv",
         "Manual Import",
         "pending",
         {root_ / "x.csv"},
         true,
         {}},
    };
    ImportResult result = import_rows(store, rows);
    EXPECT_EQ(result.written, 3U);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(import_message(result),
              "Imported 3 logbook entries.\n\nSkipped for now:\nManual: flights.csv\n\nThese "
              "logbooks were detected, but reliable import is not supported yet.");
    // The flights are stored by now, so nothing is written and no error is set.
    result = import_rows(store, {rows[0]});
    EXPECT_EQ(result.written, 0U);
    EXPECT_EQ(import_message(result), "No new flights to import.");

    // The logs folder gone and a file in its place: the import stops there.
    fs::remove_all(layout_.logs_path);
    write_text(layout_.logs_path, "not a folder");
    result = import_rows(store, {rows[0]});
    EXPECT_EQ(result.written, 0U);
    // A write error comes back in the result instead of as an exception.
    EXPECT_TRUE(result.error.has_value());
}

}  // namespace
}  // namespace ledaro
