// The GET of Sentaro's live feed: plain HTTP to a local peer, one request per
// connection, each step within the time limit.
#pragma once

#include <cstddef>
#include <string>

namespace vistaro {

// A reply larger than this is not a live record; it is not read to its end.
inline constexpr std::size_t kFeedReplyLimit = 8 * 1024 * 1024;

// The reply body of a 2xx answer to GET `url` ("http://host[:port]/path").
// Throws std::runtime_error with the reason otherwise: "cannot connect to
// ORIGIN", "no complete reply from ORIGIN within S s", "HTTP status N", or
// "request to ORIGIN failed (...)".
std::string fetch_feed(const std::string& url, double timeout_seconds);

}  // namespace vistaro
