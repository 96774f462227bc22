#include "map/flightplans/flightplan_parsers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vistaro {
namespace {

namespace fs = std::filesystem;

// NIMBULON_TEST_DATA_DIR must be defined by the build as a string literal, or this file does not
// compile.
const fs::path kFixtures = fs::path(NIMBULON_TEST_DATA_DIR) / "fixtures";

class ParserFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vistaro_parsers_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Binary mode matters: the tests depend on lone carriage returns and invalid bytes reaching
    // the parser unchanged.
    std::string write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    fs::path dir_;
};

struct Expected {
    const char* name;
    double lat;
    double lon;
};

// A failed ASSERT leaves only this helper, not the calling test. The size check must precede the
// loop, which indexes both lists by the length of the expected one.
void expect_waypoints(const ParseResult& result, const std::vector<Expected>& expected) {
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.waypoints.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.waypoints[i].name, expected[i].name) << i;
        EXPECT_NEAR(result.waypoints[i].lat, expected[i].lat, 1e-6) << i;
        EXPECT_NEAR(result.waypoints[i].lon, expected[i].lon, 1e-6) << i;
    }
}

TEST(DegMinSecToDecimal, ReadsTheSimulatorsCoordinateForms) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // The first rows are one value in several spellings: 47 + 25/60 + 54.12/3600 = 47.4317.
    // Typographic quotes, a missing degree sign and a lower-case letter must not change the
    // result.
    const Case cases[] = {
        {"N47° 25' 54.12\"", 47.4317},
        {"N47° 25’ 54.12”", 47.4317},
        {"47 25 54.12", 47.4317},
        {"47.4317", 47.4317},
        {"  e8º 33' 0.00” ", 8.55},
        {"S33° 56' 46.00”", -(33 + 56 / 60.0 + 46 / 3600.0)},
        {"W122°18'33.6\"", -(122 + 18 / 60.0 + 33.6 / 3600.0)},
        // The letter overrides the sign; the sign counts also before a zero.
        {"E-8° 30'", 8.5},
        {"-0° 30'", -0.5},
        {"N-0° 30'", 0.5},
        {"-12° 30'", -12.5},
        {"10° 75'", 11.25},  // minutes of 60 or more are taken as they are
        {"12abc", 12.0},     // text after the match is ignored
        {"", std::nullopt},
        {"N", std::nullopt},
        {"north", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = _degminsec_to_decimal(c.text);
        // Has to be an ASSERT, because the comparison below dereferences both optionals once got
        // is set.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-9) << c.text;
        }
    }
}

TEST(ParseWorldPosition, KeepsPairsWithinTheBounds) {
    // The third part is the altitude; it is accepted and left out of the result.
    const auto pair = _parse_world_position("N47° 25' 54.12”,E8° 33' 0.00”,+001416.00");
    ASSERT_TRUE(pair);
    EXPECT_NEAR(pair->first, 47.4317, 1e-9);
    EXPECT_NEAR(pair->second, 8.55, 1e-9);

    // The limits themselves are valid. One second more, as in N90° 0' 1", is about 90.00028 and is
    // refused in the list below.
    const auto edge = _parse_world_position("N90° 0' 0\", W180° 0' 0\"");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->first, 90.0);
    EXPECT_EQ(edge->second, -180.0);

    for (const char* text : {"", "N47° 25'", "N90° 0' 1\",E0", "N0,E180.5", "x,E8", "N47,"}) {
        EXPECT_FALSE(_parse_world_position(text)) << text;
    }
}

TEST_F(ParserFiles, PlnWithNamespaceAndMixedCaseTags) {
    expect_waypoints(_parse_pln((kFixtures / "KSEA_KPDX.pln").string()),
                     {{"KSEA", 47.449889, -122.309333},
                      {"OLM", 46.972069, -122.901814},
                      {"KPDX", 45.588528, -122.597139}});

    // Reading starts from the declared encoding.
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P><ATCWaypoint id=\"M\xfc"
        "nchen\"><WorldPosition>N48\xb0 21' 14\",E11\xb0 47' 10\"</WorldPosition>"
        "</ATCWaypoint></P>";
    const ParseResult result = _parse_pln(write("latin1.pln", latin1));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.waypoints.size(), 1u);
    // The single Latin-1 byte FC comes back as the two UTF-8 bytes C3 BC, so names leave the
    // parser as UTF-8 whatever the file declares.
    EXPECT_EQ(result.waypoints[0].name, "M\xc3\xbcnchen");
}

TEST_F(ParserFiles, PlnThatIsNotWellFormedFailsWhole) {
    // The root element is left open here, so each case can add its own ending to a waypoint that
    // is valid by itself.
    const std::string good =
        "<r><ATCWaypoint id=\"A\"><WorldPosition>N1,E1</WorldPosition></ATCWaypoint>";
    const std::string cases[] = {
        good + "<ATCWaypoint id=\"B\"></r>",  // a waypoint read before the error is lost too
        "", "<r><ATCWaypoint id=\"A\"><WorldPosition>N1,E1\xff</WorldPosition></ATCWaypoint></r>",
        "<r><x:ATCWaypoint id=\"A\"/></r>",  // undeclared prefix
    };
    for (const std::string& text : cases) {
        const ParseResult result = _parse_pln(write("bad.pln", text));
        EXPECT_FALSE(result.ok) << text;
        EXPECT_FALSE(result.error.empty());
        // Partial results are not allowed: a plan cut off in the middle would otherwise look like
        // a shorter but complete route.
        EXPECT_TRUE(result.waypoints.empty());
    }
}

TEST_F(ParserFiles, FmsVersion1100WithCrLfAndBadBytes) {
    expect_waypoints(_parse_fms((kFixtures / "KSEA_KPDX.fms").string()),
                     {{"KSEA", 47.449889, -122.311778},
                      {"SEA", 47.435278, -122.309722},
                      {"BTG", 45.746, -122.591},  // invalid bytes dropped from the name
                      {"--------", 45.6, -122.7},
                      {"KPDX", 45.588722, -122.5975}});
}

TEST_F(ParserFiles, FmsLinesReadTheLastTwoNumbers) {
    // The name is the second token and the position is the last two numbers, so "47.5 8.5" is
    // named 8.5. NaN and infinity count as numbers and spoil their line; if NaN were passed over,
    // "9 Y 5 NaN" would wrongly give a waypoint at 9, 5.
    const std::string text =
        "47.5 8.5\r"         // lone CR ends a line too
        "  # comment 1 2\n"  // skipped after trimming
        "A 1 2\n"            // skipped: first character
        "a 10 20\n"          // lower-case "a" is not skipped
        "9 X 1e1 2.5E+1\n"   // exponents
        "9 Y 5 NaN\n"        // not-a-number takes the last place
        "9 Z 5 -INFINITY\n"  //
        "9 W 40 +7 junk\n"   // a sign, other tokens passed over
        "9 V 91 0\n"         // out of bounds
        "5\n"
        "\n";
    expect_waypoints(_parse_fms(write("plan.fms", text)),
                     {{"8.5", 47.5, 8.5}, {"10", 10, 20}, {"X", 10, 25}, {"W", 40, 7}});
}

TEST_F(ParserFiles, FltPairsAndSectionsWithTypographicQuotes) {
    // This format yields no names for the points, so each one is called WP.
    expect_waypoints(_parse_flt((kFixtures / "KSEA_KPDX.flt").string()),
                     {{"WP", 47.449889, -122.309333},
                      {"WP", 46.972069, -122.901814},
                      {"WP", 45.5887, -122.5975}});
}

TEST_F(ParserFiles, FltDropsOnlyConsecutiveRepeats) {
    // B differs from A by 0.0000005 degrees in both values and counts as a repeat. D equals A, but
    // C stands between them, so a route that returns to a place keeps both visits.
    const std::string text =
        "[A]\nLatitude=47.5\nLongitude=8.25\n"
        "[B]\nlat=47.5000005\nlon=8.2500005\n"  // within a millionth: dropped
        "[C]\nLat=10\nLon=10\n"
        "[D]\nLatitude=47.5\nLongitude=8.25\n";  // returns after another: kept
    expect_waypoints(_parse_flt(write("repeat.flt", text)),
                     {{"WP", 47.5, 8.25}, {"WP", 10, 10}, {"WP", 47.5, 8.25}});
}

TEST_F(ParserFiles, EveryParserReportsAMissingFileAndEmptyFiles) {
    // The parsers have the same signature, so one loop covers them all. A folder can be a valid
    // path without being a readable file, and it must fail as well.
    for (const auto parse : {_parse_pln, _parse_fms, _parse_flt}) {
        const ParseResult missing = parse((dir_ / "missing").string());
        EXPECT_FALSE(missing.ok);
        EXPECT_NE(missing.error.find("missing"), std::string::npos) << missing.error;
        EXPECT_TRUE(missing.waypoints.empty());
        const ParseResult folder = parse(dir_.string());
        EXPECT_FALSE(folder.ok);
    }
    const std::string empty = write("empty", "");
    // An empty file is not well-formed XML, which needs a root element, whereas for the two
    // line-based formats it is simply a plan without waypoints.
    EXPECT_FALSE(_parse_pln(empty).ok);
    expect_waypoints(_parse_fms(empty), {});
    expect_waypoints(_parse_flt(empty), {});
}

// Nothing but a regular file within the limit is opened for reading; a FIFO
// named like a plan used to block the request in open() for ever.
TEST_F(ParserFiles, EveryParserRefusesWhatIsNoPlanFileWithAReason) {
    ASSERT_EQ(::mkfifo((dir_ / "plan.fms").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder.pln");
    const std::string huge = write("huge.pln", "");
    fs::resize_file(huge, kMaxPlanBytes + 1);
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {(dir_ / "plan.fms").string(), "not a regular file"},
        {(dir_ / "folder.pln").string(), "not a regular file"},
        {huge, "larger than the limit of 4 MiB (4194305 bytes)"},
    };
    for (const Case& c : cases) {
        for (auto* parse : {_parse_pln, _parse_fms, _parse_flt}) {
            SCOPED_TRACE(c.path);
            const ParseResult result = parse(c.path);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, "cannot read " + c.path + ": " + c.reason);
            EXPECT_TRUE(result.waypoints.empty());
        }
    }
    // At the limit a file is still read.
    fs::resize_file(huge, kMaxPlanBytes);
    EXPECT_TRUE(_parse_fms(huge).ok);
}

// Repeated requests share a parse only while the file stays as it was.
TEST_F(ParserFiles, AnEditedPlanIsReadAfresh) {
    const std::string path = write("plan.fms", "1 KSEA ADEP 0 47.5 -122.3\n");
    ASSERT_EQ(_parse_fms(path).waypoints.size(), 1u);
    write("plan.fms", "1 KSEA ADEP 0 47.5 -122.3\n1 KPDX ADES 0 45.6 -122.6\n");
    EXPECT_EQ(_parse_fms(path).waypoints.size(), 2u);
    write("other.fms", "1 EDDF ADEP 0 50.0 8.5\n");
    fs::rename(dir_ / "other.fms", path);
    const ParseResult replaced = _parse_fms(path);
    ASSERT_EQ(replaced.waypoints.size(), 1u);
    EXPECT_EQ(replaced.waypoints[0].name, "EDDF");
    // The same file read as another kind is another parse.
    EXPECT_TRUE(_parse_flt(path).waypoints.empty());
}

// One pass keeps only the open elements: waypoints nested in waypoints, a
// position after a nested one and deep nesting read as a tree reader does.
TEST_F(ParserFiles, PlnWaypointsKeepDocumentOrderWhateverTheNesting) {
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";
    for (int i = 0; i < 20000; ++i)
        deep += "</a>";
    const std::string path = write(
        "nested.pln",
        "<FlightPlan><ATCWaypoint id=\"OUTER\">"
        "<ATCWaypoint id=\"INNER\"><WorldPosition>N1° 0' 0\",E2° 0' 0\"</WorldPosition>"
        "</ATCWaypoint>"
        "<WorldPosition>N3° 0' 0\",E4° 0' 0\"</WorldPosition>"
        "</ATCWaypoint>"
        "<ATCWaypoint id=\"CUT\"><WorldPosition>N3° 0' 0\"<x/>,E4° 0' 0\"</WorldPosition>"
        "</ATCWaypoint>" +
            deep +
            "<ATCWaypoint ID=\"LAST\"><WorldPosition>N5° 0' 0\",E6° 0' 0\"</WorldPosition>"
            "<WorldPosition>N7° 0' 0\",E8° 0' 0\"</WorldPosition></ATCWaypoint></FlightPlan>");
    // OUTER comes first though its position follows INNER's; CUT's position
    // text stops at its first child and is no position; LAST takes its
    // first position.
    expect_waypoints(_parse_pln(path),
                     {{"OUTER", 3.0, 4.0}, {"INNER", 1.0, 2.0}, {"LAST", 5.0, 6.0}});
}

TEST(WaypointJson, KeysInOrder) {
    // The comparison is on the dumped text because comparing JSON values might not show the order
    // of keys. The coordinates are exact in binary, so they print without rounding digits.
    EXPECT_EQ(nimbulon::dump_json(waypoints_json({{"KSEA", 47.5, -122.25}})),
              R"([{"name":"KSEA","lat":47.5,"lon":-122.25}])");
}

}  // namespace
}  // namespace vistaro
