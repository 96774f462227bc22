/*
 * Turns the bytes of a plan file into waypoints. parse_plan_file opens the file under a size
 * limit, then takes a shared parse or runs the reader for the given format, and turns exceptions
 * into a failed ParseResult. The XML reader and the pair search of read_flt hand coordinate texts
 * to _parse_world_position, which splits them at commas and leaves each half to
 * _degminsec_to_decimal; read_fms and the key lines of read_flt take plain numbers instead. A
 * position is kept only after within_bounds accepts it. What calls share are function-local
 * statics: the compiled patterns and the table of parses.
 */
#include "map/flightplans/flightplan_parsers.h"

#include <fcntl.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "common/bounded_file.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/shared_parses.h"
#include "common/text.h"

namespace vistaro {

using nimbulon::Json;

namespace {

// In degrees, applied to latitude and longitude separately. A millionth of a degree of latitude is
// about 11 cm, so only practically equal neighbours merge.
constexpr double kSamePositionTolerance = 1e-06;

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8_text(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Patterns are compiled once; QRegularExpression is safe to share across
// threads for matching. Digits are ASCII, white space Unicode.
QRegularExpression pattern(const char* source, bool ignore_case = false) {
    // This option widens \s to spaces such as U+00A0. It would also widen \d to the digits of
    // other scripts, so patterns have to spell out [0-9].
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignore_case)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(QString::fromUtf8(source), options);
    re.optimize();
    return re;
}

const QRegularExpression& coordinate_pattern() {
    // Groups 1 to 3 are degrees, minutes and seconds; the marks and the last two groups may be
    // missing. "47° 27' 30.5" gives 47, 27 and 30.5, while "47.45" gives group 1 alone. The
    // pattern is not anchored, so a text with an ASCII digit in it matches.
    static const QRegularExpression re = pattern(
        "(-?[0-9]+(?:\\.[0-9]+)?)\\s*\u00B0?\\s*"
        "(?:([0-9]+(?:\\.[0-9]+)?)\\s*['\u2019]?)?\\s*"
        "(?:([0-9]+(?:\\.[0-9]+)?)\\s*[\"\u201D]?\\s*)?");
    return re;
}

ParseResult failure(const std::string& message) {
    ParseResult result;
    result.ok = false;
    result.error = message;
    return result;
}

// NaN fails every comparison and infinity fails one, so both are rejected here. read_fms depends
// on that, since fms_number can return either.
bool within_bounds(double lat, double lon) {
    return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
}

// A group that took no part in the match is captured as empty text, which gives nullopt rather
// than zero.
std::optional<double> captured_number(const QRegularExpressionMatch& match, int group) {
    const QString text = match.captured(group);
    if (text.isEmpty())
        return std::nullopt;
    return nimbulon::parse_double(utf8_text(text));
}

// A number as the FMS format writes it: optional sign, digits with an
// optional fraction and exponent, or the words for infinity and
// not-a-number in any case.
std::optional<double> fms_number(std::string_view token) {
    std::string_view body = token;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        // The sign is taken off by hand because from_chars accepts no leading plus.
        body.remove_prefix(1);
    }
    const std::string word = nimbulon::ascii_lower(body);
    if (word == "inf" || word == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (word == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    // from_chars would itself accept a minus or a word such as "nan", so the token is limited to
    // number characters and a second sign, as in "--5", is refused.
    if (body.empty() || body.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
        body.front() == '+' || body.front() == '-') {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // The whole token must be used up: "12.5.3" stops after 12.5 and is no number. This also
    // rejects a trailing "e", so below an "e" has a character after it.
    if (end != body.data() + body.size())
        return std::nullopt;
    // from_chars leaves value untouched when out of range, so it is set here: "1e999" becomes
    // infinity and "1e-999" becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as a decimal reader does.
        const bool huge = body.find_first_of("eE") == std::string_view::npos ||
                          body[body.find_first_of("eE") + 1] != '-';
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// One pass over the document, holding only the elements still open and the
// waypoints found: memory follows the nesting depth and the waypoints, not
// the number of elements.
std::vector<Waypoint> read_pln(const std::string& bytes) {
    // One entry for each tag still open, pushed at its start and popped at its end. It refers to
    // its waypoint by index, because found may move its elements as it grows.
    struct OpenElement {
        bool waypoint = false;       // an ATCWaypoint, found[slot]
        bool position_seen = false;  // its first WorldPosition child was met
        bool position = false;       // that first WorldPosition child, of found[slot]
        bool has_child = false;
        std::size_t slot = 0;
        QString text;  // a position's text before its first child element
    };
    std::vector<OpenElement> open;
    std::vector<Waypoint> found;  // in document order
    std::vector<bool> placed;     // found[i] has a position within the bounds
    // fromRawData does not copy, so bytes must outlive the reader.
    QXmlStreamReader reader(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // atEnd is also true after a parse error, so broken XML ends the loop and is told apart by
    // hasError below.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString().toLower();
            OpenElement element;
            if (!open.empty()) {
                // This reference points into open and must not be used after the push_back below,
                // which may move the entries.
                OpenElement& parent = open.back();
                parent.has_child = true;
                // Only a direct child counts, and only the first: when it is unreadable, a later
                // WorldPosition of the same waypoint does not replace it.
                if (parent.waypoint && !parent.position_seen && name == u"worldposition") {
                    parent.position_seen = true;
                    element.position = true;
                    element.slot = parent.slot;
                }
            }
            if (name == u"atcwaypoint") {
                QString lower_id;
                QString upper_id;
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    if (attribute.qualifiedName() == u"id")
                        lower_id = attribute.value().toString();
                    if (attribute.qualifiedName() == u"ID")
                        upper_id = attribute.value().toString();
                }
                element.waypoint = true;
                element.slot = found.size();
                // The slot is taken at the start tag, which keeps document order. found and placed
                // must grow together, as one index serves both. A non-empty "id" wins over "ID".
                found.push_back({utf8_text(!lower_id.isEmpty() ? lower_id : upper_id), 0.0, 0.0});
                placed.push_back(false);
            }
            open.push_back(std::move(element));
        } else if (token == QXmlStreamReader::EndElement) {
            if (open.empty())
                continue;
            const OpenElement& element = open.back();
            // Text may arrive in several pieces, so it is read only at the end tag. For example,
            // N47° 27' 0.00",E8° 33' 0.00",+001400.00 gives 47.45 and 8.55; the third piece is
            // ignored.
            if (element.position) {
                if (const auto position = _parse_world_position(utf8_text(element.text))) {
                    found[element.slot].lat = position->first;
                    found[element.slot].lon = position->second;
                    placed[element.slot] = true;
                }
            }
            open.pop_back();
        } else if (token == QXmlStreamReader::Characters && !open.empty()) {
            OpenElement& current = open.back();
            if (current.position && !current.has_child)
                current.text += reader.text();
        }
    }
    // An error anywhere discards the waypoints found so far; parse_plan_file turns the message
    // into the result's error.
    if (reader.hasError()) {
        throw std::runtime_error(fmt::format("{}: line {}, column {}",
                                             utf8_text(reader.errorString()), reader.lineNumber(),
                                             reader.columnNumber()));
    }
    std::vector<Waypoint> waypoints;
    // Waypoints without a usable position are left out only now, since removing them during the
    // pass would shift the slots.
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (placed[i])
            waypoints.push_back(std::move(found[i]));
    }
    return waypoints;
}

std::vector<Waypoint> read_fms(const std::string& bytes) {
    const std::string text = nimbulon::drop_invalid_utf8(bytes);
    static const QRegularExpression blanks = pattern("\\s+");
    std::vector<Waypoint> waypoints;
    for (const std::string_view raw : nimbulon::split_lines(text)) {
        const std::string line = nimbulon::trim(raw);
        if (line.empty() || line.front() == 'I' || line.front() == 'A' || line.front() == '#') {
            continue;
        }
        std::vector<std::string> tokens;
        for (const QString& token : qt_text(line).split(blanks, Qt::SkipEmptyParts)) {
            tokens.push_back(utf8_text(token));
        }
        // Words are skipped here, so places in numbers differ from places in tokens. "1 KSEA ADEP
        // 433.0 47.449889 -122.311778" gives four numbers: the last two are the position, and the
        // name is the second token, KSEA. "1100 Version" gives one number and is passed over.
        std::vector<double> numbers;
        for (const std::string& token : tokens) {
            if (const auto number = fms_number(token))
                numbers.push_back(*number);
        }
        if (numbers.size() < 2)
            continue;
        const double lat = numbers[numbers.size() - 2];
        const double lon = numbers.back();
        if (!within_bounds(lat, lon))
            continue;
        waypoints.push_back({tokens.size() >= 2 ? tokens[1] : std::string(), lat, lon});
    }
    return waypoints;
}

std::vector<Waypoint> read_flt(const std::string& bytes) {
    std::string text = nimbulon::drop_invalid_utf8(bytes);
    // CRLF goes first; with the lone CR first, one line end would become two.
    text = nimbulon::replace_all(std::move(text), "\r\n", "\n");
    text = nimbulon::replace_all(std::move(text), "\r", "\n");
    const QString document = qt_text(text);

    static const QRegularExpression pair_pattern =
        pattern("([NS]\\s*[0-9]+[^,\\r\\n]+),\\s*([EW]\\s*[0-9]+[^,\\r\\n]+)", true);
    static const QRegularExpression section_start = pattern("\\n\\s*\\[");
    static const QRegularExpression latitude_line =
        pattern("(?:^|\\n)\\s*(?:Latitude|Lat)\\s*=\\s*([-+]?[0-9]+(?:\\.[0-9]+)?)", true);
    static const QRegularExpression longitude_line =
        pattern("(?:^|\\n)\\s*(?:Longitude|Lon)\\s*=\\s*([-+]?[0-9]+(?:\\.[0-9]+)?)", true);

    // Positions are gathered in two passes, so those written as pairs come before those from key
    // lines, wherever they stand in the file.
    std::vector<Waypoint> found;
    for (auto it = pair_pattern.globalMatch(document); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Neither capture can hold a comma, so the joined text splits into exactly two pieces.
        const std::string joined = utf8_text(match.captured(1) + u',' + match.captured(2));
        if (const auto position = _parse_world_position(joined)) {
            found.push_back({"WP", position->first, position->second});
        }
    }
    // Each section gives at most one position, from its first latitude and first longitude line.
    // Splitting first keeps a latitude from being paired with the longitude of another section.
    for (const QString& piece : document.split(section_start)) {
        const QRegularExpressionMatch lat_match = latitude_line.match(piece);
        const QRegularExpressionMatch lon_match = longitude_line.match(piece);
        if (!lat_match.hasMatch() || !lon_match.hasMatch())
            continue;
        const std::optional<double> lat = captured_number(lat_match, 1);
        const std::optional<double> lon = captured_number(lon_match, 1);
        if (lat && lon && within_bounds(*lat, *lon))
            found.push_back({"WP", *lat, *lon});
    }

    // Each position is compared only with the last one kept, so A, A, B, A becomes A, B, A: a
    // route that returns to its start keeps its end.
    std::vector<Waypoint> kept;
    for (Waypoint& waypoint : found) {
        if (kept.empty() || std::fabs(waypoint.lat - kept.back().lat) > kSamePositionTolerance ||
            std::fabs(waypoint.lon - kept.back().lon) > kSamePositionTolerance) {
            kept.push_back(std::move(waypoint));
        }
    }
    return kept;
}

}  // namespace

Json waypoint_json(const Waypoint& waypoint) {
    Json item = Json::object();
    item["name"] = waypoint.name;
    item["lat"] = waypoint.lat;
    item["lon"] = waypoint.lon;
    return item;
}

Json waypoints_json(const std::vector<Waypoint>& waypoints) {
    // Starting from an array makes an empty route [] rather than null.
    Json list = Json::array();
    for (const Waypoint& waypoint : waypoints)
        list.push_back(waypoint_json(waypoint));
    return list;
}

std::optional<double> _degminsec_to_decimal(std::string_view text) {
    // The ordinal sign º looks like the degree sign, but the pattern knows only the latter.
    // Without this, "47º 30'" would match as 47 and lose its minutes.
    std::string rest = nimbulon::replace_all(nimbulon::trim(text), "\u00BA", "\u00B0");
    if (rest.empty())
        return std::nullopt;
    char hemisphere = 0;
    const char first = nimbulon::ascii_upper(rest.substr(0, 1)).front();
    if (first == 'N' || first == 'S' || first == 'E' || first == 'W') {
        hemisphere = first;
        rest = nimbulon::trim(std::string_view(rest).substr(1));
    }
    double value = 0.0;
    const QRegularExpressionMatch match = coordinate_pattern().match(qt_text(rest));
    if (!match.hasMatch()) {
        const std::optional<double> plain = nimbulon::parse_double(rest);
        if (!plain)
            return std::nullopt;
        value = *plain;
    } else {
        const std::optional<double> degrees = captured_number(match, 1);
        if (!degrees)
            return std::nullopt;
        const double minutes = captured_number(match, 2).value_or(0.0);
        const double seconds = captured_number(match, 3).value_or(0.0);
        // The sign is written before the degrees, also before a zero ("-0° 30'").
        const bool negative = match.captured(1).startsWith(u'-');
        // The size is built first and signed last: "-5° 30'" is 5 + 30/60 = 5.5, then -5.5, where
        // adding to the signed degrees would give -4.5.
        value = (std::fabs(*degrees) + minutes / 60.0 + seconds / 3600.0) * (negative ? -1.0 : 1.0);
    }
    // fabs keeps a letter and a minus from cancelling out: "S-33.5" stays -33.5.
    if (hemisphere == 'S' || hemisphere == 'W')
        return -std::fabs(value);
    if (hemisphere == 'N' || hemisphere == 'E')
        return std::fabs(value);
    return value;
}

std::optional<std::pair<double, double>> _parse_world_position(std::string_view text) {
    const std::vector<std::string> pieces = nimbulon::split(text, ',');
    if (pieces.size() < 2)
        return std::nullopt;
    const std::optional<double> lat = _degminsec_to_decimal(nimbulon::trim(pieces[0]));
    const std::optional<double> lon = _degminsec_to_decimal(nimbulon::trim(pieces[1]));
    if (!lat || !lon || !within_bounds(*lat, *lon))
        return std::nullopt;
    return std::pair{*lat, *lon};
}

ParseResult parse_plan_file(PlanFormat format, const std::string& path, std::size_t max_bytes) {
    try {
        // The file is opened even when its parse is already held, because the key needs the stamp
        // of the opened file.
        nimbulon::BoundedFile file(nimbulon::path_from_text(path), max_bytes);
        if (!file.ok())
            return failure(fmt::format("cannot read {}: {}", path, file.reason()));
        static nimbulon::SharedParses<ParseResult> parses;
        // The format is part of the key because the same bytes read differently in each reader.
        // The format's digits hold no NUL, so the first NUL marks where the path begins.
        const nimbulon::ParseKey key{std::to_string(static_cast<int>(format)) + '\0' + path,
                                     {file.stamp()}};
        return *parses.get(key, [&]() -> ParseResult {
            // A failed read is not kept: the next request tries again.
            std::string bytes;
            try {
                bytes = file.read_all();
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(fmt::format("cannot read {}: {}", path, e.what()));
            }
            ParseResult result;
            try {
                switch (format) {
                    case PlanFormat::kPln:
                        result.waypoints = read_pln(bytes);
                        break;
                    case PlanFormat::kFms:
                        result.waypoints = read_fms(bytes);
                        break;
                    case PlanFormat::kFlt:
                        result.waypoints = read_flt(bytes);
                        break;
                }
            } catch (const std::bad_alloc&) {
                // Running out of memory says nothing about the file, so it must not be stored as
                // its result. It leaves the lambda and becomes a failure in the outer handler.
                // This clause has to precede the std::exception one, which would catch it too.
                throw;
            } catch (const std::exception& e) {
                // The same bytes fail the same way: kept like a result.
                return failure(e.what());
            }
            return result;
        });
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unknown error");
    }
}

// The three wrappers share one signature, so plan_kind can hold them as plain function pointers.
ParseResult _parse_pln(const std::string& path) {
    return parse_plan_file(PlanFormat::kPln, path);
}

ParseResult _parse_fms(const std::string& path) {
    return parse_plan_file(PlanFormat::kFms, path);
}

ParseResult _parse_flt(const std::string& path) {
    return parse_plan_file(PlanFormat::kFlt, path);
}

}  // namespace vistaro
