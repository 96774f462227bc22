/*
 * Cleans up a path as text alone, without looking at the disk, so symbolic links are not resolved.
 */
#include "map/aviation/database_folders.h"

namespace vistaro {

fs::path normalize_path(const fs::path& path) {
    fs::path out = path.lexically_normal();
    std::string text = out.string();
    // Stops at one character so that "/" remains the root.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return fs::path(".");
    return fs::path(text);
}

}  // namespace vistaro
