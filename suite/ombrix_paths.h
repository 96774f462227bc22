// Where the suite's machine-wide data and each user's data live: the one
// layout of the suite's folders, which Sentaro and Ledaro use as it is and
// Vistaro below a root of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/files.h"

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

// The suite's folder below a machine-wide root (program data for Sentaro
// and Ledaro, program files for Vistaro): <base>/Ombrix/Ombrix_Nimbulon.
fs::path suite_root_under(const fs::path& base);

// The user root below a home folder: <home>/Documents/Ombrix/Ombrix_Nimbulon.
fs::path user_root_under(const fs::path& home);

// The layout for the current environment (home folder, program-data root).
Paths compute_paths();

// The layout below a machine-wide install root and a user root: the
// database and the user folders at their places within them.
Paths layout_under(const fs::path& program_root, const fs::path& user_root);

// The layout of this process, computed once on first use.
const Paths& paths();

// Creates the user root and its five folders, in order, with missing parents.
// Throws std::filesystem::filesystem_error at the first folder that fails;
// folders made before it stay.
void ensure_directories(const Paths& layout = paths());

// The folders of ensure_directories, in its order, made the same way, but
// only when none of those already there stands in the way (a file, a
// symbolic link loop, no right to write, a read-only file system): then
// nothing is made at all. Returns the first problem, or nothing when the
// user folders are there and usable.
std::optional<nimbulon::FolderProblem> prepare_directories(const Paths& layout = paths());

// At start, after prepare_directories: the one console line of a
// config.ini that cannot be used ("<program>: Cannot use ..."), unless the
// user root holding it is the folder problem already said; then, only when
// the folders are usable, remove_stale_temp_files.
void check_user_files(std::string_view program,
                      const std::optional<nimbulon::FolderProblem>& folders,
                      const Paths& layout = paths());

// At start: the temporary files an interrupted rewrite of any of the three
// programs left in the flights and logs folders and beside config.ini
// (see nimbulon::remove_stale_temp_files).
void remove_stale_temp_files(const Paths& layout = paths());

}  // namespace ombrix_paths
