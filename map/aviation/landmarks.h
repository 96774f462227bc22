// The map's points of interest from the two KML files beside the program:
// landmarks (bridges, landmarks, lighthouses) and destinations (a place
// with an airport code and a link). Both files are looked at on every call
// (an edited file shows at once) and read by a strict XML reader first and
// a pattern reader when the file is not well-formed XML.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bounded_file.h"

namespace vistaro {

namespace fs = std::filesystem;

// The description's key=value pairs: keys trimmed and lower-cased, values
// trimmed, a later key replacing an earlier one.
using DescriptionFields = std::map<std::string, std::string>;

// One usable Placemark of a file.
struct KmlRecord {
    std::size_t idx = 0;  // among all Placemarks of the file, skipped ones included
    std::string name;
    std::string description;
    DescriptionFields fields;
    double lat = 0.0;
    double lon = 0.0;
};

DescriptionFields _parse_description_fields(std::string_view description);

// Landmark files are a few MB; one above this is refused unread, and so is
// anything but a regular file (a FIFO is never opened for a blocking read).
inline constexpr std::size_t kMaxKmlBytes = 16 * nimbulon::kMiB;

// The Placemarks of one file by the XML reader, or by the pattern reader
// when the XML reader fails. A missing, unreadable or refused file gives no
// records.
std::vector<KmlRecord> _parse_kml_points(const fs::path& kml_file,
                                         std::string_view default_name = "Ombrix Item",
                                         std::size_t max_bytes = kMaxKmlBytes);
std::vector<KmlRecord> _parse_kml_points_regex(const fs::path& kml_file,
                                               std::string_view default_name = "Ombrix Item",
                                               std::size_t max_bytes = kMaxKmlBytes);

// The two files in the runtime landmark folder.
struct LandmarkFiles {
    fs::path landmark_kml_file;
    fs::path destinations_kml_file;
};

// One landmark or destination row; `destination` picks the key set it is
// written with.
struct LandmarkRow {
    bool destination = false;
    std::string id;
    std::string category;
    std::string name;
    std::string description;
    std::string state;  // landmarks only
    std::string icao;   // destinations only
    std::string link;   // destinations only
    double lat = 0.0;
    double lon = 0.0;
    std::string_view source;  // one of the two file names
};

struct LandmarksReply {
    std::string file;
    std::string destinations_file;
    std::vector<LandmarkRow> landmarks;                     // landmark rows, then destinations
    std::vector<std::pair<std::string, long long>> counts;  // in order of first row
    std::vector<std::string> errors;
};

// Both files as they are now. Calls for the same unchanged files (path,
// inode, size, times) share one reading, also while it is under way; a file
// refused for its kind or size is named in "errors" with the reason.
std::shared_ptr<const LandmarksReply> load_landmarks_from_kml(const LandmarkFiles& files,
                                                              std::size_t max_bytes = kMaxKmlBytes);

// The row's members without the braces, so the search can add its keys.
void append_landmark_members(std::string& out, const LandmarkRow& row);

// {"ok": true, "file": ..., "destinations_file": ..., "landmarks": [...],
// "counts": {...}, "errors": [...]}
void append_landmarks_reply(std::string& out, const LandmarksReply& reply);

}  // namespace vistaro
