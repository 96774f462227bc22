/*
 * Prepares one Row per entry and keeps the visible list as indexes into those rows. set_entries
 * rebuilds the rows and empties visible_, so apply_filters has to run before there is anything to
 * show; it refills visible_ by descending date, and sort_by then reorders what is there. cell and
 * summary read through visible_ and so follow the current filter. Sorting and filtering use the
 * raw and numeric Row fields, while the cells hold display text made once.
 */
#include "logbook/flight_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/numbers.h"
#include "common/text.h"
#include "logbook/entry.h"

namespace ledaro {

// The first string of a column is the name sort_key_of maps to an entry key; a name it does not
// know sorts by kInitialSortKey.
const std::array<FlightColumnSpec, kFlightColumnCount> kFlightColumns = {{
    {"date", "DATE", 100},
    {"sim", "SIMULATOR", 130},
    {"from", "FROM", 95},
    {"to", "TO", 95},
    {"aircraft", "AIRCRAFT", 260},
    {"duration", "DURATION", 90},
    {"distance", "DISTANCE (NM)", 105},
    {"landings", "LANDINGS", 75},
}};

namespace {

std::optional<double> stored_number(const Json& entry, std::string_view key) {
    const auto it = entry.find(key);
    return it == entry.end() ? std::nullopt : number_value(*it);
}

std::string sort_key_of(std::string_view column_name) {
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {"date", "date"},
        {"sim", "sim"},
        {"from", "depart"},
        {"to", "arrival"},
        {"aircraft", "aircraft"},
        {"duration", "flight_minutes"},
        {"distance", "distance_nm"},
        {"landings", "landings"},
    };
    for (const auto& [name, key] : kKeys) {
        if (name == column_name) {
            return std::string(key);
        }
    }
    return std::string(kInitialSortKey);
}

// Stable in both directions: descending uses a greater-than comparison, so
// equal values keep the order they had.
template <typename Less>
void stable_sort_rows(std::vector<std::size_t>& rows, bool descending, Less less) {
    if (descending) {
        std::stable_sort(rows.begin(), rows.end(),
                         [&less](std::size_t a, std::size_t b) { return less(b, a); });
    } else {
        std::stable_sort(rows.begin(), rows.end(), less);
    }
}

}  // namespace

std::string whole_nm_grouped(double nm) {
    if (!std::isfinite(nm)) {
        return "--";
    }
    const double whole = nimbulon::round_whole(nm);
    if (whole == 0.0) {
        return "0";  // also for -0.4, which rounds to minus zero
    }
    // The sign is kept out of the digits so that grouping does not count it: 1234567.4 gives
    // "1.234.567", and -123 gives "-123" rather than "-.123".
    const std::string digits = fmt::format("{:.0f}", std::fabs(whole));
    std::string out = whole < 0.0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += '.';
        }
        out += digits[i];
    }
    return out;
}

FlightList::Row FlightList::make_row(const Json& entry) {
    Row row;
    row.date = _date(entry);
    row.sim = _sim(entry);
    row.depart = _depart(entry);
    row.arrival = _arrival(entry);
    const auto aircraft = entry.find("aircraft");
    // A missing or null aircraft is shown as kUnknownAircraft but sorts as empty text; a stored
    // empty string is not missing and stays empty in both.
    const bool aircraft_missing = aircraft == entry.end() || aircraft->is_null();
    row.aircraft_sort = key_text(entry, "aircraft");
    row.aircraft_choice = aircraft_missing ? std::string(kUnknownAircraft) : row.aircraft_sort;
    row.aircraft_missing = aircraft_missing;
    row.has_aircraft = !row.aircraft_sort.empty();
    const std::string registration = key_text(entry, "registration");
    row.seconds = _flight_seconds(entry);
    row.distance = stored_number(entry, "distance_nm");
    row.landings = stored_number(entry, "landings");

    const auto source = entry.find("import_source") != entry.end() ? entry.find("import_source")
                                                                   : entry.find("source");
    const std::string source_text = source == entry.end() ? std::string() : value_text(*source);
    // Lower-cased once here so that a search is a plain substring test. Spaces join the fields, so
    // "eddf lfpg" finds a flight from EDDF to LFPG while "eddflfpg" does not.
    row.haystack =
        nimbulon::unicode_lower(row.sim + ' ' + row.depart + ' ' + row.arrival + ' ' +
                                row.aircraft_sort + ' ' + registration + ' ' + source_text);

    auto& cells = row.cells;
    cells[static_cast<std::size_t>(FlightColumn::kDate)] = date_de(row.date);
    cells[static_cast<std::size_t>(FlightColumn::kSim)] = row.sim;
    cells[static_cast<std::size_t>(FlightColumn::kFrom)] = row.depart;
    cells[static_cast<std::size_t>(FlightColumn::kTo)] = row.arrival;
    cells[static_cast<std::size_t>(FlightColumn::kAircraft)] =
        row.aircraft_choice + '\n' + registration;
    cells[static_cast<std::size_t>(FlightColumn::kDuration)] = duration_hhmm(row.seconds);
    cells[static_cast<std::size_t>(FlightColumn::kDistance)] =
        row.distance ? whole_nm_grouped(*row.distance) : std::string("--");
    cells[static_cast<std::size_t>(FlightColumn::kLandings)] =
        value_text(_val(entry, {"landings"}, 1));
    return row;
}

void FlightList::set_entries(std::vector<Json> entries) {
    entries_ = std::move(entries);
    rows_.clear();
    rows_.reserve(entries_.size());
    for (const Json& entry : entries_) {
        // A value that is no object gets the row of an empty entry, so rows_ and entries_ keep the
        // same length and indexes.
        rows_.push_back(make_row(entry.is_object() ? entry : Json::object()));
    }
    visible_.clear();
}

FilterChoices FlightList::filter_choices() const {
    // The sets drop duplicates and sort the values. They are filled from all rows, not the visible
    // ones, so the choices do not shrink as filters narrow the list.
    std::set<std::string> sims;
    std::set<std::string> aircraft;
    std::set<std::string> from;
    std::set<std::string> to;
    for (const Row& row : rows_) {
        sims.insert(row.sim);
        aircraft.insert(row.aircraft_choice);
        from.insert(row.depart);
        to.insert(row.arrival);
    }
    auto with_first = [](std::string_view first, const std::set<std::string>& values) {
        std::vector<std::string> out{std::string(first)};
        out.insert(out.end(), values.begin(), values.end());
        return out;
    };
    return {with_first(kAllChoice, sims), with_first(kAllChoice, aircraft),
            with_first(kAnyAirport, from), with_first(kAnyAirport, to)};
}

void FlightList::apply_filters(const FlightFilters& filters) {
    // Must be lower-cased by the same function as Row::haystack, or matches would be lost. A
    // search of blanks trims to nothing and passes every row.
    const std::string needle = nimbulon::unicode_lower(nimbulon::trim(filters.search));
    const bool any_sim = filters.sim == kAllChoice;
    const bool any_aircraft = filters.aircraft == kAllChoice;
    const bool any_from = filters.from == kAnyAirport;
    const bool any_to = filters.to == kAnyAirport;

    visible_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        if ((any_sim || filters.sim == row.sim) &&
            // Only an entry that stores that name: the "Unknown Aircraft"
            // offered for entries without one does not pick them.
            (any_aircraft || (!row.aircraft_missing && filters.aircraft == row.aircraft_choice)) &&
            (any_from || filters.from == row.depart) && (any_to || filters.to == row.arrival) &&
            (needle.empty() || row.haystack.find(needle) != std::string::npos)) {
            visible_.push_back(i);
        }
    }
    // Dates are compared as text, which puts ISO dates in time order, and flights with equal dates
    // keep the order of the entries. sort_key_ is neither used nor changed here.
    stable_sort_rows(visible_, true, [this](std::size_t a, std::size_t b) {
        return rows_[a].date < rows_[b].date;
    });
}

// Calling again with the same column flips the direction; a new column starts ascending. Equal
// keys keep their previous order, so sorting by "to" and then by "from" lists flights by departure
// and, within each departure, by arrival.
void FlightList::sort_by(std::string_view column_name) {
    const std::string key = sort_key_of(column_name);
    if (key == sort_key_) {
        sort_descending_ = !sort_descending_;
    } else {
        sort_key_ = key;
        sort_descending_ = false;
    }
    const bool desc = sort_descending_;
    const std::vector<Row>& rows = rows_;

    if (key == "distance_nm") {
        // Flights without a distance go last in both directions, in the order
        // they had.
        std::vector<std::size_t> known;
        std::vector<std::size_t> unknown;
        for (std::size_t i : visible_) {
            (rows[i].distance ? known : unknown).push_back(i);
        }
        // Dereferencing is valid because known holds only rows with a distance.
        stable_sort_rows(known, desc, [&rows](std::size_t a, std::size_t b) {
            return *rows[a].distance < *rows[b].distance;
        });
        known.insert(known.end(), unknown.begin(), unknown.end());
        visible_ = std::move(known);
    } else if (key == "landings") {
        // Without a number: after all others ascending, before them descending.
        stable_sort_rows(visible_, desc, [&rows](std::size_t a, std::size_t b) {
            const auto& la = rows[a].landings;
            const auto& lb = rows[b].landings;
            // When just one row has a number, that row is the lesser. Descending swaps the
            // arguments, which moves rows without one to the front; two such rows compare as
            // equal.
            if (la.has_value() != lb.has_value()) {
                return la.has_value();
            }
            return la.has_value() && *la < *lb;
        });
    } else if (key == "flight_minutes") {
        // Compares seconds rather than the cell text, where "10:00" would come before "9:30".
        stable_sort_rows(visible_, desc, [&rows](std::size_t a, std::size_t b) {
            return rows[a].seconds < rows[b].seconds;
        });
    } else {
        // A pointer to member lets one comparison serve all text columns; date stays in place for
        // a key not named below.
        const std::string Row::*text = &Row::date;
        if (key == "sim") {
            text = &Row::sim;
        } else if (key == "depart") {
            text = &Row::depart;
        } else if (key == "arrival") {
            text = &Row::arrival;
        } else if (key == "aircraft") {
            text = &Row::aircraft_sort;
        }
        // std::string compares bytes as unsigned, which for UTF-8 is code
        // point order.
        stable_sort_rows(visible_, desc, [&rows, text](std::size_t a, std::size_t b) {
            return rows[a].*text < rows[b].*text;
        });
    }
}

const std::string& FlightList::cell(std::size_t row, FlightColumn c) const {
    // row is a position in the visible list, not an entry index, and must be below
    // visible_.size(). The reference is valid only until set_entries rebuilds the rows.
    return rows_[visible_[row]].cells[static_cast<std::size_t>(c)];
}

SummaryCards FlightList::summary() const {
    double seconds = 0.0;
    double distance = 0.0;
    std::set<std::string> airports;
    std::set<std::string> aircraft;
    std::optional<std::string> first_year;
    std::optional<std::string> last_year;
    for (std::size_t i : visible_) {
        const Row& row = rows_[i];
        seconds += row.seconds;
        distance += row.distance.value_or(0.0);
        // Both ends go into one set, so EDDF to LFPG and back counts as two airports.
        airports.insert(row.depart);
        airports.insert(row.arrival);
        if (row.has_aircraft) {
            aircraft.insert(row.aircraft_sort);
        }
        // A shorter date is left out of the period, but its flight still counts in the other
        // cards.
        if (nimbulon::utf8_length(row.date) >= 4) {
            const std::string year = nimbulon::utf8_prefix(row.date, 4);
            if (!first_year || year < *first_year) {
                first_year = year;
            }
            if (!last_year || year > *last_year) {
                last_year = year;
            }
        }
    }
    SummaryCards cards;
    cards.flights = std::to_string(visible_.size());
    cards.total_time = duration_hhmm(seconds);
    cards.airports = std::to_string(airports.size());
    cards.aircraft = std::to_string(aircraft.size());
    cards.distance = whole_nm_grouped(distance);
    // Both years are set by the first usable date, so testing one is enough. Flights in 2021, 2024
    // and 2023 give 2021 to 2024 joined by a dash; a single year is shown once.
    if (!first_year) {
        cards.period = "--";
    } else if (*first_year == *last_year) {
        cards.period = *first_year;
    } else {
        cards.period = *first_year + "\u2013" + *last_year;
    }
    return cards;
}

}  // namespace ledaro
