/*
 * Checks the INI parser, the lookup of values, the writer and the file functions built on them. A
 * table runs each text through both parse modes and compares a compact dump, so order, duplicates
 * and refusals show up as plain strings. Lookup tests separate the stored text from the value with
 * its percent references expanded, and writer tests check that the output parses back to the same
 * content. The file tests work in a temporary folder and check that a file that cannot be used is
 * refused and keeps its bytes.
 */
#include "common/ini.h"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace nimbulon {
namespace {

namespace fs = std::filesystem;

// One line per section, DEFAULT first: "[name] key=value; key=value".
std::string dump(const IniDocument& doc) {
    // Uses the stored entries, so percent signs appear unexpanded. A value of several lines keeps
    // its line breaks, and its dump then spans several lines too.
    std::string out;
    auto line = [&](const std::string& name) {
        out += "[" + name + "]";
        for (const auto& [key, value] : doc.entries(name)) {
            out += " " + key + "=" + value + ";";
        }
        out += "\n";
    };
    // sections() leaves DEFAULT out, so it is added by hand. An empty one is not shown, which
    // makes "[DEFAULT]" without keys look the same as no DEFAULT at all.
    if (!doc.entries("DEFAULT").empty()) {
        line("DEFAULT");
    }
    for (const std::string& name : doc.sections()) {
        line(name);
    }
    return out;
}

// Cannot be mistaken for a dump, which is either empty or starts with "[".
constexpr const char* kInvalid = "<invalid>";

// One text with the result expected in each mode. The name becomes part of the test's name, so it
// must be unique and made of letters and digits.
struct ParseCase {
    const char* name;
    std::string text;
    std::string lenient;  // dump of the lenient parse, or kInvalid
    std::string strict;   // dump of the strict parse, or kInvalid
    // What a test listing shows for the case, instead of its bytes.
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

// Keeps a refused text apart from an empty document: the first gives kInvalid, the second "".
std::string parse_dump(const std::string& text, IniMode mode) {
    const auto doc = IniDocument::parse(text, mode);
    return doc ? dump(*doc) : kInvalid;
}

class IniParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(IniParseTest, ParsesAsConfigparserDoes) {
    // Indentation is measured against the line of the current key. In IndentRelativeToKeyLine, "j"
    // stands as deep as "k" and starts a new entry, while "c" is one space deeper and continues
    // "j".
    const ParseCase& c = GetParam();
    // The lenient parse merges repeats: K=1, j=2, k=3 gives "k=3; j=2;", the last value in the
    // first position. The strict parse refuses the same text.
    EXPECT_EQ(parse_dump(c.text, IniMode::kLenient), c.lenient) << "lenient";
    EXPECT_EQ(parse_dump(c.text, IniMode::kStrict), c.strict) << "strict";
}

// clang-format off
const ParseCase kParseCases[] = {
    {"Empty", "", "", ""},
    {"OnlyBlanksAndComments", "\n# note\n  ; other\n   \n", "", ""},
    {"Basic", "[s]\nk = v\n", "[s] k=v;\n", "[s] k=v;\n"},
    {"FirstDelimiterOfEither", "[s]\na: 1\nb=2\nc : x = y\nd = x : y\n",
     "[s] a=1; b=2; c=x = y; d=x : y;\n", "[s] a=1; b=2; c=x = y; d=x : y;\n"},
    {"KeysTrimmedAndLowered", "[s]\n  MiXed Key  =  v  w  \n",
     "[s] mixed key=v  w;\n", "[s] mixed key=v  w;\n"},
    {"UnicodeSpacesTrimmed", "[s]\nk\u00a0=\u00a0v\u00a0\n", "[s] k=v;\n", "[s] k=v;\n"},
    {"SectionsKeepCase", "[Server]\n[server]\n", "[Server]\n[server]\n", "[Server]\n[server]\n"},
    {"TextAfterHeaderIgnored", "[s] ; note\nk=1\n", "[s] k=1;\n", "[s] k=1;\n"},
    {"HeaderUpToLastBracket", "[a]b]\n", "[a]b]\n", "[a]b]\n"},
    {"NoInlineComments", "[s]\nk = #ff0000 ; red\n", "[s] k=#ff0000 ; red;\n",
     "[s] k=#ff0000 ; red;\n"},
    {"EmptyValue", "[s]\nk =\n", "[s] k=;\n", "[s] k=;\n"},
    {"Continuation", "[s]\nk = a\n  b\n\tc\nn = 1\n", "[s] k=a\nb\nc; n=1;\n",
     "[s] k=a\nb\nc; n=1;\n"},
    {"BlankInsideKeptTrailingStripped", "[s]\nk = a\n\n  b\n\n\n[t]\n", "[s] k=a\n\nb;\n[t]\n",
     "[s] k=a\n\nb;\n[t]\n"},
    {"CommentInsideContinuationDropped", "[s]\nk = a\n  # c\n  b\n", "[s] k=a\nb;\n",
     "[s] k=a\nb;\n"},
    {"IndentRelativeToKeyLine", "[s]\n  k = a\n  j = b\n   c\n", "[s] k=a; j=b\nc;\n",
     "[s] k=a; j=b\nc;\n"},
    {"IndentedHeader", "  [s]\nk = a\n   b\n", "[s] k=a\nb;\n", "[s] k=a\nb;\n"},
    {"ContinuationOfEmptyValue", "[s]\nk =\n  x\n", "[s] k=\nx;\n", "[s] k=\nx;\n"},
    {"UnicodeSpaceIndents", "[s]\nk=1\n\u3000x\n", "[s] k=1\nx;\n", "[s] k=1\nx;\n"},
    {"Crlf", "[s]\r\nk = a\r\n  b\r\nj = 2\r\n", "[s] k=a\nb; j=2;\n", "[s] k=a\nb; j=2;\n"},
    {"CrOnly", "[s]\rk = a\r  b\rj = 2\r", "[s] k=a\nb; j=2;\n", "[s] k=a\nb; j=2;\n"},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF[s]\nk=1\n", "[s] k=1;\n", "[s] k=1;\n"},
    {"Default", "[s]\nk=1\n[DEFAULT]\nd=2\n", "[DEFAULT] d=2;\n[s] k=1;\n",
     "[DEFAULT] d=2;\n[s] k=1;\n"},
    {"SameKeyInTwoSections", "[s]\nk=1\n[t]\nk=2\n", "[s] k=1;\n[t] k=2;\n",
     "[s] k=1;\n[t] k=2;\n"},
    {"RepeatedKey", "[s]\nK=1\nj=2\nk=3\n", "[s] k=3; j=2;\n", kInvalid},
    {"RepeatedSection", "[s]\na=1\nb=2\n[t]\nx=1\n[s]\na=3\nc=4\n",
     "[s] a=3; b=2; c=4;\n[t] x=1;\n", kInvalid},
    {"RepeatedKeyReplacesContinuation", "[s]\nk=a\n  b\nk=c\n", "[s] k=c;\n", kInvalid},
    // configparser lets DEFAULT open twice even when strict, but not its keys.
    {"RepeatedDefaultHeader", "[DEFAULT]\na=1\n[s]\n[DEFAULT]\nb=2\n",
     "[DEFAULT] a=1; b=2;\n[s]\n", "[DEFAULT] a=1; b=2;\n[s]\n"},
    {"RepeatedDefaultKey", "[DEFAULT]\na=1\n[DEFAULT]\na=2\n", "[DEFAULT] a=2;\n", kInvalid},
    {"EntryBeforeSection", "k=1\n[s]\n", kInvalid, kInvalid},
    {"ContinuationBeforeSection", "  k=1\n[s]\n", kInvalid, kInvalid},
    {"EmptyHeader", "[]\n[s]\n", kInvalid, kInvalid},
    {"UnclosedHeader", "[s]\n[t\n", kInvalid, kInvalid},
    {"KeyWithoutDelimiter", "[s]\nflag\n", kInvalid, kInvalid},
    {"EntryWithoutKey", "[s]\n= v\n", kInvalid, kInvalid},
    {"NotUtf8", "[s]\nk=\xff\n", kInvalid, kInvalid},
    {"ByteOrderMarkLaterIsText", "[s]\n\xEF\xBB\xBF\n", kInvalid, kInvalid},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, IniParseTest, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniParse, ErrorNamesTheLine) {
    std::string error;
    EXPECT_FALSE(IniDocument::parse("[s]\nk=1\n\ngarbage\n", IniMode::kLenient, &error));
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    EXPECT_FALSE(IniDocument::parse("[s]\nk=1\r\nK=2\r\n", IniMode::kStrict, &error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

class IniGetTest : public testing::Test {
  protected:
    // Broken references such as "50%" or "%(nope)s" pass even the strict parse, because they are
    // looked at only when a value is fetched. If the text itself were refused, value() would throw
    // and the tests could not start.
    IniDocument doc = IniDocument::parse(
                          "[DEFAULT]\n"
                          "home = /home/u\n"
                          "base = %(home)s/base\n"
                          "[s]\n"
                          "plain = abc\n"
                          "escaped = 100%%\n"
                          "ref = %(home)s/flights\n"
                          "upper = %(HOME)s\n"
                          "chain = %(ref)s/x\n"
                          "from_default = %(base)s\n"
                          "lone = 50%\n"
                          "trailing = abc%\n"
                          "missing = %(nope)s\n"
                          "unclosed = %(home)\n"
                          "other_type = %(home)d\n"
                          "empty_name = %()s\n"
                          "self = %(self)s\n"
                          "[t]\n"
                          "home = /t\n"
                          "ref = %(home)s/flights\n",
                          IniMode::kStrict)
                          .value();
};

TEST_F(IniGetTest, ExpandsPercent) {
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    // "chain" goes through two references: %(ref)s/x becomes %(home)s/flights/x and then
    // /home/u/flights/x. Keys and the names in references ignore case, as PLAIN and %(HOME)s show,
    // but section names do not, so "S" finds nothing. A "%" must start "%%" or a complete
    // "%(name)s"; other forms make the whole lookup fail. "self" refers to itself and ends in no
    // value instead of looping.
    const Case cases[] = {
        {"s", "plain", "abc"},
        {"s", "PLAIN", "abc"},
        {"s", "escaped", "100%"},
        {"s", "ref", "/home/u/flights"},
        {"s", "upper", "/home/u"},
        {"s", "chain", "/home/u/flights/x"},
        {"s", "from_default", "/home/u/base"},
        {"s", "home", "/home/u"},
        {"t", "ref", "/t/flights"},  // the section's own key wins over DEFAULT
        {"DEFAULT", "base", "/home/u/base"},
        {"s", "lone", std::nullopt},
        {"s", "trailing", std::nullopt},
        {"s", "missing", std::nullopt},
        {"s", "unclosed", std::nullopt},
        {"s", "other_type", std::nullopt},
        {"s", "empty_name", std::nullopt},
        {"s", "self", std::nullopt},
        {"s", "absent", std::nullopt},
        {"nosuch", "home", std::nullopt},
        {"S", "plain", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doc.get(c.section, c.key), c.expected) << c.section << "." << c.key;
    }
}

TEST_F(IniGetTest, RawKeepsTheStoredText) {
    EXPECT_EQ(doc.raw("s", "lone"), "50%");
    EXPECT_EQ(doc.raw("s", "REF"), "%(home)s/flights");
    // raw() also falls back to DEFAULT, here for a key that [s] lacks, but leaves the reference as
    // it is.
    EXPECT_EQ(doc.raw("s", "base"), "%(home)s/base");
    // The fallback needs an existing section: DEFAULT has "home", yet an unknown section yields
    // nothing.
    EXPECT_EQ(doc.raw("nosuch", "home"), std::nullopt);
}

TEST(IniGet, ReferenceChainsStopAtTenLevels) {
    // a0 refers to a1, ... to a<n>, whose value still holds a "%".
    auto chain = [](int n) {
        IniDocument doc;
        // For n = 2 this stores a0 = %(a1)s and a1 = %(a2)s, and the line after the loop adds a2 =
        // %%end.
        for (int i = 0; i < n; ++i) {
            doc.set("s", "a" + std::to_string(i), "%(a" + std::to_string(i + 1) + ")s");
        }
        doc.set("s", "a" + std::to_string(n), "%%end");
        return doc.get("s", "a0");
    };
    // Ten values, a0 to a9, are expanded here, which is the most allowed. With n = 10 the
    // eleventh, a10, still needs expanding, and the lookup gives nothing.
    EXPECT_EQ(chain(9), "%end");
    EXPECT_EQ(chain(10), std::nullopt);
}

TEST(IniGet, EscapedTextReadsBackUnchanged) {
    IniDocument doc;
    const std::string folder = "C:\\50% %(x)s %%";
    // Escaping doubles each percent sign, so the "%%" at the end becomes four. Stored as it is,
    // "50% " would fail in get(), and "%(x)s" would be taken for a reference.
    doc.set("Paths", "flights_folder", ini_escape_percent(folder));
    EXPECT_EQ(doc.raw("Paths", "flights_folder"), "C:\\50%% %%(x)s %%%%");
    EXPECT_EQ(doc.get("Paths", "flights_folder"), folder);
}

TEST(IniSerialize, KeepsOrderAppendsNewAndPutsDefaultFirst) {
    auto doc = IniDocument::parse(
        "# comment\n"
        "[server]\n"
        "PORT = 8765\n"
        "host: 127.0.0.1\n"
        "\n"
        "[DEFAULT]\n"
        "d = 1\n"
        "[FlightTracker]\n"
        "window_x = 5\n"
        "empty =\n",
        IniMode::kLenient);
    ASSERT_TRUE(doc);
    // Matches the stored window_x despite the capitals and replaces its value in place. A new key
    // goes to the end of its section, and a new section to the end of the document.
    doc->set("FlightTracker", "Window_X", "7");
    doc->set("FlightTracker", "window_y", "9");
    doc->set("Paths", "flights_folder", "/f");
    EXPECT_TRUE(doc->remove("server", "Host"));
    // The key went with the call above, so there is nothing left to remove.
    EXPECT_FALSE(doc->remove("server", "host"));
    // Writing normalises the text: the comment is gone, PORT is lowered, ":" becomes "=", and
    // DEFAULT moves to the front though it stood second. An empty value still leaves a space after
    // "=".
    EXPECT_EQ(doc->serialize(),
              "[DEFAULT]\nd = 1\n\n"
              "[server]\nport = 8765\n\n"
              "[FlightTracker]\nwindow_x = 7\nempty = \nwindow_y = 9\n\n"
              "[Paths]\nflights_folder = /f\n\n");
    EXPECT_EQ(doc->sections(), (std::vector<std::string>{"server", "FlightTracker", "Paths"}));
}

TEST(IniSerialize, LineBreaksBecomeContinuationLines) {
    IniDocument doc;
    // Holds all three kinds of line break. The "\r\n" must count as one; taken as two it would put
    // an empty line between y and z.
    doc.set("s", "m", "x\ny\r\nz\rw");
    EXPECT_EQ(doc.serialize(), "[s]\nm = x\n\ty\n\tz\n\tw\n\n");
    // The chosen line end is used inside values as well, so the file does not mix two kinds.
    EXPECT_EQ(doc.serialize("\r\n"), "[s]\r\nm = x\r\n\ty\r\n\tz\r\n\tw\r\n\r\n");
}

TEST(IniSerialize, EmptyDefaultIsNotWritten) {
    IniDocument doc;
    // Naming DEFAULT explicitly is allowed, but without keys it leaves no trace in the output.
    doc.add_section("DEFAULT");
    doc.add_section("s");
    EXPECT_EQ(doc.serialize(), "[s]\n\n");
    EXPECT_EQ(IniDocument{}.serialize(), "");
}

TEST(IniSerialize, RoundTripsValues) {
    IniDocument doc;
    doc.set("DEFAULT", "d", "x");
    // The empty line in the middle has to survive: the parser keeps blank lines inside a value and
    // strips them at its end.
    doc.set("s", "multi", "a\n\nb\nc");
    doc.set("s", "semicolon", "#ff0000 ; red");
    doc.set("s", "percent", "50%%");
    doc.set("s", "empty", "");
    doc.set("t", "k", "v");
    for (const char* line_end : {"\n", "\r\n"}) {
        // A strict parse also shows that the writer repeats no section or key.
        const auto back = IniDocument::parse(doc.serialize(line_end), IniMode::kStrict);
        ASSERT_TRUE(back) << doc.serialize(line_end);
        // The parser turns both line ends into "\n" inside values, so one expected dump serves
        // both rounds.
        EXPECT_EQ(dump(*back), dump(doc));
    }
}

// "[s]" with "k = 1" and a comment that makes the text `size` bytes long.
std::string padded_config(std::size_t size) {
    std::string text = "[s]\nk = 1\n#";
    // The text so far has 11 bytes and the last line break takes one: a size of 100 adds 88 "x".
    // The size must be at least 12, or the unsigned subtraction wraps round to a huge count.
    text.append(size - text.size() - 1, 'x');
    text += '\n';
    return text;
}

class IniFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // The random suffix keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("nimbulon_ini_test_" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // With an error code a failed clean-up does not throw and does not fail the test.
        fs::remove_all(dir_, ec);
    }
    void put(const fs::path& path, const std::string& bytes) {
        // Binary mode keeps "\r\n" and odd bytes as given on every platform. The temporary stream
        // closes at the end of the statement, so the file is complete before anything reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string content(const fs::path& path) {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

TEST_F(IniFileTest, MissingFileIsCreatedWithItsFolders) {
    const fs::path path = dir_ / "a" / "b" / "config.ini";
    const IniFileRead read = read_ini_file(path, IniMode::kStrict);
    // A missing file is reported apart from an unusable one: both lack a document, but exists is
    // false only here.
    EXPECT_FALSE(read.exists);
    EXPECT_FALSE(read.document);

    // Starts from an empty document and creates the folders "a" and "b" on the way.
    update_ini_file(path, IniMode::kStrict,
                    [](IniDocument& doc) { doc.set("FlightTracker", "show_startup_tips", "1"); });
    EXPECT_EQ(content(path), "[FlightTracker]\nshow_startup_tips = 1\n\n");
}

TEST_F(IniFileTest, UpdateCarriesOtherSectionsOver) {
    const fs::path path = dir_ / "config.ini";
    put(path, "\xEF\xBB\xBF; by hand\r\n[server]\r\nport = 9000\r\n[logbook]\r\nx = %%\r\n");
    update_ini_file(
        path, IniMode::kLenient, [](IniDocument& doc) { doc.set("server", "window_x", "3"); },
        "\r\n");
    // The byte-order mark and the comment are not carried over. "%%" is written back as stored;
    // had it been expanded to "%", the next get() would fail.
    EXPECT_EQ(content(path),
              "[server]\r\nport = 9000\r\nwindow_x = 3\r\n\r\n[logbook]\r\nx = %%\r\n\r\n");

    const IniFileRead read = read_ini_file(path, IniMode::kStrict);
    EXPECT_TRUE(read.exists);
    ASSERT_TRUE(read.document);
    EXPECT_EQ(read.document->get("logbook", "x"), "%");
}

TEST_F(IniFileTest, ConfigUpToTheSizeLimitIsRead) {
    const fs::path path = dir_ / "config.ini";
    // The limit is inclusive: exactly kMaxConfigBytes still reads, and one byte more, the 1048577
    // in the message below, is refused.
    put(path, padded_config(kMaxConfigBytes));
    const IniFileRead read = read_ini_file(path, IniMode::kStrict);
    ASSERT_TRUE(read.document) << read.error;
    EXPECT_EQ(read.document->get("s", "k"), "1");

    put(path, padded_config(kMaxConfigBytes + 1));
    EXPECT_EQ(unusable_config_line(path, IniMode::kStrict),
              "Cannot use " + path.string() +
                  ": larger than the limit of 1 MiB (1048577 bytes); running on the defaults, the "
                  "file is left unchanged");
}

TEST_F(IniFileTest, UnreadableFileIsNeverOverwritten) {
    struct Case {
        const char* name;
        std::string bytes;
        IniMode mode;
    };
    const Case cases[] = {
        {"garbage line", "[server]\nport = 1\nthis is no entry\n", IniMode::kLenient},
        {"strict duplicate", "[s]\nk = 1\n[s]\nj = 2\n", IniMode::kStrict},
        {"not UTF-8", "[s]\nk = caf\xe9\n", IniMode::kLenient},
        // Valid text, refused for its size alone.
        {"above the size limit", padded_config(kMaxConfigBytes + 1), IniMode::kLenient},
        {"above the size limit, strict", padded_config(kMaxConfigBytes + 1), IniMode::kStrict},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "config.ini";
        put(path, c.bytes);
        // The mode is part of the case: the repeated [s] is refused because the parse is strict,
        // and a lenient one would merge it.
        const IniFileRead read = read_ini_file(path, c.mode);
        EXPECT_TRUE(read.exists);
        EXPECT_FALSE(read.document);
        EXPECT_FALSE(read.error.empty());

        // Shows that the refusal comes before the callback, so no change is made to a document
        // that would then be lost.
        bool changed = false;
        EXPECT_THROW(update_ini_file(path, c.mode,
                                     [&](IniDocument& doc) {
                                         changed = true;
                                         doc.set("s", "k", "lost");
                                     }),
                     std::runtime_error);
        EXPECT_FALSE(changed);
        // The bytes are compared and not the parsed content, since these files have none.
        EXPECT_EQ(content(path), c.bytes);
    }
}

TEST_F(IniFileTest, FolderAtThePathIsNotReplaced) {
    const fs::path path = dir_ / "config.ini";
    fs::create_directory(path);
    const IniFileRead read = read_ini_file(path, IniMode::kLenient);
    // Something other than a file still counts as existing, so it is not treated like a missing
    // config that may be created.
    EXPECT_TRUE(read.exists);
    EXPECT_FALSE(read.document);
    EXPECT_THROW(update_ini_file(path, IniMode::kLenient, [](IniDocument&) {}), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(path));
}

// What a program says at start about a config file it cannot use: one line
// naming the file and the problem; nothing for a good or a missing file.
TEST_F(IniFileTest, UnusableConfigGivesOneLineNamingFileAndProblem) {
    const fs::path path = dir_ / "config.ini";
    // Nothing is at the path yet, and a missing config is no problem to report.
    EXPECT_EQ(unusable_config_line(path, IniMode::kStrict), std::nullopt);
    put(path, "[server]\nport = 1\n");
    EXPECT_EQ(unusable_config_line(path, IniMode::kStrict), std::nullopt);

    struct Case {
        const char* name;
        // Run inside the loop, after the clean-up, because the cases share one path and would
        // otherwise get in each other's way.
        std::function<void()> make;
        const char* problem;
    };
    const Case cases[] = {
        {"junk", [&] { put(path, "[server]\nport = 1\nthis is no entry\n"); }, "line 3"},
        {"folder", [&] { fs::create_directory(path); }, "not a regular file"},
        {"link loop",
         [&] {
             // The first link points to a name that does not exist yet, which is allowed; the
             // second points back and closes the loop.
             fs::create_symlink(dir_ / "other.ini", path);
             fs::create_symlink(path, dir_ / "other.ini");
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(path, ec);
        // Removing a link does not follow it, so the second half of the loop has to be removed
        // separately. In the other cases it may not exist, which the ignored error code covers.
        fs::remove(dir_ / "other.ini", ec);
        c.make();
        const std::optional<std::string> line = unusable_config_line(path, IniMode::kStrict);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find(path.string()), std::string::npos) << *line;
        EXPECT_NE(line->find(c.problem), std::string::npos) << *line;
        EXPECT_EQ(line->find('\n'), std::string::npos);
    }
}

TEST_F(IniFileTest, WriteReplacesTheWholeFile) {
    const fs::path path = dir_ / "config.ini";
    put(path, "[old]\nk = 1\n");
    IniDocument doc;
    doc.set("new", "k", "2");
    // Unlike update_ini_file(), this does not read the old file first, so [old] is gone
    // afterwards.
    write_ini_file(path, doc, "\r\n");
    EXPECT_EQ(content(path), "[new]\r\nk = 2\r\n\r\n");
}

}  // namespace
}  // namespace nimbulon

// Found by fuzzing: a key that is a byte-order mark lost it when lower-cased,
// so a rewrite wrote an entry without a key that could not be read back.
TEST(IniDocument, WhatReadsWritesTextThatReadsAgain) {
    using namespace std::string_literals;
    using nimbulon::IniDocument;
    using nimbulon::IniMode;
    // The s suffix gives the string its full length; as a plain literal it would end at the first
    // zero byte. The indented second line has no entry before it to continue, so its three bytes
    // are read as a key.
    const std::string text = "[pat\0]fs\n   \xEF\xBB\xBF   : \0\0&&\n[b]\nK = v\n"s;
    for (const auto mode : {IniMode::kLenient, IniMode::kStrict}) {
        const auto document = IniDocument::parse(text, mode);
        ASSERT_TRUE(document);
        const std::string written = document->serialize();
        const auto again = IniDocument::parse(written, mode);
        ASSERT_TRUE(again) << written;
        // The first write may change the layout, so the comparison is between two writes: the
        // second must reproduce the first byte for byte.
        EXPECT_EQ(again->serialize(), written);
    }
}
