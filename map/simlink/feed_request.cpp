/*
 * Fetches one HTTP reply body by running asynchronous Beast steps to their end on the calling
 * thread. The URL is split and the host resolved first; then connect, write and read are chained,
 * each started from the completion handler of the one before. A step that fails records its reason
 * and starts nothing further, so the event loop runs out of work and returns. The reason is thrown
 * after the loop has ended, not from inside a handler.
 */
#include "map/simlink/feed_request.h"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace vistaro {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FeedAddress {
    std::string origin;     // scheme, host and port
    std::string authority;  // host and port as written: the Host header
    std::string host;       // as written, brackets of an IPv6 address kept
    std::string port;
    // Runs from the first slash after the host to the end of the URL, so a query string stays in
    // it.
    std::string path;
};

FeedAddress split_url(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos || url.compare(0, scheme, "http") != 0)
        throw std::runtime_error("unsupported feed address " + url);
    FeedAddress out;
    const std::size_t slash = url.find('/', scheme + 3);
    out.origin = slash == std::string::npos ? url : url.substr(0, slash);
    out.path = slash == std::string::npos ? "/" : url.substr(slash);
    out.authority = out.origin.substr(scheme + 3);
    out.host = out.authority;
    out.port = "80";
    const std::size_t bracket = out.host.rfind(']');
    const std::size_t colon = out.host.rfind(':');
    // A colon before the closing bracket belongs to the IPv6 address: "[::1]" keeps port 80, while
    // "[::1]:8080" has its last colon after the bracket and gives 8080.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        out.port = out.host.substr(colon + 1);
        out.host.resize(colon);
    }
    if (out.host.empty())
        throw std::runtime_error("unsupported feed address " + url);
    return out;
}

}  // namespace

std::string fetch_feed(const std::string& url, double timeout_seconds) {
    const FeedAddress address = split_url(url);
    const auto limit =
        std::chrono::microseconds(static_cast<long long>(timeout_seconds * 1'000'000));
    // The resolver needs an IPv6 address without its brackets; the Host header keeps them through
    // the authority.
    std::string host = address.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    asio::io_context io;
    beast::error_code ec;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(host, address.port, ec);
    if (ec)
        throw std::runtime_error("cannot connect to " + address.origin);

    beast::tcp_stream stream(io);
    http::request<http::empty_body> request{http::verb::get, address.path, 11};
    request.set(http::field::host, address.authority);
    request.set(http::field::cache_control, "no-cache");
    request.set(http::field::connection, "close");
    http::response_parser<http::string_body> parser;
    parser.body_limit(kFeedReplyLimit);
    beast::flat_buffer buffer;
    std::optional<std::string> failure;

    // The deadline is set anew before each step, so with a limit of 0.65 s connect, write and read
    // together may take up to 1.95 s.
    stream.expires_after(limit);
    // The handlers refer to locals of this function, so io.run() has to return before those locals
    // go out of scope.
    stream.async_connect(endpoints, [&](beast::error_code connected, const tcp::endpoint&) {
        if (connected == beast::error::timeout) {
            failure = "request to " + address.origin + " failed (ConnectionTimeout)";
            return;
        }
        if (connected) {
            failure = "cannot connect to " + address.origin;
            return;
        }
        stream.expires_after(limit);
        http::async_write(stream, request, [&](beast::error_code written, std::size_t) {
            if (written) {
                failure = "request to " + address.origin + " failed (Write)";
                return;
            }
            stream.expires_after(limit);
            http::async_read(stream, buffer, parser, [&](beast::error_code read, std::size_t) {
                // An oversized reply gets its own text; a timeout, an early close and a malformed
                // reply share the other one.
                if (read == http::error::body_limit) {
                    failure = fmt::format("request to {} failed (the reply is larger than {} MiB)",
                                          address.origin, kFeedReplyLimit / (1024 * 1024));
                } else if (read) {
                    failure = fmt::format("no complete reply from {} within {} s", address.origin,
                                          timeout_seconds);
                }
            });
        });
    });
    io.run();
    beast::error_code ignored;
    // After a failed connect there is nothing to shut down, so the error is dropped.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    if (failure)
        throw std::runtime_error(*failure);
    const auto& reply = parser.get();
    const unsigned status = reply.result_int();
    // Redirects are not followed: a 302 throws like a 404.
    if (status < 200 || status >= 300)
        throw std::runtime_error(fmt::format("HTTP status {}", status));
    return reply.body();
}

}  // namespace vistaro
