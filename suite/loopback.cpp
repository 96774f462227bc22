#include "suite/loopback.h"

#include <cstddef>
#include <limits>
#include <string>

#include "common/text.h"

namespace nimbulon::suite {

namespace {

// 127.0.0.0/8 in dotted form: four parts of digits, each at most 255, the
// first 127. A Host header carries the address as a browser writes it, so
// there each part is at most three digits; a configured name is read as a
// number whatever its leading zeros.
bool is_loopback_dotted(std::string_view name, std::size_t max_digits) {
    int parts = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        std::string_view part = name.substr(start, dot - start);
        if (part.empty() || part.size() > max_digits ||
            part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        if (parts == 0 && part != "127")
            return false;
        while (part.size() > 1 && part.front() == '0')
            part.remove_prefix(1);
        if (part.size() > 3)
            return false;
        int value = 0;
        for (const char c : part)
            value = value * 10 + (c - '0');
        if (value > 255)
            return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool is_loopback_name(std::string_view name) {
    const std::string h = nimbulon::ascii_lower(name);
    if (h == "localhost" || h == "::1" || h == "[::1]")
        return true;
    return is_loopback_dotted(h, std::numeric_limits<std::size_t>::max());
}

bool is_loopback_host_header(std::string_view host_header, int port) {
    const std::string host = nimbulon::ascii_lower(nimbulon::trim(host_header));
    if (host.empty())
        return true;
    std::string_view name = host;
    std::string_view given_port;
    if (name.starts_with('[')) {
        const std::size_t close = name.find(']');
        if (close == std::string_view::npos)
            return false;
        given_port = name.substr(close + 1);
        name = name.substr(0, close + 1);
    } else if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        given_port = name.substr(colon);
        name = name.substr(0, colon);
    }
    if (given_port.empty()) {
        if (port != 80)
            return false;
    } else if (given_port != ":" + std::to_string(port)) {
        return false;
    }
    if (name == "localhost" || name == "[::1]")
        return true;
    return is_loopback_dotted(name, 3);
}

}  // namespace nimbulon::suite
