#include "map/server/query_params.h"

#include <httplib.h>

#include "common/text.h"

namespace vistaro {

namespace {

std::string decoded(std::string_view part) {
    // The library's own decoder: "%XX" and "+" as a blank; a "%" without
    // two hexadecimal digits stays as it is.
    return nimbulon::repair_utf8(httplib::detail::decode_url(std::string(part), true));
}

}  // namespace

QueryParams::QueryParams(std::string_view target) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return;
    }
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    for (const std::string& pair : nimbulon::split(query, '&')) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos || equals + 1 == pair.size()) {
            continue;  // no value: as if the name were absent
        }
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
