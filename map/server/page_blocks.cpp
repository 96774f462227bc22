/*
 * Wraps the compiled-in scripts and styles as text ready to insert into the page. The overlay and
 * tracker blocks are complete elements, while the simulator-name block is bare JavaScript because
 * it lands inside an existing script.
 */
#include "map/server/page_blocks.h"

namespace vistaro::page_blocks {

namespace embedded {
// `extern` is needed here: a const at namespace scope otherwise has internal linkage and could not
// refer to a definition in another source file.
extern const std::string_view simulator_name_js;
extern const std::string_view flightplan_overlay_js;
extern const std::string_view flightplan_overlay_css;
extern const std::string_view direct_to_js;
extern const std::string_view direct_to_css;
extern const std::string_view tracker_js;
}  // namespace embedded

namespace {

// <tag id="id">, a line feed, the body (which ends with one) and </tag>.
std::string element(std::string_view tag, std::string_view id, std::string_view body) {
    std::string out;
    out.append("<").append(tag).append(" id=\"").append(id).append("\">\n");
    out.append(body).append("</").append(tag).append(">\n");
    return out;
}

}  // namespace

std::string simulator_name_block() {
    return "\n" + std::string(embedded::simulator_name_js);
}

// The script carries the marker as its id, which is how the patch recognises a page that already
// has the block.
std::string flightplan_overlay_block() {
    return "\n" +
           element("style", "ombrix-flightplan-overlay-style-v56",
                   embedded::flightplan_overlay_css) +
           element("script", kFlightplanMarker, embedded::flightplan_overlay_js);
}

std::string direct_to_block() {
    return "\n" + element("style", "ombrix-direct-to-overlay-style-v60", embedded::direct_to_css) +
           element("script", kDirectToMarker, embedded::direct_to_js);
}

std::string tracker_block() {
    return "\n" + element("script", kTrackerMarker, embedded::tracker_js);
}

}  // namespace vistaro::page_blocks
