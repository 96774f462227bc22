// The logbook entry: one flat JSON record per flight, built by every importer
// through one constructor that validates it and gives it a content id, plus
// the small value functions and read accessors the rest of Ledaro uses.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"

namespace ledaro {

using nimbulon::Json;

class AirportDistances;

inline constexpr std::string_view kUnknownAircraft = "Unknown Aircraft";

// The keyword arguments of `_make_entry`. Numbers may be given as JSON
// values; null means absent.
// clang-tidy 14 says an exception may escape every struct holding a JSON
// value; its members throw nothing.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct EntryOptions {
    Json landings = 1;
    Json day_minutes = nullptr;
    Json night_minutes = nullptr;
    Json ifr_minutes = nullptr;
    Json vfr_minutes = nullptr;
    Json flight_minutes = nullptr;
    Json distance_nm = nullptr;
    std::string import_source;  // empty: the simulator label
    std::optional<Json> raw;
    std::string source_file;
    // Where a missing distance is looked up; null: the process-wide lookup.
    AirportDistances* distances = nullptr;
    // Source of "created_at"; null: the system clock.
    const nimbulon::Clock* clock = nullptr;
};

// Builds a validated entry, or nothing when the flight is not usable
// (bad airport codes, under 2 minutes, no landing).
std::optional<Json> _make_entry(std::string_view sim, std::string_view date_iso,
                                std::string_view depart, std::string_view arrival,
                                std::string_view registration, std::string_view aircraft,
                                const EntryOptions& options = {});

// "ombrixlog_" and the first 12 hex digits of the SHA-1 of the entry's
// identifying fields; the same flight from the same source gets the same id.
std::string _stable_log_id(const Json& entry);

// Four characters A-Z or 0-9 after trimming (no upper-casing).
bool _is_icao(std::string_view value);
// The same test on the text as it stands, nothing trimmed.
bool is_icao_as_written(std::string_view text);

// Undoes titles written as printed byte strings (b'...'); empty gives
// "Unknown Aircraft".
std::string clean_aircraft_name(std::string_view name);

// "H:MM" of whole seconds; a value that is not a number counts as 0.
std::string duration_hhmm(double seconds);

// "DD.MM.YYYY" of an ISO date or date and time; "--.--.----" when empty;
// the first 10 characters of text that is not such a date.
std::string date_de(std::string_view iso);

// The value as a number when it is one: a finite number, a truth value or
// numeric text.
std::optional<double> number_value(const Json& value);

// The value as a number, or the fallback when it is absent or not one.
double safe_float(const Json& value, double fallback = 0.0);

// UTC time as "2026-06-26T10:11:12.123456Z" (no fraction when it is zero).
std::string utc_timestamp(double wall);

// The text of a stored value: strings as they are, null as empty text,
// numbers and other values as JSON.
std::string value_text(const Json& value);
// The value_text of a key that is present, whatever it holds (hand-edited
// files may hold any JSON type there); the fallback when it is missing or
// the entry is no object.
std::string key_text(const Json& entry, std::string_view key, std::string_view fallback = {});

// Read accessors, which also understand the key names of older entry files.
// `_val`: the first listed key whose value is present and not empty text.
Json _val(const Json& entry, std::initializer_list<std::string_view> keys,
          const Json& fallback = "");
std::string _sim(const Json& entry);
std::string _date(const Json& entry);
std::string _depart(const Json& entry);
std::string _arrival(const Json& entry);
double _flight_seconds(const Json& entry);

// The line `ledaro-cli list` shows of an entry, with its line break: date,
// from, to, aircraft, duration, distance, separated by tabs.
void append_list_line(std::string& out, const Json& entry);
// Every key append_list_line looks at, for reading just those.
inline constexpr std::string_view kListLineKeys[] = {
    "date",        "date_utc",     "departure_time_utc", "depart",         "departure_icao",
    "arrival",     "arrival_icao", "aircraft",           "flight_minutes", "flight_time_seconds",
    "distance_nm",
};

}  // namespace ledaro
