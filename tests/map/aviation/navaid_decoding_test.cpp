/*
 * Pins how raw navaid cells become canonical types, categories, frequency bands and display text.
 * The tests hold no shared state: they feed tables of stored values (text, integer, real, null)
 * straight into the decoding functions and compare plain strings. Type decoding builds on the
 * band, because a numeric code or an unknown word is settled by the frequency. The last test ties
 * number cells to their text forms, so both routes through the decoder have to agree.
 */
#include "map/aviation/navaid_decoding.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/map/aviation/stored_values.h"

using namespace vistaro;

using namespace vistaro::testing;

// The match works on normalised tokens, so separators matter: "D-VOR" splits into D and VOR and
// gives VOR, while the unbroken "dvor" stays DVOR. Some combinations reduce to one part, such as
// LOC-DME to DME and VOR-TACAN to TACAN, whereas ILS/DME keeps both.
TEST(NavaidTypes, WordsDecodeToCanonicalTypes) {
    struct Case {
        const char* raw;
        const char* expected;
    };
    const Case cases[] = {
        {"VOR/DME", "VOR-DME"},   {"vor dme", "VOR-DME"},   {"VOR_DME", "VOR-DME"},
        {"Localizer", "LOC"},     {"LOC-DME", "DME"},       {"VOR-TACAN", "TACAN"},
        {"ILS/DME", "ILS-DME"},   {"OUTER MARKER", "MKR"},  {"ADF", "NDB"},
        {"DVOR/DME", "DVOR-DME"}, {"vortac", "VORTAC"},     {"ndb dme", "NDB-DME"},
        {"glide slope", "GS"},    {"D-VOR", "VOR"},         {"dvor", "DVOR"},
        {"LOC", "LOC"},           {"VOR__/DME", "VOR-DME"}, {"ILS CAT II", "ILS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_navaid_type(t(c.raw)), c.expected) << c.raw;
    }
    // A mixed run of underscores, blanks and slashes collapses to one hyphen, and outer blanks are
    // trimmed before that. Outer underscores are separators, not blanks, so "_vor_" keeps a hyphen
    // at both ends.
    EXPECT_EQ(normalize_type_token(t(" vor__ /dme ")), "VOR-DME");
    EXPECT_EQ(normalize_type_token(t("_vor_")), "-VOR-");
}

TEST(NavaidTypes, NumericCodesAreResolvedByFrequencyBand) {
    struct Case {
        StoredValue type;
        StoredValue frequency;
        const char* expected;
    };
    // Code 3 shows the band at work: 112.5 gives VOR, 350 gives NDB, and no frequency gives OTHER.
    // Codes 0, 1, 4, 5 and 8 name a type of their own here. An unknown word such as "FOO" takes
    // the same band route, and 700 lies in no band, so it ends as OTHER.
    const Case cases[] = {
        {i(3), d(112.5), "VOR"},
        {i(3), i(350), "NDB"},
        {i(3), kNull, "OTHER"},
        {t("5"), t("{'value': 113.000, 'unit': 2}"), "VORTAC"},
        {i(0), d(112.5), "DME"},
        {i(1), d(112.5), "TACAN"},
        {i(4), i(112500), "TACAN"},
        {i(8), d(112.5), "VORTAC"},
        {d(1.0), d(112.5), "VOR"},    // "1.0" is no digit-only token
        {t("04"), d(112.5), "VOR"},   // codes compare as text
        {t("FOO"), d(112.5), "VOR"},  // nothing recognised: "NAV"
        {t("FOO"), t("{\"value\": 350, \"unit\": \"kHz\"}"), "NDB"},
        {t("FOO"), t("700"), "OTHER"},
    };
    for (const auto& c : cases) {
        // The failure text needs a stand-by word, since a null cell has no text form to print.
        EXPECT_EQ(normalize_navaid_type(c.type, c.frequency), c.expected)
            << text_form(c.type).value_or("NULL") << " / "
            << text_form(c.frequency).value_or("NULL");
    }
}

// A recognised raw type wins over the properties: VOR stays VOR beside a "type" of NDB. An empty
// or unknown raw type lets the properties speak, through "type", "kind" or "class" in these cases.
TEST(NavaidTypes, PropertiesAreConsultedAfterTheRawType) {
    EXPECT_EQ(normalize_navaid_type(t(""), kNull, t("{\"type\": \"NDB\"}")), "NDB");
    EXPECT_EQ(normalize_navaid_type(t("FOO"), kNull,
                                    t(" {\"kind\": \"DME\", \"name\": \"St. John's\"} ")),
              "DME");
    EXPECT_EQ(normalize_navaid_type(t("VOR"), kNull, t("{\"type\": \"NDB\"}")), "VOR");
    // Properties that do not parse, or parse to an array instead of an object, count as absent.
    // The frequency then decides, and 112.5 gives VOR.
    EXPECT_EQ(normalize_navaid_type(t("FOO"), d(112.5), t("{not json")), "VOR");
    EXPECT_EQ(normalize_navaid_type(t("FOO"), d(112.5), t("[\"NDB\"]")), "VOR");
    // Empty and null members are skipped; the next one decides.
    EXPECT_EQ(normalize_navaid_type(
                  kNull, kNull, t("{\"type\": \"\", \"navaidType\": null, \"class\": \"TACAN\"}")),
              "TACAN");
}

// The category is looked up from the canonical type, not from the raw cell. Combined types follow
// their main aid, so DVOR-DME goes under VOR and NDB-DME under NDB, and an empty type falls to
// OTHER.
TEST(NavaidTypes, CategoriesGroupTheCanonicalTypes) {
    struct Case {
        const char* type;
        const char* category;
    };
    const Case cases[] = {
        {"VOR", "VOR"},    {"DVOR", "VOR"},    {"VOR-DME", "VOR"}, {"DVOR-DME", "VOR"},
        {"VORTAC", "VOR"}, {"TACAN", "TACAN"}, {"NDB", "NDB"},     {"NDB-DME", "NDB"},
        {"DME", "DME"},    {"LOC", "IFR"},     {"ILS", "IFR"},     {"ILS-DME", "IFR"},
        {"GS", "IFR"},     {"MKR", "IFR"},     {"OTHER", "OTHER"}, {"", "OTHER"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navaid_category(c.type), c.category) << c.type;
}

TEST(Frequencies, BandsHaveInclusiveBounds) {
    struct Case {
        StoredValue value;
        const char* band;
    };
    // Without a unit the size of the number selects the scale, so 108.0 and 108000 are the same
    // lower bound. A unit code of 1 forces kHz, which puts 112.5 outside both bands and 112500
    // inside VHF_NAV. The unit word does not override the NDB range: 350 marked "MHz" is still
    // NDB. Text with a unit written behind the number has no band.
    const Case cases[] = {
        {d(117.95), "VHF_NAV"},
        {d(108.0), "VHF_NAV"},
        {i(108000), "VHF_NAV"},
        {i(117950), "VHF_NAV"},
        {i(150), "NDB"},
        {i(600), "NDB"},
        {d(600.5), ""},
        {d(117.96), ""},
        {t("{\"value\": 350, \"unit\": \"MHz\"}"), "NDB"},
        {t("{\"value\": 112.5, \"unit\": 1}"), ""},  // 112.5 kHz is no band
        {t("{\"value\": 112500, \"unit\": 1}"), "VHF_NAV"},
        {t("{\"value\": 112500, \"unit\": 0}"), "VHF_NAV"},  // zero: no known unit
        {t("112.5 MHz"), ""},
        {kNull, ""},
        {t(""), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frequency_band(c.value), c.band) << text_form(c.value).value_or("NULL");
    }
}

TEST(Frequencies, InfoKeepsUnitWordsAndCodes) {
    // Single-quoted members and a number held as text are both accepted. The unit word comes back
    // as "MHz" whatever its case, while the text keeps the stored spelling and loses just the
    // outer blanks.
    auto info = parse_frequency_info(t(" {'value': '113.0', 'unit': 'MHZ'} "));
    EXPECT_EQ(info.value, 113.0);
    EXPECT_EQ(std::get<std::string>(info.unit), "MHz");
    EXPECT_EQ(info.text, "{'value': '113.0', 'unit': 'MHZ'}");
    info = parse_frequency_info(t("{\"value\": 350, \"unit\": \"1\"}"));
    // A unit given as digits in text becomes an integer code, so "1" and 1 mean the same to the
    // callers. The variant has to hold the integer alternative, or std::get throws.
    EXPECT_EQ(std::get<std::int64_t>(info.unit), 1);
    info = parse_frequency_info(t("{\"unit\": \"kHz\"}"));  // no value: unit word is not kept
    EXPECT_EQ(info.value, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(info.unit));
    info = parse_frequency_info(i(350));
    EXPECT_EQ(info.value, 350.0);
    EXPECT_EQ(info.text, "350");
}

TEST(Frequencies, DisplayTextFollowsUnitAndType) {
    struct Case {
        StoredValue value;
        const char* type;
        const char* text;
    };
    // The type matters where the scale is unclear: 1150 with unit 1 reads 1.150 for a DME but 1150
    // for an NDB, and 1000 is still too small to be divided. A value like 115000 is shown as
    // 115.000 even for an NDB or an empty type. Three decimals go to VOR and NDB-DME, while GS
    // keeps 112.5 as stored.
    const Case cases[] = {
        {t("{\"value\": 112.5, \"unit\": \"MHz\"}"), "VOR", "112.500"},
        {i(350), "NDB", "350"},
        {d(350.5), "NDB", "350.5"},
        {i(0), "NDB", "0"},
        {t("{\"value\": 1150, \"unit\": 1}"), "DME", "1.150"},
        {t("{\"value\": 1150, \"unit\": 1}"), "NDB", "1150"},
        {t("{\"value\": 1000, \"unit\": 1}"), "VOR", "1000"},
        {t("{\"value\": 113000, \"unit\": \"khz\"}"), "NDB", "113.000"},
        {i(115000), "NDB", "115.000"},
        {i(115000), "", "115.000"},
        {d(112.5), "NDB-DME", "112.500"},
        {d(112.5), "GS", "112.5"},
        {t("  112.5 MHz "), "VOR", "112.5 MHz"},
        {t("{\"value\": null, \"unit\": 2}"), "VOR", ""},
        {t("{\"value\": \"abc\"}"), "VOR", "abc"},
        {d(1.0005), "VOR", "1.000"},  // the binary value lies just below the tie
        {kNull, "VOR", ""},
        {t(""), "VOR", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_frequency_display(c.value, c.type), c.text)
            << text_form(c.value).value_or("NULL") << " " << c.type;
    }
}

// Numbers are read without their text form between; they must still give
// what that text gives, at the bounds and where the conversion to a real
// rounds.
TEST(Frequencies, NumbersDecodeAsTheirTextForms) {
    const double inf = std::numeric_limits<double>::infinity();
    // The reals next to a bound, such as 149.99999999999997 below 150 and 600.0000000000001 above
    // 600, show whether the direct route rounds differently from the text route. 9007199254740993
    // is 2^53 + 1, the first positive integer a double cannot hold exactly.
    const StoredValue numbers[] = {
        i(0),
        d(-0.0),
        i(350),
        d(149.99999999999997),
        i(150),
        i(600),
        d(600.0000000000001),
        d(117.95),
        d(117.95000000000002),
        i(108000),
        i(117950),
        i(117951),
        i(9999),
        i(10000),
        d(9999.9999),
        i(-350),
        d(1.0005),
        d(5e-324),
        d(1e300),
        d(inf),
        d(-inf),
        i(std::numeric_limits<std::int64_t>::max()),
        i(std::numeric_limits<std::int64_t>::min()),
        i(9007199254740993),
    };
    for (const auto& number : numbers) {
        // The text form is dereferenced without a check, so the list above must not contain a null
        // value.
        const StoredValue text = t(text_form(number)->c_str());
        EXPECT_EQ(frequency_band(number), frequency_band(text)) << *text_form(number);
        for (const char* type : {"VOR", "NDB", ""}) {
            EXPECT_EQ(clean_frequency_display(number, type), clean_frequency_display(text, type))
                << *text_form(number) << " " << type;
        }
        // Code 3 is used because its result depends on the band, which makes a difference in the
        // frequency visible in the type.
        EXPECT_EQ(normalize_navaid_type(i(3), number), normalize_navaid_type(i(3), text))
            << *text_form(number);
    }
}
