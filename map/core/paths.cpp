/*
 * Turns the home and program-files folders into a set of paths, creates the user's part of them,
 * and derives the map program's working folders. compute_layout only joins paths; load_layout also
 * prepares the folders and gives nullopt when that fails. working_folders takes that absence as a
 * null layout and builds a fallback tree instead. create_runtime_dir and create_working_dirs then
 * make the folders it chose. No state is kept between calls: each step works on what the caller
 * hands over.
 */
#include "map/core/paths.h"

#include <array>
#include <system_error>

#include "common/files.h"
#include "platform/folders.h"

namespace vistaro::paths {

namespace {

// create_directories reports success when a file already stands at the
// path on some systems; a folder is what the callers need.
void make_folder(const fs::path& dir) {
    if (dir.empty()) {
        throw fs::filesystem_error("cannot create a folder with an empty path", dir,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    fs::create_directories(dir);
    if (!fs::is_directory(dir)) {
        throw fs::filesystem_error("not a folder", dir,
                                   std::make_error_code(std::errc::not_a_directory));
    }
}

// The user's folders a layout names, parents first.
std::array<fs::path, 7> user_folders(const Layout& layout) {
    // Both ensure_directories and load_layout take their list from here, so a folder added here is
    // made on both routes.
    return {layout.user_root,  layout.flights_path,    layout.logs_path,   layout.exports_path,
            layout.cache_path, layout.tile_cache_path, layout.backups_path};
}

}  // namespace

Layout compute_layout(const fs::path& home, const fs::path& program_files) {
    Layout l;
    // Assigns only the base part of the layout. It has to come first, because every path below is
    // joined onto program_root, user_root or cache_path.
    static_cast<ombrix_paths::Paths&>(l) = ombrix_paths::layout_under(
        ombrix_paths::suite_root_under(program_files), ombrix_paths::user_root_under(home));
    l.assets_path = l.program_root / "Assets";
    l.tile_cache_path = l.cache_path / "tile_cache";

    l.data_dir = l.user_root;
    l.flights_dir = l.flights_path;
    l.logs_dir = l.logs_path;
    l.cache_dir = l.cache_path;
    l.tile_cache_dir = l.tile_cache_path;
    l.database_dir = l.program_root / "Database";
    l.resources_dir = l.assets_path;
    l.landmarks_data_dir = l.cache_path / "Landmarks";
    l.tracks_dir = l.flights_path;
    l.webview2_runtime_dir = l.program_root / "webview2_runtime";
    l.simconnect_dir = l.program_root / "SimConnect";
    l.app_dir = l.program_root;
    l.base_dir = l.program_root;
    return l;
}

Layout compute_layout() {
    return compute_layout(nimbulon::platform::home_dir(), nimbulon::platform::program_files_dir());
}

void ensure_directories(const Layout& layout) {
    for (const fs::path& dir : user_folders(layout)) {
        make_folder(dir);
    }
}

void ensure_user_dirs(const Layout& layout) {
    ensure_directories(layout);
}

std::optional<Layout> load_layout(const fs::path& home, const fs::path& program_files,
                                  std::optional<nimbulon::FolderProblem>* problem) {
    try {
        Layout layout = compute_layout(home, program_files);
        std::optional<nimbulon::FolderProblem> found =
            nimbulon::prepare_folders(user_folders(layout));
        // Written on success too, which clears a problem left from an earlier call. If an
        // exception comes first, the caller's value stays as it was.
        if (problem != nullptr) {
            *problem = found;
        }
        if (found) {
            return std::nullopt;
        }
        return layout;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Layout> load_layout(std::optional<nimbulon::FolderProblem>* problem) {
    return load_layout(nimbulon::platform::home_dir(), nimbulon::platform::program_files_dir(),
                       problem);
}

std::optional<std::string> vistaro_data_override() {
    return nimbulon::env_var("VISTARO_DATA");
}

WorkingFolders working_folders(const Layout* layout, const fs::path& app_dir,
                               const fs::path& base_dir, const fs::path& home,
                               const std::optional<std::string>& vistaro_data) {
    WorkingFolders w;
    const fs::path default_runtime =
        layout != nullptr ? layout->user_root : home / "Documents" / "Ombrix" / "Moving Map";
    // The override wins with or without a layout. Only the fallback branch below builds on
    // runtime_dir, so only there does the override move other folders as well.
    w.runtime_dir = vistaro_data ? nimbulon::path_from_text(*vistaro_data) : default_runtime;
    w.default_config_file = base_dir / "config.ini";
    if (layout != nullptr) {
        w.config_file = layout->config_file;
        w.database_runtime_dir = layout->database_path.parent_path();
        w.landmarks_runtime_dir = layout->landmarks_data_dir;
        w.tracks_runtime_dir = layout->tracks_dir;
        w.logs_runtime_dir = layout->logs_path;
    } else {
        // With the override "/data" and no layout, the settings are /data/config.ini and the logs
        // /data/logs. With a layout, both stay where the layout puts them.
        w.config_file = w.runtime_dir / "config.ini";
        // The fallback database folder hangs on app_dir, not on runtime_dir, so the override does
        // not move it.
        w.database_runtime_dir = app_dir / "Database";
        w.landmarks_runtime_dir = w.runtime_dir / "cache" / "Landmarks";
        w.tracks_runtime_dir = w.runtime_dir / "tracks";
        w.logs_runtime_dir = w.runtime_dir / "logs";
    }
    return w;
}

void create_runtime_dir(const WorkingFolders& folders) {
    make_folder(folders.runtime_dir);
}

void create_working_dirs(const WorkingFolders& folders) {
    make_folder(folders.landmarks_runtime_dir);
    make_folder(folders.tracks_runtime_dir);
    make_folder(folders.logs_runtime_dir);
}

}  // namespace vistaro::paths
