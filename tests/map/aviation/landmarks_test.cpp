/*
 * Writes small KML files to a temporary folder and checks the way from their text to the JSON
 * reply. _parse_kml_points reads a file as XML and turns to the pattern reader when that fails;
 * the two differ on entities, CDATA and blank names, which the tests use to tell them apart.
 * load_landmarks_from_kml joins the landmark and destination files, and append_landmarks_reply
 * writes the result with its counts and errors. A record's idx is its Placemark's position in the
 * file, so skipped Placemarks leave gaps in the numbers.
 */
#include "map/aviation/landmarks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json.h"
#include "fixture_db.h"

using namespace vistaro;
using namespace vistaro::testing;

namespace {

// Puts the elements under the KML 2.2 namespace and leaves two of them open for kTail to close;
// the truncated case below uses kHead without kTail.
constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
constexpr const char* kTail = "</Document></kml>\n";

// The arguments go in unescaped, so a caller can pass entities, CDATA or broken markup.
// Coordinates are in KML order, longitude first.
std::string placemark(const std::string& name, const std::string& description,
                      const std::string& coordinates) {
    return "<Placemark><name>" + name + "</name><description>" + description +
           "</description><Point><coordinates>" + coordinates +
           "</coordinates></Point></Placemark>\n";
}

std::string kml(const std::string& body) {
    return kHead + body + kTail;
}

class KmlFiles : public ::testing::Test {
  protected:
    // Replaces a file of the same name, which lets a test edit a file between two readings.
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path file = tmp.path() / name;
        write_text(file, text);
        return file;
    }
    LandmarkFiles files() const {
        return {tmp.path() / "Kestova_v1.2.kml", tmp.path() / "Ombrix_Destinations.kml"};
    }
    // Parses the written reply back, so a test that uses it also shows that the output is valid
    // JSON. Every call goes through the loader again and sees the files as they are now.
    nimbulon::Json reply() const {
        std::string out;
        append_landmarks_reply(out, *load_landmarks_from_kml(files()));
        return *nimbulon::parse_json(out);
    }
    TempDir tmp;
};

// Joins number and name, as in "7:Spaced", so one comparison covers the order, the gaps in the
// numbering and the names.
std::vector<std::string> names(const std::vector<KmlRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(std::to_string(r.idx) + ":" + r.name);
    return out;
}

}  // namespace

TEST(DescriptionFields, SplitAtSemicolonsAndLineBreaks) {
    const struct {
        const char* description;
        DescriptionFields fields;
    } cases[] = {
        {"", {}},
        {"no pairs here", {}},
        {" Type = Lighthouses ;state=xy", {{"type", "Lighthouses"}, {"state", "xy"}}},
        {"icao=EDDF\nlink=https://x.test/?a=1&b=2\r\nnote=ok\rlast=1",
         {{"icao", "EDDF"}, {"link", "https://x.test/?a=1&b=2"}, {"note", "ok"}, {"last", "1"}}},
        {"type=a;TYPE=b", {{"type", "b"}}},
        {"=empty key;x=", {{"", "empty key"}, {"x", ""}}},
        {"\xC3\x84RA=1", {{"\xC3\xA4ra", "1"}}},  // keys lower-cased beyond ASCII
    };
    // A pair is split at its first "=", so the link keeps "?a=1&b=2" whole. Pieces without "=" are
    // dropped, keys and values are trimmed, and of two equal keys the later one wins:
    // "type=a;TYPE=b" gives b.
    for (const auto& c : cases) {
        EXPECT_EQ(_parse_description_fields(c.description), c.fields) << c.description;
    }
}

TEST_F(KmlFiles, XmlReaderFindsPlacemarksAtAnyDepthAndKeepsTheirNumbers) {
    const fs::path file =
        write("a.kml",
              kml("<Folder><Folder>" + placemark("Deep", "", "8.5,50.1") + "</Folder>" +
                  "<Placemark><name>No point</name></Placemark>" +
                  "<Placemark><name>Line only</name><LineString><coordinates>1,2 3,4"
                  "</coordinates></LineString></Placemark>" +
                  placemark("Single number", "", "8.5") + placemark("Not a number", "", "east,50") +
                  placemark("Not finite", "", "nan,50") + placemark("Huge", "", "1e999,50") +
                  "</Folder>" + placemark(" Spaced ", "", " 11.5 , 48.1 ,0 ")));
    const auto records = _parse_kml_points(file, "Default");
    // Deep is 0; the six Placemarks from "No point" to "Huge" are dropped but use up 1 to 6, so
    // Spaced is 7. A LineString is no Point, one number is no position, and 1e999 is beyond the
    // range of a double.
    EXPECT_EQ(names(records), (std::vector<std::string>{"0:Deep", "7:Spaced"}));
    // Blanks around the numbers are ignored, and so is the third one, the altitude.
    EXPECT_DOUBLE_EQ(records[1].lon, 11.5);
    EXPECT_DOUBLE_EQ(records[1].lat, 48.1);
}

TEST_F(KmlFiles, XmlReaderTakesTheTextBeforeTheFirstChildAndKeepsMarkup) {
    const fs::path file = write(
        "a.kml",
        kml("<Placemark><name></name><description><![CDATA[<b>type=bridges</b>]]>"
            "</description><Point><coordinates>1,2</coordinates></Point></Placemark>"
            "<Placemark><name>   </name><Point><coordinates>1,2</coordinates></Point></Placemark>"
            "<Placemark><name>A &amp; B<!-- note --> C<sub>x</sub> tail</name>"
            "<MultiGeometry><Point><coordinates>5,6</coordinates></Point></MultiGeometry>"
            "</Placemark>"));
    const auto records = _parse_kml_points(file, "Default");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "Default");
    // Inside CDATA the tags are plain text to an XML reader, so they are kept as written.
    EXPECT_EQ(records[0].description, "<b>type=bridges</b>");
    EXPECT_EQ(records[1].name, "");  // blanks only: an empty name, not the default
    // The comment does not end the text but the child element does: "A & B" and " C" are joined,
    // while "x" and " tail" are left out.
    EXPECT_EQ(records[2].name, "A & B C");
    // The Point counts although it stands inside a MultiGeometry and not directly below the
    // Placemark.
    EXPECT_DOUBLE_EQ(records[2].lon, 5.0);
}

TEST_F(KmlFiles, NamespacesDecideWhichPlacemarksCount) {
    // KML 2.2 Placemarks win over ones without a namespace; other
    // namespaces never count, and a well-formed file is not read again by
    // the pattern reader.
    const fs::path mixed =
        write("mixed.kml",
              "<root xmlns:k=\"http://www.opengis.net/kml/2.2\">"
              "<Placemark><name>Plain</name><Point><coordinates>1,2</coordinates></Point>"
              "</Placemark><k:Placemark><k:name>Kml</k:name><k:Point><k:coordinates>3,4"
              "</k:coordinates></k:Point></k:Placemark></root>");
    // Kml is second in the document but has number 0: the Placemark without a namespace is not
    // counted once a KML 2.2 one is present.
    EXPECT_EQ(names(_parse_kml_points(mixed)), std::vector<std::string>{"0:Kml"});
    const fs::path plain = write("plain.kml", "<kml>" + placemark("Plain", "", "1,2") + "</kml>");
    EXPECT_EQ(names(_parse_kml_points(plain)), std::vector<std::string>{"0:Plain"});
    const fs::path other = write("other.kml", "<kml xmlns=\"http://www.opengis.net/kml/2.0\">" +
                                                  placemark("Old", "", "1,2") + "</kml>");
    // The pattern reader ignores namespaces and would find Old here, so an empty result shows that
    // it was not asked.
    EXPECT_TRUE(_parse_kml_points(other).empty());
}

TEST_F(KmlFiles, FilesThatAreNotWellFormedAreReadByThePatternReader) {
    // The pattern reader leaves "&amp;" as written, which shows who read it.
    const std::string good = placemark("Tom &amp; Jerry", "type=bridges", "8,50");
    // The first four texts break XML rules: a bare "&", an entity that plain XML does not define,
    // a second root, and elements left open. The last one declares its entity properly, yet the
    // document type alone sends it to the pattern reader.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"bare ampersand", kml(good + placemark("Fish & Chips", "", "9,51"))},
        {"undeclared entity", kml(good + placemark("&nbsp;x", "", "9,51"))},
        {"two roots", kml(good + placemark("Second", "", "9,51")) + "<kml></kml>"},
        {"truncated", std::string(kHead) + good + placemark("Cut", "", "9,51")},
        {"document type",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE kml [<!ENTITY e \"expanded\">]>\n<kml><Document>" +
             good + placemark("&e;", "", "9,51") + kTail},
    };
    for (const auto& c : cases) {
        const auto records = _parse_kml_points(write("broken.kml", c.text), "Default");
        // Both Placemarks must come back, the intact one and the one that carries the fault; a
        // reader that stopped at the fault would give fewer. The check ends the test at once
        // because the lines below index into the records.
        ASSERT_EQ(records.size(), 2u) << c.what;
        EXPECT_EQ(records[0].name, "Tom &amp; Jerry") << c.what;
        EXPECT_EQ(records[0].fields.at("type"), "bridges") << c.what;
        EXPECT_EQ(records[1].idx, 1u) << c.what;
    }
}

TEST_F(KmlFiles, PatternReaderRules) {
    // Tag names match in any letter case and may have attributes. The blocks are numbered from 0,
    // and "No coordinates" and "Single" use up 2 and 3, so After is 4. The last block has no
    // closing tag and is not matched at all.
    const fs::path file =
        write("p.kml",
              "<kml>&\r\n<PLACEMARK id=\"a\"><Name><![CDATA[Hidden]]></Name>"
              "<LineString><coordinates><b>7</b>,8</coordinates></LineString></PLACEMARK>\r\n"
              "<Placemark><name>   </name><description><i>type=lighthouses</i>\r\nstate=xy"
              "</description><Point><coordinates>1,2</coordinates></Point></Placemark>"
              "<Placemark><name>No coordinates</name></Placemark>"
              "<Placemark><name>Single</name><coordinates>5</coordinates></Placemark>"
              "<Placemark><name>After</name><coordinates>3,4</coordinates></Placemark>"
              "<Placemark><name>Never closed</name><coordinates>9,9</coordinates>");
    const auto records = _parse_kml_points_regex(file, "Default");
    // A CDATA name is removed whole and gives the default; coordinates count
    // anywhere in the block; blank names give the default here too.
    EXPECT_EQ(names(records), (std::vector<std::string>{"0:Default", "1:Default", "4:After"}));
    // Tags inside the value are removed before it is split, so "<b>7</b>,8" reads as 7 and 8.
    EXPECT_DOUBLE_EQ(records[0].lon, 7.0);
    // The markup is stripped, unlike in the XML reader's CDATA case, and the CR LF becomes a
    // single line feed. The fields are split from this cleaned text.
    EXPECT_EQ(records[1].description, "type=lighthouses\nstate=xy");
    EXPECT_EQ(records[1].fields.at("state"), "xy");
}

TEST_F(KmlFiles, MissingOrUnreadableFilesGiveNoRecords) {
    EXPECT_TRUE(_parse_kml_points(tmp.path() / "missing.kml").empty());
    // The "&" before "<" stops the XML reader, and the byte \xF6 is not valid UTF-8, which stops
    // the pattern reader as well.
    const fs::path latin1 = write("latin1.kml",
                                  "<kml>&<Placemark><name>K\xF6ln</name>"
                                  "<coordinates>1,2</coordinates></Placemark>");
    EXPECT_TRUE(_parse_kml_points(latin1).empty());
    // Bytes that are not UTF-8 fail the XML reader too, unless the document
    // names its encoding.
    const std::string body =
        "<kml><Placemark><name>K\xF6ln</name><Point><coordinates>1,2"
        "</coordinates></Point></Placemark></kml>";
    EXPECT_TRUE(_parse_kml_points(write("bad.kml", body)).empty());
    // In ISO-8859-1 the byte \xF6 is an o-umlaut, and the record holds it as the two UTF-8 bytes
    // C3 B6.
    const auto declared = _parse_kml_points(
        write("declared.kml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body));
    ASSERT_EQ(declared.size(), 1u);
    EXPECT_EQ(declared[0].name, "K\xC3\xB6ln");
}

TEST_F(KmlFiles, RowsCarryTheirCategoriesIdsAndCounts) {
    // Lost has no Point and gives no row but takes number 0, so the first id ends in 1. Castle
    // names an unknown type and Plain names none; both fall under "landmarks".
    write("Kestova_v1.2.kml",
          kml("<Placemark><name>Lost</name></Placemark>" +
              placemark("Light", "type= Lighthouses ;state=xy", "8.1,54.2") +
              placemark("Castle", "type=castle", "8,50") + placemark("Plain", "", "8,51")));
    write("Ombrix_Destinations.kml",
          kml(placemark("Frankfurt", "icao=EDDF\nlink=https://a.test/?x=1", "8.5,50")));
    const nimbulon::Json r = reply();
    // The comparison is made on text so that it also fixes the order of the keys and the form of
    // the numbers. The category is trimmed and lower-cased, while the description keeps its
    // original spelling.
    EXPECT_EQ(nimbulon::dump_json(r["landmarks"][0], nimbulon::JsonStyle::kSpaced),
              "{\"id\": \"ombrix-lighthouses-1\", \"type\": \"ombrix_landmark\", "
              "\"category\": \"lighthouses\", \"name\": \"Light\", \"description\": "
              "\"type= Lighthouses ;state=xy\", \"state\": \"xy\", \"lat\": 54.2, \"lon\": 8.1, "
              "\"source\": \"Kestova_v1.2.kml\"}");
    EXPECT_EQ(r["landmarks"][1]["id"], "ombrix-landmarks-2");
    EXPECT_EQ(r["landmarks"][2]["state"], "");
    // The numbering starts at 0 again for the second file; the different id prefix keeps the two
    // files' rows apart. The latitude 50 is written as 50.0.
    EXPECT_EQ(nimbulon::dump_json(r["landmarks"][3], nimbulon::JsonStyle::kSpaced),
              "{\"id\": \"ombrix-destination-0\", \"type\": \"ombrix_destination\", "
              "\"category\": \"destinations\", \"name\": \"Frankfurt\", \"description\": "
              "\"icao=EDDF\\nlink=https://a.test/?x=1\", \"icao\": \"EDDF\", \"link\": "
              "\"https://a.test/?x=1\", \"lat\": 50.0, \"lon\": 8.5, \"source\": "
              "\"Ombrix_Destinations.kml\"}");
    // The category is counted after the fallback, so Castle and Plain make up the two landmarks.
    EXPECT_EQ(nimbulon::dump_json(r["counts"]),
              "{\"lighthouses\":1,\"landmarks\":2,\"destinations\":1}");
    std::vector<std::string> keys;
    for (const auto& [key, value] : r.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "file", "destinations_file", "landmarks",
                                              "counts", "errors"}));
    EXPECT_EQ(r["file"], (tmp.path() / "Kestova_v1.2.kml").string());
}

TEST_F(KmlFiles, EitherFileMayBeMissing) {
    nimbulon::Json r = reply();
    // A missing file is neither a failure nor an entry in "errors", and a category without rows
    // has no entry in "counts".
    EXPECT_EQ(r["ok"], true);
    EXPECT_TRUE(r["landmarks"].empty());
    EXPECT_TRUE(r["counts"].empty());
    EXPECT_TRUE(r["errors"].empty());

    write("Ombrix_Destinations.kml", kml(placemark("Somewhere", "", "1,2")));
    // The file was absent at the first call, so this also checks that its appearance is noticed.
    r = reply();
    EXPECT_EQ(nimbulon::dump_json(r["counts"]), "{\"destinations\":1}");
    EXPECT_EQ(r["landmarks"][0]["name"], "Somewhere");
    EXPECT_EQ(r["landmarks"][0]["icao"], "");
    EXPECT_TRUE(r["errors"].empty());
}

// One pass over the document: a Placemark's Point may stand inside a nested
// Placemark, and a field without a namespace stands in for a missing KML one.
TEST_F(KmlFiles, XmlReaderTakesDescendantPointsAndFieldsWithoutANamespace) {
    const fs::path file =
        write("a.kml", kml("<Placemark><name>Outer</name>"
                           "<Placemark><name xmlns=\"\">Inner</name><Point><coordinates>1,2"
                           "</coordinates></Point></Placemark>"
                           "<Point><coordinates>3,4</coordinates></Point></Placemark>" +
                           placemark("After", "", "5,6")));
    const auto records = _parse_kml_points(file, "Default");
    // An outer Placemark is numbered before the one inside it, in the order of the opening tags.
    // Inner's name has an empty namespace and is still found.
    EXPECT_EQ(names(records), (std::vector<std::string>{"0:Outer", "1:Inner", "2:After"}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_DOUBLE_EQ(records[0].lon, 1.0);  // the first Point below it, in document order
    EXPECT_DOUBLE_EQ(records[1].lon, 1.0);
    EXPECT_DOUBLE_EQ(records[2].lon, 5.0);
}

// A FIFO used to block every request in open(); an oversized file cost a
// gigabyte per request. Both are refused at once and named; the other file
// is read as usual.
TEST_F(KmlFiles, FilesThatAreNoKmlFilesAreRefusedWithTheirReason) {
    // Nothing ever writes to this FIFO, so a reader that opened it in the usual blocking way would
    // hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(files().landmark_kml_file.c_str(), 0600), 0);
    write("Ombrix_Destinations.kml", kml(placemark("Frankfurt", "icao=EDDF", "8.5,50")));
    nimbulon::Json r = reply();
    EXPECT_EQ(nimbulon::dump_json(r["errors"]), "[\"Kestova_v1.2.kml: not a regular file\"]");
    EXPECT_EQ(r["landmarks"].size(), 1u);
    // Both readers refuse the file when called directly too, without going through the loader.
    EXPECT_TRUE(_parse_kml_points(files().landmark_kml_file).empty());
    EXPECT_TRUE(_parse_kml_points_regex(files().landmark_kml_file).empty());

    // One byte over the limit: 16 * 1024 * 1024 + 1 = 16777217. The file grows by zero bytes
    // behind its intact KML, so an empty result comes from the size check and not from missing
    // content.
    fs::resize_file(files().destinations_kml_file, kMaxKmlBytes + 1);
    r = reply();
    // The landmark file is named before the destinations file, and each fault has its own entry.
    EXPECT_EQ(nimbulon::dump_json(r["errors"]),
              "[\"Kestova_v1.2.kml: not a regular file\",\"Ombrix_Destinations.kml: larger than "
              "the limit of 16 MiB (16777217 bytes)\"]");
    EXPECT_TRUE(r["landmarks"].empty());
    EXPECT_TRUE(_parse_kml_points(files().destinations_kml_file).empty());
}

// Calls for unchanged files share one reading; an edit shows on the next call.
TEST_F(KmlFiles, AnEditedFileShowsOnTheNextCall) {
    write("Kestova_v1.2.kml", kml(placemark("One", "", "1,2")));
    const auto first = load_landmarks_from_kml(files());
    // Compares the pointers, not the contents: an unchanged pair of files must give the very same
    // object, not an equal copy.
    EXPECT_EQ(load_landmarks_from_kml(files()), first);
    // The new text is longer than the old one, so the edit shows in the size even if both writes
    // get the same time stamp.
    write("Kestova_v1.2.kml", kml(placemark("One", "", "1,2") + placemark("Two", "", "3,4")));
    const auto edited = load_landmarks_from_kml(files());
    ASSERT_EQ(edited->landmarks.size(), 2u);
    EXPECT_EQ(edited->landmarks[1].name, "Two");
    EXPECT_EQ(first->landmarks.size(), 1u);  // what an earlier reply holds stays as it was
    // Removing the file counts as a change too; the result is then empty and not the last good
    // reading.
    fs::remove(files().landmark_kml_file);
    EXPECT_TRUE(load_landmarks_from_kml(files())->landmarks.empty());
}
