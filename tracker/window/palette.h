// Sentaro's colours, shared by the main window and its dialogs (RGB hex).
#pragma once

#include <string_view>

namespace sentaro {

inline constexpr std::string_view BG = "#07131c";          // window and dialog background
inline constexpr std::string_view PANEL = "#0b1822";       // header bands, fields, check boxes
inline constexpr std::string_view BORDER = "#53606a";      // dialog borders and separators
inline constexpr std::string_view BORDER_DIM = "#24323d";  // the window's inner frame and lines
inline constexpr std::string_view TEXT = "#f2f4f5";        // text and glyphs
inline constexpr std::string_view MUTED = "#8b949a";       // labels, inactive tiles
inline constexpr std::string_view BLUE = "#1ea7ff";        // values, active tiles, primary buttons
inline constexpr std::string_view RED = "#ff4040";         // recording on
inline constexpr std::string_view GOLD = "#d9aa45";        // recording paused

inline constexpr std::string_view TITLE_BUTTON_FACE = "#0a1721";
inline constexpr std::string_view TITLE_BUTTON_OUTLINE = "#0e1f2a";
inline constexpr std::string_view STATUS_DIVIDER = "#263642";
inline constexpr std::string_view WINDOW_LINE = "#24323d";

}  // namespace sentaro
