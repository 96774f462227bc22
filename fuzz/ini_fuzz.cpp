// config.ini in both modes: a document that reads must write text that
// reads again to the same document.
#include <cstdlib>

#include "common/ini.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto mode : {nimbulon::IniMode::kLenient, nimbulon::IniMode::kStrict}) {
        const auto document = nimbulon::IniDocument::parse(nimbulon_fuzz::text(data, size), mode);
        if (!document)
            continue;
        const std::string written = document->serialize();
        const auto again = nimbulon::IniDocument::parse(written, mode);
        if (!again || again->serialize() != written)
            std::abort();
    }
    return 0;
}
