/*
 * Checks the model behind the flight table: which entries are visible, in what order, what their
 * cells say and what the summary shows. Entries are loaded first, and applying filters then builds
 * the visible list, newest first; column sorts rearrange that list, and cells and summary read
 * from it. The tests mostly compare load positions, so one expected list covers both selection and
 * order. Because sorts are stable and build on the current order, the sequence of calls within a
 * test matters.
 */
#include "logbook/flight_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"

namespace ledaro {
namespace {

// The distance is passed as Json so that tests can give null, text or a number; the registration
// stays empty unless a test sets it.
Json flight(std::string date, std::string sim, std::string from, std::string to,
            std::string aircraft, Json distance, int minutes = 60) {
    Json e = Json::object();
    e["sim"] = sim;
    e["date"] = date;
    e["depart"] = from;
    e["arrival"] = to;
    e["registration"] = "";
    e["aircraft"] = aircraft;
    e["landings"] = 1;
    e["flight_minutes"] = minutes;
    e["distance_nm"] = distance;
    e["import_source"] = "Ombrix Flight Track";
    return e;
}

// The date column of the visible rows, to read orders at a glance.
std::vector<std::string> column_of(const FlightList& list, FlightColumn column) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.visible_count(); ++i) {
        out.push_back(list.cell(i, column));
    }
    return out;
}

// Translates visible rows into positions in the loaded list, which stay the same however the rows
// are filtered or sorted.
std::vector<std::size_t> order(const FlightList& list) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < list.visible_count(); ++i) {
        out.push_back(list.entry_index(i));
    }
    return out;
}

class FlightListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<Json> entries;
        entries.push_back(flight("2026-06-26", "XP12", "EDDF", "LOWI", "Cessna 172SP", 154.37, 72));
        entries.push_back(
            flight("2024-03-01", "FS2020", "KJFK", "KBOS", "Boeing 737-800", 161.98, 45));
        entries.push_back(
            flight("2026-06-28", "P3Dv5", "EGLL", "EDDF", "Airbus A320", nullptr, 66));
        entries.push_back(flight("2026-06-26", "XP12", "LSZH", "LSGG", "Cessna 172SP", 120.4, 49));
        // It has no aircraft, landings or distance, so it also covers the placeholders and the
        // missing values.
        Json legacy = Json::object();  // the key names of older entry files
        legacy["simulator"] = "X-Plane 11";
        legacy["date_utc"] = "2025-01-02";
        legacy["departure_icao"] = "LOWW";
        legacy["arrival_icao"] = "LOWI";
        legacy["flight_time_seconds"] = 4320;
        legacy["source"] = "Old Logbook";
        legacy["registration"] = "OE-ÄBC";
        entries.push_back(legacy);
        list_.set_entries(entries);
        // With empty filters everything is visible, newest first: 2, 0, 3, 4, 1.
        list_.apply_filters({});
    }
    FlightList list_;
};

TEST(FlightListUnknownAircraft, PicksOnlyEntriesThatStoreThatName) {
    Json missing = flight("2026-06-26", "XP12", "EDDF", "LOWI", "", 100.0);
    missing.erase("aircraft");
    FlightList list;
    list.set_entries({flight("2026-06-27", "XP12", "EDDF", "LOWI", "Unknown Aircraft", 100.0),
                      missing, flight("2026-06-25", "XP12", "EDDF", "LOWI", "C172", 100.0)});
    FlightFilters filters;
    filters.aircraft = "Unknown Aircraft";
    list.apply_filters(filters);
    // Entry 1 shows the same name, but that is a placeholder for display; the filter compares the
    // stored text.
    EXPECT_EQ(order(list), (std::vector<std::size_t>{0}));
    // Both rows still show the name, and the choice is offered once.
    list.apply_filters({});
    // The cell has the registration on its second line, so an empty one leaves a trailing line
    // feed.
    EXPECT_EQ(column_of(list, FlightColumn::kAircraft),
              (std::vector<std::string>{"Unknown Aircraft\n", "Unknown Aircraft\n", "C172\n"}));
    EXPECT_EQ(list.filter_choices().aircraft,
              (std::vector<std::string>{"All", "C172", "Unknown Aircraft"}));
}

TEST_F(FlightListTest, FiltersMatchChoicesExactlyAndSearchAsLowerCasedSubstring) {
    struct Case {
        const char* name;
        FlightFilters filters;
        std::vector<std::size_t> expected;  // entry indices, newest first
    };
    // Starts from empty filters and lets the lambda set what the case needs, so the other fields
    // do not restrict anything.
    auto with = [](auto set) {
        FlightFilters f;
        set(f);
        return f;
    };
    // The search runs over the fields joined with blanks, departure directly before arrival, which
    // is how "eddf lowi" matches entry 0. "flight track" leaves out entry 4, whose source is the
    // old logbook.
    const std::vector<Case> cases = {
        {"all", {}, {2, 0, 3, 4, 1}},
        {"simulator", with([](FlightFilters& f) { f.sim = "XP12"; }), {0, 3}},
        {"simulator of an old key", with([](FlightFilters& f) { f.sim = "X-Plane 11"; }), {4}},
        {"aircraft exactly", with([](FlightFilters& f) { f.aircraft = "Cessna 172SP"; }), {0, 3}},
        {"aircraft differs in case",
         with([](FlightFilters& f) { f.aircraft = "cessna 172sp"; }),
         {}},
        // Offered for the entry without an aircraft, but it stores no such name.
        {"aircraft missing", with([](FlightFilters& f) { f.aircraft = "Unknown Aircraft"; }), {}},
        {"from", with([](FlightFilters& f) { f.from = "EDDF"; }), {0}},
        {"to", with([](FlightFilters& f) { f.to = "EDDF"; }), {2}},
        {"from and to",
         with([](FlightFilters& f) {
             f.from = "LOWW";
             f.to = "LOWI";
         }),
         {4}},
        {"search finds both ends", with([](FlightFilters& f) { f.search = "eddf"; }), {2, 0}},
        {"search upper case and blanks",
         with([](FlightFilters& f) { f.search = "  BOEING 737 "; }),
         {1}},
        {"search registration in any case",
         with([](FlightFilters& f) { f.search = "oe-äbc"; }),
         {4}},
        {"search old source key", with([](FlightFilters& f) { f.search = "old logbook"; }), {4}},
        {"search import source",
         with([](FlightFilters& f) { f.search = "flight track"; }),
         {2, 0, 3, 1}},
        {"search across fields", with([](FlightFilters& f) { f.search = "eddf lowi"; }), {0}},
        {"no match", with([](FlightFilters& f) { f.search = "zzz"; }), {}},
    };
    for (const Case& c : cases) {
        // The same list is reused for the whole table. This works because filtering starts from
        // the loaded entries again and not from the previous result.
        list_.apply_filters(c.filters);
        EXPECT_EQ(order(list_), c.expected) << c.name;
    }
}

TEST_F(FlightListTest, ChoicesAreSortedByCodePointAfterTheirFirstWord) {
    std::vector<Json> entries = list_.entries();
    entries.push_back(flight("2026-01-01", "Zulu", "EDDF", "LOWI", "\xC3\x84rger", 1.0));
    entries.push_back(flight("2026-01-01", "alpha", "EDDF", "LOWI", "Zeppelin", 1.0));
    list_.set_entries(entries);
    // No filter is applied after the new entries are set; the choices come from the loaded list,
    // not from the visible rows.
    const FilterChoices choices = list_.filter_choices();
    // Capitals precede small letters in code point order, so "alpha" follows "Zulu". "X-Plane 11"
    // precedes "XP12" because the hyphen sorts before "P".
    EXPECT_EQ(choices.sims, (std::vector<std::string>{"All", "FS2020", "P3Dv5", "X-Plane 11",
                                                      "XP12", "Zulu", "alpha"}));
    // The bytes C3 84 are "Ä" in UTF-8, which sorts after the ASCII letters. "Unknown Aircraft" is
    // offered because of the old entry without an aircraft.
    EXPECT_EQ(choices.aircraft,
              (std::vector<std::string>{"All", "Airbus A320", "Boeing 737-800", "Cessna 172SP",
                                        "Unknown Aircraft", "Zeppelin", "\xC3\x84rger"}));
    EXPECT_EQ(choices.from,
              (std::vector<std::string>{"Any Airport", "EDDF", "EGLL", "KJFK", "LOWW", "LSZH"}));
    EXPECT_EQ(choices.to.front(), "Any Airport");
}

TEST_F(FlightListTest, EqualDatesKeepLoadOrderAndFilteringUndoesAColumnSort) {
    // Entries 0 and 3 share a date: load order decides.
    EXPECT_EQ(order(list_), (std::vector<std::size_t>{2, 0, 3, 4, 1}));
    list_.sort_by("distance");
    // By distance the order is 3 (120.4), 0 (154.37), 1 (161.98), then 2 and 4 without one. This
    // check makes sure that the next filtering has something to undo.
    ASSERT_NE(order(list_), (std::vector<std::size_t>{2, 0, 3, 4, 1}));
    list_.apply_filters({});
    EXPECT_EQ(order(list_), (std::vector<std::size_t>{2, 0, 3, 4, 1}));
    // The sort state stays as the column sort left it.
    EXPECT_EQ(list_.sort_key(), "distance_nm");
    EXPECT_FALSE(list_.sort_descending());
}

TEST_F(FlightListTest, SortKeyTogglesAndTheFirstDateClickIsOldestFirst) {
    EXPECT_EQ(list_.sort_key(), "date_utc");
    EXPECT_TRUE(list_.sort_descending());
    // The list starts with the key "date_utc", while the date column sorts by "date". The keys
    // differ, so this counts as a new column and begins ascending instead of toggling.
    list_.sort_by("date");
    EXPECT_EQ(list_.sort_key(), "date");
    EXPECT_FALSE(list_.sort_descending());
    EXPECT_EQ(column_of(list_, FlightColumn::kDate),
              (std::vector<std::string>{"01.03.2024", "02.01.2025", "26.06.2026", "26.06.2026",
                                        "28.06.2026"}));
    list_.sort_by("date");
    EXPECT_TRUE(list_.sort_descending());
    EXPECT_EQ(order(list_), (std::vector<std::size_t>{2, 0, 3, 4, 1}));
    list_.sort_by("sim");
    EXPECT_EQ(list_.sort_key(), "sim");
    EXPECT_FALSE(list_.sort_descending());
    list_.sort_by("no such column");
    // An unknown name falls back to the date key, and as that is a change from "sim", it starts
    // ascending.
    EXPECT_EQ(list_.sort_key(), "date_utc");
    EXPECT_FALSE(list_.sort_descending());
}

TEST(FlightListSort, MissingDistancesStayLastInBothDirections) {
    // Null, empty text, "--" and an absent key all count as no distance, while the text "200" is
    // read as a number.
    std::vector<Json> entries = {
        flight("2026-01-01", "XP12", "EDDF", "LOWI", "A", 300.0),
        flight("2026-01-02", "XP12", "EDDF", "LOWI", "B", nullptr),
        flight("2026-01-03", "XP12", "EDDF", "LOWI", "C", 100.0),
        flight("2026-01-04", "XP12", "EDDF", "LOWI", "D", ""),
        flight("2026-01-05", "XP12", "EDDF", "LOWI", "E", "200"),
        flight("2026-01-06", "XP12", "EDDF", "LOWI", "F", "--"),
        flight("2026-01-07", "XP12", "EDDF", "LOWI", "G", 100.0),
    };
    Json absent = flight("2026-01-08", "XP12", "EDDF", "LOWI", "H", nullptr);
    absent.erase("distance_nm");
    entries.push_back(absent);
    FlightList list;
    list.set_entries(entries);
    list.apply_filters({});
    // Newest first before the sort: H F D B have no distance.
    list.sort_by("distance");
    // Both flights of 100 keep their newest-first order, 6 before 2; then come 200, 300 and the
    // ones without a distance.
    EXPECT_EQ(order(list), (std::vector<std::size_t>{6, 2, 4, 0, 7, 5, 3, 1}));
    list.sort_by("distance");
    // Ties still read 6, 2 and the missing ones still read 7, 5, 3, 1. Reversing the ascending
    // list would turn both groups round, so the descending sort has to compare anew.
    EXPECT_EQ(order(list), (std::vector<std::size_t>{0, 4, 6, 2, 7, 5, 3, 1}));
}

TEST(FlightListSort, LandingsWithoutANumberGoLastAscendingAndFirstDescending) {
    std::vector<Json> entries;
    for (const Json& landings : {Json(2), Json("x"), Json(1), Json(nullptr), Json(2)}) {
        Json e = flight("2026-01-01", "XP12", "EDDF", "LOWI", "A", 1.0);
        e["landings"] = landings;
        entries.push_back(e);
    }
    FlightList list;
    list.set_entries(entries);
    // The dates are equal, so the starting order is the load order.
    list.apply_filters({});
    list.sort_by("landings");
    EXPECT_EQ(order(list), (std::vector<std::size_t>{2, 0, 4, 1, 3}));
    list.sort_by("landings");
    // Here a missing number acts like a very large one and changes ends with the direction, unlike
    // a missing distance. The equal pairs 1, 3 and 0, 4 still keep their order.
    EXPECT_EQ(order(list), (std::vector<std::size_t>{1, 3, 0, 4, 2}));
}

TEST(FlightListSort, TextsCompareByCodePointAndSortsBuildOnTheCurrentOrder) {
    std::vector<Json> entries = {
        flight("2026-01-03", "XP12", "EDDF", "LOWI", "\xC3\xA4rger", 1.0, 30),  // "ärger"
        flight("2026-01-02", "XP12", "EDDF", "LOWI", "Zeppelin", 1.0, 90),
        flight("2026-01-01", "XP12", "EDDF", "LOWI", "zeppelin", 1.0, 30),
        flight("2026-01-04", "XP12", "EDDF", "LOWI", "Zeppelin", 1.0, 60),
    };
    FlightList list;
    list.set_entries(entries);
    list.apply_filters({});  // 3, 0, 1, 2
    list.sort_by("aircraft");
    // "Z" < "z" < "ä"; the two "Zeppelin" keep the newest-first order.
    EXPECT_EQ(order(list), (std::vector<std::size_t>{3, 1, 2, 0}));
    list.sort_by("duration");
    // 30-minute flights in the order the aircraft sort left them.
    EXPECT_EQ(order(list), (std::vector<std::size_t>{2, 0, 3, 1}));
    list.sort_by("duration");
    // 90 and 60 minutes come first; the two 30-minute flights stay as 2, 0 even though the
    // direction changed.
    EXPECT_EQ(order(list), (std::vector<std::size_t>{1, 3, 2, 0}));
}

TEST(FlightListCells, ShowDatesDurationsDistancesAndTwoLineAircraft) {
    Json e = flight("2026-06-26T22:10:00Z", "XP12", "EDDF", "LOWI", "Cessna 172SP", 1484.4, 72);
    e["registration"] = "D-EFGH";
    Json bare = Json::object();  // nothing but a date
    bare["date"] = "";
    FlightList list;
    list.set_entries({e, bare});
    list.apply_filters({});
    // The row with the empty date is kept and comes after the dated one in newest-first order.
    ASSERT_EQ(list.visible_count(), 2u);
    EXPECT_EQ(column_of(list, FlightColumn::kDate),
              (std::vector<std::string>{"26.06.2026", "--.--.----"}));
    EXPECT_EQ(column_of(list, FlightColumn::kSim), (std::vector<std::string>{"XP12", "--"}));
    EXPECT_EQ(column_of(list, FlightColumn::kFrom), (std::vector<std::string>{"EDDF", "----"}));
    EXPECT_EQ(column_of(list, FlightColumn::kAircraft),
              (std::vector<std::string>{"Cessna 172SP\nD-EFGH", "Unknown Aircraft\n"}));
    EXPECT_EQ(column_of(list, FlightColumn::kDuration), (std::vector<std::string>{"1:12", "0:00"}));
    // The point groups thousands in the German way: 1484.4 is rounded to 1484 and shown as 1.484.
    EXPECT_EQ(column_of(list, FlightColumn::kDistance), (std::vector<std::string>{"1.484", "--"}));
    // Missing landings are shown as 1, not as a dash.
    EXPECT_EQ(column_of(list, FlightColumn::kLandings), (std::vector<std::string>{"1", "1"}));
}

// Hand-edited files may put any type anywhere; the list must still show them.
TEST(FlightListCells, WrongTypesNeverStopTheList) {
    Json odd = Json::object();
    // A number in the date field is shown as its text, since it does not read as a date.
    odd["date"] = 202606261;
    odd["sim"] = Json::array({1, 2});
    odd["depart"] = true;
    odd["arrival"] = nullptr;
    odd["aircraft"] = 737;
    odd["registration"] = Json::object({{"a", 1}});
    odd["flight_minutes"] = "abc";
    odd["distance_nm"] = Json::object();
    odd["landings"] = 2.0;
    odd["import_source"] = nullptr;
    FlightList list;
    // The second entry is not an object at all, yet it counts as a flight and takes placeholders
    // for its fields.
    list.set_entries(
        {odd, Json::array({1}), flight("2026-01-01", "XP12", "EDDF", "LOWI", "A", 5.0)});
    FlightFilters search;
    // The aircraft is the number 737, so the search has to turn values into text before it
    // compares.
    search.search = "737";
    list.apply_filters(search);
    ASSERT_EQ(list.visible_count(), 1u);
    EXPECT_EQ(list.cell(0, FlightColumn::kDate), "202606261");
    EXPECT_EQ(list.cell(0, FlightColumn::kFrom), "true");
    EXPECT_EQ(list.cell(0, FlightColumn::kTo), "----");
    EXPECT_EQ(list.cell(0, FlightColumn::kDuration), "0:00");
    EXPECT_EQ(list.cell(0, FlightColumn::kDistance), "--");
    // The stored number is written as JSON would write it, so a float keeps its decimal.
    EXPECT_EQ(list.cell(0, FlightColumn::kLandings), "2.0");
    list.apply_filters({});
    for (const char* column :
         {"date", "sim", "from", "to", "aircraft", "duration", "distance", "landings"}) {
        // Two calls cover both directions. A comparison that is inconsistent between mixed types
        // would be undefined behaviour in a standard sort.
        list.sort_by(column);
        list.sort_by(column);
    }
    EXPECT_EQ(list.visible_count(), 3u);
    EXPECT_EQ(list.summary().flights, "3");
    EXPECT_EQ(list.filter_choices().aircraft.size(), 4u);  // All, 737, A, Unknown Aircraft
}

TEST(FlightListSummary, EmptyLogbookShowsZerosAndNoPeriod) {
    FlightList list;
    // The cards must work without entries; the period in particular has no first or last year to
    // take.
    list.set_entries({});
    list.apply_filters({});
    const SummaryCards c = list.summary();
    EXPECT_EQ(c.flights, "0");
    EXPECT_EQ(c.total_time, "0:00");
    EXPECT_EQ(c.airports, "0");
    EXPECT_EQ(c.aircraft, "0");
    EXPECT_EQ(c.distance, "0");
    EXPECT_EQ(c.period, "--");
}

TEST(FlightListSummary, CountsSumsAndPeriodOverTheVisibleList) {
    std::vector<Json> entries = {
        flight("2024-05-01", "XP12", "EDDF", "LOWI", "Cessna", 12000.1, 90),
        flight("2026-06-26", "XP12", "LOWI", "EDDF", "Cessna", 345.5, 45),
        flight("2025-01-01", "FS2020", "KJFK", "KBOS", "", nullptr, 5),
        flight("20", "FS2020", "KJFK", "KBOS", "Boeing", "x", 5),  // too short for a year
    };
    // Without airports it adds the placeholder code to the airport count, and without minutes or
    // distance it adds nothing to the sums.
    Json no_codes = Json::object();
    no_codes["date"] = "2023";
    no_codes["aircraft"] = "Boeing";
    entries.push_back(no_codes);
    FlightList list;
    list.set_entries(entries);
    list.apply_filters({});
    SummaryCards c = list.summary();
    EXPECT_EQ(c.flights, "5");
    // 90, 45, 5 and 5 minutes make 145, or 2:25.
    EXPECT_EQ(c.total_time, "2:25");
    EXPECT_EQ(c.airports, "5");  // EDDF LOWI KJFK KBOS and the placeholder ----
    EXPECT_EQ(c.aircraft, "2");  // the empty name does not count
    // 12000.1 and 345.5 make 12345.6, rounded to 12346. The null and the text "x" add nothing.
    EXPECT_EQ(c.distance, "12.346");
    // The years run from the earliest to the latest, whatever the list order. The date "20" gives
    // no year and is left out.
    EXPECT_EQ(c.period, "2023\u20132026");

    FlightFilters only_xp;
    only_xp.sim = "XP12";
    // The words are searched as one text, so their order matters: the flight from EDDF to LOWI
    // does not match, the one back does.
    only_xp.search = "lowi eddf";
    list.apply_filters(only_xp);
    c = list.summary();
    EXPECT_EQ(c.flights, "1");
    // When the first and the last year are the same, the year is written once.
    EXPECT_EQ(c.period, "2026");
    EXPECT_EQ(c.distance, "346");  // 345.5 rounds to even
}

TEST(WholeNmGrouped, RoundsHalfToEvenAndGroupsWithPoints) {
    // Grouping follows rounding, so 999.5 becomes 1000 and gains a point. -0.4 rounds to zero and
    // must not show a minus sign, and in -1.234 the sign does not count as a digit of the group.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {-0.4, "0"},
        {2.5, "2"},
        {3.5, "4"},
        {999.4, "999"},
        {999.5, "1.000"},
        {1484.4, "1.484"},
        {12345.6, "12.346"},
        {1000000.0, "1.000.000"},
        {-1234.4, "-1.234"},
        {123456789.0, "123.456.789"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(whole_nm_grouped(value), expected) << value;
    }
}

}  // namespace
}  // namespace ledaro
