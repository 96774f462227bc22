/*
 * Splits a query string into decoded name and value pairs once, at construction; lookups then scan
 * them in order.
 */
#include "map/server/query_params.h"

#include "common/text.h"

namespace vistaro {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%XX" and "+" as a blank; a "%" without two hexadecimal digits stays as
// it is.
std::string decoded(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < part.size() && hex_digit(part[i + 1]) >= 0 &&
                   hex_digit(part[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A.
            out.push_back(static_cast<char>(hex_digit(part[i + 1]) * 16 + hex_digit(part[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // Repaired only after the whole part is decoded, because one character may come from several
    // escapes, as in "%C3%A9".
    return nimbulon::repair_utf8(out);
}

}  // namespace

QueryParams::QueryParams(std::string_view target) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return;
    }
    std::string_view query = target.substr(question + 1);
    // Without a "#" find returns npos, and substr then keeps the whole query.
    query = query.substr(0, query.find('#'));
    for (const std::string& pair : nimbulon::split(query, '&')) {
        const std::size_t equals = pair.find('=');
        // Both "a" and "a=" are skipped, so a later "a=1" still supplies the value.
        if (equals == std::string::npos || equals + 1 == pair.size()) {
            continue;  // no value: as if the name were absent
        }
        // Decoding follows the splitting, so an escaped separator stays part of the value:
        // "q=a%26b" gives "a&b".
        pairs_.emplace_back(decoded(std::string_view(pair).substr(0, equals)),
                            decoded(std::string_view(pair).substr(equals + 1)));
    }
}

std::optional<std::string> QueryParams::get(std::string_view name) const {
    for (const auto& [key, value] : pairs_) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace vistaro
