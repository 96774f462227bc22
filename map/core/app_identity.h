// Vistaro's name and version: the window title, the banner, the page and
// the stamp in config.ini all show these.
#pragma once

#include <string_view>

namespace vistaro {

inline constexpr std::string_view APP_TITLE = "Vistaro";
inline constexpr std::string_view APP_VERSION = "1.0.3.82";

}  // namespace vistaro
