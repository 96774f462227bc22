// A landmark KML file, by the XML reader (falling back to the pattern
// reader on broken XML), by the pattern reader alone, and as the reply the
// map serves from it.
#include "fuzz_support.h"
#include "map/aviation/landmarks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = nimbulon_fuzz::as_file(data, size, "landmarks.kml");
    (void)vistaro::_parse_kml_points(path);
    (void)vistaro::_parse_kml_points_regex(path);
    (void)vistaro::_parse_description_fields(nimbulon_fuzz::text(data, size));
    const auto reply = vistaro::load_landmarks_from_kml({path, path.parent_path() / "missing.kml"});
    std::string out;
    vistaro::append_landmarks_reply(out, *reply);
    return 0;
}
