#include "common/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace nimbulon;

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
    const fs::path dir = fs::temp_directory_path() / ("nimbulon_files_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path f = dir / "config.ini";
    write_file_atomic(f, "one");
    write_file_atomic(f, "two\n");
    EXPECT_EQ(read_file(f), "two\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_THROW(write_file_atomic(dir / "missing" / "x.ini", "x"), std::runtime_error);
    EXPECT_EQ(read_file(dir / "none"), std::nullopt);
    EXPECT_EQ(read_file(dir), std::nullopt);
    fs::remove_all(dir);
}

TEST(Files, PathTextIsUtf8) {
    const std::string text = "/tmp/K\xC3\xB6ln";
    EXPECT_EQ(path_text(path_from_text(text)), text);
}
