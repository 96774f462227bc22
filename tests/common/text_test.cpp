/*
 * Checks the text helpers on UTF-8 bytes written out as escapes, so the results do not depend on
 * the encoding of the source. The tests go from repairing and measuring UTF-8 through trimming and
 * case to splitting. They also show where helpers treat empty input and trailing separators
 * differently.
 */
#include "common/text.h"

#include <gtest/gtest.h>

using namespace nimbulon;

TEST(Utf8, RepairReplacesEachMaximalBadPart) {
    struct Case {
        std::string in, out;
    };
    // A mark stands for the longest start of a valid sequence, or else for one byte. E2 82 could
    // still become a character and gets one mark; C0 can never begin one, so C0 AF gets two.
    // Literals are split after an escape when a hex digit follows, because "\xFFb" would be read
    // as a single escape.
    const Case cases[] = {
        {"abc", "abc"},
        {"K\xC3\xB6ln", "K\xC3\xB6ln"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut-off sequence: one mark
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // The check reads eight bytes at a time: a bad byte at either end
        // of a word, in the bytes after the last word, and none at all.
        {"abcdefg\xFF"
         "12345678",
         "abcdefg\xEF\xBF\xBD"
         "12345678"},
        {"\xFF"
         "bcdefgh12345678",
         "\xEF\xBF\xBD"
         "bcdefgh12345678"},
        {"abcdefgh12345678\xFF", "abcdefgh12345678\xEF\xBF\xBD"},
        {"abcdefgh12345678xyz", "abcdefgh12345678xyz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.in), c.out);
        // Text is valid exactly when repairing it changes nothing, so the same table serves both
        // functions.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
    EXPECT_EQ(drop_invalid_utf8("a\xFF\xE2\x82"
                                "b"),
              "ab");
}

TEST(Utf8, LengthsAndCutsCountCodePoints) {
    const std::string s =
        "\xC3\xA4\xE2\x82\xAC"
        "x\xF0\x9F\x9B\xA9";  // ä € x 🛩
    // The string has 2 + 3 + 1 + 4 = 10 bytes but 4 code points. A prefix of 2 therefore takes 5
    // bytes and never cuts a character in half.
    EXPECT_EQ(utf8_length(s), 4u);
    EXPECT_EQ(utf8_prefix(s, 2), "\xC3\xA4\xE2\x82\xAC");
    EXPECT_EQ(utf8_prefix(s, 0), "");
    EXPECT_EQ(utf8_prefix(s, 10), s);
}

TEST(Trim, StripsAsciiAndUnicodeSpace) {
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
    // The control characters 0x1C and 0x1F count as white space here too.
    EXPECT_EQ(trim("\x1c"
                   "x\x1f"),
              "x");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim_left("  x "), "x ");
    EXPECT_EQ(trim_right("  x "), "  x");
}

TEST(Case, AsciiForWordsUnicodeForUserText) {
    // The ASCII version leaves the two bytes of Ä alone; the Unicode version below changes them.
    EXPECT_EQ(ascii_lower("ABC\xC3\x84"), "abc\xC3\x84");
    EXPECT_EQ(unicode_lower("ABC\xC3\x84"), "abc\xC3\xA4");
    // One letter can become two, so the result may have more characters than the input.
    EXPECT_EQ(unicode_upper("stra\xC3\x9F"
                            "e"),
              "STRASSE");
    // A byte-order mark is a character like any other, leading or not.
    EXPECT_EQ(unicode_lower("\xEF\xBB\xBF"
                            "AB\xEF\xBB\xBF"
                            "C"),
              "\xEF\xBB\xBF"
              "ab\xEF\xBB\xBF"
              "c");
    EXPECT_EQ(unicode_upper("\xEF\xBB\xBF\xEF\xBB\xBF"
                            "a"),
              "\xEF\xBB\xBF\xEF\xBB\xBF"
              "A");
    EXPECT_TRUE(iequals_ascii("Quit", "QUIT"));
    EXPECT_FALSE(iequals_ascii("Quit", "QUITS"));
}

TEST(Split, KeepsEmptyFields) {
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    // Empty text is one empty field, unlike split_words and split_lines, which return nothing for
    // it.
    EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
    // Inserted text is not searched again; otherwise the new percent signs would be replaced
    // without end.
    EXPECT_EQ(replace_all("a%b%", "%", "%%"), "a%%b%%");
    EXPECT_EQ(double_quoted(""), "\"\"");
    // Each inner quote is doubled and one is added at both ends, as SQL wants for quoted names.
    EXPECT_EQ(double_quoted("world \"airports\""), "\"world \"\"airports\"\"\"");
    EXPECT_EQ(double_quoted("\""), "\"\"\"\"");
}

TEST(SplitWords, SplitsAtRunsOfAnyWhiteSpace) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_words("  a\t b\xC2\xA0"
                          "c\xE3\x80\x80"
                          "d \n"),
              (V{"a", "b", "c", "d"}));
    EXPECT_EQ(split_words("\xC3\x84rger x"), (V{"\xC3\x84rger", "x"}));
    EXPECT_EQ(split_words(" \t "), V{});
}

TEST(SplitLines, AcceptsEveryLineEnd) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_lines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
    // The final line end closes "b" and does not open another line, while the empty line in the
    // middle is kept.
    EXPECT_EQ(split_lines("a\n\nb\n"), (V{"a", "", "b"}));
    EXPECT_EQ(split_lines("\r\n"), (V{""}));
    EXPECT_EQ(split_lines(""), V{});
}
