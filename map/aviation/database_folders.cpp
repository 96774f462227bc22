#include "map/aviation/database_folders.h"

namespace vistaro {

bool database_dir_has_data(const fs::path& folder) noexcept {
    try {
        if (folder.empty())
            return false;
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            return false;
        return fs::is_regular_file(folder / kDatabaseFileName, ec);
    } catch (...) {
        return false;
    }
}

std::optional<fs::path> first_database_source(const std::vector<fs::path>& candidates) noexcept {
    for (const auto& candidate : candidates) {
        if (database_dir_has_data(candidate))
            return candidate;
    }
    return std::nullopt;
}

fs::path normalize_path(const fs::path& path) {
    fs::path out = path.lexically_normal();
    std::string text = out.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return fs::path(".");
    return fs::path(text);
}

}  // namespace vistaro
