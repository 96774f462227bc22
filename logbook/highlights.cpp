#include "logbook/highlights.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "common/numbers.h"
#include "common/text.h"
#include "logbook/entry.h"
#include "logbook/flight_list.h"

namespace ledaro {

namespace {

std::string text_of(const Json& entry, std::initializer_list<std::string_view> keys,
                    const Json& fallback = "") {
    return value_text(_val(entry, keys, fallback));
}

// The comparison is exact, so callers trim first: " -- " would not match.
bool is_placeholder(std::string_view code) {
    return code.empty() || code == "----" || code == "--";
}

// A count of zero gives an empty text, which a PopupRow treats as having no second line.
std::string count_line(std::size_t count, std::string_view what) {
    return count > 0 ? fmt::format("{} {}", count, what) : std::string();
}

}  // namespace

std::string details_route(const Json& entry) {
    return _depart(entry) + "  \u2192  " + _arrival(entry);
}

std::string details_subtitle(const Json& entry) {
    return date_de(_date(entry)) + "   |   " + _sim(entry) + "   |   " +
           duration_hhmm(_flight_seconds(entry));
}

std::vector<PopupRow> details_rows(const Json& entry) {
    std::vector<PopupRow> rows;
    const std::string aircraft =
        key_text(entry, "aircraft", kUnknownAircraft) + " " + key_text(entry, "registration", "");
    // The trim drops the joining space left at the end when there is no registration.
    rows.push_back({"Aircraft", nimbulon::trim(aircraft), {}});

    const Json distance =
        entry.is_object() && entry.contains("distance_nm") ? entry["distance_nm"] : Json(nullptr);
    std::string distance_text = "--";
    // Absent, null and empty-string distances keep "--", while a stored 0 still shows as "0 NM".
    if (!distance.is_null() && !(distance.is_string() && distance.get<std::string>().empty())) {
        distance_text = fmt::format("{:.0f} NM", nimbulon::round_whole(safe_float(distance)));
    }
    rows.push_back({"Distance", distance_text, {}});
    rows.push_back({"Landings", key_text(entry, "landings", "1"), {}});
    rows.push_back({"Day / Night",
                    key_text(entry, "day_minutes", "0") + " min / " +
                        key_text(entry, "night_minutes", "0") + " min",
                    {}});
    rows.push_back({"IFR / VFR",
                    key_text(entry, "ifr_minutes", "0") + " min / " +
                        key_text(entry, "vfr_minutes", "0") + " min",
                    {}});
    rows.push_back({"Source", text_of(entry, {"import_source", "source"}, "Unknown"), {}});
    // Only a JSON true counts as tracked; the text "true" or the number 1 shows "No".
    const bool tracked = entry.is_object() && entry.contains("tracked") &&
                         entry["tracked"].is_boolean() && entry["tracked"].get<bool>();
    rows.push_back({"Tracked", tracked ? "Yes" : "No", {}});
    rows.push_back(
        {"Linked track", text_of(entry, {"linked_track", "linked_flight_file"}, "--"), {}});
    const Json rating = entry.is_object() && entry.contains("rating") ? entry["rating"] : Json();
    // A rating that yields no whole number shows as "0 / 5".
    const std::int64_t stars = nimbulon::trunc_to_int(safe_float(rating)).value_or(0);
    rows.push_back({"Rating", fmt::format("{} / 5", stars), {}});
    rows.push_back({"Notes", text_of(entry, {"notes"}, "--"), {}});
    return rows;
}

std::pair<std::string, std::size_t> _most_common(const std::vector<std::string>& values) {
    // The map runs in text order, so the first position is stored as well to settle ties by input
    // order.
    std::map<std::string, std::pair<std::size_t, std::size_t>> seen;  // count, first position
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string text = nimbulon::trim(values[i]);
        if (is_placeholder(text)) {
            continue;
        }
        // For a text already seen, try_emplace changes nothing, so the first position stays and
        // only the count grows.
        auto [it, inserted] = seen.try_emplace(std::move(text), 0, i);
        ++it->second.first;
    }
    if (seen.empty()) {
        return {"--", 0};
    }
    auto best = seen.begin();
    for (auto it = seen.begin(); it != seen.end(); ++it) {
        const bool more = it->second.first > best->second.first;
        // With B, A, A, B both texts count 2. The map offers A first, then B replaces it because
        // its position 0 comes before 1, giving ("B", 2).
        const bool earlier =
            it->second.first == best->second.first && it->second.second < best->second.second;
        if (more || earlier) {
            best = it;
        }
    }
    return {best->first, best->second.first};
}

std::string _clean_highlight_value(std::string_view value, std::string_view fallback) {
    std::string text = nimbulon::trim(value);
    return text.empty() ? std::string(fallback) : text;
}

std::string _route_label(const Json& entry) {
    return _depart(entry) + " \u2192 " + _arrival(entry);
}

std::optional<HighlightStats> _highlight_stats(const std::vector<const Json*>& visible,
                                               const std::vector<const Json*>& all) {
    // When no entry is visible, the figures and the count cover all entries instead.
    const std::vector<const Json*>& entries = visible.empty() ? all : visible;
    if (entries.empty()) {
        return std::nullopt;
    }
    HighlightStats s;
    s.count = entries.size();
    std::vector<std::string> aircraft;
    std::vector<std::string> sims;
    std::vector<std::string> airports;
    std::vector<std::string> routes;
    for (const Json* e : entries) {
        aircraft.push_back(key_text(*e, "aircraft", ""));
        sims.push_back(_sim(*e));
        const std::string from = _depart(*e);
        const std::string to = _arrival(*e);
        // Both ends go into one list, so a flight that returns to its departure airport counts
        // twice for it.
        airports.push_back(from);
        airports.push_back(to);
        // Both ends must be known: a label such as "---- → LOWI" is no placeholder itself and
        // would be counted by _most_common.
        if (!is_placeholder(nimbulon::trim(from)) && !is_placeholder(nimbulon::trim(to))) {
            routes.push_back(_route_label(*e));
        }

        const double distance =
            safe_float(e->is_object() && e->contains("distance_nm") ? (*e)["distance_nm"] : Json());
        const double seconds = _flight_seconds(*e);
        s.total_distance += distance;
        // The strict comparison leaves a tied record with the earlier entry, and a distance of
        // zero or less never sets one.
        if (distance > 0.0 && (!s.longest_distance || distance > s.longest_distance_nm)) {
            s.longest_distance = e;
            s.longest_distance_nm = distance;
        }
        if (seconds > 0.0 && (!s.longest_duration || seconds > s.longest_duration_seconds)) {
            s.longest_duration = e;
            s.longest_duration_seconds = seconds;
        }
        // Short hops are left out, and so are speeds outside 30 to 900 kt, both limits included.
        // 300 NM in 5400 s is 1.5 hours and gives 200 kt.
        if (distance > 25.0 && seconds > 0.0) {
            const double hours = std::max(seconds / 3600.0, 0.001);
            const double speed = distance / hours;
            if (speed >= 30.0 && speed <= 900.0 && (!s.fastest || speed > s.fastest_kt)) {
                s.fastest = e;
                s.fastest_kt = speed;
            }
        }
    }
    s.aircraft = _most_common(aircraft);
    s.simulator = _most_common(sims);
    s.airport = _most_common(airports);
    s.route = _most_common(routes);
    // This is a number of rounds, the next value a percentage: 43278 NM gives 2.0 rounds, and
    // 20750 NM gives 10 percent of the moon distance.
    s.earth = s.total_distance != 0.0 ? s.total_distance / 21639.0 : 0.0;
    s.moon = s.total_distance != 0.0 ? s.total_distance / 207500.0 * 100.0 : 0.0;
    return s;
}

std::string highlights_subtitle(const HighlightStats& stats) {
    return fmt::format("Based on {} visible flights", stats.count);
}

std::vector<HighlightPanel> highlight_panels(const HighlightStats& s) {
    auto favourite = [](const char* label, const std::pair<std::string, std::size_t>& value,
                        std::string_view what) {
        return PopupRow{label, _clean_highlight_value(value.first), count_line(value.second, what)};
    };
    // The value text is built before this check, so without a record entry a text such as "0 NM"
    // is dropped for "--".
    auto record = [](const char* label, const Json* entry, const std::string& value) {
        return entry ? PopupRow{label, value, _route_label(*entry)} : PopupRow{label, "--", {}};
    };
    return {
        {"FAVOURITES",
         {favourite("Favourite Aircraft", s.aircraft, "flights"),
          favourite("Favourite Airport", s.airport, "departures/arrivals"),
          favourite("Favourite Route", s.route, "flights"),
          favourite("Favourite Simulator", s.simulator, "flights")}},
        {"RECORDS",
         {record("Longest Distance", s.longest_distance,
                 whole_nm_grouped(s.longest_distance_nm) + " NM"),
          record("Longest Duration", s.longest_duration, duration_hhmm(s.longest_duration_seconds)),
          record("Highest Avg Speed", s.fastest, whole_nm_grouped(s.fastest_kt) + " kt")}},
        {"MILESTONES",
         {{"Earth Circumnavigations", fmt::format("{:.2f}\u00d7", s.earth),
           "Total distance / 21.639 NM"},
          {"Distance to the Moon", fmt::format("{:.1f}%", s.moon), "Total distance / 207.500 NM"}}},
    };
}

}  // namespace ledaro
