/*
 * Decides from the headers alone whether a request may reach the routes. The constructor turns the
 * loopback names and the configured host into a fixed list of "name:port" texts, and refusal()
 * compares Host, Origin and Referer with it. Only a server bound beyond loopback also asks for the
 * machine's current names when the fixed list has no match. Comparisons are on trimmed, lower-case
 * text, so names must be brought to that form before they enter a list.
 */
#include "map/server/request_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/numbers.h"
#include "common/text.h"
#include "map/server/handler.h"
#include "suite/loopback.h"

namespace vistaro {

std::vector<std::string> local_machine_names() {
    std::vector<std::string> names;
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if a
    // long name is cut without a terminator.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        names.push_back(nimbulon::ascii_lower(host));
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return names;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // getifaddrs() may list an interface that has no address; reading its family would
        // dereference null.
        if (a->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
                names.emplace_back(text);
            }
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
                names.push_back("[" + nimbulon::ascii_lower(text) + "]");
            }
        }
    }
    ::freeifaddrs(list);
    return names;
}

namespace {

// "scheme://authority" of an absolute URL; empty when it is none.
std::string url_origin(std::string_view url) {
    const std::string text = nimbulon::trim(url);
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) {
        return {};
    }
    const std::size_t authority_end = text.find_first_of("/?#", scheme_end + 3);
    return text.substr(0, authority_end);
}

std::string host_form(std::string name) {
    name = nimbulon::ascii_lower(nimbulon::trim(name));
    // An empty name fails the colon test first, so front() is never called on an empty string.
    // "::1" becomes "[::1]", while a name already in brackets stays as it is.
    if (name.find(':') != std::string::npos && name.front() != '[') {
        name = "[" + name + "]";  // an IPv6 address in a Host header
    }
    return name;
}

}  // namespace

RequestGuard::RequestGuard(std::string configured_host, int port, std::size_t max_body,
                           MachineNames machine_names)
    : max_body_(max_body), port_(port) {
    std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
    const std::string configured = host_form(std::move(configured_host));
    if (!configured.empty() && std::find(names.begin(), names.end(), configured) == names.end()) {
        names.push_back(configured);
    }
    for (const std::string& name : names) {
        add_authorities(authorities_, name);
    }
    // Leaving machine_names_ empty is what keeps host_allowed() to the fixed list and makes
    // serves_beyond_loopback() false.
    if (!configured.empty() && !nimbulon::suite::is_loopback_name(configured)) {
        machine_names_ = std::move(machine_names);
    }
}

void RequestGuard::add_authorities(std::vector<std::string>& to, const std::string& name) const {
    to.push_back(name + ":" + std::to_string(port_));
    // Clients leave the default HTTP port out of Host, so on port 80 both "localhost:80" and
    // "localhost" must match.
    if (port_ == 80) {
        to.push_back(name);
    }
}

bool RequestGuard::is_state_changing(std::string_view method, std::string_view path) {
    // Each of these acts or stores on GET as well, or answers with what the
    // user stored; a foreign page gets neither.
    static constexpr std::string_view kActingRoutes[] = {
        "/shutdown",   "/launch_analyzer", "/client_event",  "/preferences",
        "/window_pin", "/window_geometry", "/flight_rating",
    };
    return method == "POST" || std::find(std::begin(kActingRoutes), std::end(kActingRoutes),
                                         path) != std::end(kActingRoutes);
}

bool RequestGuard::host_allowed(std::string_view host_header) const {
    const std::string host = nimbulon::ascii_lower(nimbulon::trim(host_header));
    // HTTP/1.0 callers may send no Host at all; browsers always send one.
    if (host.empty()) {
        return true;
    }
    if (std::find(authorities_.begin(), authorities_.end(), host) != authorities_.end()) {
        return true;
    }
    if (!machine_names_) {
        return false;
    }
    std::vector<std::string> own;
    for (const std::string& name : machine_names_()) {
        add_authorities(own, host_form(name));
    }
    return std::find(own.begin(), own.end(), host) != own.end();
}

bool RequestGuard::origin_allowed(std::string_view origin, std::string_view host_header) const {
    const std::string o = nimbulon::ascii_lower(nimbulon::trim(origin));
    const std::string host = nimbulon::ascii_lower(nimbulon::trim(host_header));
    if (!host.empty()) {
        return host_allowed(host) && o == "http://" + host;
    }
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
        // The sign is tested before the cast, which would turn -1 into a huge unsigned value. With
        // the default bound 1048576 passes and 1048577 gets 413.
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
        if (request.has_header("Origin") &&
            !origin_allowed(request.get_header_value("Origin"), request.get_header_value("Host"))) {
            return 403;
        }
        // A Referer says which page sent the request where an older
        // browser sends no Origin; one that is no URL names no page of ours.
        if (request.has_header("Referer") &&
            !origin_allowed(url_origin(request.get_header_value("Referer")),
                            request.get_header_value("Host"))) {
            return 403;
        }
        // Another port of this machine is "same-site" too: only our own
        // page ("same-origin") or the user ("none") may act.
        const std::string site =
            nimbulon::ascii_lower(nimbulon::trim(request.get_header_value("Sec-Fetch-Site")));
        if (site == "cross-site" || site == "same-site") {
            return 403;
        }
    }
    return 0;
}

}  // namespace vistaro
