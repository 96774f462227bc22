// The map page route: the page template from the resource folder, its
// placeholders filled from the configuration map and the two JSON
// documents, then the runtime patch that updates the page's simulator-name
// handling and inserts the page scripts it lacks.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "map/core/config.h"

namespace vistaro {

class ZozazeDevHandler;

// JSON text that is safe inside a <script> element: "<", ">" and "&" are
// written as \u003c, \u003e and \u0026, so no value can end the script.
std::string script_json(const nimbulon::Json& value);

// Text for the inside of a quoted JavaScript string (either quote kind):
// quotes, backslashes, line breaks and "<" escaped.
std::string js_string_text(std::string_view text);

// Replaces the 18 placeholders in their fixed order.
std::string fill_map_page(std::string page, const ConfigMap& config,
                          const nimbulon::Json& display_config, const nimbulon::Json& preferences,
                          std::string_view app_version);

// The fixed replacements and the three script blocks, each inserted once.
std::string patch_map_html_runtime(std::string page);

// GET "/" and "/map.html": the filled and patched page as UTF-8 HTML.
bool map_page_route(ZozazeDevHandler& handler);

}  // namespace vistaro
