// What the two popups of the logbook window show, without any widget: the
// rows of the flight details and the pilot highlights of a list of entries
// (favourites, records and milestones) with their texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace ledaro {

using nimbulon::Json;

// One line of a popup panel: label, value and an optional second line.
struct PopupRow {
    std::string label;
    std::string value;
    std::string second;  // empty: none
};

// The route line of the details popup ("EDDF  →  LOWI") and the line below
// it (date, simulator, duration).
std::string details_route(const Json& entry);
std::string details_subtitle(const Json& entry);
// The ten rows of the details popup's info panel (labels as written; the
// window shows them in capitals).
std::vector<PopupRow> details_rows(const Json& entry);

// The most common trimmed text and its count, passing over "", "----" and
// "--"; ties go to the first in the given order; ("--", 0) when nothing
// counts.
std::pair<std::string, std::size_t> _most_common(const std::vector<std::string>& values);
// The trimmed text, or the fallback when it is empty.
std::string _clean_highlight_value(std::string_view value, std::string_view fallback = "--");
// Departure, " → ", arrival.
std::string _route_label(const Json& entry);

struct HighlightStats {
    std::size_t count = 0;
    std::pair<std::string, std::size_t> aircraft;
    std::pair<std::string, std::size_t> simulator;
    std::pair<std::string, std::size_t> airport;
    std::pair<std::string, std::size_t> route;
    double total_distance = 0.0;
    const Json* longest_distance = nullptr;
    double longest_distance_nm = 0.0;
    const Json* longest_duration = nullptr;
    double longest_duration_seconds = 0.0;
    const Json* fastest = nullptr;
    double fastest_kt = 0.0;
    double earth = 0.0;
    double moon = 0.0;  // percent
};

// The statistics of the entries (the visible list, or all entries when it
// is empty); nothing when there are none. Pointers point into the lists.
std::optional<HighlightStats> _highlight_stats(const std::vector<const Json*>& visible,
                                               const std::vector<const Json*>& all);

struct HighlightPanel {
    std::string title;
    std::vector<PopupRow> rows;
};
// "Based on <n> visible flights".
std::string highlights_subtitle(const HighlightStats& stats);
// FAVOURITES, RECORDS and MILESTONES with their rows.
std::vector<HighlightPanel> highlight_panels(const HighlightStats& stats);

}  // namespace ledaro
