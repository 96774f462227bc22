// Raw HTTP over a loopback socket for tests of our servers: the request is
// sent exactly as written and the reply read byte for byte until the
// server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace nimbulon::testing {

// A connected socket with a 10 s receive timeout; -1 when nobody listens.
inline int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

inline void send_text(int fd, const std::string& text) {
    static_cast<void>(::send(fd, text.data(), text.size(), MSG_NOSIGNAL));
}

// Everything the server sends until it closes (or 10 s pass in silence).
inline std::string read_all(int fd) {
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
}

// One request on a connection of its own; the empty text when nobody listens.
inline std::string exchange(int port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) {
        return {};
    }
    send_text(fd, request);
    std::string reply = read_all(fd);
    ::close(fd);
    return reply;
}

}  // namespace nimbulon::testing
