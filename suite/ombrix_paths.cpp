#include "suite/ombrix_paths.h"

#include <array>
#include <string>

#include "common/console.h"
#include "common/files.h"
#include "common/ini.h"
#include "platform/folders.h"

namespace ombrix_paths {

fs::path suite_root_under(const fs::path& base) {
    return base / "Ombrix" / "Ombrix_Nimbulon";
}

fs::path user_root_under(const fs::path& home) {
    // The profile's own Documents folder, not a redirected one.
    return suite_root_under(home / "Documents");
}

Paths compute_paths() {
    return layout_under(suite_root_under(nimbulon::platform::program_data_dir()),
                        user_root_under(nimbulon::platform::home_dir()));
}

Paths layout_under(const fs::path& program_root, const fs::path& user_root) {
    Paths p;
    p.program_root = program_root;
    p.database_path = p.program_root / "Database" / "Ombrix.db";
    p.user_root = user_root;
    p.config_file = p.user_root / "config.ini";
    p.flights_path = p.user_root / "flights";
    p.logs_path = p.user_root / "logs";
    p.exports_path = p.user_root / "exports";
    p.cache_path = p.user_root / "cache";
    p.backups_path = p.user_root / "backups";
    return p;
}

const Paths& paths() {
    static const Paths layout = compute_paths();
    return layout;
}

namespace {

// The user folders, the root first.
std::array<fs::path, 6> user_folders(const Paths& layout) {
    return {layout.user_root,    layout.flights_path, layout.logs_path,
            layout.exports_path, layout.cache_path,   layout.backups_path};
}

}  // namespace

void ensure_directories(const Paths& layout) {
    for (const fs::path& dir : user_folders(layout)) {
        fs::create_directories(dir);
        if (!fs::is_directory(dir)) {
            throw fs::filesystem_error("not a folder", dir,
                                       std::make_error_code(std::errc::not_a_directory));
        }
    }
}

std::optional<nimbulon::FolderProblem> prepare_directories(const Paths& layout) {
    return nimbulon::prepare_folders(user_folders(layout));
}

void check_user_files(std::string_view program,
                      const std::optional<nimbulon::FolderProblem>& folders, const Paths& layout) {
    if (!folders || folders->folder != layout.user_root) {
        if (const auto line =
                nimbulon::unusable_config_line(layout.config_file, nimbulon::IniMode::kStrict)) {
            nimbulon::console_error_line(std::string(program) + ": " + *line);
        }
    }
    if (!folders) {
        remove_stale_temp_files(layout);
    }
}

void remove_stale_temp_files(const Paths& layout) {
    for (const fs::path& dir :
         {layout.flights_path, layout.logs_path, layout.config_file.parent_path()}) {
        nimbulon::remove_stale_temp_files(dir);
    }
}

}  // namespace ombrix_paths
