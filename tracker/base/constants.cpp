/*
 * Reads the shared debug switch from the environment and builds the asset and settings paths from
 * the program folder.
 */
#include "tracker/base/constants.h"

#include "common/files.h"
#include "common/text.h"
#include "platform/folders.h"

namespace sentaro {

bool simconnect_debug() {
    // Evaluated on the first call and then kept, so later changes to the variable have no effect.
    static const bool value = [] {
        const std::string v = nimbulon::unicode_lower(
            nimbulon::trim(nimbulon::env_var("OMBRIX_SIMCONNECT_DEBUG").value_or("0")));
        return v == "1" || v == "true" || v == "yes" || v == "on";
    }();
    return value;
}

std::filesystem::path root_dir() {
    return nimbulon::platform::program_dir();
}
std::filesystem::path asset_dir() {
    return root_dir() / "assets";
}
std::filesystem::path settings_file() {
    return root_dir() / "settings.json";
}

}  // namespace sentaro
