// Which requests the map server refuses before any route sees them. Any web
// page the user opens could send requests to the server: only our own Host
// names are served (loopback names and the configured host while bound to
// loopback; also the machine's own names and addresses when the user binds
// to every interface or a LAN address), and state-changing requests must
// come from the page's own origin. Native callers send no Origin and no
// Sec-Fetch-Site, so nothing they rely on is refused.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_server.h"

namespace vistaro {

inline constexpr std::size_t kMaxRequestBody = 1024 * 1024;

// The names and addresses this machine answers to: its host name and every
// address of its interfaces (IPv6 ones bracketed, as a Host header has them),
// lower case.
std::vector<std::string> local_machine_names();

class RequestGuard {
  public:
    using MachineNames = std::function<std::vector<std::string>()>;

    // `machine_names` is asked only while bound to a non-loopback address,
    // afresh whenever a Host is not yet known (addresses come and go).
    RequestGuard(std::string configured_host, int port, std::size_t max_body = kMaxRequestBody,
                 MachineNames machine_names = local_machine_names);

    // 0 when the request may go on, else the status to answer with:
    // 501 for a method other than GET and POST, 403 for a foreign Host or a
    // cross-site state-changing request, 413 for a negative or too large
    // Content-Length.
    int refusal(const nimbulon::http::Request& request) const;

    // POST anywhere, and the routes that act or answer with what the user
    // stored, by GET too: "/shutdown", "/launch_analyzer", "/client_event",
    // "/preferences", "/window_pin", "/window_geometry", "/flight_rating".
    // Such a request is refused when its Origin or Referer names another
    // origin, or its Sec-Fetch-Site is "cross-site" or "same-site".
    static bool is_state_changing(std::string_view method, std::string_view path);

    bool host_allowed(std::string_view host_header) const;
    // The page's own origin: "http://" and the request's Host; without a Host,
    // any of the loopback or configured authorities.
    bool origin_allowed(std::string_view origin, std::string_view host_header = {}) const;

    // Whether the server listens beyond loopback (0.0.0.0, "::", a LAN address).
    bool serves_beyond_loopback() const { return static_cast<bool>(machine_names_); }

  private:
    void add_authorities(std::vector<std::string>& to, const std::string& name) const;

    std::vector<std::string> authorities_;  // lower-case "name:port" forms we answer to
    std::size_t max_body_;
    int port_;
    MachineNames machine_names_;  // empty while bound to loopback
};

}  // namespace vistaro
