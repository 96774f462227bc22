/*
 * Turns whatever a feed holds as its simulator name into one of the suite's labels. The JSON value
 * is first brought to text, and a value that counts as false ends there as "". The text is then
 * trimmed, and an upper-case copy is searched for known spellings; the first rule that matches
 * decides, so the order of the rules matters.
 */
#include "suite/simulator_labels.h"

#include <initializer_list>
#include <string_view>

#include "common/numbers.h"
#include "common/text.h"

namespace nimbulon::suite {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts) {
        if (text.find(part) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string normalize_text(std::string_view name) {
    std::string trimmed = nimbulon::trim(name);
    const std::string upper = nimbulon::unicode_upper(trimmed);
    // These are compared as whole names, so a longer name that merely contains "NONE" or "-" goes
    // on to the rules below.
    if (upper.empty() || upper == "-" || upper == "NONE" || upper == "NO SIMULATOR") {
        return "";
    }
    if (contains_any(upper, {"FS2024", "MSFS2024", "FLIGHT SIMULATOR 2024"})) {
        return std::string(kLabelFs2024);
    }
    if (contains_any(upper, {"FS2020", "MSFS2020", "FLIGHT SIMULATOR 2020"})) {
        return std::string(kLabelFs2020);
    }
    if (contains_any(upper, {"P3DV6", "PREPAR3D V6"})) {
        return std::string(kLabelP3dV6);
    }
    if (contains_any(upper, {"P3DV5", "PREPAR3D V5"})) {
        return std::string(kLabelP3dV5);
    }
    if (contains_any(upper, {"P3DV4", "PREPAR3D V4"})) {
        return std::string(kLabelP3dV4);
    }
    // A Prepar3D name without a known version must not reach the X-Plane rules.
    if (contains_any(upper, {"P3D", "PREPAR3D"})) {
        return trimmed;
    }
    if (contains_any(upper, {"XP11", "X-PLANE 11", "XPLANE11"})) {
        return std::string(kLabelXp11);
    }
    if (contains_any(upper, {"XP12", "X-PLANE 12", "XPLANE12"})) {
        return std::string(kLabelXp12);
    }
    // X-Plane without a version is taken for the current one.
    if (contains_any(upper, {"X-PLANE", "XPLANE"}) || upper == "XP") {
        // "XP" alone has to be the whole name: searched for as a part, it would also catch a name
        // such as "Experimental".
        return std::string(kLabelXp12);
    }
    // The caller's own case is kept, as only the copy was upper-cased.
    return trimmed;
}

}  // namespace

std::string normalize_tracker_simulator_name(const nimbulon::Json& value) {
    if (!nimbulon::json_truthy(value)) {
        return "";
    }
    if (value.is_string()) {
        return normalize_text(value.get_ref<const std::string&>());
    }
    if (value.is_boolean()) {
        return normalize_text("True");
    }
    if (value.is_number_float()) {
        return normalize_text(nimbulon::format_float(value.get<double>()));
    }
    // The integer 2024 becomes "2024", which no rule matches, so it comes back unchanged. An
    // object goes through as its JSON text, so {"name":"XP12"} gives XP12.
    return normalize_text(nimbulon::dump_json(value));
}

}  // namespace nimbulon::suite
