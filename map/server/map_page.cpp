/*
 * Builds the map page for one request. map_page_route reads the template, fill_map_page puts the
 * settings into it, and patch_map_html_runtime then rewrites known script lines and adds the
 * blocks the page lacks. The page is one string moved from step to step, and the edits are exact
 * text matches, so a pattern the template does not contain changes nothing and raises no error.
 * Filling comes before patching, which keeps the inserted blocks out of the placeholder search.
 */
#include "map/server/map_page.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/numbers.h"
#include "common/text.h"
#include "map/core/app_identity.h"
#include "map/server/handler.h"
#include "map/server/page_blocks.h"

namespace vistaro {

namespace {

using nimbulon::Json;

constexpr const char* kMapFileName = "map.html";

// Edits in place by moving the text out and assigning the result back. `from` and `to` must not be
// views into `text`, because its buffer is given away during the call.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    text = nimbulon::replace_all(std::move(text), from, to);
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

std::string whole_text(std::int64_t value) {
    return std::to_string(value);
}

std::string real_text(double value) {
    return nimbulon::format_float(value);
}

std::string flag_text(bool value) {
    return value ? "true" : "false";
}

// The simulator-name alternatives the page scripts look at, in their order.
constexpr std::string_view kSimFields =
    "data.simulator || data.active_simulator || data.activeSimulator || data.sim || "
    "data.simulator_raw || data.simulatorRaw";

// Shared result of two replacements in the patch, one for a three-way test and one for a two-way
// test. Neither of those older lines occurs in this text, so patching a page again leaves it
// unchanged.
constexpr std::string_view kXpIconFourWay =
    "if (sim.includes('XP') || sim.includes('X-PLANE') || sim.includes('XPLANE') || "
    "sim.includes('X PLANE')) return active ? '/assets/record_icons/record_xp_on.png' : "
    "'/assets/record_icons/record_xp_off.png';";

// The marker is the id of the script inside the block, so an inserted block stops a second
// insertion. New blocks go directly before "</body>" and therefore after those inserted earlier,
// which keeps them in call order. A page without that tag gets the block at its end.
void insert_block(std::string& page, std::string_view marker, const std::string& block) {
    if (contains(page, marker)) {
        return;
    }
    if (contains(page, "</body>")) {
        replace_all(page, "</body>", block + "\n</body>");
    } else {
        page += block;
    }
}

}  // namespace

std::string script_json(const Json& value) {
    const std::string text = nimbulon::dump_json(value, nimbulon::JsonStyle::kSpaced);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One pass over the input, so the backslashes it adds are not escaped again. For example, a'b
// becomes a\'b, and </script> becomes \x3c/script\x3e, which the HTML parser does not take for the
// end of the element.
std::string js_string_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '`':
                out += "\\`";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
                out += "\\x3c";
                break;
            case '>':
                out += "\\x3e";
                break;
            default:
                // U+2028 and U+2029 end a line inside older script parsers.
                if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                    (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    // The character is three UTF-8 bytes, E2 80 A8 or E2 80 A9. The loop's own
                    // step passes the first, this one the other two; without it they would follow
                    // the escape as stray bytes.
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string fill_map_page(std::string page, const ConfigMap& config, const Json& display_config,
                          const Json& preferences, std::string_view app_version) {
    // The table order is the replacement order. The two JSON documents stand last, so their text
    // is not searched for the names above them. The traffic refresh has a floor of 3000: a
    // configured 1000 gives 3000, while 6000 stays.
    const std::pair<std::string_view, std::string> values[] = {
        {"__UPDATE_MS__", whole_text(config.whole("update_ms", 200))},
        {"__TRAFFIC_REFRESH_MS__", whole_text(std::max<std::int64_t>(
                                       3000, config.whole("traffic_update_interval_ms", 6000)))},
        {"__DEFAULT_LAT__", real_text(config.number("default_lat", 53.6304))},
        {"__DEFAULT_LON__", real_text(config.number("default_lon", 9.9882))},
        {"__DEFAULT_ZOOM__", whole_text(config.whole("default_zoom", 8))},
        {"__PREDICTION_SECONDS__", whole_text(config.whole("prediction_seconds", 120))},
        {"__PREDICTION_STEP_SECONDS__", whole_text(config.whole("prediction_step_seconds", 2))},
        {"__PREDICTION_SMOOTHING_SAMPLES__",
         whole_text(config.whole("prediction_smoothing_samples", 18))},
        {"__PREDICTION_TURN_DEADZONE__",
         real_text(config.number("prediction_turn_deadzone", 0.12))},
        {"__PREDICTION_EASE_ALPHA__", real_text(config.number("prediction_ease_alpha", 0.16))},
        {"__PREDICTION_MAX_TURNRATE_CHANGE__",
         real_text(config.number("prediction_max_turnrate_change", 1.8))},
        {"__SHOW_TRACK_DEFAULT__", flag_text(config.yes_no("show_track_default", true))},
        {"__TRACK_MAX_POINTS__", whole_text(config.whole("track_max_points", 6000))},
        // Stands inside a quoted string of the page's script.
        {"__ALTITUDE_LABEL_MODE__", js_string_text(config.text("altitude_label_mode", "mixed"))},
        {"__SHOW_TRAFFIC_DEFAULT__", flag_text(config.yes_no("show_traffic_default", true))},
        {"__APP_VERSION__", std::string(app_version)},
        {"__DISPLAY_CONFIG_JSON__", script_json(display_config)},
        {"__USER_PREFS_JSON__", script_json(preferences)},
    };
    for (const auto& [name, value] : values) {
        replace_all(page, name, value);
    }
    return page;
}

// The steps run in order on the same text, so a block inserted early also passes through the
// replacements after it.
std::string patch_map_html_runtime(std::string page) {
    replace_all(page,
                "if (data && data.connected && data.simulator) "
                "maybeDebugFlightplanForSimulator(data.simulator);",
                "if (data && data.simulator) maybeDebugFlightplanForSimulator(data.simulator);");
    replace_all(page,
                "if (sim.includes('XP') || sim.includes('X-PLANE') || sim.includes('XPLANE')) "
                "return active ? '/assets/record_icons/record_xp_on.png' : "
                "'/assets/record_icons/record_xp_off.png';",
                kXpIconFourWay);
    // The specific versions must be tested before the general name. "X-PLANE 11" now gives XP11,
    // where the old line gave XP12; a plain "X-PLANE" matches neither version test and still gives
    // XP12.
    replace_all(
        page,
        "if (s.includes('X-PLANE') || s.includes('XPLANE') || s.includes('XP12')) return "
        "'XP12';",
        "if (s.includes('X-PLANE 12') || s.includes('XPLANE12') || s.includes('XP12')) "
        "return 'XP12';\n"
        "  if (s.includes('X-PLANE 11') || s.includes('XPLANE11') || s.includes('XP11')) "
        "return 'XP11';\n"
        "  if (s.includes('X-PLANE') || s.includes('XPLANE') || s === 'XP') return 'XP12';");
    // A page that names the function anywhere is taken to define it. Otherwise the definition goes
    // after the fmt() line, inside the script that is already there; the line itself is written
    // back first.
    if (!contains(page, "maybeDebugFlightplanForSimulator")) {
        constexpr std::string_view kFmtLine =
            "function fmt(value, digits) { return Number.isFinite(value) ? "
            "value.toFixed(digits) : '-'; }";
        replace_all(page, kFmtLine,
                    std::string(kFmtLine) + "\n" + page_blocks::simulator_name_block());
    }
    replace_all(
        page, "const sim = String(data.simulator || '').toUpperCase();",
        "const sim = String((data && (" + std::string(kSimFields) + ")) || '').toUpperCase();");
    replace_all(page,
                "if (sim.includes('XP') || sim.includes('X-PLANE')) return active ? "
                "'/assets/record_icons/record_xp_on.png' : "
                "'/assets/record_icons/record_xp_off.png';",
                kXpIconFourWay);
    replace_all(page, "const sim = data && data.simulator ? data.simulator : 'No simulator';",
                "const sim = data && (" + std::string(kSimFields) + ") ? (" +
                    std::string(kSimFields) + ") : 'No simulator';");
    // The inserted call starts with "data.simulator" because that is the first entry of
    // kSimFields, and this is the text the test looks for. Keep that entry first, or a second run
    // would add the call again.
    if (!contains(page, "maybeDebugFlightplanForSimulator(data.simulator")) {
        replace_all(
            page, "updateTrackerRecordIcon(data);",
            "updateTrackerRecordIcon(data);\n    if (data) maybeDebugFlightplanForSimulator(" +
                std::string(kSimFields) + ");");
    }
    // The XP11 line added above already returns for such names before this point is reached. The
    // pattern spans line feeds, so it relies on read_text_file having turned CR LF into LF.
    replace_all(page, "\n  if (s.includes('XP11')) return 'XP11';\n  return s;", "\n  return s;");
    insert_block(page, page_blocks::kFlightplanMarker, page_blocks::flightplan_overlay_block());
    insert_block(page, page_blocks::kDirectToMarker, page_blocks::direct_to_block());
    insert_block(page, page_blocks::kTrackerMarker, page_blocks::tracker_block());
    return page;
}

bool map_page_route(ZozazeDevHandler& handler) {
    const ServerContext& context = handler.context;
    // Both callbacks are checked before the file is read, since calling an empty one would fail
    // later with a less telling error.
    if (!context.get_display_config || !context.get_preferences) {
        throw std::runtime_error("the page settings are not available");
    }
    // Read again for each request, so a changed template shows at the next page load.
    std::string page = read_text_file(context.base_dir / kMapFileName);
    page = fill_map_page(std::move(page), context.config, context.get_display_config(),
                         context.get_preferences(), APP_VERSION);
    bytes_response(handler, 200, patch_map_html_runtime(std::move(page)),
                   "text/html; charset=utf-8");
    return true;
}

}  // namespace vistaro
