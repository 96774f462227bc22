/*
 * Checks how the map page is made ready for the browser: settings replace the placeholders, then a
 * runtime patch rewrites known script lines and adds blocks of markup, and the route serves the
 * result. The fill tests run small snippets through fill(), which supplies the same display
 * settings and version each time. The patch tests compare exact text, because the patch works by
 * searching for exact text and must leave an already patched page unchanged. The route tests run a
 * server and expect the reply to equal the patch applied to the filled page.
 */
#include "map/server/map_page.h"

#include <gtest/gtest.h>

#include <string>

#include "map/server/page_blocks.h"
#include "tests/map/server/server_fixture.h"

namespace vistaro {
namespace {

using nimbulon::Json;

// Counts matches that do not overlap, since each search resumes after the previous match. The part
// must not be empty, or the search would stay in one place.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

const Json kDisplay = Json{{"pathColor", "#ff0000"}, {"pathWidth", 3}};
const Json kPrefs = Json{{"map", Json{{"base_layer", "osm"}, {"zoom", 8}}}};

std::string fill(const std::string& page, const ConfigMap& config = ConfigMap::defaults(),
                 const Json& prefs = kPrefs) {
    return fill_map_page(page, config, kDisplay, prefs, "1.0.3.82");
}

TEST(MapPageFill, EachPlaceholderTakesItsSettingInItsForm) {
    ConfigMap config = ConfigMap::defaults();
    // These values are picked for how they print: a whole double keeps its ".0", a small one takes
    // the exponent form 1e-05, and a bool becomes a lower-case JavaScript word. The rows not set
    // here rely on the defaults.
    config.set("default_lat", 54.0);
    config.set("prediction_turn_deadzone", 1e-05);
    config.set("show_track_default", false);
    config.set("track_max_points", std::int64_t{250});
    struct Case {
        const char* placeholder;
        const char* expected;
    };
    const Case cases[] = {
        {"__UPDATE_MS__", "200"},
        {"__TRAFFIC_REFRESH_MS__", "6000"},
        {"__DEFAULT_LAT__", "54.0"},
        {"__DEFAULT_LON__", "9.9882"},
        {"__DEFAULT_ZOOM__", "8"},
        {"__PREDICTION_SECONDS__", "120"},
        {"__PREDICTION_STEP_SECONDS__", "2"},
        {"__PREDICTION_SMOOTHING_SAMPLES__", "18"},
        {"__PREDICTION_TURN_DEADZONE__", "1e-05"},
        {"__PREDICTION_EASE_ALPHA__", "0.16"},
        {"__PREDICTION_MAX_TURNRATE_CHANGE__", "1.8"},
        {"__SHOW_TRACK_DEFAULT__", "false"},
        {"__TRACK_MAX_POINTS__", "250"},
        {"__ALTITUDE_LABEL_MODE__", "mixed"},
        {"__SHOW_TRAFFIC_DEFAULT__", "true"},
        {"__APP_VERSION__", "1.0.3.82"},
        {"__DISPLAY_CONFIG_JSON__", "{\"pathColor\": \"#ff0000\", \"pathWidth\": 3}"},
        {"__USER_PREFS_JSON__", "{\"map\": {\"base_layer\": \"osm\", \"zoom\": 8}}"},
    };
    for (const Case& c : cases) {
        // The name stands twice in the page, so a fill that stopped after the first match would
        // fail.
        const std::string page = std::string("[") + c.placeholder + "|" + c.placeholder + "]";
        EXPECT_EQ(fill(page, config), std::string("[") + c.expected + "|" + c.expected + "]")
            << c.placeholder;
    }
}

TEST(MapPageFill, TrafficRefreshHasAFloorOf3000) {
    // Below, at and above the floor: 1000 is raised to 3000, 3000 stays, and 8000 passes through
    // unchanged.
    for (const auto& [setting, expected] :
         {std::pair{1000, "3000"}, std::pair{3000, "3000"}, std::pair{8000, "8000"}}) {
        ConfigMap config = ConfigMap::defaults();
        config.set("traffic_update_interval_ms", std::int64_t{setting});
        EXPECT_EQ(fill("__TRAFFIC_REFRESH_MS__", config), expected);
    }
}

TEST(MapPageFill, JsonCannotEndTheScriptElement) {
    const Json prefs =
        Json{{"map", Json{{"base_layer", "</script><img src=x onerror=alert(1)>&"}}}};
    const std::string page =
        fill("<script>const p = __USER_PREFS_JSON__;</script>", ConfigMap::defaults(), prefs);
    EXPECT_EQ(count(page, "</script>"), 1u);
    EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cimg src=x onerror=alert(1)\\u003e\\u0026"),
              std::string::npos)
        << page;
}

TEST(MapPageFill, AltitudeModeStaysInsideItsString) {
    ConfigMap config = ConfigMap::defaults();
    config.set("altitude_label_mode", std::string("a'b\"c\\d\ne</script>"));
    EXPECT_EQ(fill("'__ALTITUDE_LABEL_MODE__'", config), "'a\\'b\\\"c\\\\d\\ne\\x3c/script\\x3e'");
}

TEST(MapPageFill, PlaceholderNamesInValuesAreNotFilledAgain) {
    // Filling goes in the table's order: a preference holding a later
    // placeholder's name is written as text, not replaced.
    const Json prefs = Json{{"map", Json{{"base_layer", "__APP_VERSION__"}}}};
    EXPECT_EQ(fill("__USER_PREFS_JSON__", ConfigMap::defaults(), prefs),
              "{\"map\": {\"base_layer\": \"__APP_VERSION__\"}}");
}

// A small page that holds every line the patch looks for, once.
const std::string kTemplate =
    "<html><body><script>\n"
    "function fmt(value, digits) { return Number.isFinite(value) ? value.toFixed(digits) : '-'; }\n"
    "function icon(data) {\n"
    "  const sim = String(data.simulator || '').toUpperCase();\n"
    "  if (sim.includes('XP') || sim.includes('X-PLANE') || sim.includes('XPLANE')) return active "
    "? "
    "'/assets/record_icons/record_xp_on.png' : '/assets/record_icons/record_xp_off.png';\n"
    "  if (sim.includes('XP') || sim.includes('X-PLANE')) return active ? "
    "'/assets/record_icons/record_xp_on.png' : '/assets/record_icons/record_xp_off.png';\n"
    "}\n"
    "function norm(s) {\n"
    "  if (s.includes('X-PLANE') || s.includes('XPLANE') || s.includes('XP12')) return 'XP12';\n"
    "  if (s.includes('XP11')) return 'XP11';\n"
    "  return s;\n"
    "}\n"
    "function title(data) { const sim = data && data.simulator ? data.simulator : 'No simulator'; "
    "}\n"
    "function onPosition(data) {\n"
    "    updateTrackerRecordIcon(data);\n"
    "}\n"
    "</script></body></html>\n";

// In JavaScript this chain yields the first truthy field from the left, so data.simulator wins
// whenever it is set.
const std::string kSimFields =
    "data.simulator || data.active_simulator || data.activeSimulator || data.sim || "
    "data.simulator_raw || data.simulatorRaw";

// The order of the rewritten name checks matters. In the template "X-PLANE 11" already matches the
// first test and returns XP12; after the patch the version 12 and 11 tests come first, and the
// bare "X-PLANE" test, which falls back to XP12, comes last.
TEST(MapPagePatch, EveryStepAppliesOnce) {
    const std::string page = patch_map_html_runtime(kTemplate);
    struct Expect {
        std::string text;
        std::size_t times;
    };
    // Expected twice because the template has a three-way and a two-way test, and both grow into
    // this same four-way one. The result no longer holds either old ending, so a second pass finds
    // nothing to change.
    const std::string four_way =
        "if (sim.includes('XP') || sim.includes('X-PLANE') || sim.includes('XPLANE') || "
        "sim.includes('X PLANE')) return active ?";
    const Expect expects[] = {
        {"  const sim = String((data && (" + kSimFields + ")) || '').toUpperCase();\n", 1},
        {four_way, 2},
        {"if (s.includes('X-PLANE 12') || s.includes('XPLANE12') || s.includes('XP12')) return "
         "'XP12';\n  if (s.includes('X-PLANE 11') || s.includes('XPLANE11') || "
         "s.includes('XP11')) return 'XP11';\n  if (s.includes('X-PLANE') || "
         "s.includes('XPLANE') || s === 'XP') return 'XP12';\n  return s;\n}",
         1},
        {"if (s.includes('XP11')) return 'XP11';", 0},
        {"value.toFixed(digits) : '-'; }\n" + page_blocks::simulator_name_block(), 1},
        {"const sim = data && (" + kSimFields + ") ? (" + kSimFields + ") : 'No simulator';", 1},
        {"    updateTrackerRecordIcon(data);\n    if (data) maybeDebugFlightplanForSimulator(" +
             kSimFields + ");\n}",
         1},
        {page_blocks::flightplan_overlay_block() + "\n" + page_blocks::direct_to_block() + "\n" +
             page_blocks::tracker_block() + "\n</body>",
         1},
        {"</body>", 1},
    };
    for (const Expect& e : expects) {
        EXPECT_EQ(count(page, e.text), e.times) << e.text.substr(0, 120);
    }
    // Patching the patched page changes nothing.
    EXPECT_EQ(patch_map_html_runtime(page), page);
}

// This page already calls maybeDebugFlightplanForSimulator with data.simulator. The patch drops
// the data.connected condition from that line, adds no second call after updateTrackerRecordIcon,
// and leaves the name block out although the fmt line is there. The blank line before "<style" is
// the input's last newline plus the one that opens the first block.
TEST(MapPagePatch, StepOneLineKeepsTheNameBlockOutAndStepEightAway) {
    const std::string page = patch_map_html_runtime(
        "function fmt(value, digits) { return Number.isFinite(value) ? value.toFixed(digits) : "
        "'-'; }\nif (data && data.connected && data.simulator) "
        "maybeDebugFlightplanForSimulator(data.simulator);\nupdateTrackerRecordIcon(data);\n");
    EXPECT_NE(page.find("if (data && data.simulator) maybeDebugFlightplanForSimulator("
                        "data.simulator);\nupdateTrackerRecordIcon(data);\n\n<style"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("normalizeTrackerSimulatorName"), std::string::npos);
}

TEST(MapPagePatch, BlocksGoWhereThePageWantsThem) {
    using namespace page_blocks;
    const std::string all =
        flightplan_overlay_block() + "\n" + direct_to_block() + "\n" + tracker_block();
    // No closing body tag: appended at the end, in order.
    EXPECT_EQ(patch_map_html_runtime("<p>x</p>"),
              "<p>x</p>" + flightplan_overlay_block() + direct_to_block() + tracker_block());
    // A marker already there: only that block is left out.
    const std::string with_marker = "<b id=\"ombrix-direct-to-overlay-v60\"></b></body>";
    EXPECT_EQ(patch_map_html_runtime(with_marker), "<b id=\"ombrix-direct-to-overlay-v60\"></b>" +
                                                       flightplan_overlay_block() + "\n" +
                                                       tracker_block() + "\n</body>");
    // Two closing tags: the blocks stand before each of them.
    const std::string twice = patch_map_html_runtime("a</body>b</body>");
    EXPECT_EQ(count(twice, all + "\n</body>"), 2u);
    // Position 1 is right after the "a", so the first set stands directly before the first closing
    // tag.
    EXPECT_EQ(twice.find(all + "\n</body>"), 1u);
}

TEST(MapPagePatch, BlocksHoldNoTextThatAnotherStepChanges) {
    using namespace page_blocks;
    const std::string script_end = "</script>";
    const std::pair<std::string, std::string> blocks[] = {
        {"simulator name", simulator_name_block()},
        {"flight plan", flightplan_overlay_block()},
        {"direct to", direct_to_block()},
        {"tracker", tracker_block()},
    };
    // The patch searches the whole page, including text it has inserted. A block holding one of
    // these strings could be rewritten by another step or by a second pass, so a step with a new
    // search text needs a row here.
    const std::string searched[] = {
        "</body>",
        "updateTrackerRecordIcon(data);",
        "maybeDebugFlightplanForSimulator(data.simulator",
        "if (data && data.connected && data.simulator)",
        "const sim = String(data.simulator || '').toUpperCase();",
        "const sim = data && data.simulator ? data.simulator : 'No simulator';",
        "function fmt(value, digits) {",
        "sim.includes('XPLANE')) return active ?",
        "sim.includes('X-PLANE')) return active ?",
        "s.includes('XP12')) return 'XP12';",
        "if (s.includes('XP11')) return 'XP11';",
    };
    for (const auto& [name, block] : blocks) {
        // The newlines at both ends keep a block off its neighbours' lines, also where blocks are
        // appended with nothing between them.
        EXPECT_EQ(block.front(), '\n') << name;
        EXPECT_EQ(block.back(), '\n') << name;
        for (const std::string& text : searched) {
            EXPECT_EQ(block.find(text), std::string::npos) << name << " holds " << text;
        }
        // No placeholder name: filling comes first and would leave it.
        for (std::size_t at = block.find("__"); at != std::string::npos;
             at = block.find("__", at + 2)) {
            // Two underscores followed by a capital count as a placeholder, as in __APP_VERSION__;
            // a lower-case name passes. The size test comes first so that the index stays in
            // range.
            EXPECT_FALSE(at + 2 < block.size() && block[at + 2] >= 'A' && block[at + 2] <= 'Z')
                << name << " at " << at;
        }
    }
    // Each end block closes only its own elements and names only its own marker.
    EXPECT_EQ(count(flightplan_overlay_block(), script_end), 1u);
    EXPECT_EQ(count(direct_to_block(), script_end), 1u);
    EXPECT_EQ(count(tracker_block(), script_end), 1u);
    // This block is inserted after the fmt function, inside a running script, so a closing tag in
    // it would cut that script short.
    EXPECT_EQ(simulator_name_block().find(script_end), std::string::npos);
    // A marker found on the page makes the patch leave out its block, so a marker named in another
    // block could suppress the wrong one.
    EXPECT_EQ(count(flightplan_overlay_block() + direct_to_block() + tracker_block(),
                    std::string(kDirectToMarker)),
              1u);
    EXPECT_EQ(count(flightplan_overlay_block() + direct_to_block() + tracker_block(),
                    std::string(kTrackerMarker)),
              1u);
}

// Adds nothing to ServerTest; it gives the route tests a suite name of their own.
class MapPageRouteTest : public testing::ServerTest {};

TEST_F(MapPageRouteTest, ServesTheFilledPatchedPageOnBothPaths) {
    // The CRLF line ends are written on purpose: the expected body has plain LF, and
    // Content-Length must match the body after filling and patching, not the file's size.
    write_file("map.html", "<html>\r\n<title>v__APP_VERSION__</title>\r\n</body>\r\n");
    preferences = [] { return kPrefs; };
    display_config = [] { return kDisplay; };
    start();
    for (const char* target : {"/", "/map.html", "/map.html?x=1"}) {
        const testing::RawReply reply = testing::get(port, target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
        EXPECT_EQ(reply.body,
                  patch_map_html_runtime("<html>\n<title>v1.0.3.82</title>\n</body>\n"));
    }
    // The path is matched with its letter case, while the query in the loop above makes no
    // difference.
    EXPECT_EQ(testing::get(port, "/MAP.HTML").status, 404);
    EXPECT_TRUE(lines().empty());  // the page is not reported
}

TEST_F(MapPageRouteTest, AMissingPageGetsNoReply) {
    preferences = [] { return kPrefs; };
    display_config = [] { return kDisplay; };
    start();
    // No map.html is written in this test. The check accepts any outcome other than status 200, so
    // it does not pin down how the request fails.
    EXPECT_NE(testing::get(port, "/").status, 200);
}

}  // namespace
}  // namespace vistaro
