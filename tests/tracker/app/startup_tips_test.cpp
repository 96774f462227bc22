/*
 * Covers reading startup tips from JSON, wrapping a stored index into the list, and the cursor
 * that steps through the tips. Parsing drops bad entries one by one and gives an empty list for an
 * unusable document, so callers need no error path. The cursor takes the tips and the stored
 * index, wraps that index once at the start, then stops at both ends while stepping. It also
 * supplies the index to store for the next start, which does wrap.
 */
#include "tracker/app/startup_tips.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "common/files.h"

using namespace sentaro;

namespace {

std::vector<StartupTip> twelve_tips() {
    std::vector<StartupTip> tips;
    for (int i = 1; i <= 12; ++i)
        tips.push_back({"Tip " + std::to_string(i), "Text " + std::to_string(i)});
    return tips;
}

}  // namespace

TEST(StartupTipsFile, KeepsValidTipsInFileOrderTrimmed) {
    // Three of the eight entries survive. Numbers and booleans become text, so 5 gives "5" and
    // true gives "true", but a null drops its entry. Key order and extra keys make no difference.
    const auto tips = parse_startup_tips(R"({"tips": [
        {"title": "  First ", "text": "\tOne\n"},
        "not an object",
        {"title": "No text"},
        {"title": "Null text", "text": null},
        {"title": "   ", "text": "blank title"},
        {"title": 5, "text": true},
        42,
        {"text": "Second", "title": "Two", "extra": 1}
    ]})");
    const std::vector<StartupTip> want = {{"First", "One"}, {"5", "true"}, {"Two", "Second"}};
    EXPECT_EQ(tips, want);
}

TEST(StartupTipsFile, DocumentsThatHoldNoTipsGiveNone) {
    const char* cases[] = {
        "",
        "not json",
        "[{\"title\": \"a\", \"text\": \"b\"}]",            // top level is not an object
        "{\"tips\": {\"title\": \"a\", \"text\": \"b\"}}",  // not a list
        "{\"tips\": \"title\"}",
        "{\"other\": []}",
        "{\"tips\": [{\"title\": \"a\", \"text\": \"\"}]}",
        "{\"tips\": [{\"title\": \"a\", \"text\": \"\xff\"}]}",  // not UTF-8
    };
    for (const char* text : cases)
        EXPECT_TRUE(parse_startup_tips(text).empty()) << text;
}

TEST(StartupTipsFile, ByteOrderMarkIsAccepted) {
    EXPECT_EQ(
        parse_startup_tips("\xEF\xBB\xBF{\"tips\": [{\"title\": \"a\", \"text\": \"b\"}]}").size(),
        1u);
}

TEST(StartupTipsFile, MissingFileGivesNone) {
    EXPECT_TRUE(load_startup_tips("/nonexistent/startup_tips.json").empty());
}

TEST(StartupTipsFile, ShippedFileHoldsTwelveDistinctTips) {
    const auto tips = load_startup_tips(std::filesystem::path(NIMBULON_TEST_DATA_DIR) /
                                        "../../tracker/assets" / std::string(STARTUP_TIPS_FILE));
    ASSERT_EQ(tips.size(), 12u);
    // The set merges equal titles, so a size of 12 proves that no title occurs twice.
    std::set<std::string> titles;
    for (const auto& tip : tips)
        titles.insert(tip.title);
    EXPECT_EQ(titles.size(), 12u);
}

TEST(StartupTipIndex, WrapsIntoRangeForEveryStoredValue) {
    struct Case {
        std::int64_t stored;
        std::size_t count;
        std::size_t want;
    };
    // The wrap must never go negative: in C++ -13 % 12 is -1, and adding 12 gives the wanted 11.
    // The largest 64-bit value leaves 7 and the smallest leaves -8, hence 4. A count of 0 gives 0,
    // as there is nothing to divide by.
    const Case cases[] = {
        {0, 12, 0},
        {11, 12, 11},
        {12, 12, 0},
        {25, 12, 1},
        {-1, 12, 11},
        {-13, 12, 11},
        {-12, 12, 0},
        {std::numeric_limits<std::int64_t>::max(), 12, 7},
        {std::numeric_limits<std::int64_t>::min(), 12, 4},
        {5, 1, 0},
        {5, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrap_tip_index(c.stored, c.count), c.want) << c.stored << " of " << c.count;
}

TEST(StartupTipsCursor, LastOfTwelveShowsTwelveOfTwelveAndNextStartIsTheFirst) {
    const StartupTipsCursor cursor(twelve_tips(), 11);
    EXPECT_EQ(cursor.title(), "Tip 12");
    EXPECT_EQ(cursor.text(), "Text 12");
    EXPECT_EQ(cursor.counter_text(), "12 / 12");
    EXPECT_TRUE(cursor.can_go_back());
    EXPECT_FALSE(cursor.can_go_forward());
    EXPECT_EQ(cursor.index_for_next_start(), 0);
}

TEST(StartupTipsCursor, StoredIndexBeyondTheTipsWraps) {
    // 25 wraps to index 1, and the counter is one-based, so it shows 2.
    EXPECT_EQ(StartupTipsCursor(twelve_tips(), 25).counter_text(), "2 / 12");
    EXPECT_EQ(StartupTipsCursor(twelve_tips(), -1).counter_text(), "12 / 12");
    // The largest stored value must not overflow on the way to the next start.
    const StartupTipsCursor huge(twelve_tips(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(huge.counter_text(), "8 / 12");
    // The stored value wraps to 7 first and 7 + 1 is 8; adding 1 to the raw value would exceed the
    // 64-bit range.
    EXPECT_EQ(huge.index_for_next_start(), 8);
}

TEST(StartupTipsCursor, SteppingStopsAtBothEndsWithoutWrapping) {
    StartupTipsCursor cursor(twelve_tips(), 0);
    EXPECT_FALSE(cursor.can_go_back());
    cursor.previous();
    EXPECT_EQ(cursor.index(), 0u);
    cursor.next();
    // Two steps from index 0 reach index 2, shown as 3, and the next start would continue at index
    // 3.
    cursor.next();
    EXPECT_EQ(cursor.counter_text(), "3 / 12");
    EXPECT_EQ(cursor.index_for_next_start(), 3);
    for (int i = 0; i < 20; ++i)
        cursor.next();
    // Twenty steps from index 2 would pass the end, so the cursor has to stay at 11.
    EXPECT_EQ(cursor.index(), 11u);
    cursor.previous();
    EXPECT_EQ(cursor.counter_text(), "11 / 12");
}

TEST(StartupTipsCursor, WithoutTipsNothingToShowOrStore) {
    StartupTipsCursor cursor({}, 7);
    EXPECT_TRUE(cursor.empty());
    EXPECT_EQ(cursor.title(), "No startup tips available");
    EXPECT_EQ(cursor.text(), "");
    EXPECT_EQ(cursor.counter_text(), "");
    EXPECT_FALSE(cursor.can_go_back());
    EXPECT_FALSE(cursor.can_go_forward());
    cursor.next();
    cursor.previous();
    // No value, rather than 0, tells the caller that there is no index to store.
    EXPECT_EQ(cursor.index_for_next_start(), std::nullopt);
}
