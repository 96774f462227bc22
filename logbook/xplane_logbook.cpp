/*
 * Turns lines of text into flight entries by way of an intermediate record. Each line is cleaned
 * and trimmed, headings and rules are dropped, and the rest is read by word position; only a line
 * with fewer than two airport codes among its words goes on to the regular expressions. Both
 * readings fill the same record, with durations in minutes, and the entry is built from it
 * together with the trimmed line. The compiled patterns are the only state kept between calls.
 */
#include "logbook/xplane_logbook.h"

#include <fmt/format.h>

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <optional>

#include "common/bounded_file.h"
#include "common/files.h"
#include "common/line_reader.h"
#include "common/numbers.h"
#include "common/text.h"
#include "logbook/entry.h"

namespace ledaro {

namespace {

using nimbulon::round_whole;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Empty text is not a number; the number and date checks rely on that.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_ascii(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string upper(std::string_view text) {
    return is_ascii(text) ? nimbulon::ascii_upper(text) : nimbulon::unicode_upper(text);
}

// Digits, optionally a point and more digits: how the logbook writes hours.
bool is_plain_number(std::string_view text) {
    // Both sides of the point need digits: "1.5" and "12" pass, while ".5", "5.", "-2" and "1.2.3"
    // do not.
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) {
        return all_digits(text);
    }
    return all_digits(text.substr(0, point)) && all_digits(text.substr(point + 1));
}

// The number with its fraction dropped; 0 when it is not one.
double whole_part(std::string_view text) {
    const std::optional<double> value = nimbulon::parse_double(text);
    if (!value) {
        return 0.0;
    }
    return static_cast<double>(nimbulon::trunc_to_int(*value).value_or(0));
}

// Durations in whole minutes, held as doubles; 0 also stands for a value the line did not give.
struct Minutes {
    double day = 0.0;
    double night = 0.0;
    double ifr = 0.0;
    double vfr = 0.0;
    double flight = 0.0;
};

// Day, night, IFR and VFR hours; the flight time is the larger of the two
// sums, since a logbook fills in only one of the pairs at times.
Minutes minutes_of_four(double day, double night, double ifr, double vfr) {
    // Each value is rounded before the sums. Day 1.2 and night 0.3 give 72 + 18 = 90, and with IFR
    // and VFR both 0 the flight time is 90.
    Minutes m;
    m.day = round_whole(day * 60.0);
    m.night = round_whole(night * 60.0);
    m.ifr = round_whole(ifr * 60.0);
    m.vfr = round_whole(vfr * 60.0);
    m.flight = std::max(m.day + m.night, m.ifr + m.vfr);
    return m;
}

Minutes minutes_of_one(double hours) {
    Minutes m;
    m.flight = round_whole(hours * 60.0);
    // A single figure says nothing about night or flight rules, so all of it counts as day and the
    // others stay 0.
    m.day = m.flight;
    return m;
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string join(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    // A start past the last word gives empty text, which token_reading relies on when a line ends
    // early.
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!out.empty()) {
            out += ' ';
        }
        out += words[i];
    }
    return out;
}

// What either reading found. Text that was not found stays empty, except that pattern_reading
// always names an aircraft.
struct LineFields {
    std::string date;
    std::string depart;
    std::string arrival;
    std::string registration;
    std::string aircraft;
    double landings = 0.0;
    Minutes minutes;
};

std::optional<Json> build_entry(const LineFields& f, std::string_view line,
                                std::string_view simulator, std::string_view source_file,
                                AirportDistances* distances, const nimbulon::Clock* clock) {
    EntryOptions options;
    options.landings = f.landings;
    options.day_minutes = f.minutes.day;
    options.night_minutes = f.minutes.night;
    options.ifr_minutes = f.minutes.ifr;
    options.vfr_minutes = f.minutes.vfr;
    options.flight_minutes = f.minutes.flight;
    options.import_source = std::string(simulator);
    options.source_file = std::string(source_file);
    // The trimmed line is kept with the entry, so the source text stays at hand whatever the
    // reading made of it.
    options.raw = Json(std::string(line));
    options.distances = distances;
    options.clock = clock;
    return _make_entry(simulator, f.date, f.depart, f.arrival, f.registration, f.aircraft, options);
}

// X-Plane's own layout: date, departure, arrival, landings, hours, tail
// number, aircraft. Nothing when the line has no two code tokens.
std::optional<LineFields> token_reading(std::string_view line) {
    const std::vector<std::string> tokens = nimbulon::split_words(line);
    std::vector<std::size_t> codes;
    // The search stops at the second code, so a later word that looks like a code, such as an
    // aircraft type, cannot take the place of an airport.
    for (std::size_t i = 0; i < tokens.size() && codes.size() < 2; ++i) {
        if (is_icao_as_written(upper(tokens[i]))) {
            codes.push_back(i);
        }
    }
    if (codes.size() < 2) {
        return std::nullopt;
    }
    LineFields f;
    const std::size_t dep = codes[0];
    const std::size_t arr = codes[1];
    f.depart = upper(tokens[dep]);
    f.arrival = upper(tokens[arr]);
    // Walks back from the departure, so the date nearest to it wins. The test comes before the
    // decrement, which lets the unsigned index end at 0 without wrapping.
    for (std::size_t i = dep; i-- > 0;) {
        f.date = _parse_xplane_date(tokens[i]);
        if (!f.date.empty()) {
            break;
        }
    }
    if (arr + 1 < tokens.size()) {
        f.landings = whole_part(tokens[arr + 1]);
    }
    std::vector<double> hours;
    // Starts after the landings word, so the landings are not taken for hours. The test for a
    // plain number comes before parsing, which keeps words such as "1e3" or "-2" out.
    for (std::size_t i = arr + 2; i < tokens.size(); ++i) {
        if (is_plain_number(tokens[i])) {
            if (const auto value = nimbulon::parse_double(tokens[i])) {
                hours.push_back(*value);
            }
        }
    }
    // Four or more values are read as day, night, IFR and VFR in that order; with one to three,
    // only the first counts, as the total.
    if (hours.size() >= 4) {
        f.minutes = minutes_of_four(hours[0], hours[1], hours[2], hours[3]);
    } else if (!hours.empty()) {
        f.minutes = minutes_of_one(hours[0]);
    }
    // Every hour value moves the tail number on, wherever it stood.
    const std::size_t p = arr + 2 + hours.size();
    // With the arrival at word 2 and four hour values, the tail number is word 2 + 2 + 4 = 8 and
    // the aircraft starts at word 9. A line that ends sooner leaves both empty.
    if (p < tokens.size()) {
        f.registration = tokens[p];
    }
    f.aircraft = join(tokens, p + 1);
    return f;
}

// The Unicode option makes \b treat accented letters as part of a word, so a code is not cut out
// of a longer name. The letter ranges are upper case only, so unlike token_reading this reading
// does not take "ksea" as a code.
struct Patterns {
    static constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;
    QRegularExpression code{R"(\b[A-Z0-9]{4}\b)", kOptions};
    QRegularExpression six_digits{R"(\b[0-9]{6}\b)", kOptions};
    QRegularExpression ymd{R"(\b([0-9]{4})[-/.]([0-9]{1,2})[-/.]([0-9]{1,2})\b)", kOptions};
    QRegularExpression dmy{R"(\b([0-9]{1,2})[-/.]([0-9]{1,2})[-/.]([0-9]{2,4})\b)", kOptions};
    QRegularExpression hours{R"(\b[0-9]+\.[0-9]+\b)", kOptions};
    QRegularExpression clock{R"(\b([0-9]{1,3}):([0-9]{2})\b)", kOptions};
    QRegularExpression registration{R"(\b(?:[A-Z]{1,2}-?[A-Z0-9]{3,6}|N[A-Z0-9]{3,6})\b)",
                                    kOptions};
    QRegularExpression date_like{R"(\b[0-9]{1,4}[-/.][0-9]{1,2}[-/.][0-9]{1,4}\b)", kOptions};
    QRegularExpression number{R"(\b[0-9]+(?:\.[0-9]+)?\b)", kOptions};
};

const Patterns& patterns() {
    // Built on first use and then shared, so the expressions are not set up again for every line.
    static const Patterns p;
    return p;
}

std::string pattern_date(const QString& text) {
    const Patterns& p = patterns();
    // The order of the forms decides, not their place in the line: six digits win over a
    // year-first date, and that over a day-first one. Month and day are not checked.
    if (const auto m = p.six_digits.match(text); m.hasMatch()) {
        return _parse_xplane_date(utf8(m.captured(0)));
    }
    if (const auto m = p.ymd.match(text); m.hasMatch()) {
        return fmt::format("{:04d}-{:02d}-{:02d}", m.captured(1).toInt(), m.captured(2).toInt(),
                           m.captured(3).toInt());
    }
    if (const auto m = p.dmy.match(text); m.hasMatch()) {
        int year = m.captured(3).toInt();
        // Two-digit years are in the 2000s here, unlike in _parse_xplane_date: "5/3/24" becomes
        // 2024-03-05.
        if (year < 100) {
            year += 2000;
        }
        return fmt::format("{:04d}-{:02d}-{:02d}", year, m.captured(2).toInt(),
                           m.captured(1).toInt());
    }
    return {};
}

std::string strip_chars(std::string_view text, std::string_view chars) {
    const std::size_t start = text.find_first_not_of(chars);
    // Text made up of nothing but the given characters has no first position to cut from.
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(chars);
    return std::string(text.substr(start, end - start + 1));
}

// Free text: picks codes, a date, hours or a clock time, landings, a
// registration and whatever remains as the aircraft out of the line.
std::optional<LineFields> pattern_reading(std::string_view line) {
    const Patterns& p = patterns();
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));

    std::vector<std::string> codes;
    for (auto it = p.code.globalMatch(text); it.hasNext() && codes.size() < 2;) {
        codes.push_back(utf8(it.next().captured(0)));
    }
    if (codes.size() < 2) {
        return std::nullopt;
    }
    LineFields f;
    f.depart = codes[0];
    f.arrival = codes[1];
    f.date = pattern_date(text);

    std::vector<double> hours;
    for (auto it = p.hours.globalMatch(text); it.hasNext();) {
        const auto value = nimbulon::parse_double(utf8(it.next().captured(0)));
        // Decimals outside a day's length, such as a radio frequency of 118.70, are not hours.
        if (value && *value >= 0.0 && *value <= 24.0) {
            hours.push_back(*value);
        }
    }
    if (hours.size() >= 4) {
        const std::size_t n = hours.size();
        // The last four count, because other decimals may stand earlier in free text: of 2.5 1.0
        // 0.5 0.0 1.5 the 2.5 is left out. For the same reason a single total is taken from the
        // end.
        f.minutes = minutes_of_four(hours[n - 4], hours[n - 3], hours[n - 2], hours[n - 1]);
    } else if (!hours.empty()) {
        f.minutes = minutes_of_one(hours.back());
    }

    QRegularExpressionMatch last_clock;
    // Runs through all matches to keep the last, so in "14:05 ... 1:30" the 1:30 counts.
    for (auto it = p.clock.globalMatch(text); it.hasNext();) {
        last_clock = it.next();
    }
    if (last_clock.hasMatch()) {
        // A clock time overrides flight and day minutes taken from decimals: 1:30 gives 1 * 60 +
        // 30 = 90.
        f.minutes.flight = last_clock.captured(1).toInt() * 60.0 + last_clock.captured(2).toInt();
        f.minutes.day = f.minutes.flight;
    }

    f.landings = 1.0;
    const std::size_t at = line.find(f.arrival);
    if (at != std::string_view::npos) {
        const std::vector<std::string> rest =
            nimbulon::split_words(line.substr(at + f.arrival.size()));
        // Only a number directly after the arrival code is a landing count; otherwise the flight
        // keeps its one landing.
        if (!rest.empty() && is_plain_number(rest.front())) {
            f.landings = whole_part(rest.front());
        }
    }

    // Only the first registration-like place counts, even when it is one of
    // the airport codes.
    QString registration;
    if (const auto m = p.registration.match(text); m.hasMatch()) {
        const std::string found = utf8(m.captured(0));
        if (found != f.depart && found != f.arrival) {
            registration = m.captured(0);
            f.registration = found;
        }
    }

    QString rest = text;
    // Dates and clock times must go before single numbers, which would take the digits of "1:30"
    // and leave the colon in the aircraft name. Blanks go in their place so that the words on
    // either side do not run together.
    for (const QRegularExpression* re :
         {&p.code, &p.six_digits, &p.date_like, &p.clock, &p.number}) {
        rest.replace(*re, QStringLiteral(" "));
    }
    if (!registration.isEmpty()) {
        rest.replace(registration, QString());
    }
    // Splitting and joining reduces the runs of blanks left by the replacements to one; the
    // separators at both ends are then cut off.
    const std::string aircraft = strip_chars(join(nimbulon::split_words(utf8(rest)), 0), " -;|,");
    f.aircraft = nimbulon::utf8_length(aircraft) < 3 ? std::string(kUnknownAircraft) : aircraft;
    return f;
}

bool passed_over(std::string_view line) {
    // The empty test comes first because front() needs a character. A leading '-' marks a rule,
    // and "Date" near the start a heading.
    return line.empty() || line.front() == '-' ||
           nimbulon::utf8_prefix(line, 40).find("Date") != std::string::npos;
}

}  // namespace

std::string _parse_xplane_date(std::string_view value) {
    const std::string text = nimbulon::trim(value);
    if (!all_digits(text)) {
        return {};
    }
    if (text.size() == 6) {
        const int yy = (text[0] - '0') * 10 + (text[1] - '0');
        // 79 becomes 2079 and 80 becomes 1980.
        const int year = yy < 80 ? 2000 + yy : 1900 + yy;
        return fmt::format("{:04d}-{}-{}", year, text.substr(2, 2), text.substr(4, 2));
    }
    if (text.size() == 8) {
        return fmt::format("{}-{}-{}", text.substr(0, 4), text.substr(4, 2), text.substr(6, 2));
    }
    return {};
}

std::optional<Json> parse_xplane_line(std::string_view line, std::string_view simulator,
                                      std::string_view source_file, AirportDistances* distances,
                                      const nimbulon::Clock* clock) {
    // Trimming comes first, so a line of blanks counts as empty and an indented rule is still
    // recognised.
    const std::string trimmed = nimbulon::trim(line);
    if (passed_over(trimmed)) {
        return std::nullopt;
    }
    std::optional<LineFields> fields = token_reading(trimmed);
    if (!fields) {
        fields = pattern_reading(trimmed);
    }
    if (!fields) {
        return std::nullopt;
    }
    return build_entry(*fields, trimmed, simulator, source_file, distances, clock);
}

std::vector<Json> parse_xplane_logbook(const std::filesystem::path& path,
                                       std::string_view simulator, AirportDistances* distances,
                                       const nimbulon::Clock* clock) {
    std::vector<Json> entries;
    // The file may be of any size; what bounds the memory for reading is the line limit given to
    // the reader.
    nimbulon::BoundedFile file(path, nimbulon::kNoSizeLimit);
    // Line by line: a line longer than any flight's is passed over unread.
    nimbulon::LineReader lines(file.release(), kMaxXplaneLogbookLine);
    const std::string source = nimbulon::path_text(path);
    std::string line;
    // A line that gives no entry is skipped without ending the import.
    while (lines.next(line)) {
        // Line ends are ASCII, so dropping what is not UTF-8 line by line
        // drops what it would drop from the whole text.
        if (auto entry = parse_xplane_line(nimbulon::drop_invalid_utf8(line), simulator, source,
                                           distances, clock)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

}  // namespace ledaro
