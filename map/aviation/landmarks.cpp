/*
 * Reads two KML files, one of landmarks and one of destinations, and turns their Placemarks into
 * the rows of one JSON reply. The bytes of a file go through a strict XML pass first; if that
 * throws anything but an allocation failure, they are read again with regular expressions. Both
 * readers deliver the same record type, with key=value fields taken from the description, from
 * which the reply builder derives category, id and the other members. Both files are opened before
 * the cache key is made, and the key and the builder use those same open files. Trouble with one
 * file ends up in the reply's error list and does not keep the other from being read.
 */
#include "map/aviation/landmarks.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "common/bounded_file.h"
#include "common/files.h"
#include "common/geo.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/shared_parses.h"
#include "common/text.h"
#include "map/aviation/values.h"
#include "map/core/runtime_data.h"

namespace vistaro {

namespace {

using seeding::DESTINATIONS_KML_NAME;
using seeding::LANDMARK_KML_NAME;

constexpr std::string_view kKmlNamespace = "http://www.opengis.net/kml/2.2";

std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The text holds longitude first, then latitude; nullopt unless both are
// finite numbers.
std::optional<nimbulon::LatLon> read_coordinates(std::string_view text) {
    // The text "10.5,45.2,0" gives longitude 10.5 and latitude 45.2; parts after the second are
    // ignored, so an altitude may be there or not. A text with a single part has no latitude and
    // is refused.
    const std::vector<std::string> parts = nimbulon::split(nimbulon::trim(text), ',');
    if (parts.size() < 2)
        return std::nullopt;
    const std::optional<double> lon = nimbulon::parse_double(nimbulon::trim(parts[0]));
    const std::optional<double> lat = nimbulon::parse_double(nimbulon::trim(parts[1]));
    if (!lon || !lat)
        return std::nullopt;
    // The order changes here: the file has longitude first, LatLon takes latitude first.
    return nimbulon::LatLon{*lat, *lon};
}

// A Placemark met by the XML reader. Each field has a slot per namespace
// (the KML one, then none), taken by the first element that fits, in
// document order; the text comes when that element ends.
struct PlacemarkDraft {
    bool kml_namespace = false;
    using Text = std::shared_ptr<const std::string>;
    // An engaged slot means that an element has claimed it; the pointer inside stays null until
    // that element ends. Readers of finished drafts may follow the pointer, because a document
    // that breaks off before the end tag throws instead of returning drafts.
    std::optional<Text> name[2];
    std::optional<Text> description[2];
    std::optional<Text> coordinates[2];
};

constexpr int kKml = 0;
constexpr int kNoNamespace = 1;

// An element still open, and where its text goes when it ends.
struct OpenElement {
    int flavour = -1;  // kKml, kNoNamespace, or another namespace
    bool point = false;
    std::optional<std::size_t> placemark;  // its draft
    bool has_child = false;
    // These point into the drafts. One coordinates element can have several targets, when
    // Placemarks are nested.
    std::vector<std::optional<PlacemarkDraft::Text>*> targets;
    std::string text;  // the character data before the first child element
};

// One pass over the document that keeps only the open elements and the
// Placemarks' texts, so memory follows the file's Placemarks, not its
// elements. Throws on anything a strict XML parser rejects. A document type
// declaration is refused outright, so no entity it declares is ever
// expanded and nothing outside the file is fetched.
std::vector<PlacemarkDraft> read_placemarks(const std::string& bytes) {
    // fromRawData does not copy, so the bytes have to stay unchanged for as long as the reader is
    // in use.
    QXmlStreamReader reader(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // With namespaces on, name() comes without its prefix and namespaceUri() holds the resolved
    // namespace, so a prefixed element and one under a default namespace compare alike.
    reader.setNamespaceProcessing(true);
    // std::deque: the slots that open elements point to must not move.
    std::deque<PlacemarkDraft> drafts;
    // The stack of open elements: a start pushes one, an end pops one. An end tag without its
    // start is a parse error and not a token, so back() is valid at each EndElement.
    std::vector<OpenElement> open;
    // Open Placemarks still without a Point's coordinates, per namespace;
    // the innermost last.
    std::vector<std::size_t> waiting[2];
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
            case QXmlStreamReader::DTD:
                // Leaving by exception drops the drafts collected so far. records_of then hands
                // the same bytes to the pattern reader, which expands no entities.
                throw std::runtime_error("document type declarations are not read");
            case QXmlStreamReader::EntityReference:
                throw std::runtime_error("undeclared entity");
            case QXmlStreamReader::StartElement: {
                const QStringView ns = reader.namespaceUri();
                const QStringView name = reader.name();
                OpenElement e;
                if (ns == QLatin1String(kKmlNamespace.data(),
                                        static_cast<qsizetype>(kKmlNamespace.size())))
                    e.flavour = kKml;
                else if (ns.isEmpty())
                    e.flavour = kNoNamespace;
                // Points into the vector, so it must not be used after the push_back at the end of
                // this case, which may move the elements.
                OpenElement* parent = open.empty() ? nullptr : &open.back();
                // Set for a child of whatever namespace; from here on the parent's further
                // character data is ignored.
                if (parent != nullptr)
                    parent->has_child = true;
                if (e.flavour >= 0) {
                    const int f = e.flavour;
                    // Only a direct child of the Placemark counts, so the name of an enclosing
                    // folder or of something deeper inside is not taken. The slot follows the
                    // child's namespace, not the Placemark's.
                    if (parent != nullptr && parent->placemark) {
                        PlacemarkDraft& owner = drafts[*parent->placemark];
                        std::optional<PlacemarkDraft::Text>* slot = nullptr;
                        if (name == u"name")
                            slot = &owner.name[f];
                        else if (name == u"description")
                            slot = &owner.description[f];
                        // The slot is claimed at the start tag, so a second name element finds it
                        // engaged and is ignored, even if the first turns out to be empty.
                        if (slot != nullptr && !*slot) {
                            slot->emplace();
                            e.targets.push_back(slot);
                        }
                    }
                    if (name == u"coordinates" && parent != nullptr && parent->point &&
                        parent->flavour == f) {
                        // Every Placemark still waiting gets this position: with B nested in A and
                        // a Point inside B, both are served. Clearing the list then makes the
                        // first Point count when a Placemark holds several.
                        for (const std::size_t d : waiting[f]) {
                            drafts[d].coordinates[f].emplace();
                            e.targets.push_back(&drafts[d].coordinates[f]);
                        }
                        waiting[f].clear();
                    }
                    e.point = name == u"Point";
                    if (name == u"Placemark") {
                        // The index is taken before the push, so it is the position the new draft
                        // will have.
                        e.placemark = drafts.size();
                        drafts.push_back({});
                        drafts.back().kml_namespace = f == kKml;
                        // Entered in both lists whatever its own namespace, because its Point may
                        // belong to either one.
                        waiting[kKml].push_back(*e.placemark);
                        waiting[kNoNamespace].push_back(*e.placemark);
                    }
                }
                open.push_back(std::move(e));
                break;
            }
            case QXmlStreamReader::EndElement: {
                OpenElement& e = open.back();
                if (!e.targets.empty()) {
                    // One string is shared by the targets instead of being copied to each. An
                    // element without character data stores an empty string, not a null pointer.
                    const auto text = std::make_shared<const std::string>(std::move(e.text));
                    for (std::optional<PlacemarkDraft::Text>* target : e.targets)
                        *target = text;
                }
                if (e.placemark) {
                    for (std::vector<std::size_t>& list : waiting) {
                        // The Placemark may have left the list already, when its coordinates were
                        // found. Without the comparison, the end of an inner Placemark could
                        // remove an outer one that is still waiting.
                        if (!list.empty() && list.back() == *e.placemark)
                            list.pop_back();
                    }
                }
                open.pop_back();
                break;
            }
            case QXmlStreamReader::Characters:
                // Character data can arrive in several tokens, hence the append. In
                // <name>A<b>B</b>C</name> only "A" is kept, since the child closes the parent's
                // text.
                if (!open.empty() && !open.back().targets.empty() && !open.back().has_child)
                    open.back().text += to_utf8(reader.text().toString());
                break;
            default:
                break;
        }
    }
    // An error also makes atEnd() true, so the loop ends the same way for a broken document and a
    // complete one; only this test tells them apart.
    if (reader.hasError())
        throw std::runtime_error(to_utf8(reader.errorString()));
    return {std::make_move_iterator(drafts.begin()), std::make_move_iterator(drafts.end())};
}

// The field's text: the KML namespace's element, else the one without.
const std::optional<PlacemarkDraft::Text>& first_of(
    const std::optional<PlacemarkDraft::Text> (&by_namespace)[2]) {
    // An element in the KML namespace wins even when its text is empty; the other is used only if
    // there is no such element.
    return by_namespace[kKml] ? by_namespace[kKml] : by_namespace[kNoNamespace];
}

std::vector<KmlRecord> records_by_xml(const std::string& bytes, std::string_view default_name) {
    const std::vector<PlacemarkDraft> drafts = read_placemarks(bytes);
    // The KML namespace's Placemarks, else those without a namespace.
    const bool kml = std::any_of(drafts.begin(), drafts.end(),
                                 [](const PlacemarkDraft& d) { return d.kml_namespace; });
    std::vector<KmlRecord> records;
    std::size_t idx = 0;
    for (const PlacemarkDraft& draft : drafts) {
        if (draft.kml_namespace != kml)
            continue;
        // Counted before the checks that can drop the Placemark, so the number is its place among
        // the Placemarks of the chosen namespace and not among the records. If the second of three
        // has no coordinates, the records carry 0 and 2.
        const std::size_t position_idx = idx++;
        const auto& coordinates = first_of(draft.coordinates);
        if (!coordinates || (*coordinates)->empty())
            continue;
        const std::optional<nimbulon::LatLon> position = read_coordinates(**coordinates);
        if (!position)
            continue;
        KmlRecord record;
        record.idx = position_idx;
        const auto& name = first_of(draft.name);
        record.name =
            name && !(*name)->empty() ? nimbulon::trim(**name) : std::string(default_name);
        const auto& description = first_of(draft.description);
        if (description && !(*description)->empty())
            record.description = nimbulon::trim(**description);
        record.fields = _parse_description_fields(record.description);
        record.lon = position->lon;
        record.lat = position->lat;
        records.push_back(std::move(record));
    }
    return records;
}

// DotMatchesEverything lets (.*?) run across line breaks, which descriptions often contain.
constexpr QRegularExpression::PatternOptions kPatternOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
    QRegularExpression::UseUnicodePropertiesOption;

// Text made from valid UTF-8 is valid UTF-16; checking the whole text again
// on every match would make reading a large file quadratic.
constexpr QRegularExpression::MatchOptions kUnchecked =
    QRegularExpression::DontCheckSubjectStringMatchOption;

// The captured group of the first match in `block`, or nullopt.
std::optional<QString> first_group(const QRegularExpression& pattern, const QString& block) {
    // Skipping the subject check puts the duty on the caller: the text must be valid UTF-16. It is
    // here, as the block is cut at tag boundaries from text that passed the UTF-8 check.
    const QRegularExpressionMatch match =
        pattern.match(block, 0, QRegularExpression::NormalMatch, kUnchecked);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// Taken by value because remove() edits the string in place. The text "<b>Old</b> Bridge " becomes
// "Old Bridge".
std::string without_tags(QString text) {
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"), kPatternOptions);
    return nimbulon::trim(to_utf8(text.remove(tag)));
}

// UTF-8 text with every CR LF and lone CR made LF; nullopt when the bytes
// are not UTF-8.
std::optional<std::string> utf8_text_of(const std::string& bytes) {
    if (!nimbulon::is_valid_utf8(bytes))
        return std::nullopt;
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            text.push_back('\n');
            // Steps over the LF of a CR LF pair, so the pair gives one line break: "a\r\nb\rc"
            // becomes "a\nb\nc".
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            text.push_back(c);
        }
    }
    return text;
}

// The file's bytes; nullopt when it is missing, unreadable, not a regular
// file or too large.
std::optional<std::string> kml_bytes(const fs::path& file, std::size_t max_bytes) {
    nimbulon::BoundedFile opened(file, max_bytes);
    if (!opened.ok())
        return std::nullopt;
    try {
        return opened.read_all();
    } catch (const std::runtime_error&) {
        // A failure while reading counts as an unreadable file. An allocation failure is no
        // runtime_error and passes through to the caller.
        return std::nullopt;
    }
}

// Declared ahead of its definition further down, because records_of falls back to it.
std::vector<KmlRecord> records_by_pattern(const std::string& bytes, std::string_view default_name);

std::vector<KmlRecord> records_of(const std::string& bytes, std::string_view default_name) {
    try {
        return records_by_xml(bytes, default_name);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the document, so it must not start a second
        // reading of the same bytes.
        throw;
    } catch (const std::exception&) {
        return records_by_pattern(bytes, default_name);
    }
}

}  // namespace

// Splits at line breaks and semicolons, then at the first equals sign of each piece. "Type =
// Bridges; note=a=b" gives type "Bridges" and note "a=b". Keys are lower-cased, values keep their
// case; a piece without an equals sign is skipped, and a repeated key keeps its last value.
DescriptionFields _parse_description_fields(std::string_view description) {
    DescriptionFields fields;
    std::string text(description);
    text = nimbulon::replace_all(std::move(text), "\r\n", ";");
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ';';
    }
    for (const std::string& piece : nimbulon::split(text, ';')) {
        const std::size_t eq = piece.find('=');
        if (eq == std::string::npos)
            continue;
        fields[lower_text(nimbulon::trim(std::string_view(piece).substr(0, eq)))] =
            nimbulon::trim(std::string_view(piece).substr(eq + 1));
    }
    return fields;
}

// An unreadable file and one without usable Placemarks both give an empty list; the caller cannot
// tell them apart here.
std::vector<KmlRecord> _parse_kml_points(const fs::path& kml_file, std::string_view default_name,
                                         std::size_t max_bytes) {
    const std::optional<std::string> bytes = kml_bytes(kml_file, max_bytes);
    return bytes ? records_of(*bytes, default_name) : std::vector<KmlRecord>{};
}

// Goes straight to the pattern reader, also for a document that the XML reader would accept.
std::vector<KmlRecord> _parse_kml_points_regex(const fs::path& kml_file,
                                               std::string_view default_name,
                                               std::size_t max_bytes) {
    const std::optional<std::string> bytes = kml_bytes(kml_file, max_bytes);
    return bytes ? records_by_pattern(*bytes, default_name) : std::vector<KmlRecord>{};
}

namespace {

std::vector<KmlRecord> records_by_pattern(const std::string& bytes, std::string_view default_name) {
    const std::optional<std::string> utf8 = utf8_text_of(bytes);
    // Bytes in another encoding yield no records here. The check also has to precede the matching
    // below, which skips its own check of the text.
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
    // The index advances on continue as well, so a Placemark dropped for its coordinates still
    // uses up a number, as in the XML reader.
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
        // Moved on before the checks that may skip this block; otherwise the next round would find
        // the same Placemark again and never end. With the opening tag at 0 to 11 and the closing
        // tag starting at 50, the block is 39 long and the next search starts at 62.
        offset = close.capturedEnd();
        const QString block =
            text.mid(open.capturedEnd(), close.capturedStart() - open.capturedEnd());

        // Searching the block and not the whole text keeps a Placemark from picking up the
        // elements of the next one.
        const std::optional<QString> coordinates = first_group(coordinates_pattern, block);
        if (!coordinates)
            continue;
        const std::optional<nimbulon::LatLon> position =
            read_coordinates(without_tags(*coordinates));
        if (!position)
            continue;
        KmlRecord record;
        record.idx = idx;
        if (const std::optional<QString> name = first_group(name_pattern, block))
            record.name = without_tags(*name);
        // Tested after tags and outer blanks are gone, so a name made up only of tags gets the
        // default too.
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

std::string field(const DescriptionFields& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// A linear search over the few categories; a new one goes to the end, so the counts keep the order
// in which categories first appear.
void count(LandmarksReply& reply, const std::string& category) {
    for (auto& [name, n] : reply.counts) {
        if (name == category) {
            ++n;
            return;
        }
    }
    reply.counts.emplace_back(category, 1);
}

// The result is one of three fixed names. "Lighthouses" becomes "lighthouses"; a missing or
// unknown type becomes "landmarks".
std::string landmark_category(const DescriptionFields& fields) {
    const auto it = fields.find("type");
    std::string category =
        it == fields.end() ? std::string("landmarks") : lower_text(nimbulon::trim(it->second));
    if (category != "bridges" && category != "landmarks" && category != "lighthouses")
        category = "landmarks";
    return category;
}

// Rethrows the exception being handled to get at its type, so it may be called only from within a
// catch block; elsewhere the bare throw would end the program.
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

namespace {

// One of the two files as this request found it: opened, or why not.
struct KmlSource {
    nimbulon::BoundedFile file;
    const char* name;
    // A FIFO, a device or an oversized file is said in "errors"; a missing
    // or unreadable file yields no rows and says nothing.
    std::optional<std::string> refusal() const {
        if (file.problem() == nimbulon::BoundedFile::Problem::kNotRegular ||
            file.problem() == nimbulon::BoundedFile::Problem::kTooLarge) {
            return std::string(name) + ": " + file.reason();
        }
        return std::nullopt;
    }
};

// Reads from the file already opened for the cache key. A file that is not ok gives no rows here,
// and refusal() decides whether the reply says why.
std::vector<KmlRecord> records_from(KmlSource& source, std::string_view default_name) {
    if (!source.file.ok())
        return {};
    std::string bytes;
    try {
        bytes = source.file.read_all();
    } catch (const std::runtime_error&) {
        return {};  // read as an unreadable file
    }
    return records_of(bytes, default_name);
}

// The files have a try block each, so a failure in one leaves the rows of the other. Landmark rows
// come first, and both loops add to the same counts.
LandmarksReply build_reply(const LandmarkFiles& files, KmlSource& landmarks,
                           KmlSource& destinations) {
    LandmarksReply reply;
    reply.file = nimbulon::path_text(files.landmark_kml_file);
    reply.destinations_file = nimbulon::path_text(files.destinations_kml_file);
    try {
        if (auto refusal = landmarks.refusal())
            reply.errors.push_back(std::move(*refusal));
        for (KmlRecord& record : records_from(landmarks, "Ombrix Landmark")) {
            LandmarkRow row;
            row.category = landmark_category(record.fields);
            // The id joins the category and the Placemark's position, such as "ombrix-bridges-7".
            // It changes when the category changes or when Placemarks are inserted earlier in the
            // file.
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
    } catch (const std::bad_alloc&) {
        // Passed on so that a reply cut short by lack of memory is not returned as a finished one.
        throw;
    } catch (...) {
        reply.errors.push_back(error_text(LANDMARK_KML_NAME));
    }
    try {
        if (auto refusal = destinations.refusal())
            reply.errors.push_back(std::move(*refusal));
        for (KmlRecord& record : records_from(destinations, "Ombrix Destination")) {
            LandmarkRow row;
            row.destination = true;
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
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        reply.errors.push_back(error_text(DESTINATIONS_KML_NAME));
    }
    return reply;
}

}  // namespace

std::shared_ptr<const LandmarksReply> load_landmarks_from_kml(const LandmarkFiles& files,
                                                              std::size_t max_bytes) {
    KmlSource landmarks{nimbulon::BoundedFile(files.landmark_kml_file, max_bytes),
                        LANDMARK_KML_NAME};
    KmlSource destinations{nimbulon::BoundedFile(files.destinations_kml_file, max_bytes),
                           DESTINATIONS_KML_NAME};
    // A file that is not there, or refused, is part of the key by its reason.
    nimbulon::ParseKey key;
    for (const KmlSource* source : {&landmarks, &destinations}) {
        key.paths += nimbulon::path_text(source == &landmarks ? files.landmark_kml_file
                                                              : files.destinations_kml_file);
        // The NUL ends each part, so that a path and a reason cannot run together into the key of
        // another pair.
        key.paths += '\0';
        key.paths += source->file.reason();
        key.paths += '\0';
        key.stamps.push_back(source->file.stamp());
    }
    // One instance for the whole process, set up on the first call; the language makes that set-up
    // safe when several threads arrive at once.
    static nimbulon::SharedParses<LandmarksReply> parses;
    return parses.get(key, [&] { return build_reply(files, landmarks, destinations); });
}

namespace {

void text_member(std::string& out, std::string_view key, std::string_view value) {
    // The separator is written unconditionally, so this cannot write an object's first member. The
    // key goes in unescaped and must be plain text.
    out += ", \"";
    out += key;
    out += "\": ";
    nimbulon::append_json_string(out, value);
}

}  // namespace

// Writes the members without braces and starts with "id", the one member without a separator
// before it. Destinations carry "icao" and "link" where landmarks carry "state".
void append_landmark_members(std::string& out, const LandmarkRow& row) {
    out += "\"id\": ";
    nimbulon::append_json_string(out, row.id);
    text_member(out, "type", row.destination ? "ombrix_destination" : "ombrix_landmark");
    text_member(out, "category", row.category);
    text_member(out, "name", row.name);
    text_member(out, "description", row.description);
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
    // "ok" is true even when a file could not be used; such trouble shows only in "errors".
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
    // The flag is set anew for each list, since each begins without a separator.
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
