/*
 * Checks that the folder layout is worked out as plain paths and that making the folders is a
 * separate step. A Layout is computed from a temporary home and program folder, then passed, or
 * replaced by a null pointer, to working_folders, whose result feeds create_runtime_dir and
 * create_working_dirs. The fixture names home and program_files without creating them, so their
 * absence later proves that a call left the disk alone. Folders on the program side are named in
 * the results but are not expected to be created.
 */
#include "map/core/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vistaro::paths {
namespace {

// GoogleTest builds a new fixture object for each test, so the process id together with the
// counter gives every test its own root, even when several test processes run at once.
class TempHome : public ::testing::Test {
  protected:
    TempHome() {
        root = fs::temp_directory_path() /
               ("vistaro_paths_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        // Process ids are reused, so a run that died early may have left a folder of this very
        // name; old content would spoil the checks for absent folders.
        fs::remove_all(root);
        fs::create_directories(root);
        home = root / "home";
        program_files = root / "pf";
    }
    ~TempHome() override {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the whole test run.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static inline int counter_ = 0;
    fs::path root, home, program_files;
};

TEST_F(TempHome, LayoutNamesTheSuiteFoldersWithoutCreatingAny) {
    const Layout l = compute_layout(home, program_files);
    const fs::path user = home / "Documents" / "Ombrix" / "Ombrix_Nimbulon";
    const fs::path program = program_files / "Ombrix" / "Ombrix_Nimbulon";
    EXPECT_EQ(l.user_root, user);
    EXPECT_EQ(l.config_file, user / "config.ini");
    EXPECT_EQ(l.program_root, program);
    EXPECT_EQ(l.database_path, program / "Database" / "Ombrix.db");
    EXPECT_EQ(l.database_dir, program / "Database");
    EXPECT_EQ(l.tile_cache_path, user / "cache" / "tile_cache");
    EXPECT_EQ(l.landmarks_data_dir, user / "cache" / "Landmarks");
    EXPECT_EQ(l.tracks_dir, user / "flights");
    EXPECT_EQ(l.assets_path, program / "Assets");
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(TempHome, EnsureDirectoriesCreatesTheUserFoldersAndRepeatsHarmlessly) {
    const Layout l = compute_layout(home, program_files);
    ensure_directories(l);
    for (const fs::path& p : {l.user_root, l.flights_path, l.logs_path, l.exports_path,
                              l.cache_path, l.tile_cache_path, l.backups_path}) {
        EXPECT_TRUE(fs::is_directory(p)) << p;
    }
    // The layout also names program folders such as Database and Assets, but ensure_directories
    // must leave that side alone.
    EXPECT_FALSE(fs::exists(program_files));
    EXPECT_NO_THROW(ensure_user_dirs(l));
}

TEST_F(TempHome, AFileInTheWayStopsAtThatFolderAndKeepsTheEarlierOnes) {
    const Layout l = compute_layout(home, program_files);
    fs::create_directories(l.user_root);
    // A plain file takes the name of the flights folder. The user root comes before it and
    // survives, the logs folder comes after it and is not reached, which pins the order of
    // creation.
    std::ofstream(l.flights_path) << "x";
    EXPECT_THROW(ensure_directories(l), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(l.user_root));
    EXPECT_FALSE(fs::exists(l.logs_path));
    // The same obstacle that makes ensure_directories throw turns into an empty optional here, so
    // callers of load_layout have to test the result.
    EXPECT_FALSE(load_layout(home, program_files).has_value());
}

TEST_F(TempHome, WorkingFoldersWithTheLayout) {
    const Layout l = compute_layout(home, program_files);
    const fs::path app = root / "app";
    const WorkingFolders plain = working_folders(&l, app, app, home, std::nullopt);
    EXPECT_EQ(plain.runtime_dir, l.user_root);
    EXPECT_EQ(plain.default_config_file, app / "config.ini");
    EXPECT_EQ(plain.config_file, l.user_root / "config.ini");
    EXPECT_EQ(plain.database_runtime_dir, l.program_root / "Database");
    EXPECT_EQ(plain.landmarks_runtime_dir, l.user_root / "cache" / "Landmarks");
    EXPECT_EQ(plain.tracks_runtime_dir, l.user_root / "flights");
    EXPECT_EQ(plain.logs_runtime_dir, l.user_root / "logs");

    // VISTARO_DATA moves the runtime folder alone.
    const std::string data = (root / "data").string();
    const WorkingFolders moved = working_folders(&l, app, app, home, data);
    EXPECT_EQ(moved.runtime_dir, root / "data");
    EXPECT_EQ(moved.config_file, plain.config_file);
    EXPECT_EQ(moved.landmarks_runtime_dir, plain.landmarks_runtime_dir);
    EXPECT_EQ(moved.tracks_runtime_dir, plain.tracks_runtime_dir);
}

TEST_F(TempHome, WorkingFoldersWithoutTheLayoutUseTheFallbackTree) {
    const fs::path app = root / "app";
    const fs::path fallback = home / "Documents" / "Ombrix" / "Moving Map";
    const WorkingFolders w = working_folders(nullptr, app, app, home, std::nullopt);
    // With no layout the runtime folder becomes the base for config, cache, tracks and logs, while
    // the database stays beside the program in app.
    EXPECT_EQ(w.runtime_dir, fallback);
    EXPECT_EQ(w.config_file, fallback / "config.ini");
    EXPECT_EQ(w.database_runtime_dir, app / "Database");
    EXPECT_EQ(w.landmarks_runtime_dir, fallback / "cache" / "Landmarks");
    EXPECT_EQ(w.tracks_runtime_dir, fallback / "tracks");
    EXPECT_EQ(w.logs_runtime_dir, fallback / "logs");

    const WorkingFolders moved = working_folders(nullptr, app, app, home, (root / "d").string());
    // Unlike the case with a layout, an override here moves the config file and the tracks too,
    // because both hang off the runtime folder.
    EXPECT_EQ(moved.config_file, root / "d" / "config.ini");
    EXPECT_EQ(moved.tracks_runtime_dir, root / "d" / "tracks");

    create_runtime_dir(w);
    create_working_dirs(w);
    EXPECT_TRUE(fs::is_directory(w.landmarks_runtime_dir));
    EXPECT_TRUE(fs::is_directory(w.tracks_runtime_dir));
    EXPECT_TRUE(fs::is_directory(w.logs_runtime_dir));
    EXPECT_FALSE(fs::exists(w.database_runtime_dir));
}

TEST_F(TempHome, AnEmptyVistaroDataCannotBeCreated) {
    const Layout l = compute_layout(home, program_files);
    // An empty string is a set value, not a missing one: it yields an empty runtime path instead
    // of the user root, and the failure surfaces when the folder is created.
    const WorkingFolders w = working_folders(&l, root, root, home, std::string());
    EXPECT_TRUE(w.runtime_dir.empty());
    EXPECT_THROW(create_runtime_dir(w), fs::filesystem_error);
}

}  // namespace
}  // namespace vistaro::paths
