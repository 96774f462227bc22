/*
 * Carries SHOW and QUIT commands to a running instance over a loopback TCP port, with a server on
 * its own thread and a one-shot sender. start() launches run(), a single poll loop that owns the
 * waiting clients, gathers their bytes, decodes whole commands and calls the handlers on that same
 * thread. stop() raises a flag, shuts the listening socket to wake the loop, and joins it. The
 * threads meet in stopping_, listening_ and listen_fd_.
 */
#include "tracker/app/instance_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

#include "common/text.h"

namespace sentaro {

// run() compares the result exactly with SHOW and QUIT, so case and surrounding blanks have to go
// here: " show\r\n" becomes "SHOW".
std::string decode_instance_command(std::string_view bytes) {
    return nimbulon::unicode_upper(nimbulon::trim(nimbulon::drop_invalid_utf8(bytes)));
}

InstanceControlServer::InstanceControlServer(int port, Handler on_show, Handler on_quit)
    : port_(port), on_show_(std::move(on_show)), on_quit_(std::move(on_quit)) {}

InstanceControlServer::~InstanceControlServer() {
    stop();
}

void InstanceControlServer::start() {
    // A thread that ended by itself, say because the port was taken, is still joinable, so start()
    // does nothing until stop() has joined it.
    if (thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void InstanceControlServer::stop() {
    // The flag goes first so that the loop, once woken by the shutdown, sees it and leaves. After
    // the exchange a second stop() finds -1 and closes nothing. The handlers run on the thread
    // joined here, so they must not call stop().
    stopping_ = true;
    const int fd = listen_fd_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    if (thread_.joinable())
        thread_.join();
    listening_ = false;
}

namespace {

// A client that has connected but not yet sent its whole command.
struct PendingClient {
    int fd;
    // All clients get the same timeout and join at the back, so deadlines rise from front to back;
    // run() relies on this when it looks only at the front.
    std::chrono::steady_clock::time_point deadline;
    std::string received;
};

// A command is whole once a line end follows some text, the client has
// closed, or the read limit is reached; it may come in several segments.
bool command_complete(const std::string& received) {
    // 64 is also the size of the buffer in run(), which asks recv for 64 minus the bytes held.
    // Calling 64 bytes complete keeps that request above zero; a zero-length read would look like
    // a closed connection.
    if (received.size() >= 64)
        return true;
    const std::size_t text = received.find_first_not_of(" \t\r\n\f\v");
    return text != std::string::npos && received.find('\n', text) != std::string::npos;
}

}  // namespace

void InstanceControlServer::run() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);  // port taken: run without instance control, silently
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    listen_fd_ = fd;
    // stop() may have run before the descriptor was stored, found -1 and closed nothing. This
    // second look catches that, and the exchange lets only one side close it.
    if (stopping_) {
        if (listen_fd_.exchange(-1) >= 0)
            ::close(fd);
        return;
    }
    listening_ = true;
    // Every client is read at once, whatever the others do: one that
    // connects and sends nothing holds up no later command, and is let go
    // after the read timeout, or earlier when too many wait.
    std::deque<PendingClient> pending;
    std::vector<pollfd> polled;
    // Commands of the clients that sent them, in the order they connected.
    std::vector<std::string> commands;
    // A client let go (out of time or room) is taken at what it has sent.
    auto drop_oldest = [&pending, &commands] {
        ::close(pending.front().fd);
        if (!pending.front().received.empty())
            commands.push_back(decode_instance_command(pending.front().received));
        pending.pop_front();
    };
    auto act = [this, &commands] {
        for (const std::string& command : commands) {
            if (command == "SHOW") {
                if (on_show_)
                    on_show_();
            } else if (command == "QUIT") {
                if (on_quit_)
                    on_quit_();
            }
        }
        commands.clear();
    };
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        while (!pending.empty() && pending.front().deadline <= now)
            drop_oldest();
        act();
        // Entry 0 is the listener and entry i + 1 belongs to pending[i], so pending must keep its
        // order until the results have been read.
        polled.assign(1, pollfd{fd, POLLIN, 0});
        for (const PendingClient& c : pending)
            polled.push_back(pollfd{c.fd, POLLIN, 0});
        int wait_ms = 1000;
        if (!pending.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                pending.front().deadline - now);
            // The cast cuts fractions off, so 1 is added to avoid polling with 0 in a tight loop:
            // 0.4 ms left waits 1 ms, while 2500 ms left waits 1000.
            wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
        }
        const int r = ::poll(polled.data(), polled.size(), wait_ms);
        if (stopping_)
            break;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0)
            continue;
        if (polled[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
        std::deque<PendingClient> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const short events = polled[i + 1].revents;
            if (events == 0) {
                still.push_back(pending[i]);
                continue;
            }
            // Hang-ups and errors lead to a read as well. A closed connection or a real error ends
            // the client, and whatever it had already sent still counts as its command.
            PendingClient& client = pending[i];
            char buf[64];
            ssize_t n;
            do {
                n = ::recv(client.fd, buf, sizeof buf - client.received.size(), MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                still.push_back(std::move(client));
                continue;
            }
            if (n > 0)
                client.received.append(buf, static_cast<std::size_t>(n));
            if (n > 0 && !command_complete(client.received)) {
                still.push_back(std::move(client));
                continue;
            }
            ::close(client.fd);
            if (!client.received.empty())
                commands.push_back(decode_instance_command(client.received));
        }
        pending.swap(still);
        if (polled[0].revents & POLLIN) {
            for (int accepted = 0; accepted < 64; ++accepted) {
                const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (conn < 0) {
                    if (errno == EMFILE || errno == ENFILE) {
                        // Out of descriptors: the longest-waiting client makes room.
                        if (pending.empty())
                            break;
                        drop_oldest();
                        continue;
                    }
                    break;  // EAGAIN, or a connection that went away meanwhile
                }
                if (pending.size() >= kMaxPendingClients)
                    drop_oldest();
                pending.push_back({conn, std::chrono::steady_clock::now() + kReadTimeout, {}});
            }
        }
        act();
    }
    for (const PendingClient& c : pending)
        ::close(c.fd);
    listening_ = false;
}

// Waits at most about 350 ms to connect and as long again to send. True means the system took all
// the bytes, not that the command was carried out. No line end is added: closing the socket
// completes the command on the server's side.
bool send_instance_command(std::string_view command, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 350) == 1) {
            // A failed connection also ends the wait, so only SO_ERROR tells success from refusal.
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
        ok = ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(command.size());
    }
    ::close(fd);
    return ok;
}

}  // namespace sentaro
