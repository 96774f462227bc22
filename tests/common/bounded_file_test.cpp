#include "common/bounded_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace nimbulon {
namespace {

namespace fs = std::filesystem;

class BoundedFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("nimbulon_bounded_" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    fs::path dir_;
};

// What is not a regular file within the limit is refused after one open and
// one fstat: a FIFO without a writer would block a plain open for ever.
TEST_F(BoundedFileTest, RefusesWhatIsNoRegularFileWithinTheLimit) {
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        BoundedFile::Problem problem;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [&] { return dir_ / "missing.fms"; }, BoundedFile::Problem::kCannotOpen,
         "No such file or directory"},
        {"FIFO",
         [&] {
             const fs::path fifo = dir_ / "plan.fms";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         },
         BoundedFile::Problem::kNotRegular, "not a regular file"},
        {"folder",
         [&] {
             fs::create_directory(dir_ / "plan.pln");
             return dir_ / "plan.pln";
         },
         BoundedFile::Problem::kNotRegular, "not a regular file"},
        {"device", [] { return fs::path("/dev/zero"); }, BoundedFile::Problem::kNotRegular,
         "not a regular file"},
        {"one byte above the limit",
         [&] {
             // Sparse: the size alone refuses it, nothing is read.
             const fs::path big = put("big.kml", "");
             fs::resize_file(big, 4 * kMiB + 1);
             return big;
         },
         BoundedFile::Problem::kTooLarge, "larger than the limit of 4 MiB (4194305 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedFile file(c.make(), 4 * kMiB);
        EXPECT_FALSE(file.ok());
        EXPECT_EQ(file.problem(), c.problem);
        EXPECT_EQ(file.reason(), c.reason);
        EXPECT_EQ(file.release(), -1);
        EXPECT_THROW(file.read_all(), std::runtime_error);
    }
}

TEST_F(BoundedFileTest, ReadsARegularFileUpToTheLimitAlsoThroughALink) {
    const fs::path plan = put("plan.fms", "I\n1100 Version\n");
    fs::create_symlink(plan, dir_ / "link.fms");
    for (const fs::path& path : {plan, dir_ / "link.fms"}) {
        BoundedFile file(path, 15);
        ASSERT_TRUE(file.ok()) << file.reason();
        EXPECT_EQ(file.stamp().size, 15);
        EXPECT_EQ(file.read_all(), "I\n1100 Version\n");
    }
    BoundedFile empty(put("empty.fms", ""), 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.read_all(), "");
}

// Appended to after it was opened and checked: still never more than the limit.
TEST_F(BoundedFileTest, AFileGrowingPastTheLimitWhileReadIsRefused) {
    const fs::path path = put("growing.fms", "12345");
    BoundedFile file(path, 8);
    ASSERT_TRUE(file.ok());
    std::ofstream(path, std::ios::binary | std::ios::app) << "6789";
    EXPECT_THROW(file.read_all(), std::runtime_error);

    BoundedFile within(path, 16);
    std::ofstream(path, std::ios::binary | std::ios::app) << "0";
    EXPECT_EQ(within.read_all(), "1234567890");
}

// The stamp is what a cache of parses tells file states apart by: every
// way a file is changed gives another one. (A rewrite to the same size
// within one tick of the file system's clock keeps it; no editor or
// simulator saves a plan twice within a few milliseconds.)
TEST_F(BoundedFileTest, EveryChangeOfTheFileGivesAnotherStamp) {
    const fs::path path = put("plan.fms", "one");
    const FileStamp first = BoundedFile(path, 100).stamp();
    EXPECT_EQ(BoundedFile(path, 100).stamp(), first);

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"touched",
         [&] { fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5)); }},
        {"replaced by a rename",
         [&] {
             put("new.fms", "two");
             fs::rename(dir_ / "new.fms", path);
         }},
        {"grown", [&] { std::ofstream(path, std::ios::app) << "x"; }},
    };
    FileStamp before = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const FileStamp now = BoundedFile(path, 100).stamp();
        EXPECT_NE(now, before);
        before = now;
    }
}

TEST(SizeLimitText, NamesTheLimitInItsLargestWholeUnit) {
    EXPECT_EQ(size_limit_text(16 * kMiB), "16 MiB");
    EXPECT_EQ(size_limit_text(64 * 1024), "64 KiB");
    EXPECT_EQ(size_limit_text(kMiB + 1), "1048577 bytes");
    EXPECT_EQ(size_limit_text(0), "0 bytes");
}

}  // namespace
}  // namespace nimbulon
