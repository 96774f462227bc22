/*
 * Exercises the importer that turns recorded flight tracks, one JSON record per line, into logbook
 * entries. Small builders make a complete header, summary and sample; a test bends one field,
 * writes the records into a temporary flights folder and reads the result through parse(), or lets
 * a LogStore import the folder. The later tests run the automatic import, whose outcome hangs on
 * file times, a fake clock, the scan notes in the config file and an index in the cache folder.
 * Those runs share state within a test, so their steps build on one another and cannot be
 * reordered.
 */
#include "logbook/track_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <functional>

#include "common/json.h"
#include "common/line_reader.h"
#include "logbook/entry.h"
#include "logbook_test_support.h"
#include "tests/support/fake_clock.h"

namespace ledaro {
namespace {

using ledaro_test::read_text;
using ledaro_test::write_text;

// The two creation times are one moment on different dates, the 27th local and the 26th UTC, so a
// test can tell from the entry's date which of them was read.
Json header_record(const char* sim = "XP12") {
    return Json{{"record_type", "header"},
                {"format", "Ombrix Flight JSONL"},
                {"format_version", 1},
                {"suite", "Ombrix Nimbulon"},
                {"app", "Sentaro"},
                {"app_version", "v1.0.0.91"},
                {"simulator", sim},
                {"created_local", "2026-06-27T01:30:00"},
                {"created_utc", "2026-06-26T23:30:00Z"}};
}

// A flight that is accepted as it stands. time_seconds is 72 minutes and elapsed_seconds 75, so
// the minutes of an entry show which of the two was used.
Json summary_record(bool final = true) {
    return Json{{"record_type", "summary"},
                {"final", final},
                {"simulator", "XP12"},
                {"start", "EDDF"},
                {"start_name", "Frankfurt am Main"},
                {"destination", "LOWI"},
                {"destination_name", "Innsbruck"},
                {"distance_nm", 154.37},
                {"time_seconds", 4320.0},
                {"elapsed_seconds", 4500.0},
                {"landings", 1},
                {"rating", 0},
                {"updated_local", "2026-06-27T02:45:00"},
                {"updated_utc", "2026-06-27T00:45:00Z"}};
}

// The entry takes its aircraft name from the title in here; neither the header nor the summary
// carries one.
Json sample_record(const char* title = "Cessna 172SP") {
    return Json{{"record_type", "sample"},
                {"sample", 1},
                {"simulator", "XP12"},
                {"aircraft", {{"title", title}, {"icao", "C172"}}}};
}

// Each record ends with a newline, the last one too, so a test can append a raw line such as "[1]"
// and have it stand on its own.
std::string track_text(const std::vector<Json>& records) {
    std::string text;
    for (const Json& record : records) {
        text += nimbulon::dump_json(record) + "\n";
    }
    return text;
}

// Sets access and modification time alike, cut to whole seconds: 60.9 becomes 60. A failed
// ASSERT_EQ leaves this helper but not the calling test, which would go on with the old time.
void set_mtime(const fs::path& path, double seconds) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class TrackImportTest : public ledaro_test::TempLayout {
  protected:
    void SetUp() override {
        TempLayout::SetUp();
        // The database path belongs to the layout that the base class sets up, so the distances
        // are built after that call and are held in an optional until then.
        distances_.emplace(layout_.database_path);
    }
    // The store is handed the addresses of distances_ and clock_. Both are fixture members, so
    // they outlive a store that is local to a test body, and advancing clock_ changes the time the
    // store sees.
    LogStore make_store() { return LogStore(layout_, &*distances_, &clock_); }
    std::optional<Json> parse(const fs::path& path) {
        return parse_tracked_flight_file(path, &*distances_, &clock_);
    }
    // A track file in the flights folder.
    fs::path track(const std::string& name, const std::string& text) {
        // Loops call this again with the same name to replace the previous file, so an earlier
        // case leaves nothing behind for the next one.
        const fs::path path = layout_.flights_path / name;
        write_text(path, text);
        return path;
    }
    // Counts by file name ending and only directly in the logs folder, so other files there do not
    // disturb the number.
    std::size_t entry_count() const {
        std::size_t n = 0;
        for (const auto& item : fs::directory_iterator(layout_.logs_path)) {
            n += item.path().string().ends_with(".ombrixlog.json") ? 1 : 0;
        }
        return n;
    }

    std::optional<AirportDistances> distances_;
    // This reading is 2026-06-26 09:58:02 UTC, the moment the scan notes in the config file are
    // expected to show.
    nimbulon::FakeClock clock_{1782467882.0};
};

// Fixtures that show one fault each, as Sentaro's files can have them.
TEST_F(TrackImportTest, FixtureFiles) {
    // The defaults let a file that must be refused be listed with just its name and false.
    // distance is a Json so that null, an unknown distance, can be expected and compared like a
    // number.
    struct Expected {
        const char* file;
        bool entry;
        const char* sim = "";
        const char* date = "";
        const char* route = "";
        int minutes = 0;
        const char* aircraft = "";
        Json distance = nullptr;
        int landings = 1;
    };
    const Expected cases[] = {
        {"flight_20260626_115802.ombrixflight.jsonl", true, "XP12", "2026-06-26", "EDDF-LOWI", 72,
         "Cessna 172SP", 154.37},
        {"flight_20260627_080000.ombrixflight.jsonl", false},  // summary not final
        {"flight_20260628_093000.ombrixflight.jsonl", true, "P3Dv5", "2026-06-28", "EGLL-LFPG", 66,
         "Airbus A320 Neo", 191.2},  // bad lines and bad bytes around good records
        {"flight_20260629_140000.ombrixflight.jsonl", true, "FS2024", "2026-06-29", "KJFK-KBOS", 45,
         "Boeing 737-800", nullptr},  // NaN distance: looked up, unknown here
        {"flight_20260630_070500.ombrixflight.jsonl", true, "XP11", "2026-06-30", "LSZH-LSGG", 49,
         "Cessna 172SP", 120.4, 2},  // no header, date from the name
        {"flight_20260701_101500.ombrixflight.jsonl", true, "P3Dv6", "2026-07-01", "EHAM-EDDH", 60,
         "Dash 8 Q400", 200.0},                                // CR LF line ends
        {"flight_20260702_120000.ombrixflight.jsonl", false},  // started in the air
    };
    for (const Expected& c : cases) {
        const fs::path path = ledaro_test::fixture_dir() / "tracks" / c.file;
        const auto entry = parse(path);
        // This stops the whole test at the first file that is wrongly accepted or refused, since
        // the field checks below would otherwise read an empty optional.
        ASSERT_EQ(entry.has_value(), c.entry) << c.file;
        if (!entry) {
            continue;
        }
        EXPECT_EQ((*entry)["sim"], c.sim) << c.file;
        EXPECT_EQ((*entry)["date"], c.date) << c.file;
        EXPECT_EQ(
            (*entry)["depart"].get<std::string>() + "-" + (*entry)["arrival"].get<std::string>(),
            c.route)
            << c.file;
        EXPECT_EQ((*entry)["flight_minutes"], c.minutes) << c.file;
        // The whole flight time counts as day and as VFR time, and none as night: for the first
        // file 72, 72 and 0 minutes.
        EXPECT_EQ((*entry)["day_minutes"], c.minutes) << c.file;
        EXPECT_EQ((*entry)["vfr_minutes"], c.minutes) << c.file;
        EXPECT_EQ((*entry)["night_minutes"], 0) << c.file;
        EXPECT_EQ((*entry)["aircraft"], c.aircraft) << c.file;
        EXPECT_EQ((*entry)["distance_nm"], c.distance) << c.file;
        EXPECT_EQ((*entry)["landings"], c.landings) << c.file;
        EXPECT_EQ((*entry)["tracked"], true) << c.file;
        EXPECT_EQ((*entry)["import_source"], "Ombrix Flight Track") << c.file;
        // The link is written as seen from the logs folder and is built from the file name alone:
        // the fixture is read from another folder, yet the link still starts with "../flights/".
        // source_file keeps the real path.
        EXPECT_EQ((*entry)["linked_track"], std::string("../flights/") + c.file) << c.file;
        EXPECT_EQ((*entry)["source_file"], nimbulon::path_text(path)) << c.file;
    }

    const auto example = parse(ledaro_test::fixture_dir() / "tracks" / cases[0].file);
    // Pins the id made for a known file. Ids are what later imports compare, so if their making
    // changed, flights already stored would be taken for new ones.
    EXPECT_EQ((*example)["id"], "ombrixlog_64aefa25236f");
    EXPECT_EQ((*example)["raw"]["summary"]["time_seconds"], 4320.0);
    EXPECT_EQ((*example)["raw"]["header"]["app"], "Sentaro");
    EXPECT_EQ((*example)["start_name"], "Frankfurt am Main");
    EXPECT_EQ((*example)["destination_name"], "Innsbruck");
    // Collects the keys in the order the entry holds them. The expected tail is not alphabetical,
    // so the check rests on Json keeping the order of insertion.
    std::vector<std::string> tail;
    for (auto it = example->begin(); it != example->end(); ++it) {
        tail.push_back(it.key());
    }
    EXPECT_EQ(std::vector<std::string>(tail.end() - 4, tail.end()),
              (std::vector<std::string>{"source_file", "raw", "start_name", "destination_name"}));
}

TEST_F(TrackImportTest, FlightTimeBecomesWholeMinutes) {
    struct Case {
        const char* name;
        Json time_seconds;  // "absent" leaves the key out
        std::optional<int> minutes;
    };
    const Case cases[] = {
        {"89 s", 89, std::nullopt},
        {"90 s", 90, 2},
        {"150 s", 150, 2},
        {"absent", "absent", 10},
        {"null", nullptr, std::nullopt},
        {"text", "4320", 72},
        {"negative", -600, std::nullopt},
    };
    for (const Case& c : cases) {
        Json summary = summary_record();
        // 600 s makes 10 minutes, a value that no other case expects. It shows that the elapsed
        // time steps in when time_seconds is absent, but not when it is there and null or
        // negative.
        summary["elapsed_seconds"] = 600;
        // Compares the Json value with the marker text. The "4320" case is a string as well but
        // not this one, so it is stored as text and must be read as a number.
        if (c.time_seconds == "absent") {
            summary.erase("time_seconds");
        } else {
            summary["time_seconds"] = c.time_seconds;
        }
        const auto entry =
            parse(track("t.jsonl", track_text({header_record(), summary, sample_record()})));
        ASSERT_EQ(entry.has_value(), c.minutes.has_value()) << c.name;
        if (entry) {
            EXPECT_EQ((*entry)["flight_minutes"], *c.minutes) << c.name;
        }
    }
}

// Landings below one are raised to one, and ratings are held between 0 and 5: 7 becomes 5 and -2
// becomes 0. Fractions are cut, not rounded (2.9 gives 2), and text that is no number gives one
// landing and a rating of 0.
TEST_F(TrackImportTest, LandingsRatingAndNamesFromTheSummary) {
    struct Case {
        const char* name;
        Json landings;
        Json rating;
        int stored_landings;
        int stored_rating;
    };
    const Case cases[] = {
        {"no landing counted", 0, 0, 1, 0}, {"two landings", 2, 3, 2, 3},
        {"rating too high", 1, 7, 1, 5},    {"rating below zero", 1, -2, 1, 0},
        {"fractions", 2.9, 3.9, 2, 3},      {"not numbers", "many", "good", 1, 0},
    };
    for (const Case& c : cases) {
        Json summary = summary_record();
        summary["landings"] = c.landings;
        summary["rating"] = c.rating;
        const auto entry =
            parse(track("t.jsonl", track_text({header_record(), summary, sample_record()})));
        ASSERT_TRUE(entry) << c.name;
        EXPECT_EQ((*entry)["landings"], c.stored_landings) << c.name;
        EXPECT_EQ((*entry)["rating"], c.stored_rating) << c.name;
    }

    Json summary = summary_record();
    // A name that is null stays null in the entry, while a name that is missing becomes an empty
    // string; the two cases are kept apart.
    summary["start_name"] = nullptr;
    summary.erase("destination_name");
    const auto entry =
        parse(track("t.jsonl", track_text({header_record(), summary, sample_record()})));
    ASSERT_TRUE(entry);
    EXPECT_TRUE((*entry)["start_name"].is_null());
    EXPECT_EQ((*entry)["destination_name"], "");
}

TEST_F(TrackImportTest, WhichRecordsCount) {
    // Each of the three summaries names another destination, so the arrival of the entry tells
    // which one was used. LOWI belongs to the last one whose "final" is the boolean true; the one
    // to EDDM follows it but carries the text "true".
    Json early = summary_record();
    early["destination"] = "LOWS";
    Json not_final = summary_record();
    not_final["final"] = "true";  // only true itself finishes a flight
    not_final["destination"] = "EDDM";
    const auto later_wins = parse(
        track("a.jsonl",
              track_text({header_record(), early, summary_record(), not_final, sample_record()})));
    ASSERT_TRUE(later_wins);
    EXPECT_EQ((*later_wins)["arrival"], "LOWI");

    // A JSON line that is not an object spoils the file; a broken one does not.
    EXPECT_FALSE(parse(track("b.jsonl", track_text({header_record(), summary_record()}) + "[1]\n" +
                                            track_text({sample_record()}))));
    // "[1," is cut off and so is no JSON at all. It is dropped as a damaged line, and the sample
    // after it is still read.
    EXPECT_TRUE(parse(track("c.jsonl", track_text({header_record(), summary_record()}) + "[1,\n" +
                                           track_text({sample_record()}))));
    // Records after the first sample are not read once everything is known.
    EXPECT_TRUE(parse(track(
        "d.jsonl", track_text({header_record(), summary_record(), sample_record()}) + "[1]\n")));
    // A missing file and an empty one give no entry. Neither may throw, since an import goes
    // through many files in a row.
    EXPECT_FALSE(parse(layout_.flights_path / "missing.jsonl"));
    EXPECT_FALSE(parse(track("e.jsonl", "")));

    // No sample: the aircraft is unknown.
    const auto no_sample = parse(track("f.jsonl", track_text({header_record(), summary_record()})));
    ASSERT_TRUE(no_sample);
    EXPECT_EQ((*no_sample)["aircraft"], "Unknown Aircraft");
}

// Damaged or hostile lines are passed over in bounded memory; the records
// around them still count.
TEST_F(TrackImportTest, HostileLinesAreSkipped) {
    // Well-formed JSON, but nested 100,000 levels deep. It has to be passed over like a broken
    // line: if it counted as an array, it would spoil the file as "[1]" does in the test above.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The JSON around the letters makes this line longer than kMaxStoredLine. It is written with
    // CR LF, so skipping it must end at the right place for the true header after it to be found.
    const std::string long_line = "{\"record_type\": \"header\", \"x\": \"" +
                                  std::string(nimbulon::kMaxStoredLine, 'a') + "\"}";
    const auto entry = parse(track(
        "hostile.jsonl", deep + "\n" + long_line + "\r\n" +
                             track_text({header_record(), summary_record(), sample_record()})));
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["arrival"], "LOWI");
    EXPECT_EQ((*entry)["aircraft"], "Cessna 172SP");

    // A file that is one endless line holds no flight.
    EXPECT_FALSE(parse(track("endless.jsonl", std::string(nimbulon::kMaxStoredLine + 10, '{'))));
}

// The date comes from created_utc, then created_local, then the summary's update time, then the
// file name, and is empty at last. The name says 2026-01-01, a day that no record mentions, so
// that result can come from nowhere else.
TEST_F(TrackImportTest, DateAndSimulatorFallBackInOrder) {
    // The header's UTC creation date, whatever the local date was.
    auto entry = parse(
        track("flight_20260101_000000.jsonl", track_text({header_record(), summary_record()})));
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["date"], "2026-06-26");

    Json header = header_record();
    header.erase("created_utc");
    entry = parse(track("flight_20260101_000000.jsonl", track_text({header, summary_record()})));
    EXPECT_EQ((*entry)["date"], "2026-06-27");  // created_local

    header["created_local"] = "2026";  // too short: the summary's time
    entry = parse(track("flight_20260101_000000.jsonl", track_text({header, summary_record()})));
    EXPECT_EQ((*entry)["date"], "2026-06-27");

    Json summary = summary_record();
    summary.erase("updated_utc");
    summary.erase("updated_local");
    entry = parse(track("flight_20260101_000000.jsonl", track_text({header, summary})));
    EXPECT_EQ((*entry)["date"], "2026-01-01");  // the file name
    // A name without a date leaves the date empty, but the flight is still accepted.
    entry = parse(track("no_date.jsonl", track_text({header, summary})));
    EXPECT_EQ((*entry)["date"], "");

    // Simulator: summary, then header, then the first sample.
    Json quiet_summary = summary_record();
    // An empty text counts like a missing one, so the search goes on to the header.
    quiet_summary["simulator"] = "";
    Json quiet_header = header_record();
    quiet_header.erase("simulator");
    // The header may carry the simulator under this second key. The blanks around the value are
    // cut off.
    quiet_header["sim_name"] = " FS2020 ";
    entry = parse(track("s.jsonl", track_text({quiet_header, quiet_summary, sample_record()})));
    EXPECT_EQ((*entry)["sim"], "FS2020");
    quiet_header.erase("sim_name");
    Json sample = sample_record();
    // Differs from the XP12 of the builders, so the result can only have come from the sample.
    sample["simulator"] = "P3Dv4";
    entry = parse(track("s.jsonl", track_text({quiet_header, quiet_summary, sample})));
    EXPECT_EQ((*entry)["sim"], "P3Dv4");
    sample.erase("simulator");
    entry = parse(track("s.jsonl", track_text({quiet_header, quiet_summary, sample})));
    // With no simulator named anywhere the entry is still made, with an empty text in its place.
    EXPECT_EQ((*entry)["sim"], "");
    EXPECT_EQ((*entry)["import_source"], "Ombrix Flight Track");
}

// The times run against the names: other.jsonl is the oldest and flight_a the newest, so sorting
// by name alone would fail here.
TEST_F(TrackImportTest, CandidatesAreTrackFilesOldestFirst) {
    const std::string text = track_text({header_record(), summary_record(), sample_record()});
    set_mtime(track("flight_b.ombrixflight.jsonl", text), 1782400000);
    set_mtime(track("flight_a.ombrixflight.jsonl", text), 1782500000);
    set_mtime(track("other.jsonl", text), 1782300000);
    // From here on come things that must be left out: another ending, a hidden file, a folder with
    // a fitting name and a file in a subfolder, which shows that the search does not descend.
    track("notes.txt", text);
    track(".hidden.jsonl", text);
    fs::create_directories(layout_.flights_path / "dir.jsonl");
    track("sub/flight_c.ombrixflight.jsonl", text);
    // Links count as what they point at: a track file (with its time, so
    // after the file of the same time by name), else nothing.
    fs::create_symlink("flight_b.ombrixflight.jsonl", layout_.flights_path / "linked.jsonl");
    fs::create_symlink("missing.jsonl", layout_.flights_path / "dangling.jsonl");
    fs::create_symlink("dir.jsonl", layout_.flights_path / "to_dir.jsonl");

    std::vector<std::string> names;
    for (const TrackCandidate& c : _tracked_flight_candidates(layout_.flights_path)) {
        names.push_back(c.path.filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"other.jsonl", "flight_b.ombrixflight.jsonl",
                                               "linked.jsonl", "flight_a.ombrixflight.jsonl"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(_tracked_flight_candidates(root_ / "missing").empty());
}

TEST_F(TrackImportTest, ImportSkipsDeletedFlightsAndDuplicates) {
    LogStore store = make_store();
    for (const auto& item : fs::directory_iterator(ledaro_test::fixture_dir() / "tracks")) {
        fs::copy_file(item.path(), layout_.flights_path / item.path().filename());
    }
    // Written in capitals while the file is named in small letters: the list of deleted flights is
    // matched without regard to case.
    store._add_deleted_flights({"FLIGHT_20260628_093000.OMBRIXFLIGHT.JSONL"});
    // Five finished flights, one of them twice, one deleted.
    EXPECT_EQ(import_tracked_flights_to_store(store), 4u);
    EXPECT_EQ(entry_count(), 4u);
    // The same files are met again, but their flights are stored by now, so nothing is written or
    // counted.
    EXPECT_EQ(import_tracked_flights_to_store(store), 0u);
    // Even a file that is named directly stays out once its flight is on the deleted list.
    EXPECT_EQ(import_tracked_flights_to_store(
                  store, std::vector<fs::path>{layout_.flights_path /
                                               "flight_20260628_093000.ombrixflight.jsonl"}),
              0u);
    EXPECT_EQ(entry_count(), 4u);
}

class AutoImportTest : public TrackImportTest {
  protected:
    // n finished flights on consecutive days, modified one minute apart.
    void make_flights(int n, double first_mtime) {
        // The date is counted in months of 28 days, so each one is valid: i = 30 gives month 1 + 1
        // = 2 and day 1 + 2 = 3, hence 2025-02-03. The four-digit number in the name keeps the
        // order of names equal to the order of times.
        for (int i = 0; i < n; ++i) {
            Json header = header_record();
            header["created_utc"] =
                fmt::format("2025-{:02d}-{:02d}T10:00:00Z", 1 + i / 28 % 12, 1 + i % 28);
            Json summary = summary_record();
            summary["time_seconds"] = 600 + i * 60;  // a different flight each
            const fs::path path = track(fmt::format("flight_{:04d}.ombrixflight.jsonl", i),
                                        track_text({header, summary, sample_record()}));
            set_mtime(path, first_mtime + 60.0 * i);
        }
    }
};

TEST_F(AutoImportTest, FirstRunTakesTheNewestAndTheButtonTheRest) {
    // These sections belong to others. The import has to add its own section behind them and leave
    // the text before it untouched.
    write_text(layout_.config_file, "[server]\nport = 8765\n\n[FlightTracker]\nwindow_x = 10\n\n");
    make_flights(300, 1782000000.0);
    LogStore store = make_store();
    // Called without a limit, the first run stops at 200 of the 300 files.
    const auto [written, checked] = auto_import_new_tracked_flights(store);
    EXPECT_EQ(written, 200u);
    EXPECT_EQ(checked, 200u);
    // The 200 most recently modified ones.
    std::set<std::string> ids;
    for (const Json& entry : store.load()) {
        ids.insert(entry["id"].get<std::string>());
    }
    // Reads the track again to get the id it would be stored under, so the checks below compare
    // real ids and not numbers in file names.
    const auto id_of = [&](int i) {
        return (*parse(layout_.flights_path /
                       fmt::format("flight_{:04d}.ombrixflight.jsonl", i)))["id"]
            .get<std::string>();
    };
    // Both sides of the border are checked: with 300 files and 200 taken, number 100 is the oldest
    // one in and 99 the newest one out.
    EXPECT_EQ(ids.count(id_of(100)), 1u);
    EXPECT_EQ(ids.count(id_of(299)), 1u);
    EXPECT_EQ(ids.count(id_of(99)), 0u);
    // The import on request has no limit and takes the 100 files left over.
    EXPECT_EQ(import_tracked_flights_to_store(store), 100u);
    EXPECT_EQ(entry_count(), 300u);

    // Read after the second import, so the figures of 200 also show that an import on request
    // leaves the notes of the automatic scan alone. The scan time is the clock's reading, not the
    // time of a file.
    const std::string config = read_text(layout_.config_file);
    EXPECT_TRUE(
        config.starts_with("[server]\nport = 8765\n\n[FlightTracker]\nwindow_x = 10\n\n"
                           "[logbook]\n"
                           "last_tracked_flight_scan_mtime = 1782467882.000000\n"
                           "last_tracked_flight_scan_utc = 2026-06-26T09:58:02.000000Z\n"
                           "last_tracked_flight_scan_folder = " +
                           nimbulon::path_text(layout_.flights_path) +
                           "\n"
                           "last_tracked_flight_scan_checked_files = 200\n"
                           "last_tracked_flight_scan_imported = 200\n\n"))
        << config;
}

// Files of the same time are newer by name: where the limit falls inside a
// group of them, the greatest names are taken.
TEST_F(AutoImportTest, TheNewestAmongFilesOfTheSameTimeGoByName) {
    // Three groups of ten files, the files of a group sharing one time.
    for (int i = 0; i < 30; ++i) {
        Json summary = summary_record();
        summary["time_seconds"] = 600 + i * 60;  // a different flight each
        const fs::path path = track(fmt::format("flight_{:04d}.ombrixflight.jsonl", i),
                                    track_text({header_record(), summary, sample_record()}));
        // The remainder puts numbers 0, 3, 6 and so on into the oldest group and 2, 5, 8 into the
        // newest, so names and times are interleaved.
        set_mtime(path, 1782000000.0 + 60.0 * (i % 3));
    }
    LogStore store = make_store();
    const auto [written, checked] = auto_import_new_tracked_flights(store, 15);
    EXPECT_EQ(written, 15u);
    EXPECT_EQ(checked, 15u);
    std::set<std::string> tracks;
    for (const Json& entry : store.load()) {
        // "../flights/" has 11 characters and "flight_" has 7, so the four digits of the number
        // start at 18.
        tracks.insert(entry["linked_track"].get<std::string>().substr(18, 4));
    }
    // The newest group whole, and the five greatest names of the one before.
    EXPECT_EQ(tracks,
              (std::set<std::string>{"0002", "0005", "0008", "0011", "0014", "0017", "0020", "0023",
                                     "0026", "0029", "0016", "0019", "0022", "0025", "0028"}));
}

TEST_F(AutoImportTest, LaterRunsLookAtChangedFilesAndTheNewest) {
    make_flights(5, 1782000000.0);
    // Still being recorded at the first run.
    Json unfinished = summary_record(false);
    unfinished["time_seconds"] = 7200;
    const fs::path late = track("flight_late.ombrixflight.jsonl",
                                track_text({header_record(), unfinished, sample_record()}));
    set_mtime(late, 1781000000.0);  // the oldest file of all

    LogStore store = make_store();
    // All six files fit under the limit and are looked at, but the unfinished one gives no entry:
    // six checked, five written.
    auto [written, checked] = auto_import_new_tracked_flights(store, 10);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(checked, 6u);

    // Nothing new: written stays 0, the newest 2 are looked at again.
    clock_.advance(100);
    std::tie(written, checked) = auto_import_new_tracked_flights(store, 2);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(checked, 2u);

    // Sentaro finishes the flight: changed after the last scan, so it is
    // looked at although it is not the newest file.
    Json finished = unfinished;
    finished["final"] = true;
    write_text(late, track_text({header_record(), finished, sample_record()}));
    // The clock has not moved since the last scan, so this is one second before the time noted for
    // it. Without the margin the file would count as older than the scan and be missed.
    set_mtime(late, clock_.wall_time() - 1.0);  // within the 2 s before the scan
    // Moved far ahead so that this file takes the single place the limit of 1 leaves for the
    // newest. The late flight can then be reached only because it changed, which makes two files
    // checked.
    set_mtime(layout_.flights_path / "flight_0004.ombrixflight.jsonl", clock_.wall_time() + 1e6);
    clock_.advance(100);
    std::tie(written, checked) = auto_import_new_tracked_flights(store, 1);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(checked, 2u);
    EXPECT_EQ(entry_count(), 6u);
}

// A start with nothing new reads no track file it already knows; what it
// knows stops counting once the file or its entry is gone or changed.
TEST_F(AutoImportTest, KnownTrackFilesAreReadAgainOnlyWhenTheyOrTheirEntriesChange) {
    make_flights(3, 1782000000.0);
    LogStore store = make_store();
    EXPECT_EQ(auto_import_new_tracked_flights(store).first, 3u);
    // Time passes: the logs folder settles, and the next start says so.
    set_mtime(layout_.logs_path, 1782100000.0);
    // Nothing is written in this run, but it leaves behind the index that the steps below rely on.
    EXPECT_EQ(auto_import_new_tracked_flights(store).first, 0u);
    const fs::path index = layout_.cache_path / "logbook_track_ids.txt";
    ASSERT_TRUE(fs::exists(index));

    // Same size and time: taken as known, not read again.
    const fs::path first = layout_.flights_path / "flight_0000.ombrixflight.jsonl";
    std::string text = read_text(first);
    // "EDDF" and "EDDM" are equally long, so the size stays the same, and the old time is put back
    // afterwards. The content is then the only difference, and the import does not see it.
    const std::size_t at = text.find("\"EDDF\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "\"EDDM\"");
    write_text(first, text);
    set_mtime(first, 1782000000.0);
    EXPECT_EQ(auto_import_new_tracked_flights(store).first, 0u);

    // The changes run one after the other on the same folders, and each one starts from what the
    // one before it left.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::size_t written;
    };
    const fs::path second = layout_.flights_path / "flight_0001.ombrixflight.jsonl";
    const Case cases[] = {
        {"its entry file removed by hand",
         [&] {
             // The entry's file name is not known here, so the file is found by the id in its
             // text. With the entry gone, the unchanged track must be read and stored again.
             const auto id = (*parse(second))["id"].get<std::string>();
             for (const auto& item : fs::directory_iterator(layout_.logs_path)) {
                 if (read_text(item.path()).find(id) != std::string::npos)
                     fs::remove(item.path());
             }
         },
         1},
        {"the file rewritten",
         [&] {
             // The flight time goes from 660 to 9999, one digit more, so the size differs although
             // the time is the same. The new flight has another id and is added beside the old
             // entry.
             Json summary = summary_record();
             summary["time_seconds"] = 9999;
             write_text(second, track_text({header_record(), summary, sample_record()}));
             set_mtime(second, 1782000060.0);  // its old time: the size tells
         },
         1},
        // Every file read again: now the changed first flight is found.
        {"the index unreadable", [&] { write_text(index, "ombrix-track-ids 1\tbroken\n"); }, 1},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(auto_import_new_tracked_flights(store).first, c.written) << c.what;
    }
    EXPECT_EQ(entry_count(), 5u);  // the three flights, the rewritten one, the changed one
}

TEST_F(AutoImportTest, AConfigFileThatCannotBeReadIsLeftAlone) {
    // The key "port" stands twice in one section, which makes the whole file unreadable, including
    // the valid scan time below it.
    const std::string broken =
        "[server]\nport = 1\nport = 2\n\n[logbook]\nlast_tracked_flight_scan_mtime = 5\n";
    write_text(layout_.config_file, broken);
    make_flights(3, 1782000000.0);
    LogStore store = make_store();
    // The import goes on without the notes of an earlier scan, as on a first run.
    const auto [written, checked] = auto_import_new_tracked_flights(store);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(checked, 3u);
    // Compared as a whole: writing the notes of this scan would have replaced the user's text with
    // what could be understood of it.
    EXPECT_EQ(read_text(layout_.config_file), broken);

    // No file: an empty [logbook] in memory, and nothing written by reading.
    fs::remove(layout_.config_file);
    const auto cfg = _read_logbook_config(layout_);
    EXPECT_TRUE(cfg.has_section("logbook"));
    EXPECT_FALSE(fs::exists(layout_.config_file));
}

}  // namespace
}  // namespace ledaro
