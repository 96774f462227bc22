#include "map/server/page_blocks.h"

namespace vistaro::page_blocks {

namespace embedded {
extern const std::string_view simulator_name_js;
extern const std::string_view flightplan_overlay_js;
extern const std::string_view flightplan_overlay_css;
extern const std::string_view direct_to_js;
extern const std::string_view direct_to_css;
extern const std::string_view tracker_js;
}  // namespace embedded

namespace {

std::string style_element(std::string_view id, std::string_view css) {
    std::string out = "<style id=\"";
    out += id;
    out += "\">\n";
    out += css;
    out += "</style>\n";
    return out;
}

std::string script_element(std::string_view id, std::string_view js) {
    std::string out = "<script id=\"";
    out += id;
    out += "\">\n";
    out += js;
    out += "</script>\n";
    return out;
}

}  // namespace

std::string simulator_name_block() {
    return "\n" + std::string(embedded::simulator_name_js);
}

std::string flightplan_overlay_block() {
    return "\n" +
           style_element("ombrix-flightplan-overlay-style-v56", embedded::flightplan_overlay_css) +
           script_element(kFlightplanMarker, embedded::flightplan_overlay_js);
}

std::string direct_to_block() {
    return "\n" + style_element("ombrix-direct-to-overlay-style-v60", embedded::direct_to_css) +
           script_element(kDirectToMarker, embedded::direct_to_js);
}

std::string tracker_block() {
    return "\n" + script_element(kTrackerMarker, embedded::tracker_js);
}

}  // namespace vistaro::page_blocks
