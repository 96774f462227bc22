/*
 * Pins down how candidate database folders are cleaned up textually, how a folder qualifies as a
 * data source, and how the first qualifying one is picked from a list.
 */
#include "map/aviation/database_folders.h"

#include <gtest/gtest.h>

#include "fixture_db.h"

using namespace vistaro;
using vistaro::testing::TempDir;
using vistaro::testing::write_text;

TEST(DatabaseFolders, NormalisesCandidatePaths) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A ".." cancels the name before it, so "a/../.." leaves "..", while at the root it has
    // nothing to cancel and "/.." stays "/".
    const Case cases[] = {
        {"/a/b/", "/a/b"},
        {"/a//b/./c", "/a/b/c"},
        {"/a/b/../Database", "/a/Database"},
        {"", "."},
        {"./", "."},
        {"a/..", "."},
        {"/", "/"},
        {"/..", "/"},
        {"a/../..", ".."},
        {"rel/Database/", "rel/Database"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_path(c.in).string(), c.out) << c.in;
}

TEST(DatabaseFolders, AFolderHasDataOnlyWithARegularOmbrixDb) {
    TempDir tmp;
    const auto with = tmp.path() / "with";
    const auto other_name = tmp.path() / "other";
    const auto dir_named_db = tmp.path() / "dirdb";
    // The file is empty yet the folder counts, so the check looks at name and file kind, not
    // content.
    write_text(with / "Ombrix.db", "");
    write_text(other_name / "Custom.db", "");
    fs::create_directories(dir_named_db / "Ombrix.db");
    write_text(tmp.path() / "plainfile", "x");

    EXPECT_TRUE(database_dir_has_data(with));
    EXPECT_FALSE(database_dir_has_data(other_name));
    EXPECT_FALSE(database_dir_has_data(dir_named_db));
    EXPECT_FALSE(database_dir_has_data(tmp.path() / "missing"));
    EXPECT_FALSE(database_dir_has_data(tmp.path() / "plainfile"));
    EXPECT_FALSE(database_dir_has_data(""));

    // Order decides: the folders before "with" lack data and are passed over.
    EXPECT_EQ(first_database_source({other_name, tmp.path() / "missing", with, tmp.path()}), with);
    EXPECT_EQ(first_database_source({other_name, dir_named_db}), std::nullopt);
    EXPECT_EQ(first_database_source({}), std::nullopt);
}
