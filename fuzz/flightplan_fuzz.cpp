// A simulator's flight-plan file read as each of the three kinds (a file
// of one kind is often named as another), and the coordinate texts.
#include "fuzz_support.h"
#include "map/flightplans/flightplan_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = nimbulon_fuzz::as_file(data, size, "plan").string();
    for (auto* parse : {vistaro::_parse_pln, vistaro::_parse_fms, vistaro::_parse_flt}) {
        const vistaro::ParseResult result = parse(path);
        (void)vistaro::waypoints_json(result.waypoints).dump();
    }
    const std::string_view text = nimbulon_fuzz::text(data, size);
    (void)vistaro::_degminsec_to_decimal(text);
    (void)vistaro::_parse_world_position(text);
    return 0;
}
