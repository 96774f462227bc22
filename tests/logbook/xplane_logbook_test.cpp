/*
 * Checks how X-Plane logbook text turns into flight entries, first one line at a time, then as
 * whole files, and last as entries handed to the store. Tables of lines go through parse(), where
 * a value means a flight was read and an empty optional means the line was passed over. The date
 * reader is tested alone, without a fixture. The file tests read from disk, and where they also
 * write, the reader and LogStore share the fixture's distances and clock.
 */
#include "logbook/xplane_logbook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json.h"
#include "logbook/entry.h"
#include "logbook/log_store.h"
#include "logbook_test_support.h"
#include "tests/support/fake_clock.h"

namespace ledaro {
namespace {

using ledaro_test::write_text;

class XPlaneLineTest : public ledaro_test::TempLayout {
  protected:
    // The base SetUp has to run first, because layout_ is read right after it. An override
    // replaces the base version, so leaving out the call would skip that preparation.
    void SetUp() override {
        TempLayout::SetUp();
        distances_.emplace(layout_.database_path);
    }
    std::optional<Json> parse(std::string_view line) {
        return parse_xplane_line(line, "X-Plane 12", "/logs/X-Plane Pilot.txt", &*distances_,
                                 &clock_);
    }
    // Optional because it cannot be built until SetUp knows the database path. parse() and the
    // file tests dereference it unchecked, which holds since gtest runs SetUp before each test
    // body.
    std::optional<AirportDistances> distances_;
    nimbulon::FakeClock clock_{1782468672.0};
};

// Rows are filled by position. A new int placed among the others would shift the numbers after it,
// so add it to every row in the same place. The fields from day to flight are minutes, while the
// hours in the line are decimal or clock times.
struct LineCase {
    const char* line;
    const char* date;
    const char* depart;
    const char* arrival;
    int landings;
    int day;
    int night;
    int ifr;
    int vfr;
    int flight;
    const char* registration;
    const char* aircraft;
};

TEST_F(XPlaneLineTest, ReadsLinesIntoEntries) {
    // Flight time is the larger of day plus night and IFR plus VFR: 0.0 + 0.0 against 0.5 + 1.0
    // hours gives 90 minutes. Half to even takes 0.375 hours, 22.5 minutes, to 22, and 0.125
    // hours, 7.5 minutes, to 8. With five numbers the column layout keeps the first four, so the
    // 172 of "Cessna 172 SP" leaves day at 18. The free-text row keeps the last four: 0.2 to 0.5
    // give 12, 18, 24 and 30, and a flight time of 54.
    const LineCase cases[] = {
        // X-Plane's own layout.
        {"2 200410 KSEA KBFI 1 0.3 0.0 0.0 0.0 N172SP Cessna_172SP", "2020-04-10", "KSEA", "KBFI",
         1, 18, 0, 0, 0, 18, "N172SP", "Cessna_172SP"},
        {"2 200410 KSEA KBFI 1 1.0 0.5 0.2 1.3 N172SP Cessna_172SP", "2020-04-10", "KSEA", "KBFI",
         1, 60, 30, 12, 78, 90, "N172SP", "Cessna_172SP"},
        // Only IFR and VFR filled in: the larger sum is the flight time.
        {"2 20260626 eddf lowi 2 0.0 0.0 0.5 1.0 D-EABC Piper PA-28", "2026-06-26", "EDDF", "LOWI",
         2, 0, 0, 30, 60, 90, "D-EABC", "Piper PA-28"},
        // Fewer than four hour values: the first is the flight time, half to even.
        {"2 200410 KSEA KBFI 1 0.375 N172SP", "2020-04-10", "KSEA", "KBFI", 1, 22, 0, 0, 0, 22,
         "N172SP", "Unknown Aircraft"},
        {"2 200410 KSEA KBFI 1 0.125 N172SP C172", "2020-04-10", "KSEA", "KBFI", 1, 8, 0, 0, 0, 8,
         "N172SP", "C172"},
        // A number in the aircraft name counts as an hour value and moves the
        // tail number one token on.
        {"2 200410 KSEA KBFI 1 0.3 0.0 0.0 0.0 N172SP Cessna 172 SP", "2020-04-10", "KSEA", "KBFI",
         1, 18, 0, 0, 0, 18, "Cessna", "172 SP"},
        // The date is the nearest readable token before the departure.
        {"991231 x KSEA KBFI 1 0.5", "1999-12-31", "KSEA", "KBFI", 1, 30, 0, 0, 0, 30, "",
         "Unknown Aircraft"},
        {"2 KSEA KBFI 1.9 0.5", "", "KSEA", "KBFI", 1, 30, 0, 0, 0, 30, "", "Unknown Aircraft"},
        // Free text, read by patterns.
        {"26.06.26 EDDF-LOWI 1:12 C172", "2026-06-26", "EDDF", "LOWI", 1, 72, 0, 0, 0, 72, "",
         "Unknown Aircraft"},
        {"26.06.2026 EDDF-LOWI 1:12", "2026-06-26", "2026", "EDDF", 1, 72, 0, 0, 0, 72, "",
         "Unknown Aircraft"},
        {"N12345 EDDF-LOWI 1.2 Cessna Skyhawk", "", "EDDF", "LOWI", 1, 72, 0, 0, 0, 72, "N12345",
         "Cessna Skyhawk"},
        // Landings after the arrival, the last clock time wins; no
        // registration must not empty the aircraft name.
        {"7/6/26 EDDF-LOWI 3 0:45 1:30 Piper Cub;", "2026-06-07", "EDDF", "LOWI", 3, 90, 0, 0, 0,
         90, "", "Piper Cub"},
        // A four-digit year is a code too, so only codes before it count.
        {"EDDF-LOWI 2026-6-7 0.5 | Robin", "2026-06-07", "EDDF", "LOWI", 1, 30, 0, 0, 0, 30, "",
         "Robin"},
        {"flight EDDF>LOWI 7.6.26 hours 0.1 0.2 0.3 0.4 0.5 Robin DR400", "2026-06-07", "EDDF",
         "LOWI", 1, 12, 18, 24, 30, 54, "", "flight > hours Robin DR400"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<Json> entry = parse(c.line);
        // Stops the test at the first line that gives no entry, since the checks below dereference
        // the optional.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ((*entry)["sim"], "X-Plane 12");
        EXPECT_EQ((*entry)["import_source"], "X-Plane 12");
        EXPECT_EQ((*entry)["date"], c.date);
        EXPECT_EQ((*entry)["depart"], c.depart);
        EXPECT_EQ((*entry)["arrival"], c.arrival);
        EXPECT_EQ((*entry)["landings"], c.landings);
        EXPECT_EQ((*entry)["day_minutes"], c.day);
        EXPECT_EQ((*entry)["night_minutes"], c.night);
        EXPECT_EQ((*entry)["ifr_minutes"], c.ifr);
        EXPECT_EQ((*entry)["vfr_minutes"], c.vfr);
        EXPECT_EQ((*entry)["flight_minutes"], c.flight);
        EXPECT_EQ((*entry)["registration"], c.registration);
        EXPECT_EQ((*entry)["aircraft"], c.aircraft);
        // The raw text stays exactly as given even where fields are tidied: "eddf lowi" keeps its
        // lower case here though depart is EDDF, and "Piper Cub;" keeps its semicolon.
        EXPECT_EQ((*entry)["raw"], c.line);
        EXPECT_EQ((*entry)["source_file"], "/logs/X-Plane Pilot.txt");
    }
}

TEST_F(XPlaneLineTest, PassesOverLinesThatGiveNoFlight) {
    // Several rows differ from an accepted line in one spot, such as "-2" for "2" or "x" for the
    // landings, so each pins a single reason. 0.01 hours is 0.6 minutes, which stays below two
    // minutes even when rounded up.
    const char* lines[] = {
        "",
        "I",
        "1100 Version",
        "99",
        "Date    Dep  Arr  Land  Day  Night IFR  VFR  Tail     Aircraft",
        "------------------------------------------------------------",
        "-2 200410 KSEA KBFI 1 0.3 0.0 0.0 0.0 N172SP Cessna_172SP",
        // No landings token that is a number.
        "2 200410 KSEA KBFI x 0.3 0.0 0.0 0.0 N172SP Cessna_172SP",
        "2 200410 KSEA KBFI",
        // Two code tokens, so no pattern reading: no date, no landings.
        "26.06.2026 EDDF LOWI",
        // Under two minutes.
        "2 200410 KSEA KBFI 1 0.0 0.0 0.0 0.0 N172SP Cessna_172SP",
        "2 200410 KSEA KBFI 1 0.01 N172SP",
        // Landings 0, and a code that is not four characters.
        "2 200410 KSEA KBFI 0 0.5",
        "26.06.26 EDDF-LOWI 0 1:12",
        "26.06.26 EDDF-LOW 1:12",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse(line).has_value());
    }
}

TEST(XPlaneDate, ReadsSixAndEightDigits) {
    // Two-digit years from 80 up fall in the 1900s and lower ones in the 2000s, so 800101 is 1980
    // and 791231 is 2079. Surrounding blanks are ignored. Only the digit count and the digits are
    // checked, not the calendar, so 201399 passes as month 13, day 99. An empty result means
    // unreadable.
    const std::pair<const char*, const char*> cases[] = {
        {"200410", "2020-04-10"}, {"991231", "1999-12-31"},
        {"010203", "2001-02-03"}, {"800101", "1980-01-01"},
        {"791231", "2079-12-31"}, {" 20260626 ", "2026-06-26"},
        {"201399", "2020-13-99"}, {"2004101", ""},
        {"20a410", ""},           {"", ""},
        {"26.06.26", ""},         {"202606261", ""},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(_parse_xplane_date(value), expected) << value;
    }
}

// Adds nothing to the fixture; the separate name puts the file tests in a suite of their own with
// the same setup.
class XPlaneFileTest : public XPlaneLineTest {};

TEST_F(XPlaneFileTest, ReadsTheLogbookAndImportsItOnce) {
    const fs::path file = ledaro_test::fixture_dir() / "simlogs" / "X-Plane Pilot.txt";
    const std::vector<Json> entries =
        parse_xplane_logbook(file, "X-Plane 11", &*distances_, &clock_);
    // An assertion rather than an expectation, because the lines below index up to entries[2].
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0]["raw"], "2 200410 KSEA KBFI 1 0.3 0.0 0.0 0.0 N172SP Cessna_172SP");
    EXPECT_EQ(entries[1]["flight_minutes"], 90);
    EXPECT_EQ(entries[2]["depart"], "EDDF");
    EXPECT_EQ(entries[2]["source_file"], nimbulon::path_text(file));

    LogStore store(layout_, &*distances_, &clock_);
    int written = 0;
    // Each pass takes a copy, so the parsed entries stay unchanged whatever write_entry does with
    // its argument.
    for (Json entry : entries) {
        written += store.write_entry(entry).has_value();
    }
    EXPECT_EQ(written, 3);
    // The file is parsed afresh at a later clock time, and still no entry may be written again.
    // Recognising a known flight therefore must not depend on when it was read.
    clock_.advance(3600.0);
    for (Json entry : parse_xplane_logbook(file, "X-Plane 11", &*distances_, &clock_)) {
        EXPECT_FALSE(store.write_entry(entry).has_value()) << entry["raw"];
    }
}

TEST_F(XPlaneFileTest, AnUncheckedDateStillGivesASafeFileName) {
    std::optional<Json> entry = parse("2 201399 KSEA KBFI 1 0.5 N1 C172");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)["date"], "2020-13-99");
    LogStore store(layout_, &*distances_, &clock_);
    const std::optional<fs::path> path = store.write_entry(*entry);
    ASSERT_TRUE(path.has_value());
    // The date goes into the file name, so the entry must still land directly in the logs folder.
    // The name carries the date without its dashes: 2020-13-99 becomes 20201399.
    EXPECT_EQ(path->parent_path(), layout_.logs_path);
    EXPECT_TRUE(path->filename().string().starts_with("20201399_KSEA_KBFI_"));
}

TEST_F(XPlaneFileTest, DropsUndecodableBytesAndSurvivesJunk) {
    const fs::path file = root_ / "pilot.txt";
    // The two bytes inside "Cessna" can never occur in UTF-8 and must vanish without splitting the
    // word. The last line is a lone lead byte with no newline after it and must give no entry. A
    // hex escape runs on through hex digits, so the "n" after it is what ends the second one.
    write_text(file, "2 200410 KSEA KBFI 1 0.3 0.0 0.0 0.0 N172SP Cess\xff\xfena\n\xc3");
    const std::vector<Json> entries = parse_xplane_logbook(file, "X-Plane", &*distances_, &clock_);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0]["aircraft"], "Cessna");

    // A missing file and a folder both give an empty list, not an exception, which would fail the
    // test.
    EXPECT_TRUE(parse_xplane_logbook(root_ / "missing.txt", "X-Plane").empty());
    EXPECT_TRUE(parse_xplane_logbook(root_, "X-Plane").empty());

    // Random bytes: whatever they give, the reader finishes.
    std::string junk;
    // A fixed seed and unsigned wraparound give the same bytes on every run, so a failure can be
    // repeated. The top eight bits are taken because the low bits of such a generator repeat after
    // short periods.
    std::uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245U + 12345U;
        junk += static_cast<char>(state >> 24);
    }
    write_text(file, junk);
    const std::vector<Json> from_junk =
        parse_xplane_logbook(file, "X-Plane", &*distances_, &clock_);
    // The number of entries is left open, and none is fine; any that do come out must have a
    // well-formed departure code.
    for (const Json& entry : from_junk) {
        EXPECT_TRUE(_is_icao(entry["depart"].get<std::string>()));
    }
}

// Read line by line: a FIFO is never opened for a blocking read, and a
// line longer than any flight's (a 1 GB one-line file) is passed over
// without being held.
TEST_F(XPlaneFileTest, ReadsOnlyRegularFilesAndPassesOverOverlongLines) {
    const std::string flight = "2 200410 KSEA KBFI 1 0.3 0.0 0.0 0.0 N172SP Cessna_172SP";
    const fs::path file = root_ / "X-Plane Pilot.txt";
    // Three lines with different endings: CR LF, a bare CR, and none at the end of the file. The
    // middle one begins as a valid flight but exceeds the limit, so it must be dropped whole
    // rather than cut short, and reading must resume at the next line.
    write_text(file, flight + "\r\n" + flight + " " + std::string(kMaxXplaneLogbookLine, 'x') +
                         "\r" + "3 200411 KBFI KSEA 1 1.0 0.5 0.2 1.3 N172SP Cessna_172SP");
    const std::vector<Json> entries = parse_xplane_logbook(file, "X-Plane", &*distances_, &clock_);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0]["raw"], flight);
    EXPECT_EQ(entries[1]["depart"], "KBFI");

    const fs::path fifo = root_ / "fifo.txt";
    // Nothing ever opens the FIFO for writing, so a plain blocking open would hang the test here
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(parse_xplane_logbook(fifo, "X-Plane").empty());
}

}  // namespace
}  // namespace ledaro
