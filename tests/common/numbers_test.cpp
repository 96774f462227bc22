/*
 * Pins down number formatting, rounding, conversion and parsing with tables of exact expected
 * values. The cases sit on both sides of each boundary: where exponents begin, ties between two
 * decimals, and the ends of the integer range. Input that has no usable result gives nullopt from
 * the parsers and from trunc_to_int, while the rounding and modulo functions answer with NaN.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nimbulon;

TEST(FormatFloat, MatchesShortestRoundTripRules) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation runs from 0.0001 up to below 1e16; outside that an exponent of at least two
    // digits is used. 0.1 + 0.2 needs all 17 digits to read back as the same double, while 0.1
    // needs one.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100000.0, "100000.0"},
        {1710407702.0, "1710407702.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1.2345e-5, "1.2345e-05"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {53.6304, "53.6304"},
        {-122.5, "-122.5"},
        {123456789012345.6, "123456789012345.6"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {2.5, "2.5"},
        {12.0, "12.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(RoundTo, TiesToEvenOnTheBinaryValue) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    // A tie exists only if the double holds it exactly. 0.125 does, so it goes to the even 0.12;
    // 2.675 is stored slightly lower and goes down to 2.67.
    const Case cases[] = {
        {0.125, 2, 0.12},  // exact tie: even
        {0.375, 2, 0.38},  // exact tie: even
        {2.675, 2, 2.67},  // binary value is below the tie
        {1.005, 2, 1.0},   // binary value is below the tie
        {0.5, 0, 0.0},    {1.5, 0, 2.0},    {2.5, 0, 2.0},
        {59.95, 1, 60.0}, {-1.25, 1, -1.2}, {12.3456, 2, 12.35},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value << " @" << c.decimals;
    }
    EXPECT_EQ(round_whole(2.5), 2.0);
    EXPECT_EQ(round_whole(3.5), 4.0);
    EXPECT_EQ(round_whole(-0.5), -0.0);
    // NaN never equals itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(round_to(std::nan(""), 2)));
}

TEST(TruncToInt, TruncatesTowardZeroWithRangeCheck) {
    EXPECT_EQ(trunc_to_int(2.9), 2);
    EXPECT_EQ(trunc_to_int(-2.9), -2);
    EXPECT_EQ(trunc_to_int(-0.5), 0);
    EXPECT_EQ(trunc_to_int(9.2e18), std::int64_t{9200000000000000000});
    EXPECT_EQ(trunc_to_int(1e300), std::nullopt);
    // This is 2^63, one above the largest int64. Casting it would be undefined behaviour, so the
    // range has to be checked before the conversion.
    EXPECT_EQ(trunc_to_int(9223372036854775808.0), std::nullopt);
    EXPECT_EQ(trunc_to_int(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(trunc_to_int(std::nan("")), std::nullopt);
    EXPECT_EQ(trunc_to_int_or(1e300, -1), -1);
}

TEST(ParseDouble, ReadsTheWholeTrimmedText) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Too small and too large differ: 1e-400 underflows to 0.0 and is accepted, 1e400 has no
    // finite value and is refused. One leading plus is allowed, but no second sign after it.
    const Case cases[] = {
        {"1.5", 1.5},
        {"  -2.25\t", -2.25},
        {"+3", 3.0},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e-400", 0.0},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"53,6304", std::nullopt},
        {"1.5x", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e400", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_double(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseInt, ReadsLikeIntOfText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // An underscore must stand between two digits, so 1_000 is read but _1, 1_ and 1__0 are not.
    // Leading zeros do not mean octal.
    const Case cases[] = {
        {"12", 12},
        {" -7 ", -7},
        {"+5", 5},
        {"1_000", 1000},
        {"007", 7},
        {"12.5", std::nullopt},
        {"", std::nullopt},
        {"1e3", std::nullopt},
        {"_1", std::nullopt},
        {"1__0", std::nullopt},
        {"1_", std::nullopt},
        {"- 1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_int(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FloorMod, TakesTheDivisorsSign) {
    // Plain fmod would keep the sign of -10; adding the divisor once gives 350, a usable compass
    // angle.
    EXPECT_EQ(floor_mod(-10, 360), 350);
    EXPECT_EQ(floor_mod(370, 360), 10);
    EXPECT_EQ(floor_mod(360, 360), 0);
    EXPECT_EQ(floor_mod(10, -360), -350);
    EXPECT_TRUE(std::isnan(floor_mod(1, 0)));
}
