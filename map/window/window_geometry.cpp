/*
 * Takes one size and position report as JSON and, if all four numbers pass, writes them to the INI
 * file and then to the configuration map. Each number goes through member, which fills in a
 * default for an absent key, and whole_value, which brings the accepted JSON types into the 32-bit
 * range; the limits are tested after that. Nothing is written before every test has passed, and
 * one mutex covers both writes.
 */
#include "map/window/window_geometry.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "common/ini.h"
#include "common/numbers.h"
#include "map/core/app_identity.h"

namespace vistaro {

namespace {

using nimbulon::Json;

constexpr std::int64_t kMinWidth = 900;
constexpr std::int64_t kMinHeight = 620;
constexpr std::int64_t kPositionFloor = -10000;  // this and below is refused
// Both defaults lie outside the accepted ranges, so an absent key needs no test of its own: 0 is
// below 900 and 620, and -100000 is below the position floor.
constexpr std::int64_t kMissingSize = 0;
constexpr std::int64_t kMissingPosition = -100000;

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

bool in_int32(std::int64_t v) {
    return v >= kInt32Min && v <= kInt32Max;
}

// A whole number, a real number cut toward zero, true/false as 1/0, or a
// text holding a decimal whole number; nullopt for anything else and for
// values beyond a 32-bit whole number, which the host cannot mean.
std::optional<std::int64_t> whole_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            return in_int32(v) ? std::optional(v) : std::nullopt;
        }
        case Json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            // Compared as unsigned, because a huge value cast to a signed type first could turn
            // negative and pass.
            return v <= static_cast<std::uint64_t>(kInt32Max)
                       ? std::optional(static_cast<std::int64_t>(v))
                       : std::nullopt;
        }
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            // The limits are one step outside the 32-bit range because the fraction is cut off
            // afterwards: 2147483647.9 becomes 2147483647 and passes, 2147483648.0 is refused. NaN
            // and infinity must go first, since converting them to an integer is undefined.
            if (!std::isfinite(d) || d <= static_cast<double>(kInt32Min) - 1.0 ||
                d >= static_cast<double>(kInt32Max) + 1.0) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(std::trunc(d));
        }
        case Json::value_t::string: {
            const auto v = nimbulon::parse_int(value.get_ref<const std::string&>());
            return v && in_int32(*v) ? v : std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// An absent key gives the default, while a key with an unusable value, such as null or "wide",
// gives nullopt.
std::optional<std::int64_t> member(const Json& payload, const char* key, std::int64_t missing) {
    const auto it = payload.find(key);
    return it == payload.end() ? std::optional(missing) : whole_value(*it);
}

// Two reports at once must leave the map holding the same four values as
// the file: the file write and the map update go together.
std::mutex& geometry_mutex() {
    // One mutex for the whole process, whichever file or map is passed; the language makes its
    // first-use construction thread-safe.
    static std::mutex m;
    return m;
}

}  // namespace

bool save_window_geometry_payload(const Json& payload, const std::filesystem::path& config_file,
                                  ConfigMap& config) {
    try {
        if (!payload.is_object()) {
            return false;
        }
        const auto width = member(payload, "width", kMissingSize);
        const auto height = member(payload, "height", kMissingSize);
        const auto x = member(payload, "x", kMissingPosition);
        const auto y = member(payload, "y", kMissingPosition);
        if (!width || !height || !x || !y) {
            return false;
        }
        if (*width < kMinWidth || *height < kMinHeight) {
            return false;
        }
        // Negative positions are allowed down to -9999.
        if (*x <= kPositionFloor || *y <= kPositionFloor) {
            return false;
        }
        const std::lock_guard<std::mutex> lock(geometry_mutex());
        // The file goes first: if this throws, the map still holds its old values.
        nimbulon::update_ini_file(
            config_file, nimbulon::IniMode::kLenient, [&](nimbulon::IniDocument& doc) {
                doc.add_section("server");
                doc.set("server", "window_width", std::to_string(*width));
                doc.set("server", "window_height", std::to_string(*height));
                doc.set("server", "window_x", std::to_string(*x));
                doc.set("server", "window_y", std::to_string(*y));
                doc.add_section("general");
                doc.set("general", "app_version",
                        nimbulon::ini_escape_percent(std::string(APP_VERSION)));
            });
        // host_command_line reads these same four keys when it builds the next host's arguments.
        config.set("window_width", *width);
        config.set("window_height", *height);
        config.set("window_x", *x);
        config.set("window_y", *y);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace vistaro
