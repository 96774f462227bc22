/*
 * Runs the start-up seeding on a made-up installation in a temporary folder: packaged files are
 * copied to the user's folders when absent, and the runtime database folder is cleared of other
 * files. The small copy helpers are tested first, then the rule that decides whether a folder may
 * be cleaned, and last seed_runtime_data, which ties them together. SeedingInputs describes the
 * folders and seeding_paths derives the rest from it, so a test that changes an input must derive
 * the paths again. Two rules run through the tests: files the user already has are not
 * overwritten, and packaged files are not deleted.
 */
#include "map/core/runtime_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vistaro::seeding {
namespace {

class Seeding : public ::testing::Test {
  protected:
    Seeding() {
        root = fs::temp_directory_path() /
               ("vistaro_seed_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Seeding() override {
        std::error_code ec;
        // Tests change permission bits, so the owner's access to the root is restored first;
        // without write access to a folder its entries cannot be removed.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    // Creates the parent folders too, so tests can set up deep trees in one call. An existing file
    // is truncated, which is how the later tests stand in for edits by the user.
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The shipped layout: resources beside the program, user data under
    // home, the runtime database folder under a program root elsewhere.
    SeedingInputs inputs() const {
        SeedingInputs in;
        in.app_dir = root / "install" / "bin";
        in.base_dir = in.app_dir;
        in.runtime_dir = root / "home" / "user";
        in.config_file = in.runtime_dir / "config.ini";
        in.default_config_file = in.base_dir / "config.ini";
        // Lies outside install, so cleaning is allowed by default. The tests that forbid it move
        // or link this folder.
        in.database_runtime_dir = root / "programs" / "Database";
        in.landmarks_runtime_dir = in.runtime_dir / "cache" / "Landmarks";
        return in;
    }

    static inline int counter_ = 0;
    fs::path root;
};

TEST_F(Seeding, CopyFileIfMissingCopiesOnceAndKeepsTimesAndBits) {
    const fs::path src = root / "src.txt";
    write(src, "packaged");
    // Unusual bits and a time two days back make the comparison meaningful: a copy that did not
    // carry them over would have the current time and the usual mode.
    fs::permissions(src, fs::perms::owner_read | fs::perms::group_read);
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(src, when);

    const fs::path dst = root / "a" / "b" / "dst.txt";
    EXPECT_TRUE(copy_file_if_missing(src, dst));
    EXPECT_EQ(read(dst), "packaged");
    EXPECT_EQ(fs::last_write_time(dst), when);
    EXPECT_EQ(fs::status(dst).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(root / "a" / "b" / "dst.txt.part"));

    // The copy inherited the read-only mode of its source, so write permission is needed before
    // the test can change it as a user would.
    fs::permissions(dst, fs::perms::owner_write, fs::perm_options::add);
    write(dst, "user's own");
    // False means that nothing was copied, and the user's text stays although it differs from the
    // source.
    EXPECT_FALSE(copy_file_if_missing(src, dst));
    EXPECT_EQ(read(dst), "user's own");
}

TEST_F(Seeding, CopyFileIfMissingRefusesAndTouchesNothing) {
    const fs::path src = root / "src.txt";
    write(src, "x");
    fs::create_directories(root / "folder_in_the_way");
    EXPECT_FALSE(copy_file_if_missing("", root / "d1" / "x"));
    EXPECT_FALSE(copy_file_if_missing(root / "missing", root / "d2" / "x"));
    EXPECT_FALSE(copy_file_if_missing(root, root / "d3" / "x"));  // a folder is no file
    EXPECT_FALSE(copy_file_if_missing(src, root / "folder_in_the_way"));
    // The parents d1 to d3 must not appear either, so the source has to be checked before any
    // folder is made for the target.
    EXPECT_FALSE(fs::exists(root / "d1"));
    EXPECT_FALSE(fs::exists(root / "d2"));
    EXPECT_FALSE(fs::exists(root / "d3"));
    EXPECT_TRUE(fs::is_directory(root / "folder_in_the_way"));
}

TEST_F(Seeding, AStaleCopyCutShortIsRedoneNotTaken) {
    const fs::path src = root / "Ombrix.db";
    write(src, "whole database");
    const fs::path dst = root / "run" / "Ombrix.db";
    // The leftover holds only the first three letters of the source. It must be neither taken as
    // finished nor continued, and it must be gone once the real copy is in place.
    write(root / "run" / "Ombrix.db.part", "who");  // an earlier copy died here
    EXPECT_TRUE(copy_file_if_missing(src, dst));
    EXPECT_EQ(read(dst), "whole database");
    EXPECT_FALSE(fs::exists(root / "run" / "Ombrix.db.part"));
}

TEST_F(Seeding, CopyTreeMissingCopiesOnlyWhatIsAbsentAndCountsIt) {
    const fs::path src = root / "Landmarks";
    write(src / "a.kml", "a");
    write(src / "sub" / "b.kml", "b");
    write(src / "sub" / "deeper" / "c.kml", "c");
    fs::create_directories(src / "empty");
    const fs::path dst = root / "out";
    write(dst / "sub" / "b.kml", "user b");

    // Three files lie in the source tree, but sub/b.kml already exists in the target, so the count
    // is 2. The repeat below finds all three and returns 0.
    EXPECT_EQ(copy_tree_missing(src, dst), 2u);
    EXPECT_EQ(read(dst / "a.kml"), "a");
    EXPECT_EQ(read(dst / "sub" / "b.kml"), "user b");
    EXPECT_EQ(read(dst / "sub" / "deeper" / "c.kml"), "c");
    EXPECT_FALSE(fs::exists(dst / "empty"));  // empty folders are not reproduced
    EXPECT_EQ(copy_tree_missing(src, dst), 0u);

    // A missing or empty source counts as nothing to do and does not create the target folder.
    EXPECT_EQ(copy_tree_missing(root / "none", root / "never"), 0u);
    EXPECT_EQ(copy_tree_missing("", root / "never"), 0u);
    EXPECT_FALSE(fs::exists(root / "never"));
}

TEST_F(Seeding, DatabaseSourceIsTheFirstFolderHoldingTheFileAsPassed) {
    const fs::path a = root / "a";
    const fs::path b = root / "b";
    const fs::path c = root / "c";
    fs::create_directories(a);
    write(b / "Ombrix.db", "b");
    write(c / "Ombrix.db", "c");
    fs::create_directories(root / "d" / "Ombrix.db");  // a folder of that name

    // The candidates are passed over in turn: an empty path, a missing folder, a folder without
    // the file, and one where Ombrix.db is itself a folder. Both b and c would do, and the earlier
    // one wins.
    EXPECT_EQ(first_database_source({"", root / "missing", a, root / "d", b, c}), b);
    EXPECT_EQ(first_database_source({}), std::nullopt);
    EXPECT_EQ(first_database_source({a, b / "Ombrix.db"}), std::nullopt);  // a file path
    EXPECT_TRUE(database_dir_has_data(c));
    EXPECT_FALSE(database_dir_has_data(root / "d"));
}

TEST_F(Seeding, DatabaseCopyTakesOnlyTheDatabaseFile) {
    const fs::path src = root / "pkg";
    write(src / "Ombrix.db", "db");
    write(src / "airports.csv", "csv");
    const fs::path dst = root / "run" / "Database";
    EXPECT_TRUE(copy_database_sqlite_if_missing(src, dst));
    EXPECT_EQ(read(dst / "Ombrix.db"), "db");
    // The csv stays behind, because the runtime folder is meant to hold nothing but the database
    // and cleanup would remove it again.
    EXPECT_FALSE(fs::exists(dst / "airports.csv"));
    EXPECT_FALSE(copy_database_sqlite_if_missing(src, dst));
    EXPECT_FALSE(copy_database_sqlite_if_missing("", root / "x"));
}

TEST_F(Seeding, CleanupRemovesAllButTheDatabaseAndOnlyWhenItIsThere) {
    const fs::path db = root / "Database";
    write(db / "airports.csv", "junk");
    write(db / "sub" / "x", "junk");
    // No database file: nothing is deleted.
    cleanup_runtime_database_folder(db);
    EXPECT_TRUE(fs::exists(db / "airports.csv"));

    write(db / "Ombrix.db", "db");
    // The check of Ombrix.db below needs a file system that tells case apart; otherwise this write
    // would replace the contents of that file.
    write(db / "OMBRIX.DB", "same name to the cleanup");
    cleanup_runtime_database_folder(db);
    EXPECT_EQ(read(db / "Ombrix.db"), "db");
    EXPECT_TRUE(fs::exists(db / "OMBRIX.DB"));
    EXPECT_FALSE(fs::exists(db / "airports.csv"));
    EXPECT_FALSE(fs::exists(db / "sub"));
}

TEST_F(Seeding, CleanupNeverRunsOnPackagedFolders) {
    SeedingInputs in = inputs();
    // Shows that the unchanged inputs do permit cleaning, so each refusal below comes from the
    // changed folder alone.
    EXPECT_TRUE(may_clean_runtime_database_folder(in, seeding_paths(in)));

    struct Case {
        const char* what;
        fs::path db_dir;
    };
    // The spellings matter because a plain text comparison would miss them: bin/./Database and
    // bin/Database are one folder, and bin/../Database is install/Database. The last row is a
    // parent of packaged data, where removing other entries would take bin with it.
    const Case cases[] = {
        {"the packaged Database folder", in.base_dir / "Database"},
        {"spelled with a trailing separator", fs::path((in.base_dir / "Database").string() + "/")},
        {"spelled with a dot segment", in.base_dir / "." / "Database"},
        {"the legacy folder beside the resources", in.base_dir / ".." / "Database"},
        {"inside the program folder", in.app_dir / "data" / "Database"},
        {"the program folder itself", in.app_dir},
        {"a folder that holds a source", in.base_dir.parent_path()},
    };
    for (const Case& c : cases) {
        in.database_runtime_dir = c.db_dir;
        // The paths are derived again on each round, since the database folder in the inputs has
        // just changed.
        EXPECT_FALSE(may_clean_runtime_database_folder(in, seeding_paths(in))) << c.what;
    }
}

TEST_F(Seeding, CleanupSkipsAFolderReachedThroughALinkIntoTheProgram) {
    SeedingInputs in = inputs();
    fs::create_directories(in.base_dir / "Database");
    fs::create_directories(root / "programs");
    // By its text the configured path still lies under programs, outside the installation. Only
    // following the link reveals that cleaning would delete packaged files.
    fs::create_directory_symlink(in.base_dir / "Database", root / "programs" / "Database");
    EXPECT_FALSE(may_clean_runtime_database_folder(in, seeding_paths(in)));
}

TEST_F(Seeding, StartUpBlockSeedsEverythingOnce) {
    const SeedingInputs in = inputs();
    write(in.default_config_file, "[server]\nport = 8765\n");
    // The template is made read-only on purpose: copying keeps the mode bits, so the seeding must
    // add write permission afterwards for the user to be able to change the config.
    fs::permissions(in.default_config_file, fs::perms::owner_read | fs::perms::group_read);
    write(in.base_dir / "Database" / "Ombrix.db", "db");
    write(in.base_dir / "Database" / "airports.csv", "packaged csv");
    write(in.base_dir / "Landmarks" / "Kestova_v1.2.kml", "from tree");
    write(in.base_dir / "Landmarks" / "extra" / "x.kml", "x");
    write(in.runtime_dir / "Ombrix_Destinations.kml", "older layout");
    write(in.base_dir / "Ombrix_Destinations.kml", "beside the program");
    // The folder starts with junk and no database. Since cleanup does nothing without the
    // database, the junk can go in the first run only if the copy comes before the cleanup.
    write(in.database_runtime_dir / "stale.csv", "junk");

    const SeedingPaths p = seed_runtime_data(in);
    EXPECT_EQ(read(in.config_file), "[server]\nport = 8765\n");
    EXPECT_NE(fs::status(in.config_file).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(read(in.database_runtime_dir / "Ombrix.db"), "db");
    EXPECT_FALSE(fs::exists(in.database_runtime_dir / "stale.csv"));
    // Only the runtime folder is cleaned; the same kind of file in the packaged folder has to
    // survive.
    EXPECT_EQ(read(in.base_dir / "Database" / "airports.csv"), "packaged csv");
    EXPECT_EQ(p.landmark_kml_file, in.landmarks_runtime_dir / "Kestova_v1.2.kml");
    EXPECT_EQ(read(p.landmark_kml_file), "from tree");
    EXPECT_EQ(read(p.destinations_kml_file), "older layout");  // the older place wins
    EXPECT_EQ(read(in.landmarks_runtime_dir / "extra" / "x.kml"), "x");
    // The legacy folder is a sibling of the base folder: install/bin leads to install/Database.
    EXPECT_EQ(p.legacy_database_dir, root / "install" / "Database");

    // A second start changes nothing that is there, and cleans again.
    write(in.config_file, "[server]\nport = 9000\n");
    write(in.database_runtime_dir / "again.tmp", "junk");
    seed_runtime_data(in);
    EXPECT_EQ(read(in.config_file), "[server]\nport = 9000\n");
    EXPECT_FALSE(fs::exists(in.database_runtime_dir / "again.tmp"));
}

TEST_F(Seeding, RuntimeDatabaseFolderInTheProgramKeepsItsPackagedFiles) {
    SeedingInputs in = inputs();
    // Here the runtime folder and the packaged folder are the same one, so cleaning would delete
    // data that cannot be seeded again.
    in.database_runtime_dir = in.app_dir / "Database";  // no folder layout
    write(in.database_runtime_dir / "Ombrix.db", "db");
    write(in.database_runtime_dir / "airports.csv", "fallback data");
    seed_runtime_data(in);
    EXPECT_EQ(read(in.database_runtime_dir / "airports.csv"), "fallback data");
}

}  // namespace
}  // namespace vistaro::seeding
