/*
 * Drives UDP input at three levels: decoding the text of one datagram, a real listener thread fed
 * over local sockets, and the sender gate called directly with hand-picked times. In the socket
 * tests a Sender transmits to the port the listener reports, the listener's thread queues the
 * Frames it accepts, and wait_for takes them out on the test thread. A dropped datagram leaves no
 * trace in the queue, so tests of dropping send a good one afterwards and check that this is what
 * arrives. The queue is declared before the listener, so it outlives the thread that writes to it.
 */
#include "tracker/input/udp_listener.h"
#include "tests/support/fake_clock.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sentaro {
namespace {

class Sender {
  public:
    // Bound to the given local address (any when empty).
    explicit Sender(in_addr_t local = htonl(INADDR_ANY)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = local;
        // The port stays 0 from the zeroed struct, so the kernel picks a free one. Two Senders
        // alive at once therefore have different source ports, which is what makes them two
        // senders to the gate.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~Sender() { ::close(fd_); }
    // ASSERT_GE returns only from this function, so a failed send marks the test as failed but the
    // caller goes on. The target is loopback even when the socket is bound to another local
    // address.
    void send(int port, const std::string& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_GE(
            ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            0);
    }

  private:
    int fd_;
};

// Waits until n items are queued (the listener runs on its own thread).
std::vector<QueueItem> wait_for(EventQueue& q, std::size_t n) {
    std::vector<QueueItem> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends as soon as n items are out or after five seconds, so a short result means a timeout and
    // callers check the size. Items beyond n stay in the queue.
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
        if (auto item = q.try_pop()) {
            out.push_back(std::move(*item));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return out;
}

// What a peer sends goes into the feed and the track file only in the form
// their readers take: a position that is no number is missing, a title is
// text of bounded length, and keys we do not read pass as they came.
TEST(DecodeDatagram, PeerValuesAreCheckedForTypeAndSize) {
    struct Case {
        const char* datagram;
        const char* key;
        Json expected;
    };
    const std::string long_title = std::string(300, 'A');
    const std::string datagram_long = "{\"aircraft_title\": \"" + long_title + "\"}";
    // 303 characters but 306 bytes, since each é takes two bytes in UTF-8. The expected title
    // keeps 200 + 3 + 53 = 256 characters, so the limit counts characters, not bytes, and cannot
    // cut one in half.
    const std::string datagram_wide = "{\"title\": \"" + std::string(200, 'x') +
                                      "\u00e9\u00e9\u00e9" + std::string(100, 'y') + "\"}";
    // The two long cases point into the strings above, which have to live as long as this array.
    // Number text such as "49.5" is read as a number, while "1e999" is beyond the range of a
    // double and becomes null.
    const Case cases[] = {
        {R"({"lat": 49.96, "lon": 8})", "lat", 49.96},
        {R"({"lat": 49.96, "lon": 8})", "lon", 8},
        {R"({"lat": "49.5"})", "lat", 49.5},
        {R"({"lat": "north"})", "lat", nullptr},
        {R"({"lat": {"deg": 49}})", "lat", nullptr},
        {R"({"lon": [8.6]})", "lon", nullptr},
        {R"({"heading": true})", "heading", nullptr},
        {R"({"groundspeed_kt": NaN})", "groundspeed_kt", nullptr},
        {R"({"altitude_msl_ft": "1e999"})", "altitude_msl_ft", nullptr},
        {R"({"alt_ft": null})", "alt_ft", nullptr},
        {R"({"ias_kt": 1e5, "vertical_speed_fpm": -500})", "vertical_speed_fpm", -500},
        {R"({"aircraft_title": "Cessna 172"})", "aircraft_title", "Cessna 172"},
        {R"({"aircraft_title": {"a": {"b": {"c": 1}}}})", "aircraft_title", nullptr},
        {R"({"atc_id": ["D", "EOMX"]})", "atc_id", nullptr},
        {R"({"aircraft_icao": 172})", "aircraft_icao", 172},
        {datagram_long.c_str(), "aircraft_title", std::string(kPeerTitleLimit, 'A')},
        {datagram_wide.c_str(), "title",
         std::string(200, 'x') + "\u00e9\u00e9\u00e9" + std::string(53, 'y')},
        {R"({"engine_rpm": [800, 810], "paused": "yes"})", "engine_rpm", Json{800, 810}},
        {R"({"engine_rpm": [800, 810], "paused": "yes"})", "paused", "yes"},
    };
    for (const Case& c : cases) {
        const Frame frame = decode_datagram(c.datagram);
        ASSERT_TRUE(frame) << c.datagram;
        // A rejected value has to be present as null, not absent, so presence is checked before
        // the value is read.
        ASSERT_TRUE(frame->contains(c.key)) << c.datagram;
        EXPECT_EQ((*frame)[c.key], c.expected) << c.datagram;
    }
}

TEST(UdpListener, BadDatagramsNeverStopTheListener) {
    EventQueue q;
    UdpListener listener(q);
    ASSERT_TRUE(listener.start(0));
    ASSERT_GT(listener.port(), 0);
    Sender s;
    s.send(listener.port(), "[1,2,3]");
    s.send(listener.port(), "not json");
    s.send(listener.port(), std::string(9000, '{'));  // over the limit, cut by the kernel buffer
    s.send(listener.port(), "{\"lat\":NaN,\"n\":1}");
    // Valid JSON in its first 8192 bytes, but longer: dropped whole.
    std::string oversize = "{\"n\":0}" + std::string(9000, ' ');
    s.send(listener.port(), oversize);
    s.send(listener.port(), "{\"n\":2}");
    // A bad datagram that got through would take the place of n 1 or n 2 here: the oversized one
    // carries n 0 and was sent between them.
    const auto items = wait_for(q, 2);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, EventKind::kXplaneFrame);
    EXPECT_EQ((*items[0].frame)["n"], 1);
    EXPECT_TRUE((*items[0].frame)["lat"].is_null());
    EXPECT_EQ((*items[1].frame)["n"], 2);
    listener.stop();
    listener.stop();  // twice is harmless
}

TEST(UdpListener, StopsPromptlyAndThePortCanBeTakenAgain) {
    EventQueue q;
    int port = 0;
    {
        UdpListener listener(q);
        ASSERT_TRUE(listener.start(0));
        port = listener.port();
    }  // the destructor stops and joins
    UdpListener again(q);
    ASSERT_TRUE(again.start(port));
    Sender s;
    s.send(port, "{\"ok\":true}");
    EXPECT_EQ(wait_for(q, 1).size(), 1u);
}

TEST(UdpListener, FailsWhenNeitherAddressCanBeBound) {
    // A socket without address reuse holds the loopback port.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // getsockname reads this as the buffer size and then fills in the port the kernel chose when
    // port 0 was bound above.
    socklen_t len = sizeof addr;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
    EventQueue q;
    UdpListener listener(q);
    EXPECT_FALSE(listener.start(ntohs(addr.sin_port)));
    ::close(blocker);
}

TEST(UdpListener, IgnoresSendersOutsideLoopback) {
    // A local address that is not loopback, if this machine has one.
    in_addr_t outside = 0;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
                continue;
            const auto a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
            if ((ntohl(a) >> 24) != 127) {
                outside = a;
                break;
            }
        }
        ::freeifaddrs(list);
    }
    // Zero means none was found. A Sender bound to zero would reach the listener from loopback
    // itself and prove nothing.
    if (outside == 0)
        GTEST_SKIP() << "no non-loopback IPv4 address";

    EventQueue q;
    UdpListener listener(q);
    ASSERT_TRUE(listener.start(0));
    Sender foreign(outside);
    // Sent first, so if it were accepted it would stand at the front of the queue, ahead of the
    // local one.
    foreign.send(listener.port(), "{\"n\":\"foreign\"}");
    Sender local;
    local.send(listener.port(), "{\"n\":\"local\"}");
    const auto items = wait_for(q, 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ((*items[0].frame)["n"], "local");
    // Gives the listener time to queue anything further before the queue is checked for leftovers.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(q.size(), 0u);
}

TEST(SenderGate, OneSenderUntilItFallsSilent) {
    SenderGate gate(30.0);
    using V = SenderGate::Verdict;
    EXPECT_EQ(gate.check("127.0.0.1:5000", 100.0), V::kTake);
    EXPECT_EQ(gate.check("127.0.0.1:6000", 101.0), V::kIgnoreFirstTime);
    EXPECT_EQ(gate.check("127.0.0.1:6000", 102.0), V::kIgnore);  // said once
    EXPECT_EQ(gate.check("127.0.0.1:5000", 120.0), V::kTake);
    // The silence is measured from the last datagram taken, at 120: 149.9 is 29.9 s later, 150.1
    // is 30.1 s later. What the ignored sender transmits in between does not change that.
    EXPECT_EQ(gate.check("127.0.0.1:6000", 149.9), V::kIgnore);
    // The first sender silent past the timeout: the other one takes over.
    EXPECT_EQ(gate.check("127.0.0.1:6000", 150.1), V::kTake);
    EXPECT_EQ(gate.check("127.0.0.1:5000", 151.0), V::kIgnoreFirstTime);
}

TEST(SenderGate, AlternatingIgnoredSendersAreNamedOnceThenCounted) {
    SenderGate gate(30.0);
    using V = SenderGate::Verdict;
    ASSERT_EQ(gate.check("127.0.0.1:5000", 0.0), V::kTake);
    int named = 0;
    std::vector<std::pair<double, std::int64_t>> reports;
    // Two other senders take turns, 1,000 datagrams a second for 12 s,
    // while the first one stays live.
    for (int i = 0; i < 12000; ++i) {
        const double now = i / 1000.0;
        // One datagram a second from the first sender keeps it far inside the 30 s timeout, so
        // neither of the others can take over.
        if (i % 1000 == 0) {
            ASSERT_EQ(gate.check("127.0.0.1:5000", now), V::kTake);
        }
        const V v = gate.check(i % 2 ? "127.0.0.1:6000" : "127.0.0.1:7000", now);
        if (v == V::kIgnoreFirstTime)
            ++named;
        if (v == V::kIgnore) {
            if (const auto n = gate.due_report(now))
                reports.emplace_back(now, *n);
        }
    }
    EXPECT_EQ(named, 2);
    ASSERT_EQ(reports.size(), 2u);  // at 5 s and at 10 s
    EXPECT_DOUBLE_EQ(reports[0].first, 5.0);
    EXPECT_DOUBLE_EQ(reports[1].first, 10.0);
    // Steps 0 to 10000 make 10001 ignored datagrams up to the second report, less the two that
    // were named on their own. The 1999 after that are in no report when the loop ends.
    EXPECT_EQ(reports[0].second + reports[1].second, 10001 - 2);
}

TEST(UdpListener, ASecondSenderCannotSplitTheFlight) {
    nimbulon::FakeClock clock;
    EventQueue q;
    UdpListener listener(q, clock);
    ASSERT_TRUE(listener.start(0));
    Sender first;
    Sender second;
    first.send(listener.port(), "{\"n\":1}");
    ASSERT_EQ(wait_for(q, 1).size(), 1u);
    second.send(listener.port(), "{\"n\":2}");
    first.send(listener.port(), "{\"n\":3}");
    // n 2 was sent before n 3, so it would be the item popped here if it had got through.
    const auto items = wait_for(q, 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ((*items[0].frame)["n"], 3);
    // Moved only once n 3 is out of the queue, so the listener cannot judge that datagram by the
    // later time.
    clock.advance(31.0);
    second.send(listener.port(), "{\"n\":4}");
    const auto later = wait_for(q, 1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ((*later[0].frame)["n"], 4);
}

}  // namespace
}  // namespace sentaro
