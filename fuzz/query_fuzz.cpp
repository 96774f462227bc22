// A request target's query, as the map server's routes read it.
#include "fuzz_support.h"
#include "map/server/query_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vistaro::QueryParams params(nimbulon_fuzz::text(data, size));
    for (const char* name : {"min_lat", "limit", "q", "simulator", ""})
        (void)params.get(name);
    return 0;
}
