// Text helpers: UTF-8 repair and code-point cuts, trimming and case rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbulon {

bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal bad
// subpart, as decoders with errors="replace" do).
std::string repair_utf8(std::string_view text);

// Drops the bytes that are not part of a valid UTF-8 sequence.
std::string drop_invalid_utf8(std::string_view text);

// Number of code points of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first n code points.
std::string utf8_prefix(std::string_view text, std::size_t n);

// Trims the white space Python's str.strip() trims (ASCII white space,
// the ASCII separators 0x1c-0x1f and Unicode spaces).
std::string trim(std::string_view text);
std::string trim_left(std::string_view text);
std::string trim_right(std::string_view text);

// Fixed-word comparisons: ASCII only.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// User-text comparisons: full Unicode case mapping.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

std::vector<std::string> split(std::string_view text, char separator);
// Pieces between runs of the white space trim() trims; no empty pieces.
std::vector<std::string> split_words(std::string_view text);
// Lines split on CR LF, CR and LF, as a text-mode reader does; no empty
// last line after a final line end.
std::vector<std::string_view> split_lines(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string replace_all(std::string text, std::string_view from, std::string_view to);
// The text between double quotes, each quote inside doubled: an SQL
// identifier, a CSV field.
std::string double_quoted(std::string_view text);

}  // namespace nimbulon
