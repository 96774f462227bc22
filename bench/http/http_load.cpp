// Load check of a loopback HTTP server (Sentaro's feed, Vistaro's map
// server): holds idle connections and slow clients (one byte a second)
// open against it, then measures plain GET requests from parallel clients,
// each on a fresh connection, and prints the latency figures. With --pid
// it also prints the server's thread count and resident memory.
//
//   http-load --port 49056 --path /position [--idle 200] [--slow 20]
//             [--clients 8] [--seconds 10] [--pid PID]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Compares a local HTTP server's response times at rest, under held-open connections and under
// parallel clients. main parses the options, checks that one request gets a 200 and then runs the
// phases in order: single probes, the same probes with Pressure active, parallel clients with it
// active, and parallel clients alone. Every measured request goes through timed_get, and the
// collected times become one printed line through figures and print. Pressure works on its own
// thread and shares only atomics with main.
struct Options {
    int port = 49056;
    std::string path = "/position";
    int idle = 200;
    int slow = 20;
    int clients = 8;
    int seconds = 10;
    int pid = 0;
};

// Returns a connected socket that the caller must close, or -1. Connecting always blocks;
// non-blocking mode is switched on afterwards, so the result is final and no half-open socket is
// handed out.
int open_connection(int port, bool nonblocking) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    if (nonblocking) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
}

// One GET on a fresh connection; its time in ms, or -1 when it failed.
double timed_get(int port, const std::string& request) {
    // Started before the connect, so waiting to be accepted counts towards the time.
    const auto start = Clock::now();
    const int fd = open_connection(port, false);
    if (fd < 0) {
        return -1;
    }
    // Limits each recv to five seconds, so a silent server can't hang a client thread for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_NOSIGNAL turns a send on a closed connection into an error; without it SIGPIPE would end
    // the program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    std::string reply;
    char buf[8192];
    // Reads until the server closes the connection, which is how an HTTP/1.0 reply ends. The
    // length header isn't looked at.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The version is part of the check: a server that answers "HTTP/1.1 200" counts as failed.
    if (reply.rfind("HTTP/1.0 200 ", 0) != 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    std::size_t count = 0;
    std::size_t failed = 0;
    std::size_t over_50 = 0;
    std::size_t over_100 = 0;
    double p50 = 0, p99 = 0, max = 0;
};

// Takes its own copy because it sorts. `count` holds successful requests only; failures are kept
// apart and don't affect the percentiles.
Figures figures(std::vector<double> ms, std::size_t failed) {
    Figures f;
    f.failed = failed;
    f.count = ms.size();
    // Without times all figures stay 0; back() and the indexes below need at least one value.
    if (ms.empty()) {
        return f;
    }
    std::sort(ms.begin(), ms.end());
    f.p50 = ms[ms.size() / 2];
    // The index is rounded down: 200 times give index 198, the second largest. With the 20 values
    // of a probe run it is 19, so p99 equals the maximum there.
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.max = ms.back();
    f.over_50 = static_cast<std::size_t>(
        std::count_if(ms.begin(), ms.end(), [](double v) { return v > 50; }));
    f.over_100 = static_cast<std::size_t>(
        std::count_if(ms.begin(), ms.end(), [](double v) { return v > 100; }));
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf(
        "%-34s requests %6zu  failed %3zu  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms"
        "  >50ms %zu  >100ms %zu\n",
        what, f.count, f.failed, f.p50, f.p99, f.max, f.over_50, f.over_100);
}

// The default pid of 0 prints nothing. A process that can't be read shows "?" for both values.
void print_process(int pid, const char* when) {
    if (pid <= 0) {
        return;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, threads = "?", rss = "?";
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            threads = line.substr(8);
        } else if (line.rfind("VmRSS:", 0) == 0) {
            rss = line.substr(6);
        }
    }
    auto squeeze = [](std::string s) {
        // Text made only of blanks finds no position, and the erase then clears it all.
        s.erase(0, s.find_first_not_of(" \t"));
        return s;
    };
    std::printf("server %-26s threads %s  rss %s\n", when, squeeze(threads).c_str(),
                squeeze(rss).c_str());
}

// Keeps `idle` connections open that send nothing and `slow` ones that send
// a request one byte a second; whatever the server closes is opened again.
class Pressure {
  public:
    // Keeps a reference to the options, so they must outlive this object; the request is its own
    // copy.
    Pressure(const Options& o, std::string request) : o_(o), request_(std::move(request)) {}

    void start() {
        thread_ = std::thread([this] { loop(); });
    }
    // Call it once, after start(): joining a thread that was never started throws, and destroying
    // the object with the thread still running ends the program. The loop notices the flag on its
    // next pass; its poll waits at most 50 ms.
    void stop() {
        stop_ = true;
        thread_.join();
    }
    int open_now() const { return open_.load(); }
    long reopened() const { return reopened_.load(); }

  private:
    struct Slot {
        int fd = -1;
        bool slow = false;
        std::size_t sent = 0;
    };

    void loop() {
        std::vector<Slot> slots(static_cast<std::size_t>(o_.idle + o_.slow));
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // With 200 idle and 20 slow, slots 0 to 199 stay silent and 200 to 219 send.
            slots[i].slow = i >= static_cast<std::size_t>(o_.idle);
        }
        auto next_byte = Clock::now();
        while (!stop_) {
            int open = 0;
            for (Slot& s : slots) {
                // Also opens the first connections. A failed attempt leaves the slot at -1 and is
                // repeated on the next pass.
                if (s.fd < 0) {
                    s.fd = open_connection(o_.port, true);
                    s.sent = 0;
                    if (s.fd >= 0) {
                        // Counts first opens too, so a server that never closes anything still
                        // gives the number of slots.
                        ++reopened_;
                    }
                }
                open += s.fd >= 0;
            }
            open_ = open;
            if (Clock::now() >= next_byte) {
                // Advances from the planned time and not from now, so a late pass doesn't lower
                // the average of one byte a second.
                next_byte += std::chrono::seconds(1);
                for (Slot& s : slots) {
                    // Once the whole request is out, the slot just waits for the server to reply
                    // or close.
                    if (s.slow && s.fd >= 0 && s.sent < request_.size()) {
                        static_cast<void>(::send(s.fd, request_.data() + s.sent, 1, MSG_NOSIGNAL));
                        ++s.sent;
                    }
                }
            }
            std::vector<pollfd> fds;
            for (const Slot& s : slots) {
                // Closed slots are added as well: poll skips negative descriptors, and index i
                // stays the same in both lists.
                fds.push_back(pollfd{s.fd, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 50);
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (slots[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buf[4096];
                    // Reply bytes are thrown away. The read serves to notice the end of the
                    // connection.
                    const ssize_t n = ::recv(slots[i].fd, buf, sizeof buf, 0);
                    if (n <= 0) {  // closed by the server (timeout or reply): open again
                        ::close(slots[i].fd);
                        slots[i].fd = -1;
                    }
                }
            }
        }
        for (Slot& s : slots) {
            if (s.fd >= 0) {
                ::close(s.fd);
            }
        }
    }

    const Options& o_;
    std::string request_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::atomic<long> reopened_{0};
};

Figures run_clients(const Options& o, const std::string& request) {
    std::mutex mutex;
    std::vector<double> all;
    std::size_t failed = 0;
    const auto end = Clock::now() + std::chrono::seconds(o.seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < o.clients; ++c) {
        threads.emplace_back([&] {
            // Each thread collects on its own and takes the lock once at the end, so waiting for
            // it can't distort the times.
            std::vector<double> mine;
            std::size_t bad = 0;
            // The deadline is checked between requests, so one that began before it is finished
            // and counted.
            while (Clock::now() < end) {
                const double ms = timed_get(o.port, request);
                if (ms < 0) {
                    ++bad;
                } else {
                    mine.push_back(ms);
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            all.insert(all.end(), mine.begin(), mine.end());
            failed += bad;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return figures(std::move(all), failed);
}

Figures probes(const Options& o, const std::string& request, int n) {
    std::vector<double> ms;
    std::size_t failed = 0;
    for (int i = 0; i < n; ++i) {
        const double v = timed_get(o.port, request);
        if (v < 0) {
            ++failed;
        } else {
            ms.push_back(v);
        }
        // Spaces the probes so they don't load the server themselves; 20 of them take at least two
        // seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return figures(std::move(ms), failed);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Options come as pairs of name and value. The bound keeps argv[i + 1] valid, so a last name
    // without a value is not read.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--port") {
            o.port = std::atoi(value);
        } else if (key == "--path") {
            o.path = value;
        } else if (key == "--idle") {
            o.idle = std::atoi(value);
        } else if (key == "--slow") {
            o.slow = std::atoi(value);
        } else if (key == "--clients") {
            o.clients = std::atoi(value);
        } else if (key == "--seconds") {
            o.seconds = std::atoi(value);
        } else if (key == "--pid") {
            o.pid = std::atoi(value);
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    const std::string request =
        "GET " + o.path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(o.port) + "\r\n\r\n";
    if (timed_get(o.port, request) < 0) {
        std::fprintf(stderr, "no 200 reply from 127.0.0.1:%d%s\n", o.port, o.path.c_str());
        return 1;
    }
    std::printf("target 127.0.0.1:%d%s\n", o.port, o.path.c_str());
    print_process(o.pid, "at rest:");
    print("one client, no load", probes(o, request, 20));

    Pressure pressure(o, request);
    pressure.start();
    // Gives the thread time to open its connections before they are counted.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("held open: %d of %d idle+slow connections\n", pressure.open_now(),
                o.idle + o.slow);
    print_process(o.pid, "under idle+slow load:");
    print("one client, idle+slow held", probes(o, request, 20));
    char label[64];
    std::snprintf(label, sizeof label, "%d clients %d s, idle+slow held", o.clients, o.seconds);
    print(label, run_clients(o, request));
    print_process(o.pid, "after the clients:");
    // Must come before the last run, which is measured without held connections. After the join
    // the counter no longer changes.
    pressure.stop();
    std::printf("idle/slow connections opened in all: %ld\n", pressure.reopened());

    std::snprintf(label, sizeof label, "%d clients %d s, no load", o.clients, o.seconds);
    print(label, run_clients(o, request));
    return 0;
}
