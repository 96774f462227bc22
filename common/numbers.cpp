/*
 * Converts between doubles, whole numbers and text without consulting the locale, mostly by way of
 * std::to_chars, std::from_chars and fmt. The functions keep no state and report unusable input
 * through nullopt, a NaN or the unchanged value instead of throwing an error of their own. Both
 * parsers trim first, handle the sign themselves because from_chars refuses a leading "+", and
 * then insist that the whole remaining text was consumed.
 */
#include "common/numbers.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "common/text.h"

namespace nimbulon {

std::string format_float(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buf[64];
    // to_chars without a precision gives the shortest digits that read back exactly. Only digits
    // and exponent are taken from it; the layout is rebuilt below. 1234.5 arrives as "1.2345e+03"
    // and becomes digits "12345" with exponent 3.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.')
            digits.push_back(c);
    }
    int exponent = 0;
    // from_chars accepts "-" but not "+", so a plus sign of the exponent is stepped over.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    std::string out = negative ? "-" : "";
    const int n = static_cast<int>(digits.size());
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // 0.00015 has digits "15" and exponent -4: three zeros follow "0.", then the digits.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (exponent + 1 >= n) {
            out += digits;
            // 100000 has the single digit "1" and exponent 5, so five zeros are added before ".0".
            // Zero also comes this way and gives "0.0", or "-0.0" when negative.
            out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
            out += ".0";
        } else {
            // Here 0 <= exponent <= 15: the digits before the point.
            const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            out += digits.substr(0, whole);
            out += '.';
            out += digits.substr(whole);
        }
    } else {
        out += digits.substr(0, 1);
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    return out;
}

// Works on the exact binary value: 2.675 to 2 decimals gives 2.67, as the stored double lies just
// below 2.675, and the true tie 0.125 gives 0.12. Negative decimals count as 0; non-finite values
// pass through.
double round_to(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    if (decimals < 0)
        decimals = 0;
    // fmt rounds the exact binary value correctly; reading the text back
    // gives the nearest double to the rounded decimal.
    const std::string text = fmt::format("{:.{}f}", value, decimals);
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

double round_whole(double value) {
    if (!std::isfinite(value))
        return value;
    // nearbyint follows the current floating-point rounding mode; ties go to even (2.5 to 2, 3.5
    // to 4) as long as that mode is the default one.
    return std::nearbyint(value);
}

std::optional<std::int64_t> trunc_to_int(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    const double t = std::trunc(value);
    // 2^63 is exactly representable; anything at or above it overflows.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
        return std::nullopt;
    // The range check has to come first, as casting a double that does not fit is undefined
    // behaviour. -2^63 itself fits and is let through.
    return static_cast<std::int64_t>(t);
}

std::int64_t trunc_to_int_or(double value, std::int64_t fallback) {
    auto v = trunc_to_int(value);
    return v ? *v : fallback;
}

std::optional<double> parse_double(std::string_view text) {
    std::string t = trim(text);
    std::string_view s(t);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // With the plus removed, "+-5" would otherwise be read as -5.
        if (!s.empty() && (s.front() == '-' || s.front() == '+'))
            return std::nullopt;
    }
    if (s.empty())
        return std::nullopt;
    double out = 0.0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, which is not a usable number; underflow
        // is a tiny value that rounds to zero.
        const auto e = s.find_first_of("eE");
        // "1e-400" has a minus after the e and gives 0.0, while "1e400" gives nullopt.
        const bool underflow = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        if (!underflow)
            return std::nullopt;
        return s.front() == '-' ? -0.0 : 0.0;
    }
    // A partial match such as "12abc" stops early and is refused.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        return std::nullopt;
    // from_chars itself accepts "inf" and "nan", so they are turned away here.
    if (!std::isfinite(out))
        return std::nullopt;
    return out;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    std::string t = trim(text);
    std::string_view s(t);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    std::string digits;
    // Starting as true also refuses a text without digits, and the check after the loop refuses a
    // trailing underscore: "1_000" gives 1000, but "_1", "1__0" and "5_" give nullopt.
    bool last_underscore = true;  // no leading underscore
    for (char c : s) {
        if (c == '_') {
            if (last_underscore)
                return std::nullopt;
            last_underscore = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        digits.push_back(c);
        last_underscore = false;
    }
    if (last_underscore)
        return std::nullopt;
    // The sign goes back on before the conversion because the magnitude of the lowest int64,
    // 9223372036854775808, does not fit without it.
    if (negative)
        digits.insert(digits.begin(), '-');
    std::int64_t out = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size())
        return std::nullopt;
    return out;
}

// NaN for a zero divisor or any non-finite argument.
double floor_mod(double value, double divisor) {
    if (divisor == 0.0 || !std::isfinite(value) || !std::isfinite(divisor))
        return std::numeric_limits<double>::quiet_NaN();
    double r = std::fmod(value, divisor);
    // fmod takes the sign of value, so a remainder on the wrong side moves by one divisor: 10 mod
    // -360 gives 10, then -350.
    if (r != 0.0 && ((r < 0) != (divisor < 0)))
        r += divisor;
    // A zero remainder takes the divisor's sign too: -360 mod 360 would otherwise be -0.0.
    if (r == 0.0)
        r = std::copysign(0.0, divisor);
    return r;
}

}  // namespace nimbulon
