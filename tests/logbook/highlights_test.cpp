/*
 * Checks the logbook highlights, from counting favourites and picking records to the text shown,
 * and also the rows of a single flight's details. Entries are built as Json, handed over as
 * pointers, condensed by _highlight_stats and turned into titled rows by highlight_panels. The
 * stats point back at the entries they were computed from, so the tests compare addresses and keep
 * each entry vector alive and unchanged while its stats are in use. The details functions take one
 * entry directly and need no stats.
 */
#include "logbook/highlights.h"

#include <gtest/gtest.h>

namespace ledaro {
namespace {

// The distance is passed as Json rather than as a number, so a caller can give nullptr for an
// entry that has none.
Json flight(const char* from, const char* to, const char* aircraft, const char* sim, Json nm,
            int minutes) {
    return Json{{"sim", sim},
                {"depart", from},
                {"arrival", to},
                {"aircraft", aircraft},
                {"flight_minutes", minutes},
                {"distance_nm", nm}};
}

std::vector<const Json*> pointers(const std::vector<Json>& entries) {
    std::vector<const Json*> out;
    // Binding by reference matters: the pointers must refer to the caller's elements, not to a
    // loop copy that is gone after each round. They stay valid as long as that vector lives and
    // does not reallocate.
    for (const Json& e : entries) {
        out.push_back(&e);
    }
    return out;
}

TEST(MostCommon, CountsTrimmedTextsAndTiesGoToTheFirst) {
    using V = std::vector<std::string>;
    // In the first case A and B both occur twice and B wins because it came first. Blank texts and
    // runs of dashes stand for missing values and are not counted; if nothing else is left, the
    // result is "--" with a count of 0.
    const std::pair<V, std::pair<std::string, std::size_t>> cases[] = {
        {{"B", "A", "A", "B"}, {"B", 2}},
        {{"", "----", "--", "  ", "C", "--", "C"}, {"C", 2}},
        {{" A ", "A", "B"}, {"A", 2}},
        {{"", "----", "--"}, {"--", 0}},
        {{}, {"--", 0}},
    };
    for (const auto& [values, expected] : cases) {
        EXPECT_EQ(_most_common(values), expected);
    }
}

TEST(HighlightStats, FavouritesRecordsAndMilestones) {
    // The entries hold ties on purpose: both aircraft occur twice, and so do EDDF and LOWI. The
    // expected favourites are the ones met first, with the departure ahead of the arrival.
    const std::vector<Json> entries = {
        flight("EDDF", "LOWI", "Cessna 172", "XP12", 154.37, 72),
        // 1800 kt: a logging error, still the longest distance.
        flight("KJFK", "KBOS", "Boeing 737", "FS2020", 300, 10),
        // A 20 NM hop is never the fastest.
        flight("EDDF", "EDDH", "Cessna 172", "XP12", 20, 2),
        flight("----", "LOWI", "Boeing 737", "XP12", nullptr, 180),
    };
    const auto stats = _highlight_stats(pointers(entries), {});
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->count, 4U);
    EXPECT_EQ(stats->aircraft, (std::pair<std::string, std::size_t>{"Cessna 172", 2}));
    EXPECT_EQ(stats->airport, (std::pair<std::string, std::size_t>{"EDDF", 2}));
    EXPECT_EQ(stats->route, (std::pair<std::string, std::size_t>{"EDDF \u2192 LOWI", 1}));
    EXPECT_EQ(stats->simulator, (std::pair<std::string, std::size_t>{"XP12", 3}));
    EXPECT_EQ(stats->longest_distance, &entries[1]);
    EXPECT_EQ(stats->longest_duration, &entries[3]);
    // 154.37 NM in 72 minutes is 154.37 / 1.2 = 128.6 kt. That is slower than the 1800 kt and 600
    // kt entries, which must be passed over here, and the last entry has no distance to compute a
    // speed from.
    EXPECT_EQ(stats->fastest, &entries[0]);

    const std::vector<HighlightPanel> panels = highlight_panels(*stats);
    ASSERT_EQ(panels.size(), 3U);
    // Joins label, value and second text so that one comparison covers a whole row. The index is
    // not checked, which is why the panel count is asserted first.
    auto row = [&panels](std::size_t panel, std::size_t i) {
        const PopupRow& r = panels[panel].rows[i];
        return r.label + "|" + r.value + "|" + r.second;
    };
    EXPECT_EQ(panels[0].title, "FAVOURITES");
    EXPECT_EQ(row(0, 0), "Favourite Aircraft|Cessna 172|2 flights");
    EXPECT_EQ(row(0, 1), "Favourite Airport|EDDF|2 departures/arrivals");
    EXPECT_EQ(row(0, 2), "Favourite Route|EDDF \u2192 LOWI|1 flights");
    EXPECT_EQ(row(0, 3), "Favourite Simulator|XP12|3 flights");
    EXPECT_EQ(panels[1].title, "RECORDS");
    EXPECT_EQ(row(1, 0), "Longest Distance|300 NM|KJFK \u2192 KBOS");
    EXPECT_EQ(row(1, 1), "Longest Duration|3:00|---- \u2192 LOWI");
    EXPECT_EQ(row(1, 2), "Highest Avg Speed|129 kt|EDDF \u2192 LOWI");
    EXPECT_EQ(panels[2].title, "MILESTONES");
    // The total is 154.37 + 300 + 20 = 474.37 NM, and 474.37 / 21639 = 0.0219. The dot in the
    // label groups thousands.
    EXPECT_EQ(row(2, 0), "Earth Circumnavigations|0.02\u00d7|Total distance / 21.639 NM");
    EXPECT_EQ(row(2, 1), "Distance to the Moon|0.2%|Total distance / 207.500 NM");
    EXPECT_EQ(highlights_subtitle(*stats), "Based on 4 visible flights");
}

TEST(HighlightStats, EdgesOfTheRecords) {
    // Once around the Earth, in two legs of equal length: the first wins.
    const std::vector<Json> around = {flight("EDDF", "KJFK", "A", "XP12", 10819.5, 600),
                                      flight("KJFK", "EDDF", "A", "XP12", 10819.5, 600)};
    // The first list holds the visible entries and the second is the fallback, used here because
    // the first is empty.
    auto stats = _highlight_stats({}, pointers(around));
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->count, 2U);  // nothing visible: every entry counts
    EXPECT_EQ(stats->longest_distance, &around[0]);
    EXPECT_EQ(stats->longest_duration, &around[0]);
    auto panels = highlight_panels(*stats);
    // 10819.5 is rounded to 10820 and then grouped with a dot.
    EXPECT_EQ(panels[1].rows[0].value, "10.820 NM");
    EXPECT_EQ(panels[2].rows[0].value, "1.00\u00d7");
    // 21639 / 207500 = 0.10428, shown as a percentage with one decimal.
    EXPECT_EQ(panels[2].rows[1].value, "10.4%");

    // No distances at all.
    const std::vector<Json> none = {flight("EDDF", "LOWI", "", "--", nullptr, 30)};
    // The empty aircraft and the "--" simulator count as missing too, so a favourite without a
    // value must also have an empty second text instead of a count of 0.
    stats = _highlight_stats(pointers(none), {});
    ASSERT_TRUE(stats.has_value());
    panels = highlight_panels(*stats);
    EXPECT_EQ(panels[0].rows[0].value, "--");
    EXPECT_EQ(panels[0].rows[0].second, "");
    EXPECT_EQ(panels[1].rows[0].value, "--");
    EXPECT_EQ(panels[1].rows[0].second, "");
    EXPECT_EQ(panels[1].rows[2].value, "--");
    EXPECT_EQ(panels[2].rows[0].value, "0.00\u00d7");
    EXPECT_EQ(panels[2].rows[1].value, "0.0%");

    // With neither visible nor other entries there is nothing to sum up, so callers must test the
    // result before using it.
    EXPECT_FALSE(_highlight_stats({}, {}).has_value());
}

TEST(DetailsRows, ShowEveryFieldAndTheOlderKeys) {
    const Json full = {{"sim", "XP12"},
                       {"date", "2026-06-26"},
                       {"depart", "EDDF"},
                       {"arrival", "LOWI"},
                       {"registration", "D-EABC"},
                       {"aircraft", "Cessna 172SP"},
                       {"landings", 2},
                       {"day_minutes", 60},
                       {"night_minutes", 12},
                       {"ifr_minutes", 0},
                       {"vfr_minutes", 72},
                       {"flight_minutes", 72},
                       {"distance_nm", 1484.5},
                       {"import_source", "Ombrix Flight Track"},
                       {"tracked", true},
                       {"linked_track", "../flights/a.ombrixflight.jsonl"},
                       {"rating", 4.9},
                       {"notes", ""}};
    EXPECT_EQ(details_route(full), "EDDF  \u2192  LOWI");
    EXPECT_EQ(details_subtitle(full), "26.06.2026   |   XP12   |   1:12");
    std::vector<std::string> lines;
    for (const PopupRow& r : details_rows(full)) {
        lines.push_back(r.label + ": " + r.value);
    }
    // Values are cut or replaced for display: 1484.5 NM becomes 1484 without a thousands dot, a
    // rating of 4.9 becomes 4, and empty notes become "--".
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Aircraft: Cessna 172SP D-EABC", "Distance: 1484 NM", "Landings: 2",
                  "Day / Night: 60 min / 12 min", "IFR / VFR: 0 min / 72 min",
                  "Source: Ombrix Flight Track", "Tracked: Yes",
                  "Linked track: ../flights/a.ombrixflight.jsonl", "Rating: 4 / 5", "Notes: --"}));

    // An entry with the older key names, some unusable values and several fields left out. 4320
    // seconds are 72 minutes, hence 1:12 in the subtitle. Missing landings read as 1, while the
    // missing minutes and the rating that is not a number read as 0.
    const Json old = {{"simulator", "FS2020"},   {"departure_icao", "KJFK"},
                      {"arrival_icao", "KBOS"},  {"flight_time_seconds", 4320},
                      {"source", "old logbook"}, {"linked_flight_file", "C:\\x.jsonl"},
                      {"distance_nm", ""},       {"rating", "bad"}};
    EXPECT_EQ(details_route(old), "KJFK  \u2192  KBOS");
    EXPECT_EQ(details_subtitle(old), "--.--.----   |   FS2020   |   1:12");
    lines.clear();
    for (const PopupRow& r : details_rows(old)) {
        lines.push_back(r.label + ": " + r.value);
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Aircraft: Unknown Aircraft", "Distance: --", "Landings: 1",
                  "Day / Night: 0 min / 0 min", "IFR / VFR: 0 min / 0 min", "Source: old logbook",
                  "Tracked: No", "Linked track: C:\\x.jsonl", "Rating: 0 / 5", "Notes: --"}));
}

}  // namespace
}  // namespace ledaro
