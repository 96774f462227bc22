// First-run and every-run seeding of Vistaro's working folders from what
// ships beside it: the default config.ini, the aviation database file, the
// landmark tree and the two KML files. Nothing that exists is overwritten;
// the one deletion is the cleanup of the runtime database folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace vistaro::seeding {

namespace fs = std::filesystem;

inline constexpr const char* kDatabaseFileName = "Ombrix.db";
inline constexpr const char* LANDMARK_KML_NAME = "Kestova_v1.2.kml";
inline constexpr const char* DESTINATIONS_KML_NAME = "Ombrix_Destinations.kml";

// Copies the regular file `src` to `dst` when nothing stands at `dst`;
// creates the folder of `dst` first. The copy goes through "<dst>.part" and
// a rename, so a copy cut short never passes for a complete file. Keeps
// the source's times and permission bits. True when it copied; never throws.
bool copy_file_if_missing(const fs::path& src, const fs::path& dst) noexcept;

// Copies every regular file below `src_dir` to the same relative place
// under `dst_dir` unless something is there already. Folders are made only
// for files that are copied. Returns the number copied; stops at the first
// failed copy. 0, creating nothing, when `src_dir` is no folder.
std::size_t copy_tree_missing(const fs::path& src_dir, const fs::path& dst_dir) noexcept;

// True when `db_dir` names a folder holding a regular file "Ombrix.db".
bool database_dir_has_data(const fs::path& db_dir) noexcept;

// The first candidate, as passed, that holds the database; nullopt if none.
std::optional<fs::path> first_database_source(const std::vector<fs::path>& candidates) noexcept;

// Copies only "Ombrix.db" from `src_dir` into `dst_dir` when `dst_dir` has
// none. True when it copied.
bool copy_database_sqlite_if_missing(const fs::path& src_dir, const fs::path& dst_dir) noexcept;

// When `db_dir` holds "Ombrix.db" (any letter case), deletes every other
// entry of it; otherwise deletes nothing. A failure on one entry is skipped.
void cleanup_runtime_database_folder(const fs::path& db_dir) noexcept;

// True when `path` is `folder` or lies inside it, comparing whole path
// components after normalisation (symbolic links resolved where they exist).
bool path_is_within(const fs::path& path, const fs::path& folder) noexcept;

// What the seeding reads.
struct SeedingInputs {
    fs::path base_dir;  // packaged resources
    fs::path app_dir;   // the running program's folder
    fs::path runtime_dir;
    fs::path config_file;
    fs::path default_config_file;
    fs::path database_runtime_dir;
    fs::path landmarks_runtime_dir;
};

// The paths the seeding fixes for the rest of the program.
struct SeedingPaths {
    fs::path package_database_dir;      // base_dir/Database
    fs::path app_database_dir;          // app_dir/Database
    fs::path legacy_database_dir;       // base_dir/../Database, normalised
    fs::path legacy_app_database_dir;   // app_dir/../Database, normalised
    fs::path package_landmark_kml;      // base_dir/<landmark name>
    fs::path package_destinations_kml;  // base_dir/<destinations name>
    fs::path landmark_kml_file;         // landmarks_runtime_dir/<landmark name>
    fs::path destinations_kml_file;     // landmarks_runtime_dir/<destinations name>
};

SeedingPaths seeding_paths(const SeedingInputs& in);

// Whether the cleanup may run on the runtime database folder: not when it
// is one of the database source folders or lies inside the program's own
// folders, where it would delete packaged files.
bool may_clean_runtime_database_folder(const SeedingInputs& in, const SeedingPaths& paths) noexcept;

// Adds the owner's write permission, so a copied read-only default can be
// saved to; false when it could not.
bool make_owner_writable(const fs::path& file) noexcept;

// The start-up block, in its order: default config.ini, database file,
// cleanup, landmark trees, the two KML files. Swallows every failure.
SeedingPaths seed_runtime_data(const SeedingInputs& in);

}  // namespace vistaro::seeding
