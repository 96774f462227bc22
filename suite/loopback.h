// Whether a name or a request's Host header means this machine's loopback
// interface. The servers' guards use it to refuse pages that reach them
// through another name (DNS rebinding), and Vistaro to tell whether its
// configured bind host keeps the map server to this machine.
#pragma once

#include <string_view>

namespace nimbulon::suite {

// A bare host name or address, as a bind host is configured: "localhost",
// "::1" (bracketed or not) and any 127.x.x.x address, case-insensitive.
bool is_loopback_name(std::string_view name);

// A Host header naming the loopback interface on the given port
// ("127.0.0.1:49056", "localhost:49056", "[::1]:49056"; the port may be left
// out only when it is 80), or an absent one (HTTP/1.0 callers).
bool is_loopback_host_header(std::string_view host_header, int port);

}  // namespace nimbulon::suite
