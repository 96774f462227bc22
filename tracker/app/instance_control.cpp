#include "tracker/app/instance_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

namespace sentaro {

std::string decode_instance_command(std::string_view bytes) {
    return nimbulon::unicode_upper(nimbulon::trim(nimbulon::drop_invalid_utf8(bytes)));
}

InstanceControlServer::InstanceControlServer(int port, Handler on_show, Handler on_quit)
    : port_(port), on_show_(std::move(on_show)), on_quit_(std::move(on_quit)) {}

InstanceControlServer::~InstanceControlServer() { stop(); }

void InstanceControlServer::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void InstanceControlServer::stop() {
    stopping_ = true;
    const int fd = listen_fd_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    if (thread_.joinable()) thread_.join();
    listening_ = false;
}

void InstanceControlServer::run() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 5) != 0) {
        ::close(fd);  // port taken: run without instance control, silently
        return;
    }
    listen_fd_ = fd;
    if (stopping_) {
        if (listen_fd_.exchange(-1) >= 0) ::close(fd);
        return;
    }
    listening_ = true;
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 1000);
        if (stopping_) break;
        if (r == 0) continue;
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            break;
        }
        // A client that connects and sends nothing must not hold up later
        // commands: the single read waits at most one second.
        timeval tv{1, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        ssize_t n;
        do {
            n = ::recv(conn, buf, sizeof buf, 0);
        } while (n < 0 && errno == EINTR);
        ::close(conn);
        if (n <= 0) continue;
        const std::string command = decode_instance_command(std::string_view(buf, static_cast<std::size_t>(n)));
        if (command == "SHOW") {
            if (on_show_) on_show_();
        } else if (command == "QUIT") {
            if (on_quit_) on_quit_();
        }
    }
    listening_ = false;
}

bool send_instance_command(std::string_view command, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 350) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
        } else {
            r = -1;
        }
    }
    if (r == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        timeval tv{0, 350000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ok = ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size());
    }
    ::close(fd);
    return ok;
}

}  // namespace sentaro
