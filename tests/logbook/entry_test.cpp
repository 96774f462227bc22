/*
 * Pins down how a logbook entry is built from raw importer values and how its fields are read back
 * for display. The EntryTest cases go through _make_entry, which normalises the input, rejects
 * flights that are too short or lack a landing, and derives the id from the content. The
 * EntryValues cases call the small formatting and access functions directly and need no folders.
 * Many are tables of input and expected output, so a new edge case is one more row.
 */
#include "logbook/entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json.h"
#include "logbook/airport_distances.h"
#include "logbook_test_support.h"
#include "tests/support/fake_clock.h"

namespace ledaro {
namespace {

using nimbulon::FakeClock;

// The example flight of a track file: XP12, EDDF to LOWI, 72 minutes.
std::optional<Json> example_flight(AirportDistances& distances, const nimbulon::Clock& clock,
                                   std::string_view depart = "EDDF") {
    // The options hold just the addresses of the distances and the clock, so both must live until
    // the entry is built. The distance is given here, so the id does not depend on an airport
    // database.
    EntryOptions options;
    options.landings = 1;
    options.flight_minutes = 72;
    options.distance_nm = 154.37;
    options.import_source = "Ombrix Flight Track";
    options.distances = &distances;
    options.clock = &clock;
    return _make_entry("XP12", "2026-06-26", depart, "LOWI", "", "Cessna 172SP", options);
}

// Gives the tests a distance table on a temporary path and a clock that moves only when told to,
// so that the time stamps can be compared as exact text.
class EntryTest : public ledaro_test::TempLayout {
  protected:
    void SetUp() override {
        TempLayout::SetUp();
        distances_.emplace(layout_.database_path);
    }
    // Builds EDDF to LOWI with the given options (distances and clock set here).
    std::optional<Json> build(EntryOptions options, std::string_view depart = "EDDF",
                              std::string_view arrival = "LOWI",
                              std::string_view aircraft = "C172") {
        // The options were passed by value, so setting the pointers here does not touch the
        // caller's copy.
        options.distances = &*distances_;
        options.clock = &clock_;
        return _make_entry("XP12", "2026-06-26", depart, arrival, "", aircraft, options);
    }

    std::optional<AirportDistances> distances_;
    // 09:58:02 UTC on 2026-06-26.
    FakeClock clock_{1782467882.0};
};

TEST_F(EntryTest, ExampleFlightGetsItsKnownIdAndTheRecordOrder) {
    const auto entry = example_flight(*distances_, clock_);
    ASSERT_TRUE(entry);
    // The exact id matters beyond this test: LogStore recognises a stored flight by it. If the
    // same flight got another id, it would be imported a second time.
    EXPECT_EQ((*entry)["id"], "ombrixlog_64aefa25236f");
    // Computing the id again from the finished entry gives the same value, so neither the id field
    // nor the time stamps may feed into it.
    EXPECT_EQ(_stable_log_id(*entry), "ombrixlog_64aefa25236f");

    // Iteration follows the order in which keys were inserted, which is also the order in the
    // file. There is no raw key here because none was given.
    std::vector<std::string> keys;
    for (auto it = entry->begin(); it != entry->end(); ++it) {
        keys.push_back(it.key());
    }
    const std::vector<std::string> expected = {
        "format",      "format_version", "id",           "sim",          "date",
        "depart",      "arrival",        "registration", "aircraft",     "landings",
        "day_minutes", "night_minutes",  "ifr_minutes",  "vfr_minutes",  "flight_minutes",
        "distance_nm", "import_source",  "tracked",      "linked_track", "rating",
        "notes",       "created_at",     "updated_at",   "source_file"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ((*entry)["format"], "OMBRIX_LOG");
    EXPECT_EQ((*entry)["created_at"], "2026-06-26T09:58:02Z");
    EXPECT_EQ((*entry)["created_at"], (*entry)["updated_at"]);

    // Built again later: a new time, the same id.
    clock_.advance(3600.25);
    // The code is trimmed, even of a no-break space, and upper-cased before the id is formed, so
    // this spelling is the same flight.
    const auto again = example_flight(*distances_, clock_, " eddf\u00a0");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["id"], "ombrixlog_64aefa25236f");
    EXPECT_EQ((*again)["depart"], "EDDF");
    EXPECT_EQ((*again)["created_at"], "2026-06-26T10:58:02.250000Z");
}

TEST_F(EntryTest, AirportCodesMustBeFourLettersOrDigits) {
    struct Case {
        const char* code;
        bool accepted;
    };
    // Surrounding blanks and lower case are accepted, but the rest must be four characters from A
    // to Z or 0 to 9, which rules out the accented letter.
    const Case cases[] = {{"eddf", true},  {"K1G4", true}, {" LOWI\t", true}, {"EDF", false},
                          {"ED-F", false}, {"", false},    {"EDDFX", false},  {"ÉDDF", false}};
    for (const Case& c : cases) {
        // Landings stay at their default, which is enough for an entry, so the airport code alone
        // decides.
        EntryOptions options;
        options.flight_minutes = 10;
        EXPECT_EQ(build(options, c.code).has_value(), c.accepted) << c.code;
        EXPECT_EQ(build(options, "EDDF", c.code).has_value(), c.accepted) << c.code;
    }
    // The check trims, but leaves upper-casing to _make_entry. That is why eddf fails here
    // although an entry can be built with it.
    EXPECT_TRUE(_is_icao(" EDDF "));
    EXPECT_FALSE(_is_icao("eddf"));  // no upper-casing here
}

TEST_F(EntryTest, MinutesAndLandingsRoundHalfToEvenAndRejectTooLittle) {
    struct Case {
        const char* name;
        Json flight_minutes;
        Json day_minutes;
        Json landings;
        // A case without a value expects no entry at all, and its stored_landings is then not
        // looked at.
        std::optional<std::int64_t> minutes;  // nothing: rejected
        std::int64_t stored_landings;
    };
    // Rounding comes before the limits. 1.5 minutes round to 2 and pass, while 1 minute is too
    // short; 2.5 also gives 2, since halves go to the even neighbour. In the same way 0.4 landings
    // become 0 and are rejected, and 1.5 become 2. A value too large for an integer is rejected
    // too.
    const Case cases[] = {
        {"1 minute", 1, nullptr, 1, std::nullopt, 0},
        {"1.5 minutes", 1.5, nullptr, 1, 2, 1},
        {"2.5 minutes", 2.5, nullptr, 1, 2, 1},
        {"3.5 minutes", 3.5, nullptr, 1, 4, 1},
        {"from day minutes", nullptr, 30.4, 1, 30, 1},
        {"nothing given", nullptr, nullptr, 1, std::nullopt, 0},
        {"not a number", "abc", nullptr, 1, std::nullopt, 0},
        {"numeric text", "12", nullptr, 1, 12, 1},
        {"far too large", 1e300, nullptr, 1, std::nullopt, 0},
        {"no landing", 10, nullptr, 0, std::nullopt, 0},
        {"0.4 landings", 10, nullptr, 0.4, std::nullopt, 0},
        {"1.5 landings", 10, nullptr, 1.5, 10, 2},
        {"landings absent", 10, nullptr, nullptr, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        EntryOptions options;
        options.flight_minutes = c.flight_minutes;
        options.day_minutes = c.day_minutes;
        // With no night minutes, a flight time taken from the parts is the day minutes alone: 30.4
        // gives 30.
        options.night_minutes = 0;
        options.landings = c.landings;
        const auto entry = build(options);
        ASSERT_EQ(entry.has_value(), c.minutes.has_value()) << c.name;
        if (entry) {
            EXPECT_EQ((*entry)["flight_minutes"], *c.minutes) << c.name;
            EXPECT_EQ((*entry)["landings"], c.stored_landings) << c.name;
        }
    }
}

TEST_F(EntryTest, DistanceIsRoundedOrLookedUpAndAlwaysWrittenAsAFloat) {
    // The database is made after SetUp created distances_, so the table has to read it on use and
    // not on construction.
    ledaro_test::build_database(layout_.database_path, ledaro_test::kAirportsSql);
    struct Case {
        const char* name;
        Json given;
        const char* written;
    };
    const Case cases[] = {
        {"whole number", 226, "226.0"},
        {"rounded to 2 decimals", 154.3749, "154.37"},
        {"not a number: looked up", "far", "199.53"},
        {"empty text: looked up", "", "199.53"},
        {"absent: looked up", nullptr, "199.53"},
    };
    for (const Case& c : cases) {
        EntryOptions options;
        options.flight_minutes = 10;
        options.distance_nm = c.given;
        const auto entry = build(options);
        ASSERT_TRUE(entry) << c.name;
        // The dumped text is compared because 226 and 226.0 are equal as JSON numbers, and only
        // the text shows that a float was written.
        EXPECT_EQ(nimbulon::dump_json((*entry)["distance_nm"]), c.written) << c.name;
    }
    EntryOptions options;
    options.flight_minutes = 10;
    // An airport missing from the database does not reject the entry; the distance is null.
    const auto unknown = build(options, "EDDF", "ZZZZ");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE((*unknown)["distance_nm"].is_null());
}

TEST_F(EntryTest, FieldsAreNormalised) {
    EntryOptions options;
    options.flight_minutes = 45;
    // 40.5 rounds down to the even 40 and 4.6 up to 5. The flight time was given, so it is not
    // computed from these.
    options.day_minutes = 40.5;
    options.night_minutes = 4.6;
    options.raw = Json{{"offset", 12}};
    options.source_file = "/logs/x.txt";
    options.distances = &*distances_;
    options.clock = &clock_;
    // Called directly because build fixes the simulator, date and registration that vary here. The
    // empty date is accepted.
    const auto entry =
        _make_entry("X-Plane 12", "", "LOWI", "EDDF", "  D-EABC ", "  b'C172'  ", options);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["registration"], "D-EABC");
    EXPECT_EQ((*entry)["aircraft"], "C172");
    EXPECT_EQ((*entry)["day_minutes"], 40);
    EXPECT_EQ((*entry)["night_minutes"], 5);
    EXPECT_EQ((*entry)["ifr_minutes"], 0);
    EXPECT_EQ((*entry)["import_source"], "X-Plane 12");  // defaults to the simulator label
    EXPECT_EQ((*entry)["source_file"], "/logs/x.txt");
    EXPECT_EQ((*entry)["raw"], (Json{{"offset", 12}}));
    // The raw data comes last in the entry, after source_file.
    EXPECT_EQ(entry->back(), (Json{{"offset", 12}}));

    // The name is checked for emptiness after cleaning, so a wrapper with nothing in it also gets
    // the placeholder.
    for (const char* aircraft : {"", "   ", "b''"}) {
        EntryOptions plain;
        plain.flight_minutes = 10;
        const auto unnamed = build(plain, "EDDF", "LOWI", aircraft);
        ASSERT_TRUE(unnamed);
        EXPECT_EQ((*unnamed)["aircraft"], "Unknown Aircraft") << aircraft;
    }
}

TEST(EntryValues, CleanAircraftName) {
    // The b and its quotes are removed when the same quote ends the text, and again for a nested
    // wrapper. In b' the single quote serves as both ends, which leaves empty text. Mismatched
    // quotes, or a plain word that begins with b, are left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Unknown Aircraft"}, {"C172", "C172"}, {"b'C172'", "C172"},      {"b\"C172\"", "C172"},
        {"b'b\"A320\"'", "A320"}, {"b'", ""},       {"b'C172\"", "b'C172\""}, {"bravo'", "bravo'"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(clean_aircraft_name(in), out) << in;
    }
}

TEST(EntryValues, DurationHoursAndMinutes) {
    // Seconds are cut off, not rounded: 3599.9 is still 0:59. Hours do not wrap at a day, so
    // 445200 seconds give 123:40. Values that cannot be a duration give 0:00.
    const std::pair<double, const char*> cases[] = {
        {4320, "1:12"},  {300, "0:05"},    {445200, "123:40"},
        {59.9, "0:00"},  {3599.9, "0:59"}, {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {1e300, "0:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(duration_hhmm(seconds), text) << seconds;
    }
}

TEST(EntryValues, GermanDate) {
    // A valid date is reordered when it stands alone or has a valid time after it. Otherwise the
    // first ten characters come back as they are, as for 30 February. The day is not converted to
    // another time zone: 22:10-05 is already the 27th in UTC but stays the 26th.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-06-26", "26.06.2026"},
        {"2026-06-26T22:10:00Z", "26.06.2026"},
        {"2026-06-26T22:10:00.123456+02:00", "26.06.2026"},
        {"2026-06-26 22:10", "26.06.2026"},
        {"2026-06-26T22Z", "26.06.2026"},
        {"2026-06-26T22:10:00+0200", "26.06.2026"},
        {"2026-06-26T22:10-05", "26.06.2026"},
        {"20260626", "26.06.2026"},
        {"20260626T221000Z", "26.06.2026"},
        {"20260626T2210", "26.06.2026"},
        {"2026-06-26T22:", "2026-06-26"},
        {"2026-06-26T22:10:61", "2026-06-26"},
        {"2026062", "2026062"},
        {"26/06/2026", "26/06/2026"},
        {"2026-02-30", "2026-02-30"},
        {"2026-06-26 and more", "2026-06-26"},
        {"", "--.--.----"},
    };
    for (const auto& [iso, text] : cases) {
        EXPECT_EQ(date_de(iso), text) << iso;
    }
}

TEST(EntryValues, AccessorsReadCurrentAndOlderKeys) {
    const Json current = Json::parse(R"({"sim":"XP12","date":"2026-06-26","depart":"EDDF",
        "arrival":"LOWI","flight_minutes":0,"flight_time_seconds":4320})");
    EXPECT_EQ(_sim(current), "XP12");
    EXPECT_EQ(_date(current), "2026-06-26");
    EXPECT_EQ(_depart(current), "EDDF");
    EXPECT_EQ(_arrival(current), "LOWI");
    EXPECT_EQ(_flight_seconds(current), 0.0);  // 0 minutes do not fall back

    // Empty text counts as absent: date falls back to date_utc, and flight_minutes to 4320
    // seconds, which is 1:12.
    const Json older = Json::parse(R"({"simulator":"FS2020","date":"",
        "date_utc":"2026-06-20T10:00:00Z","departure_icao":"KSEA","flight_minutes":"",
        "flight_time_seconds":4320})");
    EXPECT_EQ(_sim(older), "FS2020");
    EXPECT_EQ(_date(older), "2026-06-20T10:00:00Z");
    EXPECT_EQ(_depart(older), "KSEA");
    EXPECT_EQ(_arrival(older), "----");
    EXPECT_EQ(duration_hhmm(_flight_seconds(older)), "1:12");

    const Json blank = Json::parse(R"({"sim":" ","landings":0,"tracked":false,"x":null})");
    // A value of blanks alone is shown as missing.
    EXPECT_EQ(_sim(blank), "--");
    EXPECT_EQ(_val(blank, {"landings"}, 7), 0);        // 0 counts as present
    EXPECT_EQ(_val(blank, {"tracked"}, true), false);  // so does false
    EXPECT_EQ(_val(blank, {"x", "y"}, "none"), "none");
    EXPECT_EQ(_flight_seconds(blank), 0.0);

    EXPECT_EQ(safe_float(Json("12.5")), 12.5);
    // The fallback is used for text that is not a number and for null.
    EXPECT_EQ(safe_float(Json("abc"), 3.0), 3.0);
    EXPECT_EQ(safe_float(Json(nullptr), 3.0), 3.0);
}

TEST(EntryValues, ListLineNeedsOnlyItsKeys) {
    // Each key decides a field of the line in one of these.
    const char* const texts[] = {
        R"({"sim":"XP12","date":"2026-06-26","depart":"EDDF","arrival":"LOWI",
            "flight_minutes":72,"flight_time_seconds":1,"aircraft":"C172","distance_nm":"1.5"})",
        R"({"simulator":"FS2020","date_utc":"2026-06-20T10:00:00Z","departure_icao":"KSEA",
            "arrival_icao":"KBOS","flight_time_seconds":4320,"aircraft":{"a":[1]}})",
        R"({"sim":"","date":"","date_utc":null,"departure_time_utc":"2026-06-21",
            "depart":"","arrival":null,"flight_minutes":"","distance_nm":12})",
    };
    for (const char* text : texts) {
        std::string whole;
        std::string some;
        append_list_line(whole, nimbulon::parse_json(text).value());
        // Parses just the listed keys. If append_list_line starts to read another key, it must be
        // added to kListLineKeys, or the two lines can differ.
        append_list_line(some, nimbulon::parse_json_object_keys(text, kListLineKeys).value());
        EXPECT_EQ(some, whole) << text;
    }
    std::string line;
    append_list_line(line, Json::object());
    // The fields are separated by tabs and the line ends with a line feed, with a placeholder for
    // each missing value.
    EXPECT_EQ(line, "--.--.----\t----\t----\tUnknown Aircraft\t0:00\t--\n");
}

}  // namespace
}  // namespace ledaro
