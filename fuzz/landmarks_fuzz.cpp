// A landmark KML file, by the XML reader (falling back to the pattern
// reader on broken XML), by the pattern reader alone, and as the reply the
// map serves from it, at the KML limit and with a limit just below or at
// the input's size.
#include "fuzz_support.h"
#include "map/aviation/landmarks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = nimbulon_fuzz::as_file(data, size, "landmarks.kml");
    (void)vistaro::_parse_kml_points(path);
    (void)vistaro::_parse_kml_points_regex(path);
    (void)vistaro::_parse_description_fields(nimbulon_fuzz::text(data, size));
    const vistaro::LandmarkFiles files{path, path.parent_path() / "missing.kml"};
    std::string out;
    vistaro::append_landmarks_reply(out, *vistaro::load_landmarks_from_kml(files));

    // The input's first byte picks whether it is one byte too large.
    const std::size_t limit = size > 0 && data[0] % 2 == 1 ? size - 1 : size;
    const bool refused = limit < size;
    if (refused && !vistaro::_parse_kml_points(path, "Item", limit).empty())
        __builtin_trap();  // an oversized file was read
    const auto reply = vistaro::load_landmarks_from_kml(files, limit);
    if (refused && (!reply->landmarks.empty() || reply->errors.empty()))
        __builtin_trap();
    out.clear();
    vistaro::append_landmarks_reply(out, *reply);
    return 0;
}
