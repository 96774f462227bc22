// Number rules shared by every program: how floats become text, how values
// are rounded and how numbers are read from text, independent of the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbulon {

// Shortest text that reads back to the same double; fixed notation for
// decimal exponents -4..15, scientific otherwise, ".0" on whole values
// (100000.0, 1e-05, 1e+16). Non-finite values give "nan", "inf", "-inf";
// JSON writers never call it for those.
std::string format_float(double value);

// Rounds to n decimals the way the binary value rounds when printed with
// n decimals (ties to even on the exact binary value).
double round_to(double value, int decimals);

// Whole-number rounding, ties to even.
double round_whole(double value);

// Truncates toward zero; nullopt when not finite or out of the int64 range.
std::optional<std::int64_t> trunc_to_int(double value);

// Clamped truncation for places that must always have a number.
std::int64_t trunc_to_int_or(double value, std::int64_t fallback);

// Reads a decimal number over the whole text (surrounding white space
// trimmed, an optional leading "+" or "-"); nullopt for anything else,
// including non-finite results ("nan", "inf" are not accepted).
std::optional<double> parse_double(std::string_view text);

// Reads a whole number the way Python's int() reads text: surrounding white
// space, an optional sign, decimal digits (single underscores between
// digits allowed). "12.5" and "" give nullopt.
std::optional<std::int64_t> parse_int(std::string_view text);

// Modulo whose result takes the divisor's sign (-10 mod 360 -> 350).
double floor_mod(double value, double divisor);

}  // namespace nimbulon
