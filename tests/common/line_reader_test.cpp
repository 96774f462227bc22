/*
 * Writes small files into a temporary directory and reads them back through LineReader and
 * read_file_at_most. The fixture's lines() helper collects all lines of a given content under a
 * length limit and can report how many were skipped. The cases cover line ends, chunk borders and
 * the exact limits, and separate an empty result from no result.
 */
#include "common/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace nimbulon {
namespace {

namespace fs = std::filesystem;

class LineReaderTest : public ::testing::Test {
  protected:
    // The process id keeps parallel test runs apart. The directory is cleared first because an
    // ended run with the same id may have left files behind.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("nimbulon_lines_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& content) {
        const fs::path path = dir_ / "f.txt";
        // The stream is a temporary, so the content is flushed and the file closed before the path
        // is returned. Binary mode keeps CR and LF as given. Each call overwrites the same file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }
    std::vector<std::string> lines(const std::string& content, std::size_t max_line,
                                   std::size_t* skipped = nullptr) {
        LineReader reader(file(content), max_line);
        std::vector<std::string> out;
        std::string line;
        while (reader.next(line))
            out.push_back(line);
        // The count is read after the loop, when the whole file has been passed.
        if (skipped)
            *skipped = reader.skipped_lines();
        return out;
    }
    fs::path dir_;
};

TEST_F(LineReaderTest, EveryLineEndAndTheLastLine) {
    struct Case {
        std::string content;
        std::vector<std::string> expected;
    };
    // In "a\r\r\nb" the first CR ends "a" and the CR LF pair ends an empty line, giving three
    // lines. An end after the last line adds no empty line.
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n", {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lines(c.content, 100), c.expected) << testing::PrintToString(c.content);
    }
}

TEST_F(LineReaderTest, LinesAcrossChunkBoundaries) {
    // The reader's chunks are 64 KiB: put a CR LF pair and long lines across them.
    const std::string first(65535, 'x');
    const std::string second(200000, 'y');
    // The 65535 bytes of x put the CR in the last byte of the first chunk and the LF in the first
    // byte of the next. They must still count as one line end.
    const auto got = lines(first + "\r\n" + second + "\nz", 1 << 20);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
    EXPECT_EQ(got[2], "z");
}

TEST_F(LineReaderTest, OverLongLinesAreSkippedAndCounted) {
    std::size_t skipped = 0;
    // The 11 letters are one over the limit, with the CR LF not counted. The long last line spans
    // several chunks and has no line end, yet adds just one to the count.
    EXPECT_EQ(lines("ok\n" + std::string(11, 'a') + "\r\nfine\n" + std::string(300000, 'b'), 10,
                    &skipped),
              (std::vector<std::string>{"ok", "fine"}));
    EXPECT_EQ(skipped, 2u);
    // A line of exactly the limit is kept.
    EXPECT_EQ(lines(std::string(10, 'c') + "\n", 10, &skipped),
              (std::vector<std::string>{std::string(10, 'c')}));
    EXPECT_EQ(skipped, 0u);
}

TEST_F(LineReaderTest, MissingFileAndBoundedWholeReads) {
    LineReader missing(dir_ / "none");
    std::string line;
    EXPECT_FALSE(missing.is_open());
    EXPECT_FALSE(missing.next(line));

    const fs::path path = file(std::string(1000, 'q'));
    EXPECT_EQ(read_file_at_most(path, 1000), std::string(1000, 'q'));
    // A file over the limit gives no value instead of its first 999 bytes.
    EXPECT_EQ(read_file_at_most(path, 999), std::nullopt);
    EXPECT_EQ(read_file_at_most(dir_, 1000), std::nullopt);
    EXPECT_EQ(read_file_at_most(dir_ / "none", 1000), std::nullopt);
    // An empty file is a successful read even with a limit of 0, so it gives an empty string and
    // not nullopt.
    EXPECT_EQ(read_file_at_most(file(""), 0), std::string());

    // A file holding more than its size says (as /proc files do) is still
    // read whole, and still bounded.
    const std::optional<std::string> status = read_file_at_most("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("\nPid:"), std::string::npos);
    EXPECT_EQ(read_file_at_most("/proc/self/status", 16), std::nullopt);
}

}  // namespace
}  // namespace nimbulon
