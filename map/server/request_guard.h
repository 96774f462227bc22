// Which requests the map server refuses before any route sees them. The
// server listens on loopback, but any web page the user opens could send
// requests to it: only our own Host names are served, and state-changing
// requests coming from another site are refused. Native callers send no
// Origin and no Sec-Fetch-Site, so nothing they rely on is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_server.h"

namespace vistaro {

inline constexpr std::size_t kMaxRequestBody = 1024 * 1024;

// True for "localhost", "::1" (bracketed or not) and any 127.x.x.x address.
bool is_loopback_host(std::string_view host);

class RequestGuard {
  public:
    RequestGuard(std::string configured_host, int port, std::size_t max_body = kMaxRequestBody);

    // 0 when the request may go on, else the status to answer with:
    // 501 for a method other than GET and POST, 403 for a foreign Host or a
    // cross-site state-changing request, 413 for a negative or too large
    // Content-Length.
    int refusal(const nimbulon::http::Request& request) const;

    // POST anywhere, and the GET routes that act: "/shutdown", "/launch_analyzer".
    static bool is_state_changing(std::string_view method, std::string_view path);

    bool host_allowed(std::string_view host_header) const;
    bool origin_allowed(std::string_view origin) const;

  private:
    std::vector<std::string> authorities_;  // lower-case "name:port" forms we answer to
    std::size_t max_body_;
};

}  // namespace vistaro
