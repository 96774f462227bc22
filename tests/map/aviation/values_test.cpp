/*
 * Checks how stored database values (null, integer, real, text) are turned into text, numbers and
 * JSON, and how compact item types hold them. Cases are built with the short helpers i, d, t and
 * kNull, whose results differ in kind, so i(121) and d(121.0) can expect different answers. The
 * conversion tests compare against fixed results, except the trim test, which compares two
 * functions with each other. The item tests are round trips: a value goes in, and its kind,
 * content and, for reals, sign or bits must come out again.
 */
#include "map/aviation/values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "common/text.h"

#include "tests/map/aviation/stored_values.h"

using namespace vistaro;

using namespace vistaro::testing;

// A real keeps a mark of its kind in text form: 121.0 becomes "121.0" while the integer 121
// becomes "121". 1e16 is written with an exponent, which already sets it apart, so no ".0"
// follows.
TEST(StoredValues, TextFormKeepsIntegersRealsAndTextApart) {
    EXPECT_EQ(text_form(d(121.0)), "121.0");
    EXPECT_EQ(text_form(d(118.5)), "118.5");
    EXPECT_EQ(text_form(i(121)), "121");
    EXPECT_EQ(text_form(d(1e16)), "1e+16");
    EXPECT_EQ(text_form(t(" x ")), " x ");
    EXPECT_EQ(text_form(kNull), std::nullopt);

    // clean_text() trims, and takes its fallback for null only. Text of blanks ends up empty, not
    // "dflt".
    EXPECT_EQ(clean_text(t("  EDDF \t"), "dflt"), "EDDF");
    EXPECT_EQ(clean_text(t("   "), "dflt"), "");  // blanks are a value
    EXPECT_EQ(clean_text(kNull, "dflt"), "dflt");
    EXPECT_EQ(clean_text(d(121.0)), "121.0");
}

// Text goes through the real-number form first, so "1e3" gives 1000 and "12.9" gives 12. Null,
// unreadable text and non-finite words give the fallback, while a number too large for the type,
// such as 1e300, is clamped to the maximum.
TEST(StoredValues, AsIntTruncatesTowardZeroWithFallbacks) {
    struct Case {
        StoredValue value;
        // Where the fallback is expected it is 5, a number that appears in none of those inputs.
        // For "0.4" it is 9, so the expected 0 proves truncation and not a fallback.
        std::int64_t fallback;
        std::int64_t expected;
    };
    const Case cases[] = {
        {t("12.9"), 0, 12},  {t("-3.7"), 0, -3},
        {t("1e3"), 0, 1000}, {t(" 7 "), 0, 7},
        {t("abc"), 5, 5},    {t(""), 5, 5},
        {kNull, 5, 5},       {t("inf"), 5, 5},
        {t("nan"), 5, 5},    {d(12.9), 0, 12},
        {i(42), 0, 42},      {t("0.4"), 9, 0},
        {t("+8"), 0, 8},     {t("1e300"), 0, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(as_int(c.value, c.fallback), c.expected) << text_form(c.value).value_or("NULL");
    }
    EXPECT_EQ(as_int_opt(t("x"), std::nullopt), std::nullopt);
}

TEST(StoredValues, AsFloatAcceptsNumbersAndTheNonFiniteWords) {
    EXPECT_EQ(as_float(t(" 53.5 ")), 53.5);
    EXPECT_EQ(as_float(t("1e-3")), 0.001);
    EXPECT_EQ(as_float(i(3)), 3.0);
    EXPECT_EQ(as_float(t("")), std::nullopt);
    EXPECT_EQ(as_float(t("n/a")), std::nullopt);
    EXPECT_EQ(as_float(kNull), std::nullopt);
    EXPECT_EQ(as_float(t("-Infinity")), -std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so EXPECT_EQ could not check this one.
    EXPECT_TRUE(std::isnan(*as_float(t("NaN"))));
    // Positions and headings treat the non-finite values as missing.
    EXPECT_EQ(as_finite_float(t("inf")), std::nullopt);
    EXPECT_EQ(as_finite_float(d(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(as_finite_float(t("12")), 12.0);
}

// JSON has no infinity, so that real is written as null. The byte FF is not valid UTF-8 and is
// replaced by U+FFFD, the bytes EF BF BD, which keeps the output valid.
TEST(StoredValues, JsonWritingKeepsTheStoredKind) {
    std::string out;
    for (const auto& v : {i(121), d(121.0), t("121"), kNull,
                          d(std::numeric_limits<double>::infinity()), t("bad \xff byte")}) {
        append_stored_json(out, v);
        // The blank follows the last value too, hence the one at the end of the expected string.
        out += " ";
    }
    EXPECT_EQ(out, "121 121.0 \"121\" null null \"bad \xEF\xBF\xBD byte\" ");
}

TEST(StoredValues, CaseMappingHandlesNonAsciiText) {
    EXPECT_EQ(upper_text("eddf"), "EDDF");
    EXPECT_EQ(upper_text("m\xC3\xBCnchen"), "M\xC3\x9CNCHEN");
    EXPECT_EQ(lower_text("HELIPORT"), "heliport");
    EXPECT_EQ(lower_text("\xC3\x9C"), "\xC3\xBC");
}

TEST(StoredValues, FastTrimAgreesWithTheFullRule) {
    for (const char* text :
         {"  EDDF  ", "\t\n x \r",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): split so "a" is no hex digit
          "\x1c"
          "a"
          "\x1f",
          "\xC2\xA0"
          "EDDF"
          "\xE3\x80\x80",
          "ab\xC2\x85", "\xC3\xA4 ", " \xC3\xA4", "", "   ", "a b", "\xE2\x80\x83"}) {
        // No expected text is written down: the two functions must agree, whatever the rule says
        // about the control characters and the non-ASCII spaces such as U+00A0 and U+3000.
        EXPECT_EQ(trim_text(text), nimbulon::trim(text)) << text;
        EXPECT_EQ(clean_text(t(text)), nimbulon::trim(text)) << text;
    }
}

// The lengths sit around the limit of 7 bytes that fit inside an ItemText, and one text has a NUL
// in the middle, so the length can't come from a terminator.
TEST(ItemTexts, KeepEveryByteInsideOrInStorage) {
    TextArena arena;
    const std::string long_name(70000, 'n');  // beyond a storage block
    const std::string texts[] = {"",
                                 "EDDF",
                                 "seven!!",
                                 "eight!!!",
                                 std::string("nul\0inside", 10),
                                 "Flugplatz M\xC3\xBCnchen-Riem Heliport",
                                 long_name};
    // The same texts are made twice, once with the arena and once without, and must compare equal
    // although their bytes may lie in different places.
    std::vector<ItemText> kept, interned;
    for (const std::string& text : texts) {
        kept.emplace_back(text, arena);
        interned.emplace_back(text);
    }
    // Later texts fill the storage further and never overwrite earlier ones.
    for (int i = 0; i < 5000; ++i)
        ItemText(std::string(40, static_cast<char>('a' + i % 26)), arena);
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(kept[i].view(), texts[i]) << i;
        EXPECT_EQ(interned[i].view(), texts[i]) << i;
        EXPECT_EQ(kept[i], interned[i]) << i;
        EXPECT_EQ(kept[i].size(), texts[i].size()) << i;
        const ItemText copy = kept[i];
        // Up to 7 bytes a copy carries its own characters, so the addresses differ ("seven!!").
        // From 8 bytes on, both copies point at the same stored bytes ("eight!!!").
        EXPECT_EQ(copy.view().data() == kept[i].view().data(), texts[i].size() > 7) << i;
    }
    EXPECT_TRUE(ItemText().empty());
    EXPECT_EQ(ItemText("EDDF"), "EDDF");
    EXPECT_FALSE(ItemText("EDDF") == ItemText("EDDH"));
}

// The 8-byte item values give back exactly the kind and value they were
// made from, at the edges of what fits inside them.
TEST(ItemValues, KeepKindAndValueAtEveryEdge) {
    // Integers from -2^47 to 2^47 - 1 fit inside. The list has both ends and the first value
    // beyond each.
    constexpr std::int64_t k47 = std::int64_t{1} << 47;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const StoredValue values[] = {
        kNull,
        i(0),
        i(-1),
        i(k47 - 1),
        i(-k47),
        i(k47),  // the first that does not fit inside
        i(-k47 - 1),
        i(std::numeric_limits<std::int64_t>::max()),
        i(std::numeric_limits<std::int64_t>::min()),
        d(0.0),
        d(-0.0),
        d(121.5),
        d(-std::numeric_limits<double>::infinity()),
        d(std::numeric_limits<double>::denorm_min()),
        t(""),
        t("DE"),
        t("five!"),
        t("six!!!"),
        text_value(std::string("a\0b", 3)),
        t("M\xC3\xBCnchen"),
    };
    for (const StoredValue& v : values) {
        const ItemValue item(v);
        const std::string shown = text_form(v).value_or("NULL");
        EXPECT_EQ(item.index(), v.index()) << shown;
        EXPECT_EQ(item.stored(), v) << shown;
        EXPECT_TRUE(item == v) << shown;
        // Index 2 is the real. -0.0 == 0.0 holds, so the equality checks above would miss a lost
        // sign.
        if (v.index() == 2) {
            EXPECT_EQ(std::signbit(item.real()), std::signbit(std::get<double>(v))) << shown;
        }
    }
    // NaN keeps its kind and sign; a payload that looks like a tag is not
    // taken for one.
    for (const double n : {nan, -nan, std::bit_cast<double>(std::uint64_t{0xFFFD'0000'0000'0001}),
                           std::bit_cast<double>(std::uint64_t{0xFFF9'0000'0000'0000})}) {
        // Braces are needed: with round brackets this line would declare a function taking a
        // StoredValue named n.
        const ItemValue item{StoredValue(n)};
        EXPECT_EQ(item.index(), 2u);
        EXPECT_TRUE(std::isnan(item.real()));
        EXPECT_EQ(std::signbit(item.real()), std::signbit(n));
    }
    EXPECT_TRUE(ItemValue().is_null());
    // Equality needs the same kind as well as the same value: text "1", real 1.0 and integer 1 all
    // differ.
    EXPECT_FALSE(ItemValue::text("1") == ItemValue(std::int64_t{1}));
    EXPECT_FALSE(ItemValue(StoredValue(1.0)) == ItemValue(std::int64_t{1}));
}

TEST(OptionalReals, ActAsAnOptionalDouble) {
    OptionalReal none;
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(none, std::nullopt);
    EXPECT_EQ(std::optional<double>(none), std::nullopt);
    for (const double v : {0.0, -0.0, 359.5, std::numeric_limits<double>::infinity()}) {
        const OptionalReal r(v);
        ASSERT_TRUE(r.has_value());
        // Compared as bits, because 0.0 and -0.0 are equal as doubles.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*r), std::bit_cast<std::uint64_t>(v));
    }
    // A NaN is a value, not "none".
    const OptionalReal n(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(n.has_value());
    EXPECT_TRUE(std::isnan(*n));
    EXPECT_EQ(OptionalReal(std::optional<double>()), std::nullopt);
    EXPECT_EQ(OptionalReal(std::optional<double>(12.0)), 12.0);
}
