#include "tracker/app/instance_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace sentaro;

namespace {

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("no socket for a free port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // After a failed bind the socket names port 0, which is no free port.
    const bool named = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!named)
        throw std::runtime_error("no free loopback port");
    return ntohs(addr.sin_port);
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

template <typename Pred>
bool wait_for(Pred pred, int ms = 3000) {
    // With the default 3000 ms this is 300 tries 10 ms apart. The check after the loop catches a
    // change during the last sleep, and is the sole one when ms is below 10.
    for (int i = 0; i < ms / 10; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A started server that counts the commands it acts on.
struct CountingServer {
    explicit CountingServer(int port)
        : server(
              port, [this] { ++shows; }, [this] { ++quits; }) {
        server.start();
    }
    std::atomic<int> shows{0}, quits{0};
    InstanceControlServer server;
};

}  // namespace

TEST(InstanceCommand, DecodesOneWord) {
    struct Case {
        std::string bytes, command;
    };
    const Case cases[] = {{"SHOW", "SHOW"},     {"show\n", "SHOW"},         {"  Quit \r\n", "QUIT"},
                          {"QU\xFFIT", "QUIT"}, {"SHOW QUIT", "SHOW QUIT"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(decode_instance_command(c.bytes), c.command);
}

TEST(InstanceControlServer, ActsOnCommandsAndIgnoresTheRest) {
    const int port = free_port();
    CountingServer counting(port);
    // Named one by one: clang 14 cannot capture structured bindings.
    auto& shows = counting.shows;
    auto& quits = counting.quits;
    auto& server = counting.server;
    ASSERT_TRUE(wait_for([&] { return server.listening(); }));

    EXPECT_TRUE(send_instance_command("show\n", port));
    ASSERT_TRUE(wait_for([&] { return shows == 1; }));

    // A silent client must not keep a later command from being served.
    const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = loopback(port);
    ASSERT_EQ(::connect(idle, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_TRUE(send_instance_command("hello", port));
    EXPECT_TRUE(send_instance_command(std::string(64, ' ') + "QUIT", port));  // beyond 64 bytes
    EXPECT_TRUE(send_instance_command("  QUIT  ", port));
    ASSERT_TRUE(wait_for([&] { return quits == 1; }));
    ::close(idle);
    EXPECT_EQ(shows, 1);

    server.stop();
    server.stop();
    EXPECT_FALSE(send_instance_command("SHOW", port));
}

// A command may come in several TCP segments; it is taken at its line end
// (at once, the client still connected) or when the client closes.
TEST(InstanceControlServer, ReadsACommandAcrossSegments) {
    const int port = free_port();
    CountingServer counting(port);
    auto& shows = counting.shows;
    auto& quits = counting.quits;
    auto& server = counting.server;
    ASSERT_TRUE(wait_for([&] { return server.listening(); }));
    struct Case {
        std::vector<std::string> segments;
        bool close_after;
        int shows, quits;  // expected counts, in addition to earlier cases
    };
    const Case cases[] = {
        {{"QU", "IT"}, true, 0, 1},
        {{"sh", "ow\n"}, false, 1, 0},
        {{"\r\n", "  show", "\r\n"}, false, 1, 0},
        {{"SHOW", "X"}, true, 0, 0},
        {{"SHOW\n", "QUIT\n"}, true, 1, 0},
    };
    int want_shows = 0, want_quits = 0;
    for (const Case& c : cases) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in addr = loopback(port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (const std::string& segment : c.segments) {
            ASSERT_EQ(::send(fd, segment.data(), segment.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(segment.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (c.close_after)
            ::close(fd);
        want_shows += c.shows;
        want_quits += c.quits;
        // Well within the read timeout, so a line end is what finished it.
        EXPECT_TRUE(wait_for([&] { return shows == want_shows && quits == want_quits; }, 500))
            << c.segments.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(shows, want_shows) << c.segments.front();
        EXPECT_EQ(quits, want_quits) << c.segments.front();
        if (!c.close_after)
            ::close(fd);
    }
    server.stop();
}

// Many clients that connect and send nothing (a flood, or hung programs)
// neither delay a command nor keep their connection for long.
TEST(InstanceControlServer, IdleClientsDoNotDelayCommands) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int clients = files.rlim_cur >= 2600 ? 1000 : static_cast<int>(files.rlim_cur / 3);

    const int port = free_port();
    CountingServer counting(port);
    auto& shows = counting.shows;
    auto& quits = counting.quits;
    auto& server = counting.server;
    ASSERT_TRUE(wait_for([&] { return server.listening(); }));
    const sockaddr_in addr = loopback(port);
    std::vector<int> idle;
    for (int i = 0; i < clients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << i;
        idle.push_back(fd);
    }
    EXPECT_TRUE(send_instance_command("SHOW", port));
    EXPECT_TRUE(send_instance_command("QUIT", port));
    // Served one after another, the idle clients would hold these up for
    // a read timeout each.
    EXPECT_TRUE(wait_for([&] { return quits == 1 && shows == 1; }, 1500));

    // The last idle client is let go after the read timeout.
    timeval tv{3, 0};
    ::setsockopt(idle.back(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte = 0;
    EXPECT_EQ(::recv(idle.back(), &byte, 1, 0), 0);
    for (const int fd : idle)
        ::close(fd);
    server.stop();
}

TEST(InstanceControlServer, TakenPortEndsQuietly) {
    const int port = free_port();
    InstanceControlServer first(port, {}, {});
    first.start();
    ASSERT_TRUE(wait_for([&] { return first.listening(); }));
    InstanceControlServer second(port, {}, {});
    second.start();
    // Something that must not happen cannot be polled for, so the second server gets a fixed time
    // to try the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second.listening());
    second.stop();
}
