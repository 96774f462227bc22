/*
 * Appends aviation items to a string as JSON object members, without the surrounding braces, so
 * that a caller can add members of its own. An overload per item type writes its first key with
 * the first-key flag set and sends the rest through small helpers that put the separator ahead of
 * the key. The order of the calls is therefore the order of the keys in the output. No state is
 * kept between calls, and text already in the string stays as it is.
 */
#include "map/aviation/items.h"

#include "common/json.h"

namespace vistaro {

namespace {

using nimbulon::append_json_number;
using nimbulon::append_json_string;

// Writes `"key": ` with the separator before it unless it is the first key.
void key(std::string& out, std::string_view name, bool first = false) {
    // The caller has to say which key comes first: the string may already hold other text, so its
    // length cannot tell.
    if (!first)
        out += ", ";
    out.push_back('"');
    out += name;  // keys are fixed ASCII names
    out += "\": ";
}

void text(std::string& out, std::string_view name, std::string_view value) {
    key(out, name);
    append_json_string(out, value);
}

void stored(std::string& out, std::string_view name, const StoredValue& value) {
    key(out, name);
    append_stored_json(out, value);
}

void number(std::string& out, std::string_view name, double value) {
    key(out, name);
    append_json_number(out, value);
}

}  // namespace

std::string_view display_class_name(DisplayClass value) {
    switch (value) {
        case DisplayClass::kAirfield:
            return "airfield";
        case DisplayClass::kHeliport:
            return "heliport";
        case DisplayClass::kSeaplaneBase:
            return "seaplane_base";
        case DisplayClass::kBalloonport:
            return "balloonport";
        // kAirport shares the final return, which also names a value outside the enumeration.
        // Without a default label, a compiler can warn about a new enumerator that has no case.
        case DisplayClass::kAirport:
            break;
    }
    return "airport";
}

void append_item_members(std::string& out, const AirportItem& item) {
    key(out, "type", true);
    out += "\"airport\"";
    text(out, "icao", item.icao);
    text(out, "iata", item.iata);
    text(out, "name", item.name);
    number(out, "lat", item.lat);
    number(out, "lon", item.lon);
    // The key is written even without a heading, with null as its value, so the set of keys does
    // not depend on the data.
    key(out, "runway_heading");
    if (item.runway_heading) {
        append_json_number(out, *item.runway_heading);
    } else {
        out += "null";
    }
    key(out, "has_runway_direction");
    // Derived on the spot: a heading of 90 with a runway count of 0 gives false.
    out += item.has_runway_direction() ? "true" : "false";
    text(out, "airport_kind", item.airport_kind);
    text(out, "primary_runway", item.primary_runway);
    stored(out, "runways", item.runways);
    stored(out, "longest_runway_ft", item.longest_runway_ft);
    stored(out, "elevation_ft", item.elevation_ft);
    stored(out, "city", item.city);
    stored(out, "country", item.country);
    key(out, "frequencies");
    out.push_back('[');
    bool first = true;
    // An airport without frequencies has a count of 0, so the loop does not run and the output is
    // []. The entries are only pointed to, so their storage must still be alive here.
    for (const auto& entry : item.frequencies()) {
        if (!first)
            out += ", ";
        first = false;
        out += "{\"type\": ";
        append_json_string(out, entry.type);
        out += ", \"frequency_mhz\": ";
        append_json_string(out, entry.frequency_mhz);
        out += ", \"name\": ";
        append_json_string(out, entry.name);
        out.push_back('}');
    }
    out.push_back(']');
    text(out, "display_class", display_class_name(item.display_class));
}

void append_item_members(std::string& out, const NavaidItem& item) {
    key(out, "type", true);
    out += "\"navaid\"";
    stored(out, "ident", item.ident);
    stored(out, "name", item.name);
    text(out, "navaid_type", item.navaid_type);
    text(out, "navaid_category", item.navaid_category);
    stored(out, "raw_navaid_type", item.raw_navaid_type);
    text(out, "frequency", item.frequency);
    number(out, "lat", item.lat);
    number(out, "lon", item.lon);
    stored(out, "elevation_ft", item.elevation_ft);
    stored(out, "country", item.country);
    stored(out, "source", item.source);
}

void append_item_members(std::string& out, const ReportingPointItem& item) {
    key(out, "type", true);
    out += "\"reporting_point\"";
    stored(out, "ident", item.ident);
    stored(out, "name", item.name);
    stored(out, "point_type", item.point_type);
    stored(out, "airport_icao", item.airport_icao);
    number(out, "lat", item.lat);
    number(out, "lon", item.lon);
    stored(out, "country", item.country);
}

void append_item_members(std::string& out, const AirspaceItem& item) {
    // This object has no "type" member, so "lat" carries the first-key flag. A key put ahead of it
    // has to take the flag over.
    key(out, "lat", true);
    append_json_number(out, item.lat);
    number(out, "lon", item.lon);
}

}  // namespace vistaro
