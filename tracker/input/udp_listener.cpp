/*
 * Receives datagrams on a background thread and queues the accepted ones as Frames. start() opens
 * the socket and a wake pipe before launching run(), which waits on both; stop() writes to the
 * pipe, joins the thread and only then closes the descriptors. A datagram must pass the size,
 * loopback and JSON checks before SenderGate is asked, so one that fails them neither claims nor
 * prolongs a sender's turn. The gate is local to run(), so it needs no lock and starts empty with
 * each new thread.
 */
#include "tracker/input/udp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "common/console.h"
#include "common/text.h"
#include "tracker/base/constants.h"

namespace sentaro {

namespace {

// Takes address and port in host byte order and converts both. Port 0 lets the system pick a free
// port.
bool bind_to(int fd, in_addr_t address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(address);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

// The current sender renews its turn with each datagram; another takes over only after a silence
// longer than the timeout. With a timeout of 3.0 and last heard at 10.0, a different address is
// refused at 13.0 and taken at 13.1.
SenderGate::Verdict SenderGate::check(const std::string& sender, double now) {
    if (sender_.empty() || sender == sender_ || now - last_heard_ > timeout_) {
        // A change of sender starts a new round of naming, so addresses named under the old sender
        // are named again if ignored under the new one.
        if (sender != sender_)
            named_.clear();
        sender_ = sender;
        last_heard_ = now;
        return Verdict::kTake;
    }
    if (named_.contains(sender)) {
        ++unreported_;
        return Verdict::kIgnore;
    }
    if (named_.size() >= kMaxNamed)
        named_.clear();
    named_.insert(sender);
    // The first naming also starts the report spacing: named at 100.0, the first count can come no
    // earlier than 105.0.
    if (!last_report_)
        last_report_ = now;
    return Verdict::kIgnoreFirstTime;
}

std::optional<std::int64_t> SenderGate::due_report(double now) {
    if (unreported_ == 0 || (last_report_ && now - *last_report_ < kReportSpacingSec))
        return std::nullopt;
    const std::int64_t count = unreported_;
    unreported_ = 0;
    last_report_ = now;
    return count;
}

namespace {

bool is_loopback(const sockaddr_in& from) {
    return (ntohl(from.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

Frame decode_datagram(std::string_view bytes) {
    if (bytes.size() > kDatagramLimit)
        return nullptr;
    auto parsed = nimbulon::parse_json(nimbulon::repair_utf8(bytes), nimbulon::kPeerJsonDepth);
    if (!parsed || !parsed->is_object())
        return nullptr;
    // Has to come before the object is moved into the Frame.
    check_peer_values(*parsed);
    return make_frame(std::move(*parsed));
}

UdpListener::~UdpListener() {
    stop();
}

bool UdpListener::start(int port) {
    if (thread_.joinable())
        return true;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // No SO_REUSEADDR: on UDP it would let a second program bind the same
    // port and take the datagrams meant for this one.
    if (!bind_to(fd, INADDR_LOOPBACK, port) && !bind_to(fd, INADDR_ANY, port)) {
        ::close(fd);
        return false;
    }
    int pipe_fds[2];
    // Non-blocking, so the write in stop() can never hang.
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    // Asks the system for the real port, which differs from the argument when that was 0.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        port_ = ntohs(bound.sin_port);
    }
    // The descriptors are stored before the thread starts because run() reads them without a lock.
    socket_ = fd;
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    thread_ = std::thread([this] { run(); });
    return true;
}

void UdpListener::stop() {
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_write_, &byte, 1);
        // Joining before closing keeps run() from polling a descriptor number that has been closed
        // and perhaps reused.
        thread_.join();
    }
    for (int* fd : {&socket_, &wake_read_, &wake_write_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void UdpListener::run() {
    // One byte more than the limit is enough to tell an oversize datagram;
    // MSG_TRUNC reports its real length anyway.
    std::vector<char> buffer(kDatagramLimit + 1);
    SenderGate gate(LIVE_FRAME_TIMEOUT_SEC);
    while (true) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is looked at first, so a steady stream of datagrams cannot delay stopping.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // poll can report data that is then discarded, for instance on a bad checksum; without
        // MSG_DONTWAIT the thread would block here, out of reach of the wake pipe.
        const ssize_t n =
            ::recvfrom(socket_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0)
            continue;  // a receive error drops this datagram only
        // MSG_TRUNC can return more than the buffer holds, such as 9000 for 8193 bytes stored, so
        // this check must precede the string_view built from n.
        if (static_cast<std::size_t>(n) > kDatagramLimit)
            continue;
        if (from_len < sizeof from || from.sin_family != AF_INET || !is_loopback(from))
            continue;
        try {
            Frame frame =
                decode_datagram(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            if (!frame)
                continue;
            // The port is part of the key, so two programs on the same address count as different
            // senders.
            const std::string address =
                fmt::format("{}.{}.{}.{}:{}", (ntohl(from.sin_addr.s_addr) >> 24) & 0xFF,
                            (ntohl(from.sin_addr.s_addr) >> 16) & 0xFF,
                            (ntohl(from.sin_addr.s_addr) >> 8) & 0xFF,
                            ntohl(from.sin_addr.s_addr) & 0xFF, ntohs(from.sin_port));
            switch (gate.check(address, clock_.steady_time())) {
                case SenderGate::Verdict::kTake:
                    queue_.push_frame(EventKind::kXplaneFrame, std::move(frame));
                    break;
                case SenderGate::Verdict::kIgnoreFirstTime:
                    nimbulon::console_line(fmt::format(
                        "Ignoring X-Plane data from {}: another sender is live", address));
                    break;
                case SenderGate::Verdict::kIgnore:
                    if (const auto count = gate.due_report(clock_.steady_time()))
                        nimbulon::console_line(fmt::format(
                            "Ignored {} more X-Plane datagrams from other senders: another "
                            "sender is live",
                            *count));
                    break;
            }
        } catch (const std::exception&) {
            // A datagram that cannot be taken never stops the listener.
        }
    }
}

}  // namespace sentaro
