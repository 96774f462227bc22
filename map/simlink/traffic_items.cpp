/*
 * Turns raw simulator data blocks into the JSON items of the traffic list, and makes up two such
 * items for mock mode. A block passes through read_traffic_info, which checks its size and unpacks
 * it, and then make_traffic_item, which copies the values to JSON and derives the callsign from
 * them. Short blocks and incomplete mock positions end in exceptions, while a text field that
 * fails to decode just becomes empty.
 */
#include "map/simlink/traffic_items.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "common/numbers.h"
#include "common/text.h"

namespace vistaro {

namespace {

constexpr std::size_t kTextBytes = 256;

// Puts the eight bytes together lowest first, so the result depends on neither the host's byte
// order nor the block's alignment. The caller must have checked that offset + 8 lies inside the
// block.
double read_le_double(std::span<const std::uint8_t> block, std::size_t offset) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        bits |= static_cast<std::uint64_t>(block[offset + i]) << (8 * i);
    }
    return std::bit_cast<double>(bits);
}

// Missing and null count as empty, so the label rules can pass over them. Values that aren't text
// are taken in their JSON form: the number 1234 becomes "1234".
std::string text_of(const Json& item, std::string_view key) {
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) {
        return {};
    }
    if (it->is_string()) {
        return nimbulon::trim(it->get<std::string>());
    }
    return nimbulon::trim(nimbulon::dump_json(*it));
}

double number_of(const Json& own, std::string_view key) {
    const auto it = own.find(key);
    if (it == own.end() || !it->is_number()) {
        throw std::runtime_error(fmt::format("mock position has no number \"{}\"", key));
    }
    return it->get<double>();
}

}  // namespace

// The offsets follow the order in which the data definition was filled: seven doubles in bytes 0
// to 55, then the five texts if asked for. with_text_fields has to match that definition. A short
// block throws before anything is read; extra bytes are ignored.
TrafficInfo read_traffic_info(std::span<const std::uint8_t> block, bool with_text_fields) {
    const std::size_t needed = with_text_fields ? kTrafficBlockWithTextBytes : kTrafficBlockBytes;
    if (block.size() < needed) {
        throw std::runtime_error(
            fmt::format("data block of {} bytes, expected {}", block.size(), needed));
    }
    TrafficInfo info;
    info.lat = read_le_double(block, 0);
    info.lon = read_le_double(block, 8);
    info.alt_ft = read_le_double(block, 16);
    info.heading = read_le_double(block, 24);
    info.gs_kt = read_le_double(block, 32);
    info.vs_fpm = read_le_double(block, 40);
    info.sim_on_ground = read_le_double(block, 48);
    if (with_text_fields) {
        const auto field = [&block](std::size_t index) {
            return _decode_simconnect_string(
                block.subspan(kTrafficBlockBytes + index * kTextBytes, kTextBytes));
        };
        info.title = field(0);
        info.atc_id = field(1);
        info.atc_airline = field(2);
        info.atc_flight_number = field(3);
        info.atc_type = field(4);
    }
    return info;
}

// Takes the text up to the first zero byte, or the whole field when there is none.
std::string _decode_simconnect_string(std::span<const std::uint8_t> field) {
    try {
        const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
        const std::string_view bytes(reinterpret_cast<const char*>(field.data()),
                                     static_cast<std::size_t>(nul - field.begin()));
        return nimbulon::trim(nimbulon::drop_invalid_utf8(bytes));
    } catch (...) {
        return {};
    }
}

Json make_traffic_item(const nimbulon::platform::SimObjectDataMessage& message,
                       bool with_text_fields) {
    const TrafficInfo info = read_traffic_info(message.data, with_text_fields);
    // NaN compares unequal to zero, so without this check it would come out below as on the
    // ground.
    if (!std::isfinite(info.sim_on_ground)) {
        throw std::runtime_error("on-ground value is not a number");
    }
    Json item = Json::object();
    item["id"] = fmt::format("AI-{}", message.object_id);
    item["object_id"] = message.object_id;
    item["lat"] = info.lat;
    item["lon"] = info.lon;
    // Wraps into 0 up to but not including 360: -10 becomes 350 and 360 becomes 0.
    item["heading"] = nimbulon::floor_mod(info.heading, 360.0);
    item["altitude_ft"] = info.alt_ft;
    item["groundspeed"] = info.gs_kt;
    item["vertical_speed_fpm"] = info.vs_fpm;
    item["sim_on_ground"] = nimbulon::round_whole(info.sim_on_ground) != 0.0;
    item["title"] = info.title;
    item["atc_id"] = info.atc_id;
    item["atc_airline"] = info.atc_airline;
    item["atc_flight_number"] = info.atc_flight_number;
    item["atc_type"] = info.atc_type;
    item["entry"] = message.entry_number;
    item["out_of"] = message.out_of;
    // Has to come after the other fields, because the label is built from them.
    item["callsign"] = _make_traffic_label(item);
    return item;
}

std::string _make_traffic_label(const Json& item) {
    const std::string airline = text_of(item, "atc_airline");
    const std::string flight_number = text_of(item, "atc_flight_number");
    // Both parts are needed: "ABC" and "123" give "ABC 123", while a flight number alone falls
    // through to the ATC id. With text fields off, object 1234 ends up as "AI 1234".
    if (!airline.empty() && !flight_number.empty()) {
        return airline + " " + flight_number;
    }
    if (std::string atc_id = text_of(item, "atc_id"); !atc_id.empty()) {
        return atc_id;
    }
    if (std::string atc_type = text_of(item, "atc_type"); !atc_type.empty()) {
        return atc_type;
    }
    if (const std::string title = text_of(item, "title"); !title.empty()) {
        // Package prefixes say nothing about the aircraft; what is left of
        // them is kept as it is, blanks included.
        std::string cleaned = nimbulon::replace_all(title, "FSLTL_", "");
        cleaned = nimbulon::replace_all(std::move(cleaned), "AIG_", "");
        return nimbulon::utf8_prefix(cleaned, 24);
    }
    return nimbulon::trim("AI " + text_of(item, "object_id"));
}

// With the own aircraft at heading 340 and 5000 ft, the first item gets 375, wrapped to 15, at
// 6200 ft, and the second 550, wrapped to 190, at 4200 ft. Unlike real items, they carry no ATC
// fields, title or on-ground flag.
Json mock_traffic_items(const Json& own) {
    const double lat = number_of(own, "lat");
    const double lon = number_of(own, "lon");
    const double heading = number_of(own, "heading");
    const double altitude = number_of(own, "altitude_ft");
    const auto mock = [](const char* id, int object_id, const char* callsign, double lat,
                         double lon, double heading, double altitude, int groundspeed,
                         int vertical_speed) {
        Json item = Json::object();
        item["id"] = id;
        item["object_id"] = object_id;
        item["callsign"] = callsign;
        item["lat"] = lat;
        item["lon"] = lon;
        item["heading"] = nimbulon::floor_mod(heading, 360.0);
        item["altitude_ft"] = altitude;
        item["groundspeed"] = groundspeed;
        item["vertical_speed_fpm"] = vertical_speed;
        return item;
    };
    return Json::array({
        mock("MOCK1", 1001, "Traffic 1", lat + 0.035, lon - 0.055, heading + 35.0,
             altitude + 1200.0, 145, -250),
        mock("MOCK2", 1002, "Traffic 2", lat - 0.045, lon + 0.045, heading + 210.0,
             altitude - 800.0, 95, 400),
    });
}

}  // namespace vistaro
