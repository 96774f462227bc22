// The aviation items the map serves: airports (of five display classes),
// navaids and reporting points, held as typed records and written as JSON
// objects with their keys in the fixed order the page reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "map/aviation/values.h"

namespace vistaro {

struct FrequencyEntry {
    ItemText type;           // upper-cased, trimmed
    ItemText frequency_mhz;  // trimmed text, not converted
    ItemText name;           // trimmed; empty when the data has no name
};

enum class DisplayClass : unsigned char {
    kAirport,
    kAirfield,
    kHeliport,
    kSeaplaneBase,
    kBalloonport
};

std::string_view display_class_name(DisplayClass value);

// "type" is always "airport", for every display class. Its members are
// ordered to leave no padding: 80,000 of them stay in memory.
struct AirportItem {
    ItemText icao;
    ItemText iata;
    ItemText name;
    double lat = 0.0;
    double lon = 0.0;
    OptionalReal runway_heading;
    ItemText airport_kind;
    ItemText primary_runway;
    ItemValue runways;            // a summary count, or as stored, or the text "0"
    ItemValue longest_runway_ft;  // likewise
    ItemValue elevation_ft;
    ItemValue city;
    ItemValue country;
    // Held by the database's frequency storage; airports with the same
    // code share one list. An address and a count rather than a span: at
    // 80,000 airports the 8 bytes a span would add are 640 kB.
    const FrequencyEntry* frequency_list = nullptr;
    std::uint32_t frequency_count = 0;
    DisplayClass display_class = DisplayClass::kAirport;

    std::span<const FrequencyEntry> frequencies() const {
        return {frequency_list, frequency_count};
    }
    void set_frequencies(std::span<const FrequencyEntry> list) {
        frequency_list = list.data();
        frequency_count = static_cast<std::uint32_t>(list.size());
    }
    // A heading to draw and at least one runway; worked out when asked
    // rather than kept in every item.
    bool has_runway_direction() const { return runway_heading.has_value() && as_int(runways) > 0; }
};

static_assert(sizeof(AirportItem) <= 120, "an airport is 120 bytes on a 64-bit build");

// "type" is always "navaid".
struct NavaidItem {
    ItemValue ident;
    ItemValue name;
    ItemText navaid_type;              // canonical type
    std::string_view navaid_category;  // map category (static text)
    ItemValue raw_navaid_type;
    ItemText frequency;
    double lat = 0.0;
    double lon = 0.0;
    ItemValue elevation_ft;
    ItemValue country;
    ItemValue source;
};

// "type" is always "reporting_point".
struct ReportingPointItem {
    ItemValue ident;
    ItemValue name;
    ItemValue point_type;
    ItemValue airport_icao;
    double lat = 0.0;
    double lon = 0.0;
    ItemValue country;
};

// No loader fills airspaces; the list exists so the route has its key.
struct AirspaceItem {
    double lat = 0.0;
    double lon = 0.0;
};

// The item's members without the surrounding braces ("type": ..., ...), so
// callers that add keys of their own (search results) can append them.
void append_item_members(std::string& out, const AirportItem& item);
void append_item_members(std::string& out, const NavaidItem& item);
void append_item_members(std::string& out, const ReportingPointItem& item);
void append_item_members(std::string& out, const AirspaceItem& item);

// The whole JSON object, spaced style (", " and ": ").
template <class Item>
void append_item_json(std::string& out, const Item& item) {
    out.push_back('{');
    append_item_members(out, item);
    out.push_back('}');
}

}  // namespace vistaro
