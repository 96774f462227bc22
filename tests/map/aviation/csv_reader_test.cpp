/*
 * Exercises two CSV layers: a raw reader that hands out one record per call until the text ends,
 * and a table that treats the first record as a header and finds cells by column name. The raw
 * tests drain the reader through one helper and compare whole record lists, so a wrong split, a
 * lost blank line or an extra trailing record all fail. The table test depends on its order of
 * calls, since each row fetch moves the position on.
 */
#include "map/aviation/csv_reader.h"

#include <gtest/gtest.h>

using namespace vistaro;

namespace {

using Records = std::vector<std::vector<std::string>>;

// Passes the same fields vector to every call, so the expected lists also require next_record to
// replace what the previous record left in it.
Records read_all(std::string_view text) {
    CsvReader reader(text);
    Records out;
    std::vector<std::string> fields;
    while (reader.next_record(fields))
        out.push_back(fields);
    return out;
}

}  // namespace

TEST(CsvReader, ReadsTheDialectWithItsQuirks) {
    struct Case {
        const char* name;
        std::string_view text;
        Records expected;
    };
    const Case cases[] = {
        {"plain LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"CR LF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"lone CR ends a record", "a,b\r1,2", {{"a", "b"}, {"1", "2"}}},
        {"no final line end", "a,b", {{"a", "b"}}},
        {"empty fields", ",a,,\n", {{"", "a", "", ""}}},
        {"quoted comma and doubled quote", "\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}},
        {"line breaks kept inside quotes", "\"l1\r\nl2\nl3\",z\n", {{"l1\r\nl2\nl3", "z"}}},
        {"blank lines are empty records", "a\n\n\r\nb\n", {{"a"}, {}, {}, {"b"}}},
        {"blanks are a field", "  \n", {{"  "}}},
        {"stray quote inside an unquoted field", "ab\"c,d\n", {{"ab\"c", "d"}}},
        {"text after a closing quote is appended", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        {"open quote runs to the end", "a,\"bc\nde", {{"a", "bc\nde"}}},
        {"quoted empty field", "\"\",x\n", {{"", "x"}}},
        {"blank leading space is kept", "a, b\n", {{"a", " b"}}},
        {"UTF-8 passes through",
         "M\xC3\xBCnchen,\xE2\x82\xAC\n",
         {{"M\xC3\xBCnchen", "\xE2\x82\xAC"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.text), c.expected) << c.name;
}

TEST(CsvReader, RefusesAFieldOverTheLimit) {
    std::string ok(kCsvFieldLimit, 'x');
    EXPECT_EQ(read_all(ok + "\n").at(0).at(0).size(), kCsvFieldLimit);
    // The limit counts characters, not bytes.
    std::string wide;
    // Each step adds one character of two bytes: the field ends exactly at the limit in characters
    // but at twice the limit in bytes.
    for (std::size_t i = 0; i < kCsvFieldLimit; ++i)
        wide += "\xC3\xBC";
    EXPECT_EQ(read_all(wide).size(), 1u);
    // One character over the limit throws, here in a quoted second field, so quoting does not lift
    // the limit.
    EXPECT_THROW(read_all("a,\"" + ok + "x\"\n"), CsvError);
}

TEST(CsvTable, LooksUpCellsByExactColumnName) {
    CsvTable table("\xEF\xBB\xBFicao,Name,dup,dup\nEDDF,Frankfurt,1,2\n\nEDDH\n");
    EXPECT_EQ(table.column("icao"), 0);  // the byte-order mark is not part of the name
    EXPECT_EQ(table.column("name"), -1);
    EXPECT_EQ(table.column("dup"), 3);  // the last of equal names wins
    std::vector<std::string> row;
    ASSERT_TRUE(table.next_row(row));
    EXPECT_EQ(CsvTable::cell(row, table.column("Name")), "Frankfurt");
    EXPECT_EQ(CsvTable::cell(row, table.column("dup")), "2");
    ASSERT_TRUE(table.next_row(row));  // the blank line is skipped
    EXPECT_EQ(CsvTable::cell(row, 0), "EDDH");
    EXPECT_EQ(CsvTable::cell(row, table.column("Name")),
              std::nullopt);  // a short row lacks the cell
    EXPECT_FALSE(table.next_row(row));
    // Once the rows are used up, the offset equals the byte length of the whole text, with the
    // byte-order mark and blank line counted.
    EXPECT_EQ(
        table.offset(),
        std::string_view("\xEF\xBB\xBFicao,Name,dup,dup\nEDDF,Frankfurt,1,2\n\nEDDH\n").size());
}
