#include "map/server/request_guard.h"

#include <algorithm>

#include "common/numbers.h"
#include "common/text.h"
#include "map/server/handler.h"

namespace vistaro {

bool is_loopback_host(std::string_view host) {
    const std::string h = nimbulon::ascii_lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") {
        return true;
    }
    const std::vector<std::string> parts = nimbulon::split(h, '.');
    if (parts.size() != 4 || parts[0] != "127") {
        return false;
    }
    return std::all_of(parts.begin(), parts.end(), [](const std::string& part) {
        const std::optional<std::int64_t> n = nimbulon::parse_int(part);
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos && n &&
               *n >= 0 && *n <= 255;
    });
}

RequestGuard::RequestGuard(std::string configured_host, int port, std::size_t max_body)
    : max_body_(max_body) {
    std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
    std::string configured = nimbulon::ascii_lower(nimbulon::trim(configured_host));
    if (configured.find(':') != std::string::npos && configured.front() != '[') {
        configured = "[" + configured + "]";  // an IPv6 address in a Host header
    }
    if (!configured.empty() && std::find(names.begin(), names.end(), configured) == names.end()) {
        names.push_back(configured);
    }
    const std::string port_text = std::to_string(port);
    for (const std::string& name : names) {
        authorities_.push_back(name + ":" + port_text);
        if (port == 80) {
            authorities_.push_back(name);
        }
    }
}

bool RequestGuard::is_state_changing(std::string_view method, std::string_view path) {
    return method == "POST" || path == "/shutdown" || path == "/launch_analyzer";
}

bool RequestGuard::host_allowed(std::string_view host_header) const {
    const std::string host = nimbulon::ascii_lower(nimbulon::trim(host_header));
    // HTTP/1.0 callers may send no Host at all; browsers always send one.
    if (host.empty()) {
        return true;
    }
    return std::find(authorities_.begin(), authorities_.end(), host) != authorities_.end();
}

bool RequestGuard::origin_allowed(std::string_view origin) const {
    const std::string o = nimbulon::ascii_lower(nimbulon::trim(origin));
    return std::any_of(authorities_.begin(), authorities_.end(),
                       [&](const std::string& a) { return o == "http://" + a; });
}

int RequestGuard::refusal(const nimbulon::http::Request& request) const {
    if (request.method != "GET" && request.method != "POST") {
        return 501;
    }
    if (!host_allowed(request.get_header_value("Host"))) {
        return 403;
    }
    const std::string length_text = request.get_header_value("Content-Length");
    if (!length_text.empty()) {
        const std::optional<std::int64_t> length = nimbulon::parse_int(length_text);
        if (length && (*length < 0 || static_cast<std::uint64_t>(*length) > max_body_)) {
            return 413;
        }
        // Digits too many for any whole number: far too large.
        const std::string digits = nimbulon::trim(length_text);
        if (!length && !digits.empty() &&
            digits.find_first_not_of("+-0123456789") == std::string::npos) {
            return 413;
        }
    }
    if (is_state_changing(request.method, target_path(request.target))) {
        if (request.has_header("Origin") && !origin_allowed(request.get_header_value("Origin"))) {
            return 403;
        }
        if (nimbulon::ascii_lower(nimbulon::trim(request.get_header_value("Sec-Fetch-Site"))) ==
            "cross-site") {
            return 403;
        }
    }
    return 0;
}

}  // namespace vistaro
