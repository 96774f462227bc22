// The tolerant JSON reader and the writer: what reads must write again and
// read back to the same value.
#include <cstdlib>

#include "common/json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = nimbulon::parse_json(nimbulon_fuzz::text(data, size));
    if (value) {
        const std::string written = nimbulon::dump_json(*value);
        const auto again = nimbulon::parse_json(written);
        if (!again || nimbulon::dump_json(*again) != written)
            std::abort();
        (void)nimbulon::dump_json(*value, nimbulon::JsonStyle::kSpaced);
    }
    (void)nimbulon::parse_json(nimbulon_fuzz::text(data, size), nimbulon::kPeerJsonDepth);
    return 0;
}
