/*
 * Builds logbook entries as JSON objects and reads them back for display. _make_entry refuses
 * flights without two valid airport codes, enough time and a landing, derives a missing total or
 * distance, and computes the id last from the finished fields. The reading side goes through _val,
 * value_text and number_value, which accept alternative keys and values of mixed JSON types, up to
 * append_list_line, which joins them into one row. No state is kept here; the distance lookup and
 * the clock come from the options or are the process-wide ones.
 */
#include "logbook/entry.h"

#include <fmt/format.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "common/numbers.h"
#include "common/text.h"
#include "logbook/airport_distances.h"

namespace ledaro {

namespace {

using nimbulon::round_to;
using nimbulon::round_whole;
using nimbulon::trim;

// Rounded half to even; nothing when it is not a number or does not fit.
std::optional<std::int64_t> rounded_whole(const Json& value) {
    const std::optional<double> number = number_value(value);
    if (!number) {
        return std::nullopt;
    }
    // So 2.5 becomes 2 and 3.5 becomes 4.
    return nimbulon::trunc_to_int(round_whole(*number));
}

// Only null and "" count as empty; 0 and false are real values.
bool is_absent_or_empty(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly count digits and writes the result only on success. The length is checked first,
// so callers may pass an offset near or past the end.
bool digits_at(std::string_view s, std::size_t at, std::size_t count, int* out) {
    if (at + count > s.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!is_ascii_digit(s[i])) {
            return false;
        }
        value = value * 10 + (s[i] - '0');
    }
    *out = value;
    return true;
}

// The month is checked before it indexes kDays. 29 February passes for 2000 and 2024 but not for
// 1900, and year 0 is refused.
bool valid_date(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= days;
}

// An ISO 8601 time of day from `at` on: "HH", "HH:MM", "HH:MM:SS" or the
// basic "HHMM", "HHMMSS", each of the last two with a fraction ("." or ",");
// returns the offset after it, or npos.
std::size_t parse_clock(std::string_view s, std::size_t at) {
    int hour = 0;
    if (!digits_at(s, at, 2, &hour) || hour > 23) {
        return std::string_view::npos;
    }
    std::size_t pos = at + 2;
    // The character after the hour settles the form for the rest, so "12:3045" does not pass as a
    // mix of both.
    const bool extended = pos < s.size() && s[pos] == ':';
    // Minutes, then seconds, each after a ":" in the extended form.
    for (int part = 0; part < 2; ++part) {
        const std::size_t digits = extended ? pos + 1 : pos;
        int value = 0;
        // A part that is not there ends the time, and the caller judges what follows, such as a
        // zone. For "12:30:" the offset returned is 5, before the last colon, and read_iso_date
        // then refuses the leftover.
        if ((extended && (pos >= s.size() || s[pos] != ':')) || !digits_at(s, digits, 2, &value)) {
            if (extended && part == 0) {
                return std::string_view::npos;  // "HH:" alone
            }
            return pos;
        }
        // Applies to seconds too, so a leap second written as 60 is refused.
        if (value > 59) {
            return std::string_view::npos;
        }
        pos = digits + 2;
        // A fraction is accepted only after seconds and needs at least one digit; its value is not
        // used.
        if (part == 1 && pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            std::size_t end = pos + 1;
            while (end < s.size() && is_ascii_digit(s[end])) {
                ++end;
            }
            if (end == pos + 1) {
                return std::string_view::npos;
            }
            pos = end;
        }
    }
    return pos;
}

// An ISO 8601 date ("YYYY-MM-DD" or the basic "YYYYMMDD"), optionally with
// "T" or a blank, a time and a zone ("Z", "+HH", "+HH:MM", "+HHMM"); the day,
// month and year when it is one.
std::optional<std::array<int, 3>> read_iso_date(std::string_view s) {
    int year = 0;
    int month = 0;
    int day = 0;
    std::size_t pos = 0;
    // The length test comes before s[4] and s[7] are read. If this form fails, the basic one reads
    // all its parts again, so values left by a partial match do no harm.
    if (digits_at(s, 0, 4, &year) && s.size() >= 10 && s[4] == '-' && digits_at(s, 5, 2, &month) &&
        s[7] == '-' && digits_at(s, 8, 2, &day)) {
        pos = 10;
    } else if (digits_at(s, 0, 4, &year) && digits_at(s, 4, 2, &month) &&
               digits_at(s, 6, 2, &day) && (s.size() == 8 || !is_ascii_digit(s[8]))) {
        pos = 8;
    } else {
        return std::nullopt;
    }
    if (!valid_date(year, month, day)) {
        return std::nullopt;
    }
    if (pos < s.size()) {
        // After the separator parse_clock needs at least an hour, so "2024-05-07T" is no date.
        if (s[pos] != 'T' && s[pos] != ' ') {
            return std::nullopt;
        }
        pos = parse_clock(s, pos + 1);
        if (pos == std::string_view::npos) {
            return std::nullopt;
        }
        if (pos < s.size()) {
            if (s[pos] == 'Z' && pos + 1 == s.size()) {
                pos = s.size();
            } else if (s[pos] == '+' || s[pos] == '-') {
                int zone_hour = 0;
                int zone_minute = 0;
                if (!digits_at(s, pos + 1, 2, &zone_hour) || zone_hour > 23) {
                    return std::nullopt;
                }
                // Steps over the sign and the two hour digits. The minutes may follow with or
                // without a colon, as in "+02:00" and "+0200".
                pos += 3;
                if (pos < s.size() && s[pos] == ':') {
                    ++pos;
                }
                if (pos < s.size()) {
                    if (!digits_at(s, pos, 2, &zone_minute) || zone_minute > 59) {
                        return std::nullopt;
                    }
                    pos += 2;
                }
            }
            if (pos != s.size()) {
                return std::nullopt;
            }
        }
    }
    // The zone is checked but not applied: the day stays as written and is not moved to UTC.
    return std::array<int, 3>{day, month, year};
}

// The two counting fields of the id are written as plain integers.
std::string id_number_text(const Json& value) {
    // 45 and 45.0 both become "45", so the id does not depend on how the number was stored. A
    // value such as 1.5 and text go through value_text unchanged.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d)) {
            if (const auto whole = nimbulon::trunc_to_int(d)) {
                return fmt::format("{}", *whole);
            }
        }
    }
    return value_text(value);
}

}  // namespace

// Exactly four bytes, with no trimming and no change of case: "EDDF" and "K1G4" pass, "eddf" does
// not.
bool is_icao_as_written(std::string_view text) {
    if (text.size() != 4) {
        return false;
    }
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || is_ascii_digit(c))) {
            return false;
        }
    }
    return true;
}

bool _is_icao(std::string_view value) {
    // Only the blanks are forgiven; a caller with lower-case input must upper-case it first.
    return is_icao_as_written(trim(value));
}

std::string clean_aircraft_name(std::string_view name) {
    if (name.empty()) {
        return std::string(kUnknownAircraft);
    }
    std::string text(name);
    // Removes the wrapping of a Python bytes literal: "b'Cessna 172'" becomes "Cessna 172". If the
    // text is just "b'", one quote serves as opening and close, and the length 2 - 2 - 1 would
    // wrap around, so that case gives an empty string.
    auto unwrap = [&text](std::string_view open, char close) {
        if (text.size() >= open.size() && text.starts_with(open) && text.back() == close) {
            text = text.size() > open.size()
                       ? text.substr(open.size(), text.size() - open.size() - 1)
                       : std::string();
        }
    };
    unwrap("b'", '\'');
    unwrap("b\"", '"');
    return text;
}

std::string duration_hhmm(double seconds) {
    // NaN, infinities and values that do not fit count as 0 and show as "0:00".
    const std::int64_t whole = std::isfinite(seconds) ? nimbulon::trunc_to_int_or(seconds, 0) : 0;
    // Floor division, so the minutes are never negative.
    std::int64_t hours = whole / 3600;
    // C++ division rounds toward zero, so a negative remainder takes one more hour: -60 seconds
    // give hour -1 and minute 59. Leftover seconds are dropped, so 5459 gives "1:30".
    if (whole % 3600 != 0 && whole < 0) {
        --hours;
    }
    const std::int64_t minutes = (whole - hours * 3600) / 60;
    return fmt::format("{}:{:02d}", hours, minutes);
}

std::string date_de(std::string_view iso) {
    if (iso.empty()) {
        return "--.--.----";
    }
    // "2024-05-07T12:00Z" becomes "07.05.2024". Text that is no ISO date is shown shortened
    // instead of being hidden.
    if (const auto date = read_iso_date(iso)) {
        return fmt::format("{:02d}.{:02d}.{:04d}", (*date)[0], (*date)[1], (*date)[2]);
    }
    return nimbulon::utf8_prefix(iso, 10);
}

// Booleans count as 1 and 0 and text is parsed, while null, arrays and objects give nothing.
std::optional<double> number_value(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_number()) {
        return nimbulon::json_number(value);
    }
    if (value.is_string()) {
        return nimbulon::parse_double(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

double safe_float(const Json& value, double fallback) {
    return number_value(value).value_or(fallback);
}

std::string utc_timestamp(double wall) {
    const nimbulon::CivilTime c = nimbulon::utc_civil_time(wall);
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month,
                                  c.day, c.hour, c.minute, c.second);
    // The fraction appears only when it is not zero, so timestamps vary in length: "12:00:05Z" but
    // "12:00:05.250000Z".
    if (c.microsecond != 0) {
        out += fmt::format(".{:06d}", c.microsecond);
    }
    out += 'Z';
    return out;
}

// Text comes back without JSON quotes and null as an empty string; numbers, arrays and objects
// come back as their JSON text.
std::string value_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return {};
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        default:
            return nimbulon::dump_json(value);
    }
}

std::string key_text(const Json& entry, std::string_view key, std::string_view fallback) {
    if (!entry.is_object()) {
        return std::string(fallback);
    }
    const auto it = entry.find(key);
    // The fallback is for an absent key only; a key that holds null gives an empty string.
    return it == entry.end() ? std::string(fallback) : value_text(*it);
}

// The key order, the separator and the number format all go into the hash, so changing one of them
// gives stored flights new ids. Times of creation, notes and rating are left out, so importing the
// same flight again yields the same id.
std::string _stable_log_id(const Json& entry) {
    static constexpr std::string_view kKeys[] = {
        "sim",      "date",           "depart",   "arrival",      "registration",
        "aircraft", "flight_minutes", "landings", "import_source"};
    std::string joined;
    bool first = true;
    for (std::string_view key : kKeys) {
        if (!first) {
            // Written before the key is looked up, so a missing field keeps its empty place and
            // the others do not shift.
            joined += '|';
        }
        first = false;
        if (!entry.is_object()) {
            continue;
        }
        const auto it = entry.find(key);
        if (it == entry.end()) {
            continue;
        }
        joined +=
            (key == "flight_minutes" || key == "landings") ? id_number_text(*it) : value_text(*it);
    }
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(joined.data(), static_cast<qsizetype>(joined.size())),
                                 QCryptographicHash::Sha1)
            .toHex();
    // Keeps the first 12 of the 40 hex digits, which is 48 bits.
    return "ombrixlog_" + std::string(digest.constData(), 12);
}

std::optional<Json> _make_entry(std::string_view sim, std::string_view date_iso,
                                std::string_view depart, std::string_view arrival,
                                std::string_view registration, std::string_view aircraft,
                                const EntryOptions& options) {
    // Upper-cased first, because _is_icao refuses lower case.
    const std::string from = nimbulon::unicode_upper(trim(depart));
    const std::string to = nimbulon::unicode_upper(trim(arrival));
    if (!_is_icao(from) || !_is_icao(to)) {
        return std::nullopt;
    }

    Json minutes_given = options.flight_minutes;
    // Only a null total is derived. Day and night are added before rounding: 40.4 and 30.3 give
    // 71.
    if (minutes_given.is_null()) {
        const double sum = number_value(options.day_minutes).value_or(0.0) +
                           number_value(options.night_minutes).value_or(0.0);
        minutes_given = round_whole(sum);
    }
    const std::int64_t flight_minutes = rounded_whole(minutes_given).value_or(0);
    // Tested after rounding, so 1.6 minutes pass as 2 and 1.4 do not. A total that cannot be read
    // counts as 0 and is refused.
    if (flight_minutes < 2) {
        return std::nullopt;
    }

    const std::int64_t landings = rounded_whole(options.landings).value_or(0);
    if (landings <= 0) {
        return std::nullopt;
    }

    std::optional<double> distance;
    // A given distance wins, even 0. Text that is no number leaves distance unset, so it is
    // computed below.
    if (!is_absent_or_empty(options.distance_nm)) {
        if (const auto given = number_value(options.distance_nm)) {
            distance = round_to(*given, 2);
        }
    }
    if (!distance) {
        AirportDistances& lookup = options.distances ? *options.distances : airport_distances();
        distance = lookup._calculate_distance_nm(from, to);
    }

    const nimbulon::Clock& clock = options.clock ? *options.clock : nimbulon::system_clock();
    // Read once, so created_at and updated_at are equal in a new entry.
    const std::string now = utc_timestamp(clock.wall_time());

    std::string aircraft_name = clean_aircraft_name(trim(aircraft));
    // The name can still be empty here, since removing the wrapping from "b''" leaves nothing.
    if (aircraft_name.empty()) {
        aircraft_name = std::string(kUnknownAircraft);
    }
    auto minutes_field = [](const Json& value) -> std::int64_t {
        return rounded_whole(value).value_or(0);
    };

    Json entry = Json::object();
    entry["format"] = "OMBRIX_LOG";
    entry["format_version"] = 1;
    entry["id"] = "";
    entry["sim"] = std::string(sim);
    entry["date"] = std::string(date_iso);
    entry["depart"] = from;
    entry["arrival"] = to;
    entry["registration"] = trim(registration);
    entry["aircraft"] = aircraft_name;
    entry["landings"] = landings;
    // Rounded on its own, so the parts need not add up to the total: 40.4 and 30.3 are stored as
    // 40 and 30 beside 71.
    entry["day_minutes"] = minutes_field(options.day_minutes);
    entry["night_minutes"] = minutes_field(options.night_minutes);
    entry["ifr_minutes"] = minutes_field(options.ifr_minutes);
    entry["vfr_minutes"] = minutes_field(options.vfr_minutes);
    entry["flight_minutes"] = flight_minutes;
    // Null marks an unknown distance, which _fill_missing_distance can fill in later.
    entry["distance_nm"] = distance ? Json(*distance) : Json(nullptr);
    entry["import_source"] =
        options.import_source.empty() ? std::string(sim) : options.import_source;
    entry["tracked"] = false;
    entry["linked_track"] = "";
    entry["rating"] = 0;
    entry["notes"] = "";
    entry["created_at"] = now;
    entry["updated_at"] = now;
    entry["source_file"] = options.source_file;
    if (options.raw) {
        entry["raw"] = *options.raw;
    }
    // Must follow the fields it hashes, among them import_source, which may have been taken from
    // sim.
    entry["id"] = _stable_log_id(entry);
    return entry;
}

Json _val(const Json& entry, std::initializer_list<std::string_view> keys, const Json& fallback) {
    if (!entry.is_object()) {
        return fallback;
    }
    // The order of the keys is their priority. A key holding null or "" is skipped in favour of
    // the next, but 0 is returned.
    for (std::string_view key : keys) {
        const auto it = entry.find(key);
        if (it != entry.end() && !is_absent_or_empty(*it)) {
            return *it;
        }
    }
    return fallback;
}

std::string _sim(const Json& entry) {
    const std::string sim = trim(value_text(_val(entry, {"sim", "simulator"})));
    // A name made only of blanks also shows as "--".
    return sim.empty() ? "--" : sim;
}

std::string _date(const Json& entry) {
    return value_text(_val(entry, {"date", "date_utc", "departure_time_utc"}));
}

std::string _depart(const Json& entry) {
    return value_text(_val(entry, {"depart", "departure_icao"}, "----"));
}

std::string _arrival(const Json& entry) {
    return value_text(_val(entry, {"arrival", "arrival_icao"}, "----"));
}

double _flight_seconds(const Json& entry) {
    if (!entry.is_object()) {
        return 0.0;
    }
    const auto minutes = entry.find("flight_minutes");
    // Minutes win over seconds. A stored 0 counts as present, so flight_time_seconds is not
    // consulted then.
    if (minutes != entry.end() && !is_absent_or_empty(*minutes)) {
        return safe_float(*minutes) * 60.0;
    }
    const auto seconds = entry.find("flight_time_seconds");
    return seconds != entry.end() ? safe_float(*seconds) : 0.0;
}

void append_list_line(std::string& out, const Json& entry) {
    // Adds one tab-separated row to out and keeps what is already there. 90 minutes appear as
    // "1:30".
    fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\t{}\t{}\t", date_de(_date(entry)),
                   _depart(entry), _arrival(entry),
                   value_text(_val(entry, {"aircraft"}, kUnknownAircraft)),
                   duration_hhmm(_flight_seconds(entry)));
    // The null fallback makes a missing distance come out as "--", while a distance stored as the
    // text "162" prints as 162.00.
    if (const auto nm = number_value(_val(entry, {"distance_nm"}, nullptr))) {
        fmt::format_to(std::back_inserter(out), "{:.2f}\n", *nm);
    } else {
        out += "--\n";
    }
}

}  // namespace ledaro
