// The flight list of the logbook window without any widget: the visible
// entries after the filters, the column sort, the table's cell texts, the
// drop-down choices and the summary card values. The window only shows what
// this computes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace ledaro {

using nimbulon::Json;

inline constexpr std::string_view kAllChoice = "All";
inline constexpr std::string_view kAnyAirport = "Any Airport";
inline constexpr std::string_view kInitialSortKey = "date_utc";

enum class FlightColumn { kDate, kSim, kFrom, kTo, kAircraft, kDuration, kDistance, kLandings };
inline constexpr std::size_t kFlightColumnCount = 8;

struct FlightColumnSpec {
    std::string_view name;     // what sort_by takes
    std::string_view heading;  // shown with "  ↕" after it
    int width;                 // pixels
};
extern const std::array<FlightColumnSpec, kFlightColumnCount> kFlightColumns;

// The values of the four drop-downs and the search field.
struct FlightFilters {
    std::string sim = std::string(kAllChoice);
    std::string aircraft = std::string(kAllChoice);
    std::string from = std::string(kAnyAirport);
    std::string to = std::string(kAnyAirport);
    std::string search;
};

// The choices of the four drop-downs, each with "All" or "Any Airport" first.
struct FilterChoices {
    std::vector<std::string> sims;
    std::vector<std::string> aircraft;
    std::vector<std::string> from;
    std::vector<std::string> to;
};

// The six card values, in card order.
struct SummaryCards {
    std::string flights;
    std::string total_time;
    std::string airports;
    std::string aircraft;
    std::string distance;
    std::string period;
};

class FlightList {
  public:
    // Takes a new set of entries (in load order); nothing is visible until
    // apply_filters runs.
    void set_entries(std::vector<Json> entries);
    const std::vector<Json>& entries() const { return entries_; }

    FilterChoices filter_choices() const;

    // The entries that pass the filters, newest date first (equal dates in
    // load order). Leaves the sort state alone.
    void apply_filters(const FlightFilters& filters);

    // Sorts the visible list by a column name of kFlightColumns: the same
    // key again reverses the direction, a new key starts ascending.
    void sort_by(std::string_view column);
    const std::string& sort_key() const { return sort_key_; }
    bool sort_descending() const { return sort_descending_; }

    std::size_t visible_count() const { return visible_.size(); }
    // Index into entries() of visible row i.
    std::size_t entry_index(std::size_t row) const { return visible_[row]; }
    const Json& visible_entry(std::size_t row) const { return entries_[visible_[row]]; }
    const std::string& cell(std::size_t row, FlightColumn column) const;

    SummaryCards summary() const;

  private:
    // What the list needs of one entry, worked out once per load so that a
    // keystroke in the search field only compares prepared texts.
    struct Row {
        std::array<std::string, kFlightColumnCount> cells;
        std::string date;
        std::string sim;
        std::string depart;
        std::string arrival;
        std::string aircraft_choice;    // as stored; "Unknown Aircraft" when absent
        bool aircraft_missing = false;  // the choice above stands for no stored value
        std::string aircraft_sort;      // as stored; empty when absent
        bool has_aircraft = false;      // a non-empty stored aircraft
        std::string haystack;           // lower-cased search text
        double seconds = 0.0;
        std::optional<double> distance;  // the stored distance when it reads as a number
        std::optional<double> landings;  // likewise
    };
    static Row make_row(const Json& entry);

    std::vector<Json> entries_;
    std::vector<Row> rows_;
    std::vector<std::size_t> visible_;
    std::string sort_key_ = std::string(kInitialSortKey);
    bool sort_descending_ = true;
};

// Whole nautical miles (ties to even) with "." between thousands: 1484.4
// gives "1.484".
std::string whole_nm_grouped(double nm);

}  // namespace ledaro
