/*
 * Reads two KML files, one of landmarks and one of destinations, into a single list of rows and
 * writes that list as JSON. Each file goes first through a strict XML parse into a flat element
 * list; if that throws, a pattern scan over the plain text picks out what it can. Both ways give
 * the same KmlRecord, whose description is also split into key=value fields that supply the
 * category, state, icao and link. Landmarks are loaded before destinations, and a failure in one
 * file is noted in the reply without losing the rows of the other.
 */
#include "map/aviation/landmarks.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QXmlStreamReader>

#include <exception>
#include <optional>
#include <stdexcept>

#include "common/files.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "map/aviation/values.h"
#include "map/core/runtime_data.h"

namespace vistaro {

namespace {

using seeding::DESTINATIONS_KML_NAME;
using seeding::LANDMARK_KML_NAME;

// Only compared as text with the namespace an element resolves to, so the prefix used in the file
// does not matter and nothing is fetched.
constexpr std::string_view kKmlNamespace = "http://www.opengis.net/kml/2.2";

std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Longitude first, then latitude; nullopt unless both are finite numbers.
struct LonLat {
    double lon, lat;
};
// Parts after the second, such as an altitude, are ignored: " -122.5,37.8,0 " gives lon -122.5 and
// lat 37.8.
std::optional<LonLat> read_coordinates(std::string_view text) {
    const std::vector<std::string> parts = nimbulon::split(nimbulon::trim(text), ',');
    if (parts.size() < 2)
        return std::nullopt;
    const std::optional<double> lon = nimbulon::parse_double(nimbulon::trim(parts[0]));
    const std::optional<double> lat = nimbulon::parse_double(nimbulon::trim(parts[1]));
    if (!lon || !lat)
        return std::nullopt;
    return LonLat{*lon, *lat};
}

// The parsed document as a flat list in document order; an element's
// descendants follow it up to `subtree_end`.
struct XmlElement {
    // Both flags are false for an element in some other namespace, and the lookups below then pass
    // it by.
    bool kml_namespace = false;
    bool no_namespace = false;
    std::string local_name;
    std::string text;  // the character data before the first child element
    // Index of the enclosing element; the root holds its own index.
    std::size_t parent = 0;
    // One past the last descendant, set when the end tag is read. With kml 0, Placemark 1, name 2,
    // Point 3 and coordinates 4, the Placemark and the Point both end at 5, and the name ends at
    // 3.
    std::size_t subtree_end = 0;
    bool has_child = false;
};

// Throws on anything a strict XML parser rejects. A document type
// declaration is refused outright, so no entity it declares is ever
// expanded and nothing outside the file is fetched.
std::vector<XmlElement> parse_xml_elements(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(true);
    std::vector<XmlElement> elements;
    std::vector<std::size_t> open;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
            case QXmlStreamReader::DTD:
                // In _parse_kml_points this exception, like the others thrown here, sends the file
                // on to the pattern scan.
                throw std::runtime_error("document type declarations are not read");
            case QXmlStreamReader::EntityReference:
                throw std::runtime_error("undeclared entity");
            case QXmlStreamReader::StartElement: {
                // Marked on the parent before the child is stored, so text that comes after the
                // child no longer counts as the parent's own.
                if (!open.empty())
                    elements[open.back()].has_child = true;
                XmlElement e;
                const QStringView ns = reader.namespaceUri();
                e.kml_namespace = ns == QLatin1String(kKmlNamespace.data(),
                                                      static_cast<qsizetype>(kKmlNamespace.size()));
                e.no_namespace = ns.isEmpty();
                e.local_name = to_utf8(reader.name().toString());
                e.parent = open.empty() ? elements.size() : open.back();
                open.push_back(elements.size());
                elements.push_back(std::move(e));
                break;
            }
            case QXmlStreamReader::EndElement:
                // All descendants are stored by now, so the list size is the end of this subtree.
                // The reader reports an end tag without a matching start as an error, so open is
                // not empty here.
                elements[open.back()].subtree_end = elements.size();
                open.pop_back();
                break;
            case QXmlStreamReader::Characters:
                // Appended rather than assigned, because the reader may deliver one run of text in
                // several pieces.
                if (!open.empty() && !elements[open.back()].has_child)
                    elements[open.back()].text += to_utf8(reader.text().toString());
                break;
            default:
                break;
        }
    }
    // The reader does not throw on malformed input: it just stops, and atEnd() turns true. Without
    // this check a half-read document would pass for a complete one.
    if (reader.hasError())
        throw std::runtime_error(to_utf8(reader.errorString()));
    return elements;
}

bool in_namespace(const XmlElement& e, bool kml) {
    return kml ? e.kml_namespace : e.no_namespace;
}

// The first direct child called `name`: in the KML namespace, else without one.
const XmlElement* direct_child(const std::vector<XmlElement>& elements, std::size_t parent,
                               std::string_view name) {
    // The first pass covers all children in the KML namespace before the second looks at those
    // without one, so a namespaced match wins even when it comes later.
    for (bool kml : {true, false}) {
        // Stepping to subtree_end moves from sibling to sibling, so a name nested deeper in the
        // Placemark is not taken for the Placemark's own.
        for (std::size_t i = parent + 1; i < elements[parent].subtree_end;
             i = elements[i].subtree_end) {
            if (elements[i].local_name == name && in_namespace(elements[i], kml))
                return &elements[i];
        }
    }
    return nullptr;
}

// The first coordinates that is a child of a Point below the Placemark.
const XmlElement* point_coordinates(const std::vector<XmlElement>& elements,
                                    std::size_t placemark) {
    for (bool kml : {true, false}) {
        // Walks every descendant, unlike direct_child, so a Point inside a MultiGeometry is found
        // as well.
        for (std::size_t i = placemark + 1; i < elements[placemark].subtree_end; ++i) {
            const XmlElement& e = elements[i];
            // Within the subtree no parent index is below the Placemark's, so the last test drops
            // coordinates placed directly in the Placemark.
            if (e.local_name != "coordinates" || !in_namespace(e, kml) || e.parent <= placemark)
                continue;
            // The coordinates of a LineString or a Polygon ring fail this test, and the search
            // goes on to the next one.
            const XmlElement& point = elements[e.parent];
            if (point.local_name == "Point" && in_namespace(point, kml))
                return &e;
        }
    }
    return nullptr;
}

// Throws when the file cannot be read or is not well-formed; a Placemark without a usable position
// is merely left out.
std::vector<KmlRecord> parse_kml_points_xml(const fs::path& kml_file,
                                            std::string_view default_name) {
    const std::optional<std::string> bytes = nimbulon::read_file(kml_file);
    if (!bytes)
        throw std::runtime_error("cannot read the file");
    const std::vector<XmlElement> elements =
        parse_xml_elements(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));

    std::vector<std::size_t> placemarks;
    // Placemarks without a namespace are used only if the file has none in the KML namespace; the
    // two sets are never mixed.
    for (bool kml : {true, false}) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (elements[i].local_name == "Placemark" && in_namespace(elements[i], kml))
                placemarks.push_back(i);
        }
        if (!placemarks.empty())
            break;
    }

    std::vector<KmlRecord> records;
    for (std::size_t idx = 0; idx < placemarks.size(); ++idx) {
        const std::size_t pm = placemarks[idx];
        const XmlElement* coordinates = point_coordinates(elements, pm);
        if (coordinates == nullptr || coordinates->text.empty())
            continue;
        const std::optional<LonLat> position = read_coordinates(coordinates->text);
        if (!position)
            continue;
        KmlRecord record;
        // The number counts all Placemarks, including those left out. If the second of three has
        // no Point, the records get 0 and 2, and the row ids built from them keep matching
        // positions in the file.
        record.idx = idx;
        const XmlElement* name = direct_child(elements, pm, "name");
        record.name = name != nullptr && !name->text.empty() ? nimbulon::trim(name->text)
                                                             : std::string(default_name);
        const XmlElement* description = direct_child(elements, pm, "description");
        if (description != nullptr && !description->text.empty())
            record.description = nimbulon::trim(description->text);
        record.fields = _parse_description_fields(record.description);
        record.lon = position->lon;
        record.lat = position->lat;
        records.push_back(std::move(record));
    }
    return records;
}

// Tags match in any letter case, and the dot also matches line breaks, so a description may run
// over several lines.
constexpr QRegularExpression::PatternOptions kPatternOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
    QRegularExpression::UseUnicodePropertiesOption;

// Text made from valid UTF-8 is valid UTF-16; checking the whole text again
// on every match would make reading a large file quadratic.
constexpr QRegularExpression::MatchOptions kUnchecked =
    QRegularExpression::DontCheckSubjectStringMatchOption;

// The captured group of the first match in `block`, or nullopt.
std::optional<QString> first_group(const QRegularExpression& pattern, const QString& block) {
    // The groups are lazy, so a match ends at the first closing tag after its opening one.
    const QRegularExpressionMatch match =
        pattern.match(block, 0, QRegularExpression::NormalMatch, kUnchecked);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// Takes its own copy of the text because remove() changes the string in place. Trimming comes
// last, as dropping tags can expose blanks at the ends.
std::string without_tags(QString text) {
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"), kPatternOptions);
    return nimbulon::trim(to_utf8(text.remove(tag)));
}

// UTF-8 text with every CR LF and lone CR made LF; nullopt when the file
// cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& file) {
    std::optional<std::string> bytes = nimbulon::read_file(file);
    if (!bytes || !nimbulon::is_valid_utf8(*bytes))
        return std::nullopt;
    std::string text;
    text.reserve(bytes->size());
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        const char c = (*bytes)[i];
        if (c == '\r') {
            text.push_back('\n');
            // Skips the LF of a CR LF pair, which the CR has already written: CR LF CR becomes two
            // line feeds, not three.
            if (i + 1 < bytes->size() && (*bytes)[i + 1] == '\n')
                ++i;
        } else {
            text.push_back(c);
        }
    }
    return text;
}

// The error_code form does not throw, so a path that cannot be checked counts as missing.
bool file_exists(const fs::path& file) {
    std::error_code ec;
    return fs::exists(file, ec);
}

}  // namespace

// Line breaks and semicolons both separate entries, and keys are lower-cased while values keep
// their case: "Type=Bridges; state = CA; tall" gives type "Bridges" and state "CA", and "tall" is
// dropped for want of an equals sign. A repeated key keeps its last value.
DescriptionFields _parse_description_fields(std::string_view description) {
    DescriptionFields fields;
    std::string text(description);
    text = nimbulon::replace_all(std::move(text), "\r\n", ";");
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ';';
    }
    for (const std::string& piece : nimbulon::split(text, ';')) {
        // Splits at the first equals sign only, so a value may contain more of them:
        // "link=page?id=5" keeps "page?id=5".
        const std::size_t eq = piece.find('=');
        if (eq == std::string::npos)
            continue;
        fields[lower_text(nimbulon::trim(std::string_view(piece).substr(0, eq)))] =
            nimbulon::trim(std::string_view(piece).substr(eq + 1));
    }
    return fields;
}

// A missing file gives an empty list, not an error. So does one that cannot be read: the XML parse
// throws, and the pattern scan then finds no text either.
std::vector<KmlRecord> _parse_kml_points(const fs::path& kml_file, std::string_view default_name) {
    if (!file_exists(kml_file))
        return {};
    try {
        return parse_kml_points_xml(kml_file, default_name);
    } catch (const std::exception&) {
        return _parse_kml_points_regex(kml_file, default_name);
    }
}

// Works on text that need not be well-formed, taking one Placemark at a time from its opening tag
// to the next closing one. Text that is not valid UTF-8 yields no records.
std::vector<KmlRecord> _parse_kml_points_regex(const fs::path& kml_file,
                                               std::string_view default_name) {
    if (!file_exists(kml_file))
        return {};
    const std::optional<std::string> utf8 = read_text(kml_file);
    if (!utf8)
        return {};
    const QString text = QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size()));

    // The opening tag is matched possessively and its ">" is optional, so
    // one search finds the next "<Placemark" whether or not its tag closes.
    static const QRegularExpression opening(QStringLiteral("<Placemark\\b[^>]*+(>)?"),
                                            kPatternOptions);
    static const QRegularExpression closing(QStringLiteral("</Placemark>"), kPatternOptions);
    static const QRegularExpression name_pattern(QStringLiteral("<name\\b[^>]*>(.*?)</name>"),
                                                 kPatternOptions);
    static const QRegularExpression description_pattern(
        QStringLiteral("<description\\b[^>]*>(.*?)</description>"), kPatternOptions);
    static const QRegularExpression coordinates_pattern(
        QStringLiteral("<coordinates\\b[^>]*>(.*?)</coordinates>"), kPatternOptions);

    std::vector<KmlRecord> records;
    qsizetype offset = 0;
    // The increment also runs on continue, so a Placemark without a position still uses up its
    // number, as in the XML parse.
    for (std::size_t idx = 0;; ++idx) {
        const QRegularExpressionMatch open =
            opening.match(text, offset, QRegularExpression::NormalMatch, kUnchecked);
        // Once an opening tag has no end or no closing tag after it, no
        // later one has either: the scan stops rather than retrying each.
        if (!open.hasMatch() || !open.hasCaptured(1))
            break;
        const QRegularExpressionMatch close =
            closing.match(text, open.capturedEnd(), QRegularExpression::NormalMatch, kUnchecked);
        if (!close.hasMatch())
            break;
        // Moved on before the first continue below; otherwise a skipped Placemark would be matched
        // again without end.
        offset = close.capturedEnd();
        // Searching just this stretch keeps a Placemark that lacks a name or position from picking
        // up those of the next one.
        const QString block =
            text.mid(open.capturedEnd(), close.capturedStart() - open.capturedEnd());

        // The first coordinates element in the block counts, whichever geometry holds it; the XML
        // parse insists on a Point.
        const std::optional<QString> coordinates = first_group(coordinates_pattern, block);
        if (!coordinates)
            continue;
        const std::optional<LonLat> position = read_coordinates(without_tags(*coordinates));
        if (!position)
            continue;
        KmlRecord record;
        record.idx = idx;
        if (const std::optional<QString> name = first_group(name_pattern, block))
            record.name = without_tags(*name);
        // Tested after tags and blanks are removed, so a name made up of nothing else also takes
        // the default.
        if (record.name.empty())
            record.name = std::string(default_name);
        if (const std::optional<QString> description = first_group(description_pattern, block))
            record.description = without_tags(*description);
        record.fields = _parse_description_fields(record.description);
        record.lon = position->lon;
        record.lat = position->lat;
        records.push_back(std::move(record));
    }
    return records;
}

namespace {

// A missing key and an empty value both come back as an empty string.
std::string field(const DescriptionFields& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// Searches a list instead of a map so that categories stay in the order they were first met, which
// is also their order in the JSON.
void count(LandmarksReply& reply, const std::string& category) {
    for (auto& [name, n] : reply.counts) {
        if (name == category) {
            ++n;
            return;
        }
    }
    reply.counts.emplace_back(category, 1);
}

// The result is one of three names whatever the file says: "Lighthouses" becomes "lighthouses",
// while "castle" or a missing type becomes "landmarks".
std::string landmark_category(const DescriptionFields& fields) {
    const auto it = fields.find("type");
    std::string category =
        it == fields.end() ? std::string("landmarks") : lower_text(nimbulon::trim(it->second));
    if (category != "bridges" && category != "landmarks" && category != "lighthouses")
        category = "landmarks";
    return category;
}

// Rethrows the exception being handled to learn its type, so it may be called only from within a
// catch block; with no exception active, the bare throw ends the program.
std::string error_text(const char* file_name) {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string(file_name) + ": " + e.what();
    } catch (...) {
        return std::string(file_name) + ": unknown error";
    }
}

}  // namespace

// Each file has its own try block, and rows added before an exception stay in the reply beside the
// error text.
LandmarksReply load_landmarks_from_kml(const LandmarkFiles& files) {
    LandmarksReply reply;
    reply.file = nimbulon::path_text(files.landmark_kml_file);
    reply.destinations_file = nimbulon::path_text(files.destinations_kml_file);
    try {
        // Taken by non-const reference so that the name and description can be moved into the row;
        // the fields are separate strings and remain readable afterwards.
        for (KmlRecord& record : _parse_kml_points(files.landmark_kml_file, "Ombrix Landmark")) {
            LandmarkRow row;
            row.category = landmark_category(record.fields);
            // Needs the category set just above: record 4 of type "bridges" gets
            // "ombrix-bridges-4".
            row.id = "ombrix-" + row.category + "-" + std::to_string(record.idx);
            row.name = std::move(record.name);
            row.description = std::move(record.description);
            row.state = field(record.fields, "state");
            row.lat = record.lat;
            row.lon = record.lon;
            row.source = LANDMARK_KML_NAME;
            count(reply, row.category);
            reply.landmarks.push_back(std::move(row));
        }
    } catch (...) {
        reply.errors.push_back(error_text(LANDMARK_KML_NAME));
    }
    try {
        for (KmlRecord& record :
             _parse_kml_points(files.destinations_kml_file, "Ombrix Destination")) {
            LandmarkRow row;
            row.destination = true;
            // Numbering starts at 0 in each file, so the word "destination" in the id keeps these
            // rows apart from the landmarks.
            row.id = "ombrix-destination-" + std::to_string(record.idx);
            row.category = "destinations";
            row.name = std::move(record.name);
            row.description = std::move(record.description);
            row.icao = field(record.fields, "icao");
            row.link = field(record.fields, "link");
            row.lat = record.lat;
            row.lon = record.lon;
            row.source = DESTINATIONS_KML_NAME;
            count(reply, row.category);
            reply.landmarks.push_back(std::move(row));
        }
    } catch (...) {
        reply.errors.push_back(error_text(DESTINATIONS_KML_NAME));
    }
    return reply;
}

namespace {

// Begins with a separator, so it cannot write the first member of an object.
void text_member(std::string& out, std::string_view key, std::string_view value) {
    out += ", \"";
    out += key;
    out += "\": ";
    nimbulon::append_json_string(out, value);
}

}  // namespace

// Writes no braces and no leading separator; the caller opens the object and may add members after
// the last one.
void append_landmark_members(std::string& out, const LandmarkRow& row) {
    out += "\"id\": ";
    nimbulon::append_json_string(out, row.id);
    text_member(out, "type", row.destination ? "ombrix_destination" : "ombrix_landmark");
    text_member(out, "category", row.category);
    text_member(out, "name", row.name);
    text_member(out, "description", row.description);
    // A destination has icao and link where a landmark has state. The keys of the other kind are
    // left out rather than written empty, so a reader has to check "type" first.
    if (row.destination) {
        text_member(out, "icao", row.icao);
        text_member(out, "link", row.link);
    } else {
        text_member(out, "state", row.state);
    }
    out += ", \"lat\": ";
    nimbulon::append_json_number(out, row.lat);
    out += ", \"lon\": ";
    nimbulon::append_json_number(out, row.lon);
    text_member(out, "source", row.source);
}

void append_landmarks_reply(std::string& out, const LandmarksReply& reply) {
    // Written as true whatever happened during loading; a file that failed shows up in "errors".
    out += "{\"ok\": true";
    text_member(out, "file", reply.file);
    text_member(out, "destinations_file", reply.destinations_file);
    out += ", \"landmarks\": [";
    bool first = true;
    for (const LandmarkRow& row : reply.landmarks) {
        out += first ? "{" : ", {";
        first = false;
        append_landmark_members(out, row);
        out.push_back('}');
    }
    out += "], \"counts\": {";
    // Set again before each list, since a flag left false by the landmarks would put a comma
    // before the first count.
    first = true;
    for (const auto& [category, n] : reply.counts) {
        if (!first)
            out += ", ";
        first = false;
        nimbulon::append_json_string(out, category);
        out += ": " + std::to_string(n);
    }
    out += "}, \"errors\": [";
    first = true;
    for (const std::string& error : reply.errors) {
        if (!first)
            out += ", ";
        first = false;
        nimbulon::append_json_string(out, error);
    }
    out += "]}";
}

}  // namespace vistaro
