// xplane-feed: plays a flight script to Sentaro the way X-Plane's side does,
// one JSON object per UDP datagram.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/console.h"
#include "common/numbers.h"
#include "common/standard_descriptors.h"
#include "tools/xplane-feed/flight_script.h"

namespace {

constexpr const char* kUsage =
    "usage: xplane-feed [--host HOST] [--port PORT] [--source-port PORT] [--speed FACTOR]\n"
    "                   [--rate HZ] [--check] SCRIPT.json\n"
    "  --host   where Sentaro listens (default 127.0.0.1)\n"
    "  --port   its UDP port (default 49055)\n"
    "  --source-port  send from this local port, so successive runs count as one\n"
    "           simulator (Sentaro takes one sender at a time; default: any port)\n"
    "  --speed  script seconds per real second (default 1)\n"
    "  --rate   datagrams per real second (default 5)\n"
    "  --check  read the options and the script, say what is wrong, send nothing";

struct Options {
    std::string host = "127.0.0.1";
    int port = 49055;
    // 0 means no local port was asked for, and open_socket then skips bind. parse_args refuses 0
    // as input, so only this default yields it.
    int source_port = 0;
    double speed = 1.0;
    double rate = 5.0;
    std::string script;
    bool check = false;
};

// False means do not run: error then holds the reason, or stays empty when help was asked for.
// Options read before a mistake stay set in o, and a repeated option overwrites its earlier value.
bool parse_args(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value, so the loop never reads it as an option: in "--host --check"
        // the host becomes "--check". At the end of the list it sets error and returns null, which
        // each caller must test.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = fmt::format("{} needs a value", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--host") {
            const char* v = value("--host");
            if (!v)
                return false;
            o.host = v;
        } else if (arg == "--port" || arg == "--source-port") {
            const char* v = value(arg.c_str());
            if (!v)
                return false;
            const auto p = nimbulon::parse_int(v);
            if (!p || *p < 1 || *p > 65535) {
                error = fmt::format("bad port: {}", v);
                return false;
            }
            (arg == "--port" ? o.port : o.source_port) = static_cast<int>(*p);
        } else if (arg == "--speed" || arg == "--rate") {
            const char* v = value(arg.c_str());
            if (!v)
                return false;
            const auto d = nimbulon::parse_double(v);
            // Zero has to be refused: main divides by the rate, and with a speed of zero the
            // script time would never reach the duration that ends the sending loop.
            if (!d || *d <= 0 || *d > 1000) {
                error = fmt::format("bad {}: {}", arg, v);
                return false;
            }
            (arg == "--speed" ? o.speed : o.rate) = *d;
        } else if (arg == "--check") {
            o.check = true;
        } else if (arg == "-h" || arg == "--help") {
            // The empty error tells main that this is a request for help, giving exit status 0
            // where a mistake gives 2.
            error.clear();
            return false;
        } else if (arg.starts_with("-")) {
            error = fmt::format("unknown option: {}", arg);
            return false;
        } else if (o.script.empty()) {
            o.script = arg;
        } else {
            error = fmt::format("more than one script: {}", arg);
            return false;
        }
    }
    if (o.script.empty()) {
        error = "no script given";
        return false;
    }
    return true;
}

// Resolves the host to IPv4, fills target and target_len for sendto, and returns a UDP descriptor
// the caller must close. -1 stands for a failed lookup, socket or bind. The socket is not
// connected, so success says nothing about whether anyone listens at the target.
int open_socket(const Options& o, sockaddr_storage& target, socklen_t& target_len) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(o.port);
    if (::getaddrinfo(o.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return -1;
    }
    std::memcpy(&target, found->ai_addr, found->ai_addrlen);
    target_len = found->ai_addrlen;
    ::freeaddrinfo(found);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && o.source_port != 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(o.source_port));
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

// A script that cannot be read is answered below; what may throw past that
// (memory, a formatting fault) is a fault of the tool to end on.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    nimbulon::open_missing_standard_descriptors();
    Options options;
    std::string error;
    if (!parse_args(argc, argv, options, error)) {
        if (!error.empty())
            nimbulon::console_error_line("xplane-feed: " + error);
        nimbulon::console_error_line(kUsage);
        return error.empty() ? 0 : 2;
    }

    xplane_feed::FlightScript script;
    try {
        script = xplane_feed::load_flight_script(options.script);
    } catch (const std::exception& e) {
        nimbulon::console_error_line(fmt::format("xplane-feed: {}: {}", options.script, e.what()));
        return 1;
    }
    if (options.check)
        return 0;

    sockaddr_storage target{};
    socklen_t target_len = 0;
    const int fd = open_socket(options, target, target_len);
    if (fd < 0) {
        nimbulon::console_error_line(
            fmt::format("xplane-feed: cannot reach {}:{}", options.host, options.port));
        return 1;
    }

    const double duration = script.duration();
    nimbulon::console_line(fmt::format("xplane-feed: {} ({:.0f} s of flight) to {}:{} at {}x",
                                       options.script, duration, options.host, options.port,
                                       nimbulon::format_float(options.speed)));
    using clock = std::chrono::steady_clock;
    // The steady clock paces the datagrams, so a change of system time cannot stretch or bunch
    // them; the wall time is handed to frame_at as the moment of script time 0.
    const auto start = clock::now();
    const double start_wall =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    long sent = 0;
    for (long k = 0;; ++k) {
        // Each due time is computed from k and not added up, so late wake-ups do not accumulate.
        // With --speed 10 and --rate 5 a tick moves the script 2 s: a 60 s script ends at k = 30,
        // after 6 real seconds and 31 ticks. The min puts the last tick exactly on the duration
        // even when the steps do not divide it.
        const double real_t = static_cast<double>(k) / options.rate;
        const double t = std::min(real_t * options.speed, duration);
        std::this_thread::sleep_until(start + std::chrono::duration_cast<clock::duration>(
                                                  std::chrono::duration<double>(real_t)));
        // Inside a silent stretch there is no frame, but the tick still passes and time runs on. A
        // datagram the system refuses is not retried, only left out of the count.
        if (auto frame = xplane_feed::frame_at(script, t, start_wall)) {
            const std::string datagram = nimbulon::dump_json(*frame);
            if (::sendto(fd, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&target), target_len) >= 0) {
                ++sent;
            }
        }
        // Tested after sending, so the frame at the very end goes out too, and a script of
        // duration 0 still gets one tick.
        if (t >= duration)
            break;
    }
    ::close(fd);
    nimbulon::console_line(fmt::format("xplane-feed: done, {} datagrams sent", sent));
    return 0;
}
