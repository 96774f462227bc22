/*
 * Works out the type, map category, band and display text of a navaid from loosely stored values.
 * A type value is reduced to an upper-case token, looked up in the alias table and then tested by
 * substring; when the raw value fails, the properties are tried the same way. What stays open as
 * "NAV" or "OPENAIP-<digits>" is settled by the band of the frequency. Frequencies arrive as
 * numbers, plain text or small JSON objects, and both the band and the display text use the unit
 * when one is named and the size of the number otherwise. The one piece of shared state is the
 * constant alias table.
 */
#include "map/aviation/navaid_decoding.h"

#include <fmt/format.h>

#include <cmath>

#include "common/json.h"
#include "common/text.h"

namespace vistaro {

namespace {

using nimbulon::Json;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Empty text is not a number here, so a bare "OPENAIP-" with nothing after the hyphen does not
// pass for a coded type.
bool all_digits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A value whose trimmed text is a JSON object. Frequency objects are also
// accepted with apostrophes for quotes ({'value': 113.0, 'unit': 2});
// navaid properties must be proper JSON.
std::optional<Json> json_object(const StoredValue& value, bool apostrophes) {
    const auto* stored_text = std::get_if<std::string>(&value);
    if (!stored_text)
        return std::nullopt;  // numbers are never objects
    std::string text = trim_text(*stored_text);
    if (!text.starts_with('{'))
        return std::nullopt;  // cheap test before parsing
    // The swap hits every apostrophe, also one inside a value, so it is kept to frequency objects:
    // a property text holding "O'Hare" would stop being valid JSON.
    if (apostrophes)
        text = nimbulon::replace_all(std::move(text), "'", "\"");
    auto parsed = nimbulon::parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

std::optional<Json> json_like_object(const StoredValue& value) {
    return json_object(value, true);
}

StoredValue member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end())
        return std::monostate{};
    return stored_from_json(*it);
}

// The first hit wins, so longer names are tested before the names they contain: "VORTAC" and
// "DVOR" both contain "VOR", and the pairs with DME come before their single parts. The exact
// alias lookup must stay in front, because "ILS-DME" would otherwise be caught by the DME test.
std::optional<std::string> match_token(const std::string& token) {
    const auto& aliases = navaid_type_aliases();
    if (auto it = aliases.find(token); it != aliases.end())
        return it->second;
    // A bare number is kept as a code, "4" becoming "OPENAIP-4", for navaid_type_for_band to
    // settle with the frequency.
    if (all_digits(token))
        return "OPENAIP-" + token;
    if (contains(token, "VORTAC"))
        return "VORTAC";
    if (contains(token, "TACAN"))
        return "TACAN";
    if (contains(token, "DVOR") && contains(token, "DME"))
        return "DVOR-DME";
    if (contains(token, "VOR") && contains(token, "DME"))
        return "VOR-DME";
    if (contains(token, "DVOR"))
        return "DVOR";
    if (contains(token, "VOR"))
        return "VOR";
    if (contains(token, "NDB") && contains(token, "DME"))
        return "NDB-DME";
    if (contains(token, "NDB") || contains(token, "ADF"))
        return "NDB";
    if (contains(token, "DME"))
        return "DME";
    // "LOC" counts only as the whole token or with a hyphen after it; a plain substring test would
    // also take a word such as "BLOCK".
    if (contains(token, "LOCALIZER") || token == "LOC" || contains(token, "LOC-"))
        return "LOC";
    if (contains(token, "ILS"))
        return "ILS";
    if (token == "GS" || token == "GLIDESLOPE" || token == "GLIDE-SLOPE")
        return "GS";
    if (contains(token, "MARKER") || token == "MKR")
        return "MKR";
    return std::nullopt;
}

// Unit code 1 means kHz and code 2 in is_mhz means MHz. `word` must already be lower-cased; a unit
// held as text in `unit` is not looked at here.
bool is_khz(const FrequencyUnit& unit, std::string_view word) {
    const auto* code = std::get_if<std::int64_t>(&unit);
    return (code && *code == 1) || word == "khz";
}

bool is_mhz(const FrequencyUnit& unit, std::string_view word) {
    const auto* code = std::get_if<std::int64_t>(&unit);
    return (code && *code == 2) || word == "mhz";
}

std::string three_decimals(double v) {
    return fmt::format("{:.3f}", v);
}

// Drops trailing zeros and then a bare point: 350 gives "350.000" and then "350", 113.25 gives
// "113.25". Without the test for a point, the zeros of a whole number could be stripped too.
std::string short_form(double v) {
    std::string text = three_decimals(v);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text;
}

// The band of a value that names no unit.
std::string_view band_without_unit(double v) {
    // The same VHF span is accepted in MHz and in kHz. The three ranges do not overlap, so the
    // order of the tests does not matter, and a NaN fails them all.
    if (v >= 150 && v <= 600)
        return "NDB";
    if ((v >= 108.0 && v <= 117.95) || (v >= 108000 && v <= 117950))
        return "VHF_NAV";
    return "";
}

bool vor_like(std::string_view display_type) {
    const std::string t = upper_text(display_type);
    for (const char* part : {"VOR", "DME", "TACAN", "LOC", "ILS"}) {
        if (contains(t, part))
            return true;
    }
    return false;
}

// The display of a frequency number that names no unit.
std::string display_without_unit(double v, std::string_view display_type) {
    // From 10000 up the number is read as kHz and shown in MHz: 113300 gives "113.300". Below
    // that, 113.3 gives "113.300" for a VOR and 350 gives "350" for an NDB.
    if (v >= 10000)
        return three_decimals(v / 1000);
    if (vor_like(display_type))
        return three_decimals(v);
    return short_form(v);
}

}  // namespace

// Built on the first call and then shared by reference. Keys must be in the form
// normalize_type_token gives, upper case with single hyphens, or a lookup can't hit them.
const std::map<std::string, std::string, std::less<>>& navaid_type_aliases() {
    static const std::map<std::string, std::string, std::less<>> aliases = {
        {"VOR", "VOR"},
        {"DVOR", "DVOR"},
        {"VOR-DME", "VOR-DME"},
        {"VORDME", "VOR-DME"},
        {"DVOR-DME", "DVOR-DME"},
        {"DVORDME", "DVOR-DME"},
        {"VORTAC", "VORTAC"},
        {"TACAN", "TACAN"},
        {"NDB", "NDB"},
        {"NDB-DME", "NDB-DME"},
        {"NDBDME", "NDB-DME"},
        {"DME", "DME"},
        {"LOC", "LOC"},
        {"LOCALIZER", "LOC"},
        {"ILS", "ILS"},
        {"ILS-DME", "ILS-DME"},
        {"GS", "GS"},
        {"GLIDE-SLOPE", "GS"},
        {"GLIDESLOPE", "GS"},
        {"MKR", "MKR"},
        {"MARKER", "MKR"},
    };
    return aliases;
}

std::string normalize_type_token(const StoredValue& value) {
    std::string token = upper_text(clean_text(value));
    for (char& c : token) {
        if (c == '_' || c == ' ' || c == '/')
            c = '-';
    }
    // One pass is not enough for longer runs: "VOR / DME" becomes "VOR---DME", then "VOR--DME",
    // and only the second pass gives "VOR-DME".
    while (token.find("--") != std::string::npos)
        token = nimbulon::replace_all(token, "--", "-");
    return token;
}

std::optional<std::string> decode_raw_navaid_type(const StoredValue& value) {
    if (is_null_or_empty(value))
        return std::nullopt;
    return match_token(normalize_type_token(value));
}

std::string decode_navaid_type(const StoredValue& value, const StoredValue& properties_json) {
    // The raw value is the first candidate; the properties are parsed only
    // when it is not recognised.
    if (auto type = decode_raw_navaid_type(value))
        return *type;
    if (!is_null_or_empty(properties_json)) {
        if (auto props = json_object(properties_json, false)) {
            // The order of the names is their priority. An empty or unrecognised property does not
            // end the search; the next name is tried.
            for (const char* name : {"type", "navaidType", "navaid_type", "kind", "class"}) {
                const StoredValue v = member(*props, name);
                if (is_null_or_empty(v))
                    continue;
                if (auto type = match_token(normalize_type_token(v)))
                    return *type;
            }
        }
    }
    // "NAV" stands for undecided and is what navaid_type_for_band later replaces.
    return "NAV";
}

bool navaid_type_needs_band(std::string_view decoded) {
    // "OPENAIP-" is 8 characters long; the prefix test runs first, so substr(8) can't start past
    // the end.
    return decoded == "NAV" || (decoded.starts_with("OPENAIP-") && all_digits(decoded.substr(8)));
}

std::string normalize_navaid_type(const StoredValue& raw_type, const StoredValue& frequency,
                                  const StoredValue& properties_json) {
    return navaid_type_for_band(decode_navaid_type(raw_type, properties_json), frequency);
}

// A type that is already settled comes back unchanged and its frequency is not read. For
// "OPENAIP-4", 113.0 gives "TACAN", 350 gives "NDB" and a frequency outside the bands gives
// "OTHER".
std::string navaid_type_for_band(std::string decoded, const StoredValue& frequency) {
    std::string code;
    if (decoded == "NAV") {
        // "NAV" equals none of the codes tested below, so in the VHF band it ends as "VOR".
        code = decoded;
    } else if (decoded.starts_with("OPENAIP-") && all_digits(std::string_view(decoded).substr(8))) {
        code = decoded.substr(8);
    } else {
        return decoded;
    }
    const std::string_view band = frequency_band(frequency);
    // The band outranks the code: whatever the number says, a frequency in the NDB range makes an
    // NDB.
    if (band == "NDB")
        return "NDB";
    if (band.empty())
        return "OTHER";
    // Codes are compared as text: "04" is not "4".
    if (code == "1" || code == "4")
        return "TACAN";
    if (code == "0")
        return "DME";
    if (code == "5" || code == "8")
        return "VORTAC";
    return "VOR";
}

std::string_view navaid_category(std::string_view display_type) {
    std::string t = upper_text(display_type);
    if (t.empty())
        t = "OTHER";
    // Landing aids are tested first so that "ILS-DME" is "IFR" and not "DME". Further down
    // "NDB-DME" is "NDB" and "VOR-DME" is "VOR", because DME comes last. The results are literals,
    // so the returned view does not depend on the local `t`.
    for (const char* word : {"ILS", "LOC", "LOCALIZER", "MKR", "MARKER", "GLIDE", "GS"}) {
        if (contains(t, word))
            return "IFR";
    }
    if (contains(t, "TACAN"))
        return "TACAN";
    if (contains(t, "VOR"))
        return "VOR";
    if (contains(t, "NDB"))
        return "NDB";
    if (contains(t, "DME"))
        return "DME";
    return "OTHER";
}

FrequencyInfo parse_frequency_info(const StoredValue& value) {
    if (is_null_or_empty(value))
        return {};
    FrequencyInfo info;
    info.text = clean_text(value);
    if (auto object = json_like_object(value)) {
        const StoredValue raw_value = member(*object, "value");
        const StoredValue raw_unit = member(*object, "unit");
        const std::string word = lower_text(clean_text(raw_unit));
        info.value = as_float(raw_value);
        // A unit word is kept only beside a readable value. Otherwise the unit is tried as a whole
        // number, so {'value': 113.0, 'unit': 2} gives 113.0 with code 2.
        if (word == "khz" && info.value) {
            info.unit = std::string("kHz");
        } else if (word == "mhz" && info.value) {
            info.unit = std::string("MHz");
        } else if (auto code = as_int_opt(raw_unit, std::nullopt)) {
            info.unit = *code;
        }
        return info;
    }
    // Plain text such as "113.0" can give a value but leaves the unit unset.
    info.value = as_float(text_value(info.text));
    return info;
}

std::string_view frequency_band(const StoredValue& value) {
    // A number's text form reads back as itself and names no unit.
    if (const auto* whole = std::get_if<std::int64_t>(&value))
        return band_without_unit(static_cast<double>(*whole));
    if (const auto* real = std::get_if<double>(&value))
        return band_without_unit(*real);
    const FrequencyInfo info = parse_frequency_info(value);
    if (!info.value)
        return "";
    const double v = *info.value;
    std::string word;
    if (const auto* text = std::get_if<std::string>(&info.unit)) {
        word = lower_text(*text);
    } else if (const auto* code = std::get_if<std::int64_t>(&info.unit)) {
        if (*code != 0)
            word = fmt::format("{}", *code);
    }
    const bool ndb_range = v >= 150 && v <= 600;
    const bool vhf_mhz = v >= 108.0 && v <= 117.95;
    const bool vhf_khz = v >= 108000 && v <= 117950;
    // With kHz stated, 350 is "NDB" and 113000 is "VHF_NAV", while 113.0 has no band.
    if (is_khz(info.unit, word)) {
        if (ndb_range)
            return "NDB";
        if (vhf_khz)
            return "VHF_NAV";
        return "";
    }
    if (is_mhz(info.unit, word)) {
        if (vhf_mhz)
            return "VHF_NAV";
        if (ndb_range)
            return "NDB";
        return "";
    }
    // A missing unit, or a code other than 1 and 2, leaves the decision to the size of the number.
    return band_without_unit(v);
}

std::string clean_frequency_display(const StoredValue& value, std::string_view display_type) {
    // A finite number's text form reads back as itself and names no unit.
    if (const auto* whole = std::get_if<std::int64_t>(&value))
        return display_without_unit(static_cast<double>(*whole), display_type);
    // An infinity or NaN skips this shortcut and takes the text path below.
    if (const auto* real = std::get_if<double>(&value); real && std::isfinite(*real))
        return display_without_unit(*real, display_type);
    if (is_null_or_empty(value))
        return "";
    // These defaults serve plain text: the whole text is the value and no unit is named. An object
    // replaces both, with empty text for a missing key.
    StoredValue raw_value = text_value(clean_text(value));
    StoredValue raw_unit = text_value("");
    if (auto object = json_like_object(value)) {
        raw_value =
            object->contains("value") ? stored_from_json((*object)["value"]) : text_value("");
        raw_unit = object->contains("unit") ? stored_from_json((*object)["unit"]) : text_value("");
    }
    const std::string word = lower_text(clean_text(raw_unit));
    const auto code = as_int_opt(raw_unit, std::nullopt);
    const auto v = as_float(raw_value);
    // A value that can't be read as a number is shown as its own trimmed text.
    if (!v)
        return clean_text(raw_value);

    const FrequencyUnit unit = code ? FrequencyUnit(*code) : FrequencyUnit();
    if (is_mhz(unit, word))
        return three_decimals(*v);
    if (is_khz(unit, word)) {
        // A kHz value from 10000 up is shown in MHz whatever the type, 113300 giving "113.300".
        // Between 1000 and 10000 only the VOR-like types are divided, so an NDB at 1600 stays
        // "1600".
        if (*v >= 10000)
            return three_decimals(*v / 1000);
        if (vor_like(display_type) && *v > 1000)
            return three_decimals(*v / 1000);
        return short_form(*v);
    }
    return display_without_unit(*v, display_type);
}

}  // namespace vistaro
