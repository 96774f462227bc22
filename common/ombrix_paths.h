// Where the suite's machine-wide data and each user's data live; shared by
// Sentaro and Ledaro.
#pragma once

#include <filesystem>

namespace ombrix_paths {

namespace fs = std::filesystem;

struct Paths {
    fs::path program_root;   // machine-wide install root
    fs::path database_path;  // shared aviation database
    fs::path user_root;      // <home>/Documents/Ombrix/Ombrix_Nimbulon
    fs::path config_file;
    fs::path flights_path;
    fs::path logs_path;
    fs::path exports_path;
    fs::path cache_path;
    fs::path backups_path;
};

// The layout for the current environment (home folder, program-data root).
Paths compute_paths();

// The layout of this process, computed once on first use.
const Paths& paths();

// Creates the user root and its five folders, in order, with missing parents.
// Throws std::filesystem::filesystem_error at the first folder that fails;
// folders made before it stay.
void ensure_directories(const Paths& layout = paths());

// At start: the temporary files an interrupted rewrite of any of the three
// programs left in the flights and logs folders and beside config.ini
// (see nimbulon::remove_stale_temp_files).
void remove_stale_temp_files(const Paths& layout = paths());

}  // namespace ombrix_paths
