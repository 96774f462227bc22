// Turns the many shapes in which the aviation data stores navaid types and
// frequencies into one canonical type, one map category and one frequency
// text. Pure functions; nothing here fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "map/aviation/values.h"

namespace vistaro {

// Type tokens (see normalize_type_token) and the canonical type they name.
const std::map<std::string, std::string, std::less<>>& navaid_type_aliases();

// Upper-cased, "_", " " and "/" turned into "-", runs of "-" folded.
std::string normalize_type_token(const StoredValue& value);

// One of the alias table's types, "OPENAIP-<digits>" or "NAV".
std::string decode_navaid_type(const StoredValue& value, const StoredValue& properties_json = {});

// decode_navaid_type's answer when the raw value alone settles it (the
// properties are read only when it does not).
std::optional<std::string> decode_raw_navaid_type(const StoredValue& value);

// Whether a decoded type ("NAV", "OPENAIP-<digits>") is settled by the
// frequency's band.
bool navaid_type_needs_band(std::string_view decoded);
// normalize_navaid_type for the type decode_navaid_type gave.
std::string navaid_type_for_band(std::string decoded, const StoredValue& frequency);

// "VOR", "DVOR", "VOR-DME", "DVOR-DME", "VORTAC", "TACAN", "NDB", "NDB-DME",
// "DME", "LOC", "ILS", "ILS-DME", "GS", "MKR" or "OTHER".
std::string normalize_navaid_type(const StoredValue& raw_type, const StoredValue& frequency = {},
                                  const StoredValue& properties_json = {});

// "IFR", "TACAN", "VOR", "NDB", "DME" or "OTHER" (a static text).
std::string_view navaid_category(std::string_view display_type);

// A unit word ("kHz", "MHz") or a numeric unit code.
using FrequencyUnit = std::variant<std::monostate, std::string, std::int64_t>;

struct FrequencyInfo {
    std::optional<double> value;
    FrequencyUnit unit;
    std::string text;  // the trimmed source text
};

FrequencyInfo parse_frequency_info(const StoredValue& value);

// "NDB", "VHF_NAV" or "" (no band); bounds inclusive.
std::string_view frequency_band(const StoredValue& value);

// The frequency text the map shows for a navaid of `display_type`.
std::string clean_frequency_display(const StoredValue& value, std::string_view display_type = "");

}  // namespace vistaro
