// Vistaro's folder layout: the suite's user root with its folders, a
// program root under the program-files folder, and the working folders the
// map program derives from them at start.
//
// Environment:
//   OMBRIX_PROGRAM_FILES  stands in for the Windows program-files folder
//                         (read by platform::program_files_dir(), default
//                         /opt); the program root is
//                         $OMBRIX_PROGRAM_FILES/Ombrix/Ombrix_Nimbulon.
//   VISTARO_DATA          moves the runtime data folder (RUNTIME_DIR) only;
//                         set but empty it names no folder and the start fails.
//   HOME                  the user root is $HOME/Documents/Ombrix/Ombrix_Nimbulon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/files.h"
#include "suite/ombrix_paths.h"

namespace vistaro::paths {

namespace fs = std::filesystem;

// The module's constants, computed once from the home and program-files
// folders. Computing them creates nothing. The suite's folders are laid out
// below <program files>/Ombrix/Ombrix_Nimbulon (program_root, wherever
// Vistaro runs from) and the user root; the rest are Vistaro's own.
struct Layout : ombrix_paths::Paths {
    fs::path assets_path;      // program_root/Assets
    fs::path tile_cache_path;  // cache_path/tile_cache

    // Alias names the map program's modules know the folders by.
    fs::path data_dir;            // user_root
    fs::path flights_dir;         // flights_path
    fs::path logs_dir;            // logs_path
    fs::path cache_dir;           // cache_path
    fs::path tile_cache_dir;      // tile_cache_path
    fs::path database_dir;        // program_root/Database
    fs::path resources_dir;       // assets_path
    fs::path landmarks_data_dir;  // cache_path/Landmarks
    fs::path tracks_dir;          // flights_path
    fs::path webview2_runtime_dir;
    fs::path simconnect_dir;
    fs::path app_dir;   // program_root; the running program's own folders are not these
    fs::path base_dir;  // program_root
};

Layout compute_layout(const fs::path& home, const fs::path& program_files);
// From platform::home_dir() and platform::program_files_dir().
Layout compute_layout();

// Creates user_root, flights, logs, exports, cache, tile cache and backups,
// in that order, with missing parents. Throws std::filesystem::filesystem_error
// at the first folder that cannot be made; folders made before it stay.
void ensure_directories(const Layout& layout);
void ensure_user_dirs(const Layout& layout);

// The layout with its user folders created, or nullopt when they cannot
// be: the map program then runs on its fallback tree. A folder already
// there that stands in the way (a file, a symbolic link loop, no right to
// write, a read-only file system) makes nothing at all, and is given in
// `problem` when asked for.
std::optional<Layout> load_layout(const fs::path& home, const fs::path& program_files,
                                  std::optional<nimbulon::FolderProblem>* problem = nullptr);
std::optional<Layout> load_layout(std::optional<nimbulon::FolderProblem>* problem = nullptr);

// Working folders of the map program.
struct WorkingFolders {
    fs::path runtime_dir;  // user data folder shown in the banner
    fs::path default_config_file;
    fs::path config_file;
    fs::path database_runtime_dir;
    fs::path landmarks_runtime_dir;
    fs::path tracks_runtime_dir;
    fs::path logs_runtime_dir;
};

// The value of VISTARO_DATA: nullopt when unset; an empty text when set empty.
std::optional<std::string> vistaro_data_override();

// `layout` is null when the module counts as absent. `vistaro_data` moves
// only runtime_dir while the layout is there.
WorkingFolders working_folders(const Layout* layout, const fs::path& app_dir,
                               const fs::path& base_dir, const fs::path& home,
                               const std::optional<std::string>& vistaro_data);

// Creates runtime_dir with its parents; throws std::filesystem::filesystem_error
// when it cannot (an empty path included).
void create_runtime_dir(const WorkingFolders& folders);
// Creates the landmark, tracks and logs folders, in that order; throws like
// create_runtime_dir. The runtime database folder is left to the seeding.
void create_working_dirs(const WorkingFolders& folders);

}  // namespace vistaro::paths
