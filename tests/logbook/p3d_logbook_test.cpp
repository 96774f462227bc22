/*
 * Builds Prepar3D logbook records byte by byte and checks which flights the scanner and the file
 * parser make of them. A test changes fields of P3dRecord, record_bytes lays them out at fixed
 * offsets, and the fixture's scan() hands the bytes to scan_p3d_records. Tests that need a real
 * file write the same bytes to disk and go through parse_p3d_logbook, once on into a LogStore. The
 * fixture supplies one distance source and one fake clock, which must outlive the calls that
 * receive pointers to them.
 */
#include "logbook/p3d_logbook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/json.h"
#include "logbook/log_store.h"
#include "logbook_test_support.h"
#include "tests/support/fake_clock.h"

namespace ledaro {
namespace {

using ledaro_test::write_text;

// One flight record as Prepar3D lays it out; texts are ASCII here and
// written one UTF-16LE unit per character, NUL-padded to their slot.
struct P3dRecord {
    // The defaults form a flight the scan accepts, so record_bytes({}) is a valid record and a
    // rejected test case can be blamed on the one field it changed.
    std::uint16_t year = 2026;
    std::uint8_t month = 6;
    std::uint8_t day = 26;
    std::string depart = "EDDF";
    std::string arrival = "LOWI";
    float hours = 1.2F;
    std::uint16_t landings = 1;
    std::string registration = "D-EABC";
    std::string aircraft = "Cessna 172";
};

// Stores the low byte first, whatever the host's byte order: 2026 is 0x07EA and becomes EA 07. The
// caller must leave room for two bytes at `at`.
void put_u16(std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

// Copies at most `units` characters, so longer text is cut rather than running into the next
// field. No terminator is written: short text ends in the zeros already in the buffer, and text
// that fills its slot has none.
void put_text(std::string& out, std::size_t at, std::size_t units, std::string_view text) {
    for (std::size_t i = 0; i < units && i < text.size(); ++i) {
        put_u16(out, at + 2 * i, static_cast<unsigned char>(text[i]));
    }
}

// The offsets must match the template the scanner applies. The last slot starts at 66 and takes 12
// units of two bytes, so it ends exactly at the 90 bytes of a record.
std::string record_bytes(const P3dRecord& r) {
    std::string out(kP3dRecordSize, '\0');
    // Filler where the template does not look, so nothing depends on zeros.
    for (std::size_t at : {0, 1, 2, 3, 4, 5, 6, 7, 10, 13, 14, 15, 36, 40, 46}) {
        out[at] = '\x7f';
    }
    put_u16(out, 8, r.year);
    out[11] = static_cast<char>(r.month);
    out[12] = static_cast<char>(r.day);
    put_text(out, 16, 4, r.depart);
    put_text(out, 24, 4, r.arrival);
    // The float is split into two 16-bit halves, low half first, to get a little-endian value on
    // any host: 1.2F has the bits 0x3F99999A and is stored as 9A 99 99 3F.
    const auto bits = std::bit_cast<std::uint32_t>(r.hours);
    put_u16(out, 32, static_cast<std::uint16_t>(bits & 0xFFFF));
    put_u16(out, 34, static_cast<std::uint16_t>(bits >> 16));
    put_u16(out, 44, r.landings);
    put_text(out, 48, 9, r.registration);
    put_text(out, 66, 12, r.aircraft);
    return out;
}

class P3dLogbookTest : public ledaro_test::TempLayout {
  protected:
    void SetUp() override {
        TempLayout::SetUp();
        // The base SetUp must run first because it fills layout_, which is why distances_ is an
        // optional built here and not a plain member. No test here builds a database at this path.
        distances_.emplace(layout_.database_path);
    }
    std::vector<Json> scan(std::string_view data) {
        return scan_p3d_records(data, "Prepar3D v5", "/roaming/Logbook.bin", &*distances_, &clock_);
    }
    std::optional<AirportDistances> distances_;
    nimbulon::FakeClock clock_{1782468672.0};
};

TEST_F(P3dLogbookTest, ReadsARecordThatFillsTheFile) {
    const std::vector<Json> entries = scan(record_bytes({}));
    ASSERT_EQ(entries.size(), 1U);
    const Json& e = entries[0];
    EXPECT_EQ(e["sim"], "Prepar3D v5");
    EXPECT_EQ(e["import_source"], "Prepar3D v5");
    EXPECT_EQ(e["date"], "2026-06-26");
    EXPECT_EQ(e["depart"], "EDDF");
    EXPECT_EQ(e["arrival"], "LOWI");
    EXPECT_EQ(e["registration"], "D-EABC");
    EXPECT_EQ(e["aircraft"], "Cessna 172");
    EXPECT_EQ(e["landings"], 1);
    // 1.2 hours times 60 gives 72 minutes, and the whole flight is counted as day and VFR time.
    EXPECT_EQ(e["flight_minutes"], 72);
    EXPECT_EQ(e["day_minutes"], 72);
    EXPECT_EQ(e["vfr_minutes"], 72);
    EXPECT_EQ(e["night_minutes"], 0);
    EXPECT_EQ(e["ifr_minutes"], 0);
    EXPECT_EQ(e["source_file"], "/roaming/Logbook.bin");
    // The raw hours show the stored float widened to double, hence the digits after 1.2. Comparing
    // the dumped text also pins the order of the keys.
    EXPECT_EQ(nimbulon::dump_json(e["raw"]), R"({"offset":0,"flight_hours":1.2000000476837158})");

    std::string short_file = record_bytes({});
    // With 89 of 90 bytes there is no offset where a whole record fits.
    short_file.pop_back();
    EXPECT_TRUE(scan(short_file).empty());
    EXPECT_TRUE(scan("").empty());
}

TEST_F(P3dLogbookTest, AppliesTheTemplateTests) {
    struct Case {
        const char* what;
        P3dRecord record;
        bool kept;
    };
    // Returns a default record with one change applied, so every row of the table differs from a
    // valid flight in a single field.
    auto with = [](auto change) {
        P3dRecord r;
        change(r);
        return r;
    };
    // The pairs sit on both sides of a limit. 0.02 hours are 1.2 minutes, which round to 1 and are
    // refused, while 0.025 hours are 1.5 minutes, which round to 2 and pass.
    const Case cases[] = {
        {"1.2 minutes", with([](P3dRecord& r) { r.hours = 0.02F; }), false},
        {"1.5 minutes round to 2", with([](P3dRecord& r) { r.hours = 0.025F; }), true},
        {"48 hours", with([](P3dRecord& r) { r.hours = 48.0F; }), false},
        {"just under 48 hours", with([](P3dRecord& r) { r.hours = 47.99F; }), true},
        {"zero hours", with([](P3dRecord& r) { r.hours = 0.0F; }), false},
        {"negative hours", with([](P3dRecord& r) { r.hours = -1.0F; }), false},
        {"NaN hours", with([](P3dRecord& r) { r.hours = std::numeric_limits<float>::quiet_NaN(); }),
         false},
        {"year 2101", with([](P3dRecord& r) { r.year = 2101; }), false},
        {"year 1899", with([](P3dRecord& r) { r.year = 1899; }), false},
        {"year 1900", with([](P3dRecord& r) { r.year = 1900; }), true},
        {"year 2100", with([](P3dRecord& r) { r.year = 2100; }), true},
        {"month 0", with([](P3dRecord& r) { r.month = 0; }), false},
        {"month 13", with([](P3dRecord& r) { r.month = 13; }), false},
        {"day 0", with([](P3dRecord& r) { r.day = 0; }), false},
        {"day 32", with([](P3dRecord& r) { r.day = 32; }), false},
        {"no landing", with([](P3dRecord& r) { r.landings = 0; }), false},
        {"three-character departure", with([](P3dRecord& r) { r.depart = "EDD"; }), false},
        {"arrival with a hyphen", with([](P3dRecord& r) { r.arrival = "LO-I"; }), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(record_bytes(c.record)).size(), c.kept ? 1U : 0U) << c.what;
    }
}

TEST_F(P3dLogbookTest, CleansTheTextSlots) {
    P3dRecord r;
    r.depart = "eddf";
    r.registration = " N12";
    r.aircraft = "Boeing 737-8";  // all 12 characters, no closing NUL
    std::vector<Json> entries = scan(record_bytes(r));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0]["depart"], "EDDF");
    EXPECT_EQ(entries[0]["registration"], "N12");
    EXPECT_EQ(entries[0]["aircraft"], "Boeing 737-8");

    r.aircraft = "";
    r.registration = "";
    entries = scan(record_bytes(r));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0]["aircraft"], "Unknown Aircraft");
    EXPECT_EQ(entries[0]["registration"], "");
}

TEST(CleanUtf16Fixed, DecodesWhatDecodesAndDropsTheRest) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, which a plain C string would end at. The first case
    // shows that a NUL unit is dropped and does not end the text. Some literals are split because
    // B and C are hex digits and would otherwise be read as part of the \x escape before them.
    const std::pair<std::string, std::string> cases[] = {
        {"A\0\0\0B\0"s, "AB"},
        {" \0A\0 \0\0\0"s, "A"},
        {"\xc4\0\xdf\0"s, "\xc3\x84\xc3\x9f"},      // Ä ß
        {"\x3d\xd8\x00\xde"s, "\xf0\x9f\x98\x80"},  // a surrogate pair
        {"A\0\x3d\xd8"
         "B\0"s,
         "AB"},  // lone high surrogate
        {"\x00\xdc"
         "C\0"s,
         "C"},                  // lone low surrogate
        {"A\0\x3d\xd8"s, "A"},  // high surrogate at the end
        {"\0\0\0\0"s, ""},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(_clean_utf16_fixed(bytes), text);
    }
}

TEST_F(P3dLogbookTest, ScansEveryOffsetWhereAWholeRecordFits) {
    P3dRecord second;
    second.depart = "KSEA";
    second.arrival = "KBFI";
    second.hours = 0.5F;
    // Junk before, between and after; the same flight twice; a record cut
    // short at the end of the file.
    const std::string data = std::string(7, '\x01') + record_bytes({}) + "xyz" +
                             record_bytes(second) + record_bytes({}) +
                             record_bytes(second).substr(0, kP3dRecordSize - 1);
    // The first record starts at offset 7, so no alignment may be assumed. The repeated flight at
    // 190 adds no entry, and the cut one at 280 has only 89 bytes left.
    const std::vector<Json> entries = scan(data);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0]["raw"]["offset"], 7);
    EXPECT_EQ(entries[1]["raw"]["offset"], 7 + 90 + 3);
    EXPECT_EQ(entries[1]["depart"], "KSEA");

    // A record whose last byte is the file's last byte is found.
    const std::string tail = std::string(5, '\x02') + record_bytes(second);
    ASSERT_EQ(scan(tail).size(), 1U);
    EXPECT_EQ(scan(tail)[0]["raw"]["offset"], 5);
}

TEST_F(P3dLogbookTest, ImportingTheFileTwiceWritesNothingNew) {
    const fs::path file = root_ / "Lockheed Martin" / "Prepar3D v5" / "Logbook.bin";
    P3dRecord second;
    // A different day makes this a second flight; otherwise the two records would be the same one.
    second.day = 27;
    write_text(file, record_bytes({}) + record_bytes(second));
    LogStore store(layout_, &*distances_, &clock_);
    std::vector<Json> entries = parse_p3d_logbook(file, "Prepar3D v5", &*distances_, &clock_);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0]["source_file"], nimbulon::path_text(file));
    for (Json& entry : entries) {
        EXPECT_TRUE(store.write_entry(entry).has_value());
    }
    // Time moves on between the imports, so the repeat has to be recognised although it arrives
    // later.
    clock_.advance(60.0);
    for (Json entry : parse_p3d_logbook(file, "Prepar3D v5", &*distances_, &clock_)) {
        EXPECT_FALSE(store.write_entry(entry).has_value());
    }
    EXPECT_TRUE(parse_p3d_logbook(root_ / "missing.bin", "Prepar3D").empty());
}

// The scan holds the whole file: one above the limit is refused unread,
// though it holds a flight, and so is a FIFO.
TEST_F(P3dLogbookTest, OnlyRegularFilesWithinTheLimitAreScanned) {
    const fs::path file = root_ / "Logbook.bin";
    write_text(file, record_bytes({}));
    // Growing the file appends zeros, which hold no valid year, so the one flight at the start
    // stays the only match at exactly the limit.
    fs::resize_file(file, kMaxP3dLogbookBytes);
    EXPECT_EQ(parse_p3d_logbook(file, "Prepar3D", &*distances_, &clock_).size(), 1U);
    fs::resize_file(file, kMaxP3dLogbookBytes + 1);
    EXPECT_TRUE(parse_p3d_logbook(file, "Prepar3D", &*distances_, &clock_).empty());

    const fs::path fifo = root_ / "fifo.bin";
    // Opening a FIFO for reading blocks until a writer appears, and there is none, so a parser
    // that opened it first would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(parse_p3d_logbook(fifo, "Prepar3D").empty());
}

TEST_F(P3dLogbookTest, RandomBytesEndTheScan) {
    std::string junk;
    // The shifts form a xorshift generator with a fixed start, so each run scans the same 262144
    // bytes. The state must not be zero, since zero would stay zero.
    std::uint32_t state = 2463534242U;
    for (int i = 0; i < 1 << 18; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        junk += static_cast<char>(state);
    }
    // Chance matches are allowed; the test asks only that the scan ends and that what it keeps has
    // at least two minutes.
    for (const Json& entry : scan(junk)) {
        EXPECT_GE(entry["flight_minutes"].get<int>(), 2);
    }
}

}  // namespace
}  // namespace ledaro
