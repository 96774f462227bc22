// Traffic items: the object data block of one AI aircraft as SimConnect
// sends it, the traffic item made from it with its label, and the two
// synthetic aircraft of mock mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/json.h"
#include "platform/simconnect_traffic_client.h"

namespace vistaro {

using nimbulon::Json;

// The block is the seven doubles alone, or those and five 256-byte texts.
inline constexpr std::size_t kTrafficBlockBytes = 56;
inline constexpr std::size_t kTrafficBlockWithTextBytes = 1336;

// The fields of one block; the texts already decoded ("" without them).
struct TrafficInfo {
    double lat = 0.0;
    double lon = 0.0;
    double alt_ft = 0.0;
    double heading = 0.0;
    double gs_kt = 0.0;
    double vs_fpm = 0.0;
    double sim_on_ground = 0.0;
    std::string title;
    std::string atc_id;
    std::string atc_airline;
    std::string atc_flight_number;
    std::string atc_type;
};

// Reads a little-endian block laid out as the traffic data definition is.
// Throws std::runtime_error when it is shorter than that layout: a short
// block must never be read past its end.
TrafficInfo read_traffic_info(std::span<const std::uint8_t> block, bool with_text_fields);

// One text field: the bytes up to the first NUL, invalid UTF-8 dropped,
// white space trimmed.
std::string _decode_simconnect_string(std::span<const std::uint8_t> field);

// The item of one object-data message, keys in the order the page reads
// them, "callsign" last. Throws std::runtime_error for a block that cannot
// be read or an on-ground value that is not a number.
Json make_traffic_item(const nimbulon::platform::SimObjectDataMessage& message,
                       bool with_text_fields);

// Airline and flight number, else the ATC id, else the ATC type, else the
// cleaned-up title, else "AI " and the object id.
std::string _make_traffic_label(const Json& item);

// Mock mode's two aircraft, placed around the own mock position `own`.
Json mock_traffic_items(const Json& own);

}  // namespace vistaro
