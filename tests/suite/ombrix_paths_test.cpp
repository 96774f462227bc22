/*
 * Points the home and program data variables at a scratch folder, then checks the computed paths,
 * the folders made from them and the failure when a file is in the way. The variables are set
 * before the paths are computed and put back at the end.
 */
#include "suite/ombrix_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

TEST(OmbrixPaths, LayoutUnderHomeAndProgramData) {
    // The process id keeps parallel runs apart; the removal clears leftovers from an earlier
    // process with the same id.
    const fs::path dir = fs::temp_directory_path() / ("ombrix_paths_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("OMBRIX_PROGRAM_DATA", (dir / "pd").c_str(), 1);
    const auto p = ombrix_paths::compute_paths();
    EXPECT_EQ(p.user_root, dir / "home" / "Documents" / "Ombrix" / "Ombrix_Nimbulon");
    EXPECT_EQ(p.config_file, p.user_root / "config.ini");
    EXPECT_EQ(p.database_path,
              dir / "pd" / "Ombrix" / "Ombrix_Nimbulon" / "Database" / "Ombrix.db");

    ombrix_paths::ensure_directories(p);
    ombrix_paths::ensure_directories(p);  // a second call changes nothing
    for (const char* sub : {"flights", "logs", "exports", "cache", "backups"}) {
        EXPECT_TRUE(fs::is_directory(p.user_root / sub)) << sub;
    }
    EXPECT_FALSE(fs::exists(p.program_root));

    // A file where a folder should be fails after the user root exists.
    fs::remove_all(dir / "home");
    fs::create_directories(p.user_root);
    std::ofstream(p.user_root / "flights") << "x";
    EXPECT_THROW(ombrix_paths::ensure_directories(p), fs::filesystem_error);
    // The missing logs folder shows that creation stopped at the blocked flights entry.
    EXPECT_FALSE(fs::exists(p.logs_path));

    setenv("HOME", old_home.c_str(), 1);
    unsetenv("OMBRIX_PROGRAM_DATA");
    fs::remove_all(dir);
}
