/*
 * Turns whatever JSON value arrives as a rating into a whole number from 0 to 5 and keeps it as
 * the logger's current rating. set_rating converts and stores; get_rating_state reports the rating
 * together with the edited flag and the path. These share one lock, so a reader never sees a
 * half-made change. The recorder's settings are taken from the configuration once, in the
 * constructor.
 */
#include "map/flightplans/flight_rating.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "common/text.h"

namespace vistaro {

namespace {

// The flight_recorder key takes precedence, and the track_log key is looked at only when the first
// is absent. The floor keeps the interval above zero: 0.02 becomes 0.1.
double recorder_interval(const ConfigMap& config) {
    double seconds = 1.0;
    if (config.contains("flight_recorder_interval_seconds")) {
        seconds = config.number("flight_recorder_interval_seconds", 1.0);
    } else if (config.contains("track_log_interval_seconds")) {
        seconds = config.number("track_log_interval_seconds", 1.0);
    }
    return std::max(0.1, seconds);
}

constexpr std::int64_t kHighestRating = 5;

std::int64_t clamp_rating(std::int64_t value) {
    return std::clamp<std::int64_t>(value, 0, kHighestRating);
}

// The sign of a text of whole-number digits too long for any integer
// type: 1 or -1, 0 when it is no such text.
int sign_of_long_digits(std::string_view text) {
    const std::string trimmed = nimbulon::trim(text);
    std::string_view digits(trimmed);
    int sign = 1;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        sign = digits.front() == '-' ? -1 : 1;
        digits.remove_prefix(1);
    }
    // Single underscores between digits are allowed, as in "1_000"; a leading, trailing or doubled
    // one is refused. "-99999999999999999999" gives -1.
    if (digits.empty() || digits.front() == '_' || digits.back() == '_' ||
        digits.find_first_not_of("0123456789_") != std::string_view::npos ||
        digits.find("__") != std::string_view::npos) {
        return 0;
    }
    return sign;
}

std::int64_t whole_rating(const nimbulon::Json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // Tested before the signed case, because is_number_integer is true for unsigned values as
    // well. Read as signed, a value above the signed range could turn negative and be clamped to 0
    // instead of 5.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(kHighestRating)
                   ? kHighestRating
                   : static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return clamp_rating(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Infinity of either sign and NaN give 0, so positive infinity does not reach the sign
        // rule below.
        if (!std::isfinite(number))
            return 0;
        // Beyond the integer range the sign alone decides the clamp.
        if (const std::optional<std::int64_t> whole = nimbulon::trunc_to_int(number)) {
            // The fraction is cut off, not rounded: 4.9 is stored as 4, and 7.2 becomes 7 and then
            // 5.
            return clamp_rating(*whole);
        }
        return number > 0 ? kHighestRating : 0;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (const std::optional<std::int64_t> whole = nimbulon::parse_int(text)) {
            return clamp_rating(*whole);
        }
        // Reached when parse_int gives nothing. A positive run of digits too long for it counts as
        // the top rating; a negative one, or other text, gives 0.
        return sign_of_long_digits(text) > 0 ? kHighestRating : 0;
    }
    // Null, arrays and objects end here, so a missing rating reads as 0 rather than as an error.
    return 0;
}

}  // namespace

TrackLogger::TrackLogger(const ConfigMap& config)
    : enabled_(config.yes_no("flight_recorder_enabled", true)),
      interval_seconds_(recorder_interval(config)) {}

std::int64_t TrackLogger::set_rating(const nimbulon::Json& rating) {
    // The conversion needs no shared state, so it runs before the lock is taken. The caller gets
    // back the stored value, which may differ from the one sent.
    const std::int64_t value = whole_rating(rating);
    const std::lock_guard lock(lock_);
    rating_ = value;
    return rating_;
}

nimbulon::Json TrackLogger::get_rating_state() const {
    const std::lock_guard lock(lock_);
    nimbulon::Json state = nimbulon::Json::object();
    state["ok"] = true;
    state["rating"] = rating_;
    state["edited"] = edited_;
    // With no path set, the key is still present and holds null.
    state["path"] = path_ ? nimbulon::Json(*path_) : nimbulon::Json(nullptr);
    return state;
}

bool TrackLogger::edited() const {
    const std::lock_guard lock(lock_);
    return edited_;
}

}  // namespace vistaro
