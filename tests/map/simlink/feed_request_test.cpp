/*
 * Runs fetch_feed against a small TCP server on the loopback and compares the body or the exact
 * error text. A ScriptedPeer accepts one connection, reads the request up to its blank line, sends
 * fixed bytes, waits if told to and closes. fetch_or_error folds the result and the exception into
 * one string, so a table row can hold either outcome. The client's limit is real time, 0.3 s by
 * default, and the expected texts quote that number.
 */
#include "map/simlink/feed_request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace vistaro;

namespace {

// A peer that answers one connection with scripted bytes: the reply, then
// a pause, then it closes (or keeps the connection open for `hold`).
class ScriptedPeer {
  public:
    // The socket already listens when the constructor returns, so a client may connect before the
    // thread has reached accept().
    ScriptedPeer(std::string reply, std::chrono::milliseconds hold = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        // The port is left at 0, so bind() picks a free one; getsockname() must come after it to
        // learn which.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this, reply = std::move(reply), hold] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            char chunk[4096];
            // The request head may come in several pieces. If the client closes early the loop
            // ends and the reply is still tried.
            while (request_.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                request_.append(chunk, static_cast<std::size_t>(n));
            }
            // write() may take only part of the reply, so the loop goes on from the first byte not
            // yet taken.
            for (std::size_t at = 0; at < reply.size();) {
                const ssize_t n = ::write(client, reply.data() + at, reply.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<std::size_t>(n);
            }
            // An open but silent connection makes the client run into its own limit; closing at
            // once would show it an end of stream instead.
            std::this_thread::sleep_for(hold);
            ::close(client);
        });
    }
    // On Linux shutdown() wakes a thread still blocked in accept(). The descriptor is closed after
    // the join, so the thread cannot use a number that was handed out again. A peer with a hold
    // also makes this wait for the rest of it.
    ~ScriptedPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the peer was sent; read it once the request is over.
    const std::string& request() const { return request_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

// The word in front tells an empty body ("body ") from an error.
std::string fetch_or_error(const std::string& url, double timeout = 0.3) {
    try {
        return "body " + fetch_feed(url, timeout);
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

}  // namespace

TEST(FeedRequest, ReadsTheBodyOfEveryWayAReplyCanEnd) {
    struct Case {
        const char* name;
        std::string reply;
        std::string expected;
    };
    // The chunked row joins a piece of 4 bytes and one of 3 into {"a":1}. The closed row has no
    // length and no chunks, so the end of the connection ends its body. The moved row expects the
    // redirect itself as an error, not a second request to /x.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}",
         "body {\"ok\":true}"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n",
         "body {\"a\":1}"},
        {"closed", "HTTP/1.0 200 OK\r\n\r\n{}", "body {}"},
        {"no_content", "HTTP/1.1 204 No Content\r\n\r\n", "body "},
        {"not_found", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
         "error HTTP status 404"},
        {"moved", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
         "error HTTP status 302"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(c.reply);
        EXPECT_EQ(fetch_or_error(peer.origin() + "/position"), c.expected) << c.name;
    }
}

TEST(FeedRequest, AsksOnceForAFreshReply) {
    ScriptedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_EQ(fetch_or_error(peer.origin() + "/position?x=1"), "body {}");
    // The peer leaves its read loop before it sends the first reply byte, so after a finished
    // fetch nothing appends to this string any more.
    const std::string& request = peer.request();
    EXPECT_EQ(request.rfind("GET /position?x=1 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: " + peer.origin().substr(7) + "\r\n"), std::string::npos);
    EXPECT_NE(request.find("Cache-Control: no-cache\r\n"), std::string::npos);
    EXPECT_NE(request.find("Connection: close\r\n"), std::string::npos);
}

TEST(FeedRequest, NamesWhyThereIsNoReply) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::string reply;
        milliseconds hold;
        std::string expected;  // with ORIGIN for the peer's address
    };
    // The silent and stalled rows hold for 800 ms, well past the 0.3 s limit. The cut_short row
    // closes after 5 of 100 promised bytes and gets the same text without a timeout. The too_large
    // row announces 9437184 bytes, which is 9 MiB, and sends none, so the announced length alone
    // must lead to the refusal.
    const Case cases[] = {
        {"silent", "", milliseconds(800), "error no complete reply from ORIGIN within 0.3 s"},
        {"cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\"", milliseconds(0),
         "error no complete reply from ORIGIN within 0.3 s"},
        {"stalled_body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\"", milliseconds(800),
         "error no complete reply from ORIGIN within 0.3 s"},
        {"not_http", "SSH-2.0-OpenSSH\r\n", milliseconds(0),
         "error no complete reply from ORIGIN within 0.3 s"},
        {"too_large", "HTTP/1.1 200 OK\r\nContent-Length: 9437184\r\n\r\n", milliseconds(0),
         "error request to ORIGIN failed (the reply is larger than 8 MiB)"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(c.reply, c.hold);
        std::string expected = c.expected;
        // The port is known only once the peer runs, so the address is put into the text here.
        expected.replace(expected.find("ORIGIN"), 6, peer.origin());
        EXPECT_EQ(fetch_or_error(peer.origin() + "/position"), expected) << c.name;
    }
}

TEST(FeedRequest, RefusesWhatItCannotReach) {
    std::string origin;
    {
        ScriptedPeer gone("");
        origin = gone.origin();
        // The peer takes its one connection: this one is answered by nothing.
        fetch_or_error(origin + "/", 0.05);
    }
    // The listening socket was closed with the block above, so the connection is refused and not
    // merely left unanswered.
    EXPECT_EQ(fetch_or_error(origin + "/position"), "error cannot connect to " + origin);
    EXPECT_EQ(fetch_or_error("ftp://127.0.0.1/x"),
              "error unsupported feed address ftp://127.0.0.1/x");
    EXPECT_EQ(fetch_or_error("http:///x"), "error unsupported feed address http:///x");
}
