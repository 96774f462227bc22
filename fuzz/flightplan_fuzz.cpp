// A simulator's flight-plan file read as each of the three kinds (a file
// of one kind is often named as another), at the plan limit and with a
// limit just below or at the input's size, and the coordinate texts.
#include "fuzz_support.h"
#include "map/flightplans/flightplan_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = nimbulon_fuzz::as_file(data, size, "plan").string();
    for (auto* parse : {vistaro::_parse_pln, vistaro::_parse_fms, vistaro::_parse_flt}) {
        const vistaro::ParseResult result = parse(path);
        (void)vistaro::waypoints_json(result.waypoints).dump();
    }
    // The input's first byte picks whether it is one byte too large.
    const std::size_t limit = size > 0 && data[0] % 2 == 1 ? size - 1 : size;
    for (auto format :
         {vistaro::PlanFormat::kPln, vistaro::PlanFormat::kFms, vistaro::PlanFormat::kFlt}) {
        const vistaro::ParseResult result = vistaro::parse_plan_file(format, path, limit);
        if (limit < size && result.ok)
            __builtin_trap();  // an oversized file was read
    }
    const std::string_view text = nimbulon_fuzz::text(data, size);
    (void)vistaro::_degminsec_to_decimal(text);
    (void)vistaro::_parse_world_position(text);
    return 0;
}
