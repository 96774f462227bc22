/*
 * Exercises the folder-backed store of logbook entries with real files in a temporary layout.
 * Entries made by flight() go through write_entry, which refuses an id that is already stored and
 * picks a free file name; load and visit_entries read them back and fill in missing distances.
 * Further tests change the files behind the store's back, since its id cache and its batches must
 * not hide such changes. The list of deleted flights is covered too, with its locking, as is a
 * store whose folders cannot be used, which may read but must leave the disk untouched. A fixed
 * clock makes the written files comparable byte for byte.
 */
#include "logbook/log_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "logbook/entry.h"
#include "logbook_test_support.h"
#include "tests/support/fake_clock.h"

namespace ledaro {
namespace {

using ledaro_test::read_text;
using ledaro_test::write_text;

// Owns what a store borrows: the distance table and the clock. Stores are made inside the tests,
// so they are gone before these members are.
class LogStoreTest : public ledaro_test::TempLayout {
  protected:
    void SetUp() override {
        TempLayout::SetUp();
        distances_.emplace(layout_.database_path);
    }
    // A second call gives a fresh store on the same folders, which knows just what it finds on
    // disk.
    LogStore make_store() { return LogStore(layout_, &*distances_, &clock_); }

    // The result of _make_entry is taken without a check, so the arguments must be acceptable:
    // airport codes of four characters and at least 2 minutes. The same arguments give the same
    // id, which the tests use to write a flight again.
    Json flight(std::string_view date = "2026-06-26", std::string_view depart = "EDDF",
                std::string_view arrival = "LOWI", int minutes = 72) {
        EntryOptions options;
        options.flight_minutes = minutes;
        options.distance_nm = 154.37;
        options.import_source = "Ombrix Flight Track";
        options.distances = &*distances_;
        options.clock = &clock_;
        return *_make_entry("XP12", date, depart, arrival, "", "Cessna 172SP", options);
    }

    // Lists whatever is in the logs folder, not just entries, so leftover files show up too. It
    // sorts because a directory iterator has no fixed order; the names begin with the date, so the
    // oldest flight comes first.
    std::vector<std::string> log_files() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(layout_.logs_path)) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::optional<AirportDistances> distances_;
    nimbulon::FakeClock clock_{1782467882.0};
};

TEST_F(LogStoreTest, WritesEachEntryOnceInItsOwnFile) {
    LogStore store = make_store();
    EXPECT_TRUE(fs::is_directory(layout_.backups_path));  // all user folders are made
    Json entry = flight();
    const auto path = store.write_entry(entry);
    ASSERT_TRUE(path);
    // The name is made of the date digits, both airports and the last eight characters of the id:
    // ombrixlog_64aefa25236f gives fa25236f.
    EXPECT_EQ(*path, layout_.logs_path / "20260626_EDDF_LOWI_fa25236f.ombrixlog.json");
    const std::string text = read_text(*path);
    // The file holds exactly this dump, with no line feed after the closing brace.
    EXPECT_EQ(text, nimbulon::dump_json_indented(entry, 2));
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"OMBRIX_LOG\",\n  \"format_version\": 1,"));
    EXPECT_NE(text.find("\n  \"distance_nm\": 154.37,\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n}"));

    Json again = flight();
    // The second entry has the same id, so nothing is written and no path comes back.
    EXPECT_EQ(store.write_entry(again), std::nullopt);
    EXPECT_EQ(log_files().size(), 1u);  // no temporary file left behind either
}

TEST_F(LogStoreTest, FileNamesComeOnlyFromSafeParts) {
    struct Case {
        const char* name;
        Json date;
        Json depart;
        const char* prefix;
    };
    // File names take a date only if it begins in the form 2026-06-26, and an airport only if it
    // is a valid code. Anything else becomes unknown or ----, so text such as ../../x cannot lead
    // out of the logs folder.
    const Case cases[] = {
        {"empty date", "", "EDDF", "unknown_EDDF_LOWI_"},
        {"date and time", "2026-06-26T10:00:00Z", "EDDF", "20260626_EDDF_LOWI_"},
        {"date that climbs out", "../../x", "EDDF", "unknown_EDDF_LOWI_"},
        {"date in another form", "26.06.2026", "EDDF", "unknown_EDDF_LOWI_"},
        {"no departure", "2026-06-26", "", "20260626_----_LOWI_"},
        {"departure with a path", "2026-06-26", "../EDDF", "20260626_----_LOWI_"},
    };
    LogStore store = make_store();
    for (const Case& c : cases) {
        // An entry from outside the importers, without an id.
        Json entry = {{"sim", c.name},     {"date", c.date},       {"depart", c.depart},
                      {"arrival", "LOWI"}, {"flight_minutes", 10}, {"landings", 1}};
        const auto path = store.write_entry(entry);
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(path->parent_path(), layout_.logs_path) << c.name;
        // write_entry takes the entry by reference and puts the id it computed into it, so it can
        // be read here.
        const std::string id = entry["id"].get<std::string>();
        EXPECT_EQ(id, _stable_log_id(entry)) << c.name;
        // The last eight characters of the id follow the prefix.
        EXPECT_EQ(path->filename().string(),
                  c.prefix + id.substr(id.size() - 8) + ".ombrixlog.json")
            << c.name;
    }
    EXPECT_EQ(log_files().size(), std::size(cases));
}

TEST_F(LogStoreTest, AClashingNameNeverReplacesAnotherEntry) {
    LogStore store = make_store();
    const auto with_id = [&](const char* id) {
        Json entry = flight();
        entry["id"] = id;
        return entry;
    };
    // The ids differ but end in the same eight characters, so all three entries want the same file
    // name. The later ones get _2 and _3.
    Json first = with_id("ombrixlog_aaaa12345678");
    Json second = with_id("ombrixlog_bbbb12345678");
    Json third = with_id("ombrixlog_cccc12345678");
    const auto a = store.write_entry(first);
    const auto b = store.write_entry(second);
    const auto c = store.write_entry(third);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->filename(), "20260626_EDDF_LOWI_12345678.ombrixlog.json");
    EXPECT_EQ(b->filename(), "20260626_EDDF_LOWI_12345678_2.ombrixlog.json");
    EXPECT_EQ(c->filename(), "20260626_EDDF_LOWI_12345678_3.ombrixlog.json");
    // Three loaded entries show that no file was overwritten.
    EXPECT_EQ(store.load().size(), 3u);

    // A broken file of the wanted name holds no entry and is replaced.
    fs::remove(*a);
    // The unnumbered name is usable again although _2 and _3 still exist, because what counts is
    // whether the file holds an entry.
    write_text(*a, "{ broken");
    Json fourth = with_id("ombrixlog_dddd12345678");
    EXPECT_EQ(store.write_entry(fourth), *a);
    EXPECT_EQ(nimbulon::parse_json(read_text(*a)).value()["id"], "ombrixlog_dddd12345678");
}

TEST_F(LogStoreTest, LoadReadsOnlyEntryObjects) {
    LogStore store = make_store();
    // Written in reverse order of date, so the order checked below must come from load.
    Json b = flight("2026-06-27");
    Json a = flight("2026-06-25");
    store.write_entry(b);
    store.write_entry(a);
    // None of these is an entry: a name with another ending, a list instead of an object, cut-off
    // JSON, a byte that is not valid UTF-8, a hidden file and a file in a subfolder. Load has to
    // pass over them without failing.
    write_text(layout_.logs_path / "notes.json", R"({"id":"x"})");
    write_text(layout_.logs_path / "list.ombrixlog.json", "[1, 2]");
    write_text(layout_.logs_path / "broken.ombrixlog.json", "{\"id\": ");
    write_text(layout_.logs_path / "latin1.ombrixlog.json", "{\"aircraft\": \"Fl\xfcgel\"}");
    write_text(layout_.logs_path / ".hidden.ombrixlog.json", R"({"id":"hidden"})");
    fs::create_directories(layout_.logs_path / "sub");
    write_text(layout_.logs_path / "sub" / "x.ombrixlog.json", R"({"id":"nested"})");

    const auto& entries = store.load();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["date"], "2026-06-25");  // path order
    EXPECT_EQ(entries[1]["date"], "2026-06-27");
    // The id has ten characters of prefix and twelve of hash, so substr(14) leaves the last eight,
    // as used in the file name.
    EXPECT_EQ(
        entries[0]["_path"],
        nimbulon::path_text(layout_.logs_path /
                            ("20260625_EDDF_LOWI_" +
                             entries[0]["id"].get<std::string>().substr(14) + ".ombrixlog.json")));
    // Load returns a reference to the store's own list. Code that needs an entry beyond the next
    // load has to copy it, as the next step does.
    EXPECT_EQ(&store.entries(), &entries);

    // A loaded entry written again must not carry its in-memory path.
    Json loaded = entries[0];
    // With its old id the entry would be refused as already stored.
    loaded["id"] = "ombrixlog_000000000001";
    const auto path = store.write_entry(loaded);
    ASSERT_TRUE(path);
    EXPECT_EQ(read_text(*path).find("_path"), std::string::npos);
}

TEST_F(LogStoreTest, LoadFillsMissingDistancesAndRewritesThoseFiles) {
    // The database holds EDDF and LOWI but not ZZZZ, so one of the two missing distances can be
    // found.
    ledaro_test::build_database(layout_.database_path, ledaro_test::kAirportsSql);
    LogStore store = make_store();
    Json known = flight();
    // Cleared after building, since _make_entry was given a distance.
    known["distance_nm"] = nullptr;
    Json unknown = flight("2026-06-26", "EDDF", "ZZZZ");
    unknown["distance_nm"] = nullptr;
    const auto known_path = store.write_entry(known);
    const auto unknown_path = store.write_entry(unknown);
    ASSERT_TRUE(known_path && unknown_path);
    const std::string unknown_before = read_text(*unknown_path);

    // Moves the clock so that a rewrite shows in updated_at: 09:58:02 plus 60.5 seconds is
    // 09:59:02.5. The creation time must stay.
    clock_.advance(60.5);
    const auto& entries = store.load();
    ASSERT_EQ(entries.size(), 2u);
    const Json on_disk = nimbulon::parse_json(read_text(*known_path)).value();
    EXPECT_EQ(on_disk["distance_nm"], 199.53);
    EXPECT_EQ(on_disk["updated_at"], "2026-06-26T09:59:02.500000Z");
    EXPECT_EQ(on_disk["created_at"], "2026-06-26T09:58:02Z");
    EXPECT_FALSE(on_disk.contains("_path"));
    // No distance was found, so the file is left as it was, with its old updated_at. Otherwise it
    // would be rewritten at every load.
    EXPECT_EQ(read_text(*unknown_path), unknown_before);
    for (const Json& entry : entries) {
        if (entry["arrival"] == "LOWI") {
            EXPECT_EQ(entry["distance_nm"], 199.53);
        } else {
            EXPECT_TRUE(entry["distance_nm"].is_null());
        }
    }
}

TEST_F(LogStoreTest, VisitingSomeKeysSeesWhatLoadSees) {
    ledaro_test::build_database(layout_.database_path, ledaro_test::kAirportsSql);
    LogStore store = make_store();
    Json known = flight("2026-06-27");
    known["distance_nm"] = nullptr;
    Json unknown = flight("2026-06-25", "EDDF", "ZZZZ");
    // A missing key must be treated like a null one.
    unknown.erase("distance_nm");
    Json plain = flight("2026-06-26");
    for (Json* entry : {&known, &unknown, &plain}) {
        ASSERT_TRUE(store.write_entry(*entry));
    }
    // The keys inside raw have the same names as wanted ones. A partial read has to take those of
    // the outer object.
    write_text(
        layout_.logs_path / "old.ombrixlog.json",
        R"({"date_utc": "2020-01-01", "raw": {"date": "x", "aircraft": "y"}, "aircraft": 7})");
    write_text(layout_.logs_path / "list.ombrixlog.json", "[1, 2]");
    write_text(layout_.logs_path / "broken.ombrixlog.json", "{\"date\": ");
    write_text(layout_.logs_path / ".hidden.ombrixlog.json", R"({"date":"hidden"})");
    write_text(root_ / "elsewhere.json", R"({"date": "2019-05-05"})");
    // A link to a regular file counts as an entry, even when the file lies outside the logs
    // folder.
    fs::create_symlink(root_ / "elsewhere.json", layout_.logs_path / "link.ombrixlog.json");

    // The contents are kept because both ways of reading rewrite files, and each must start from
    // the same state.
    std::map<fs::path, std::string> before;
    for (const auto& item : fs::directory_iterator(layout_.logs_path)) {
        before[item.path()] = read_text(item.path());
    }
    auto files_now = [&] {
        std::map<fs::path, std::string> now;
        for (const auto& [path, text] : before) {
            now[path] = read_text(path);
        }
        return now;
    };

    // The distance and the airports are left out on purpose; the visit has to add them itself to
    // fill in a distance.
    constexpr std::string_view kKeys[] = {"date", "date_utc", "aircraft"};
    std::vector<Json> visited;
    store.visit_entries(kKeys, [&](const Json& entry) { visited.push_back(entry); });
    const auto after_visit = files_now();
    // Puts back the files that the visit has changed. Without this, load would find the distances
    // already filled in and prove nothing.
    for (const auto& [path, text] : before) {
        write_text(path, text);
    }
    const std::vector<Json>& loaded = store.load();

    // The text can be equal to the byte because the clock stands still, so both rewrites write the
    // same updated_at.
    EXPECT_EQ(files_now(), after_visit);  // the same files rewritten the same way
    // Makes sure that the visit did rewrite something; otherwise the comparison above would be
    // empty.
    EXPECT_NE(after_visit, before);
    ASSERT_EQ(visited.size(), loaded.size());
    // Three flights, the old entry and the linked one. The list, the broken file and the hidden
    // one are passed over.
    ASSERT_EQ(visited.size(), 5u);
    for (std::size_t i = 0; i < visited.size(); ++i) {
        // The in-memory path is added by load and not by a visit.
        EXPECT_FALSE(visited[i].contains("_path"));
        for (std::string_view key :
             {"date", "date_utc", "aircraft", "distance_nm", "depart", "arrival"}) {
            const auto in_loaded = loaded[i].find(key);
            const auto in_visited = visited[i].find(key);
            // Either both have the key or neither has. It is an ASSERT because the values are read
            // through these iterators next.
            ASSERT_EQ(in_visited == visited[i].end(), in_loaded == loaded[i].end()) << i << key;
            if (in_loaded != loaded[i].end()) {
                EXPECT_EQ(*in_visited, *in_loaded) << i << key;
            }
        }
    }
    // In path order the flight of the 27th is third, after those of the 25th and 26th.
    EXPECT_EQ(visited[2]["distance_nm"], 199.53);  // filled in, as load does
    EXPECT_FALSE(visited[1].contains("notes"));    // only what was asked for
}

TEST_F(LogStoreTest, BatchKeepsTheSameResultsAsSingleWrites) {
    LogStore store = make_store();
    Json stored = flight("2026-06-20");
    ASSERT_TRUE(store.write_entry(stored));
    int written = 0;
    {
        // The batch lasts as long as this object, hence the extra block: its end must come before
        // the checks that follow.
        LogStore::WriteBatch batch(store);
        // The 20th is already on disk and the 21st comes twice. So two of the four are written,
        // and a batch must notice both kinds of duplicate.
        for (const char* date : {"2026-06-21", "2026-06-20", "2026-06-22", "2026-06-21"}) {
            Json entry = flight(date);
            written += store.write_entry(entry) ? 1 : 0;
        }
    }
    EXPECT_EQ(written, 2);
    EXPECT_EQ(log_files().size(), 3u);
    // After the batch every write looks at the folder again.
    fs::remove(layout_.logs_path / log_files()[0]);
    Json entry = flight("2026-06-20");
    EXPECT_TRUE(store.write_entry(entry));
}

// The ids of stored entries come from a cache once the folder has been quiet
// for a moment; files added or removed by hand must still count.
TEST_F(LogStoreTest, StoredIdsFollowFilesChangedByHand) {
    LogStore store = make_store();
    const fs::path index = layout_.cache_path / "logbook_entry_ids.txt";
    // The cache is used once the folder has been quiet, so the test dates the files and the folder
    // an hour back instead of waiting.
    auto age_everything = [&] {
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& item : fs::directory_iterator(layout_.logs_path))
            fs::last_write_time(item.path(), past);
        fs::last_write_time(layout_.logs_path, past);
    };
    // Tells whether the flight was written, so false means that its id was found among the stored
    // ones.
    auto rewrites = [&](std::string_view date) {
        Json entry = flight(date);
        return store.write_entry(entry).has_value();
    };
    for (const char* date : {"2026-06-20", "2026-06-21", "2026-06-22"})
        ASSERT_TRUE(rewrites(date));
    age_everything();
    EXPECT_FALSE(rewrites("2026-06-20"));  // makes the cache
    ASSERT_TRUE(fs::exists(index));
    EXPECT_FALSE(rewrites("2026-06-21"));  // read from the cache

    // Removed by hand: written again.
    const std::vector<std::string> names = log_files();
    // Removing a file changes the modification time of the folder. The cache still lists the id,
    // so trusting it here would wrongly refuse the flight.
    fs::remove(layout_.logs_path / names[0]);
    EXPECT_TRUE(rewrites("2026-06-20"));
    age_everything();
    EXPECT_FALSE(rewrites("2026-06-20"));

    // Added by hand under a name of its own: known at once.
    Json other = flight("2026-07-01");
    // This id has no connection with the file name below, so the store has to take it from the
    // content.
    other["id"] = "hand-made";
    write_text(layout_.logs_path / "copied.ombrixlog.json", nimbulon::dump_json_indented(other, 2));
    other = flight("2026-07-01");
    other["id"] = "hand-made";
    EXPECT_FALSE(store.write_entry(other).has_value());

    // A broken cache is read as none.
    age_everything();
    EXPECT_FALSE(rewrites("2026-06-22"));
    // The entry must still be refused, now by the ids in the files themselves.
    write_text(index, "ombrix-entry-ids 1\tgarbage\n");
    EXPECT_FALSE(rewrites("2026-06-22"));
}

TEST_F(LogStoreTest, WriteErrorsReachTheCaller) {
    LogStore store = make_store();
    // A file where the logs folder should be: nothing can be written there.
    fs::remove_all(layout_.logs_path);
    write_text(layout_.logs_path, "not a folder");
    Json entry = flight();
    EXPECT_ANY_THROW(store.write_entry(entry));
    // The failed write must not have replaced the file that is in the way.
    EXPECT_EQ(read_text(layout_.logs_path), "not a folder");
}

// Every file below the user root with its size and time: what a store
// that cannot use its folders must leave exactly as it is.
std::vector<std::string> tree_of(const fs::path& root) {
    // Errors are collected in codes instead of thrown, because the trees compared here contain
    // link loops. For such an item the size is 0 and the time is a fixed error value, so two calls
    // on an unchanged tree still agree.
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code item_ec;
        const auto size = it->is_regular_file(item_ec) ? it->file_size(item_ec) : 0;
        const auto time = fs::last_write_time(it->path(), item_ec).time_since_epoch().count();
        lines.push_back(it->path().string() + " " + std::to_string(size) + " " +
                        std::to_string(time));
    }
    // Directory order is not fixed, so the lines are sorted before two lists are compared.
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(LogStoreTest, FoldersThatCannotBeUsedAreReadOnlyAndWritesSayWhy) {
    struct Case {
        const char* name;
        // A pointer to a member names the folder to spoil, because layout_ belongs to the running
        // test and the table is plain data.
        fs::path ombrix_paths::Paths::*folder;
        bool loop;              // a symbolic link loop, else a file
        bool entries_readable;  // the logs folder is still there to read
    };
    const Case cases[] = {
        {"logs a file", &ombrix_paths::Paths::logs_path, false, false},
        {"logs a loop", &ombrix_paths::Paths::logs_path, true, false},
        {"user root a loop", &ombrix_paths::Paths::user_root, true, false},
        {"cache a file", &ombrix_paths::Paths::cache_path, false, true},
        {"backups a loop", &ombrix_paths::Paths::backups_path, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty tree, so a folder spoiled by the case before has no
        // effect.
        fs::remove_all(root_);
        ledaro_test::build_database(layout_.database_path, ledaro_test::kAirportsSql);
        // An entry still without its distance, which a usable store would
        // rewrite at load, and one track file listed as deleted.
        {
            // This store is gone again before the folder is spoiled, so the one under test meets
            // the problem when it is made.
            LogStore store = make_store();
            Json entry = flight();
            entry["distance_nm"] = nullptr;
            ASSERT_TRUE(store.write_entry(entry));
            store._add_deleted_flights({"flight_old.jsonl"});
        }
        const fs::path at = layout_.*c.folder;
        fs::remove_all(at);
        if (c.loop) {
            // The link points to its own name in the same folder, so following it never ends and
            // the system reports an error.
            fs::create_symlink(at.filename(), at);
        } else {
            write_text(at, "not a folder");
        }
        std::error_code ec;
        // The error code is needed because the path may run through the loop, where the removal
        // fails.
        fs::remove_all(layout_.flights_path, ec);  // a missing folder is not made either
        // Taken before the store is made, so making it, loading and the refused writes are all
        // covered by the comparison below.
        const std::vector<std::string> before = tree_of(root_);

        LogStore store = make_store();
        ASSERT_TRUE(store.folder_problem());
        EXPECT_EQ(store.folder_problem()->folder, at);
        // With the cache or the backups spoiled the entry can still be read. With the logs folder
        // or the user root spoiled the list is empty, and load does not throw.
        EXPECT_EQ(store.load().size(), c.entries_readable ? 1u : 0u);
        if (c.entries_readable) {
            EXPECT_TRUE(store.entries()[0]["distance_nm"].is_number());  // in memory only
            EXPECT_EQ(store._load_deleted_flights(), std::set<std::string>{"flight_old.jsonl"});
        }
        Json entry = flight("2026-07-01");
        // A try block instead of EXPECT_THROW, because the text of the error is checked as well.
        try {
            store.write_entry(entry);
            ADD_FAILURE() << "written into folders that cannot be used";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "cannot use the user folders: " + store.folder_problem()->text());
        }
        EXPECT_THROW(store._add_deleted_flights({"flight_new.jsonl"}), std::runtime_error);
        // The same names, sizes and times: the distance filled in at load was not written, and no
        // folder was made.
        EXPECT_EQ(tree_of(root_), before);

        // Mended while the store lives: the next write goes through.
        fs::remove(at);
        Json later = flight("2026-07-02");
        // The write checks the folders again instead of relying on the result from construction.
        // It makes the missing ones, even the flights folder that it does not need, and clears the
        // problem. The new date keeps the flight from being refused as stored.
        EXPECT_TRUE(store.write_entry(later));
        EXPECT_FALSE(store.folder_problem());
        EXPECT_TRUE(fs::is_directory(layout_.flights_path));
    }
}

TEST_F(LogStoreTest, DeletedFlightsList) {
    LogStore store = make_store();
    const fs::path list = store.deleted_flights_file();
    EXPECT_EQ(list, layout_.logs_path / "deleted_flights.txt");

    store._add_deleted_flights({"  ", ""});
    EXPECT_FALSE(fs::exists(list));  // nothing to add, no file
    EXPECT_TRUE(store._load_deleted_flights().empty());

    // A byte-order mark, a last line without its line break, a blank line.
    write_text(list,
               "\xEF\xBB\xBF"
               "Flight_A.jsonl\n\n  flight_b.jsonl");
    // Names are cut to what follows the last slash or backslash, trimmed and folded to lower case.
    // flight_c is given twice and Flight_A is listed already, so two names remain.
    store._add_deleted_flights({"C:\\Users\\pilot\\flights\\flight_d.jsonl",
                                "/home/pilot/flight_c.jsonl", "FLIGHT_A.JSONL", "flight_c.jsonl "});
    // The old text stays byte for byte. The missing line break is added first, or flight_c would
    // run into flight_b; the new names follow in sorted order.
    EXPECT_EQ(read_text(list),
              "\xEF\xBB\xBF"
              "Flight_A.jsonl\n\n  flight_b.jsonl\n"
              "flight_c.jsonl\nflight_d.jsonl\n");
    EXPECT_EQ(store._load_deleted_flights(),
              (std::set<std::string>{"flight_a.jsonl", "flight_b.jsonl", "flight_c.jsonl",
                                     "flight_d.jsonl"}));

    // Already listed in another letter case: the file is not touched.
    const std::string before = read_text(list);
    store._add_deleted_flights({"FLIGHT_D.jsonl", "Flight_B.JSONL"});
    EXPECT_EQ(read_text(list), before);

    // One byte that is not UTF-8 spoils only its own line.
    write_text(list, "flight_e.jsonl\nfl\xffght_f.jsonl\n");
    EXPECT_EQ(store._load_deleted_flights().count("flight_e.jsonl"), 1u);
    // Folding turns the sharp s into ss. Plain lower-casing would keep these two names apart.
    EXPECT_EQ(fold_name("STRASSE.jsonl"), fold_name("stra\u00dfe.jsonl"));
}

// Writers of the list exclude each other with a lock on the list itself, so
// the logs folder holds entries and the list only; a lock file an earlier
// version left beside them goes.
TEST_F(LogStoreTest, DeletedFlightsAreAddedUnderALockOnTheListItself) {
    LogStore store = make_store();
    const fs::path list = store.deleted_flights_file();
    write_text(list, "flight_a.jsonl\n");
    write_text(layout_.logs_path / "deleted_flights.txt.lock", "");

    // A flock belongs to the open file, not to the process. The store opens the list for itself,
    // so this descriptor shuts it out even within one program.
    const int held = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Runs in a thread because the call is expected to block until the lock is released.
    std::thread other([&store] { store._add_deleted_flights({"flight_b.jsonl"}); });
    // While another writer holds the list, nothing is appended.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // This has to stay an EXPECT. An ASSERT would leave the test with the thread still joinable,
    // and destroying it then ends the whole program.
    EXPECT_EQ(read_text(list), "flight_a.jsonl\n");
    ::close(held);
    // The close above released the lock, as no other descriptor shares it. Joining before that
    // would wait for ever.
    other.join();

    EXPECT_EQ(read_text(list), "flight_a.jsonl\nflight_b.jsonl\n");
    // The old lock file has been removed, and the append left no file of its own.
    EXPECT_EQ(log_files(), std::vector<std::string>{"deleted_flights.txt"});
}

}  // namespace
}  // namespace ledaro
