/*
 * Normalises incoming JSON frames, reads loosely typed values out of them and queues them between
 * producers and a consumer. The readers take a pointer in which null stands for a missing value,
 * so the result of frame_value can go straight into safe_float, safe_bool or value_text.
 * EventQueue keeps its items and both counters under one mutex. Its limit applies to frames alone:
 * a full queue gives up its oldest frame and counts the loss until take_dropped_frames collects
 * it.
 */
#include "tracker/input/frames.h"

#include <algorithm>
#include <utility>

#include <cmath>

#include "common/numbers.h"
#include "common/text.h"

namespace sentaro {

Frame make_frame(Json object) {
    return std::make_shared<Json>(std::move(object));
}

namespace {

// Every alias the readers take for position, heading, speeds and altitudes.
constexpr std::string_view kPeerNumberKeys[] = {
    "lat",
    "lon",
    "altitude_msl_ft",
    "altitude_ft",
    "alt_ft",
    "alt_msl_ft",
    "altitude_agl_ft",
    "agl_ft",
    "alt_agl_ft",
    "terrain_ft",
    "heading",
    "heading_true_deg",
    "groundspeed_kt",
    "groundspeed",
    "gs",
    "ias_kt",
    "tas_kt",
    "vertical_speed_fpm",
};
constexpr std::string_view kPeerTitleKeys[] = {
    "aircraft_title", "title", "aircraft", "aircraft_icao", "icao", "atc_id",
};

}  // namespace

// Rewrites the frame in place. Afterwards a listed number key that is present holds a finite
// number or null: "12.5" becomes 12.5, while "abc", true and arrays become null.
void check_peer_values(Json& frame) {
    if (!frame.is_object())
        return;
    for (const std::string_view key : kPeerNumberKeys) {
        const auto it = frame.find(key);
        if (it == frame.end() || it->is_null())
            continue;
        if (it->is_number()) {
            if (!std::isfinite(it->get<double>()))
                *it = nullptr;
        } else if (it->is_string()) {
            const std::optional<double> number =
                nimbulon::parse_double(it->get_ref<const std::string&>());
            *it = number && std::isfinite(*number) ? Json(*number) : Json(nullptr);
        } else {
            *it = nullptr;
        }
    }
    for (const std::string_view key : kPeerTitleKeys) {
        const auto it = frame.find(key);
        if (it == frame.end())
            continue;
        // Long text is cut, and arrays or objects become null; numbers and booleans stay as they
        // are, and value_text can still turn them into text.
        if (it->is_string()) {
            const std::string& text = it->get_ref<const std::string&>();
            if (text.size() > kPeerTitleLimit)
                *it = nimbulon::utf8_prefix(text, kPeerTitleLimit);
        } else if (it->is_structured()) {
            *it = nullptr;
        }
    }
}

std::optional<double> read_number(const Json* value) {
    if (value == nullptr)
        return std::nullopt;
    switch (value->type()) {
        case Json::value_t::boolean:
            // Booleans count as 1 or 0 here, unlike in check_peer_values, which nulls them under
            // its number keys.
            return value->get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return nimbulon::json_number(*value);
        case Json::value_t::string:
            return nimbulon::parse_double(value->get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

double safe_float(const Json* value, double fallback) {
    return read_number(value).value_or(fallback);
}

bool integer_number(const Json* value) {
    return value != nullptr && (value->is_number_integer() || value->is_number_unsigned());
}

// Integers are returned as stored, since a double would turn 9007199254740993 into
// 9007199254740992. Other values go through safe_float, so the string "7" comes back as 7.0.
Json safe_number(const Json* value, double fallback) {
    if (integer_number(value))
        return *value;
    return safe_float(value, fallback);
}

// Text must match one of the listed words after trimming and lower-casing: " ON " is true, but "2"
// gives the fallback although the number 2 is true.
bool safe_bool(const Json* value, bool fallback) {
    if (value == nullptr)
        return fallback;
    switch (value->type()) {
        case Json::value_t::boolean:
            return value->get<bool>();
        case Json::value_t::number_integer:
            return value->get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value->get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value->get<double>() != 0.0;
        case Json::value_t::string: {
            const std::string t =
                nimbulon::ascii_lower(nimbulon::trim(value->get_ref<const std::string&>()));
            if (t == "1" || t == "true" || t == "yes" || t == "on")
                return true;
            if (t == "0" || t == "false" || t == "no" || t == "off")
                return false;
            return fallback;
        }
        default:
            return fallback;
    }
}

// The first name present decides, even if its value is null: asked for "a" then "b", {"a": null,
// "b": 5} gives nullptr, not 5. The pointer refers into the frame and must not be used after that
// entry is changed or removed.
const Json* frame_value(const Json& frame, std::initializer_list<std::string_view> names) {
    if (!frame.is_object())
        return nullptr;
    for (std::string_view name : names) {
        const auto it = frame.find(name);
        if (it == frame.end())
            continue;
        return it->is_null() ? nullptr : &*it;
    }
    return nullptr;
}

const Json* frame_value(const Json& frame, std::string_view name) {
    return frame_value(frame, {name});
}

Json frame_copy(const Json& frame, std::initializer_list<std::string_view> names) {
    const Json* v = frame_value(frame, names);
    return v ? *v : Json();
}

Json frame_copy(const Json& frame, std::string_view name) {
    return frame_copy(frame, {name});
}

// Strings come back without quotes, so the number 12 and the string "12" both give 12.
std::string value_text(const Json* value) {
    if (value == nullptr || value->is_null())
        return {};
    if (value->is_string())
        return value->get<std::string>();
    return nimbulon::dump_json(*value);
}

namespace {
bool is_frame(const QueueItem& item) {
    return item.kind != EventKind::kSimconnectError;
}
}  // namespace

void EventQueue::push(QueueItem item) {
    std::lock_guard lock(mutex_);
    if (is_frame(item)) {
        // With a limit of 2, pushing F3 onto F1, E, F2 leaves E, F2, F3: the error text E keeps
        // its place and is not dropped.
        if (frames_ >= frame_limit_) {
            const auto oldest = std::find_if(items_.begin(), items_.end(), is_frame);
            // With a limit of 0 there may be no frame to remove; the new one is still queued.
            if (oldest != items_.end()) {
                items_.erase(oldest);
                --frames_;
                ++dropped_;
            }
        }
        ++frames_;
    }
    items_.push_back(std::move(item));
}

void EventQueue::push_frame(EventKind kind, Frame frame) {
    push(QueueItem{kind, std::move(frame), {}});
}

void EventQueue::push_text(std::string text) {
    push(QueueItem{EventKind::kSimconnectError, nullptr, std::move(text)});
}

std::optional<QueueItem> EventQueue::try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty())
        return std::nullopt;
    QueueItem item = std::move(items_.front());
    items_.pop_front();
    // Must use the same test as push(), or frames_ drifts from the number of queued frames and the
    // limit acts at the wrong time.
    if (is_frame(item))
        --frames_;
    return item;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t EventQueue::take_dropped_frames() {
    std::lock_guard lock(mutex_);
    // Reads and resets in one locked step, so a drop is neither reported twice nor lost between
    // the two.
    return std::exchange(dropped_, 0);
}

}  // namespace sentaro
