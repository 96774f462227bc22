// The tolerant JSON reader and the writer: what reads must write again and
// read back to the same value. The reader that keeps only some keys of an
// object must take or refuse a text exactly as the full reader does, and
// keep those keys' values.
#include <array>
#include <cstdlib>
#include <string_view>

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

    static constexpr std::array<std::string_view, 3> kKeys = {"date", "aircraft", "a"};
    const auto some = nimbulon::parse_json_object_keys(nimbulon_fuzz::text(data, size), kKeys);
    const bool object = value && value->is_object();
    if (some.has_value() != object)
        std::abort();
    if (object) {
        std::size_t kept = 0;
        for (std::string_view key : kKeys) {
            const std::string name(key);
            if (value->contains(name) != some->contains(name))
                std::abort();
            if (value->contains(name)) {
                ++kept;
                if (nimbulon::dump_json(value->at(name)) != nimbulon::dump_json(some->at(name)))
                    std::abort();
            }
        }
        if (some->size() != kept)
            std::abort();
    }
    return 0;
}
