// A stand-in for the Prepar3D native connector: the same three C exports,
// answering from a script instead of a running simulator.
//
// Environment:
//   OMBRIX_FAKE_P3D_SCRIPT  the script file (unset: every read has nothing new)
//   OMBRIX_FAKE_P3D_CONNECT results of the connect calls, comma-separated,
//                           the last one repeating (default "1")
//   OMBRIX_FAKE_P3D_LOG     a file that gets one line per call
//   OMBRIX_FAKE_P3D_SPEED   script seconds per real second for flight scripts
//
// The script is either a flight script of the X-Plane stand-in (a JSON
// object with "keyframes"), played from the first read, one Frame every
// 0.2 s of real time; or lines, one step per read:
//   {...}        the line itself as the reply (result 1)
//   @raw TEXT    TEXT as the reply, e.g. an array or broken JSON
//   @hex HEX     these bytes as the reply (invalid UTF-8)
//   @fill TEXT   TEXT padded with blanks to the whole buffer, no NUL byte
//   @rc N        result N, buffer untouched
//   @wait PATH   block until PATH exists (at most 30 s), then the next line
//   @loop        start again at the first line
// Blank lines and lines beginning with "#" are skipped; after the last line
// every read has nothing new (result 0). The script is read at the first
// call; a copy of the library under another path starts fresh.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "tools/xplane-feed/flight_script.h"

namespace {

struct State {
    bool loaded = false;
    std::vector<std::string> lines;
    std::size_t next_line = 0;
    std::optional<xplane_feed::FlightScript> flight;
    double speed = 1.0;
    std::optional<double> flight_start;  // steady seconds
    double flight_start_wall = 0.0;
    double last_flight_reply = -1.0;
    std::vector<int> connect_results{1};
    std::size_t connect_calls = 0;
    std::string log_path;
};

std::mutex state_mutex;
State state;
std::atomic<bool> in_read{false};

double steady_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void log_line(const std::string& path, const std::string& line) {
    if (path.empty())
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Called with the lock held.
void load_once() {
    if (state.loaded)
        return;
    state.loaded = true;
    state.log_path = nimbulon::env_var("OMBRIX_FAKE_P3D_LOG").value_or("");
    if (auto c = nimbulon::env_var("OMBRIX_FAKE_P3D_CONNECT")) {
        std::vector<int> results;
        for (const auto& part : nimbulon::split(*c, ',')) {
            if (auto v = nimbulon::parse_int(part))
                results.push_back(static_cast<int>(*v));
        }
        if (!results.empty())
            state.connect_results = results;
    }
    if (auto s = nimbulon::env_var("OMBRIX_FAKE_P3D_SPEED")) {
        if (auto v = nimbulon::parse_double(*s); v && *v > 0)
            state.speed = *v;
    }
    const auto path = nimbulon::env_var("OMBRIX_FAKE_P3D_SCRIPT");
    if (!path)
        return;
    const auto text = nimbulon::read_file(*path);
    if (!text)
        return;
    const auto doc = nimbulon::parse_json(*text);
    if (doc && doc->is_object() && doc->contains("keyframes")) {
        try {
            state.flight = xplane_feed::parse_flight_script(*text);
            return;
        } catch (const std::exception&) {
            // Not a flight after all: play it as lines.
        }
    }
    for (auto& line : nimbulon::split(*text, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = nimbulon::trim(line);
        if (t.empty() || t.front() == '#')
            continue;
        state.lines.push_back(t);
    }
}

int put_text(char* buffer, int size, const std::string& text) {
    if (size <= 0)
        return -2;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 1;
}

std::string hex_bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned byte = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

int flight_read(char* buffer, int size) {
    const double now = steady_now();
    if (!state.flight_start) {
        state.flight_start = now;
        state.flight_start_wall = wall_now();
    }
    // One Frame every 0.2 s, like a simulator that updates at its own pace.
    if (state.last_flight_reply >= 0 && now - state.last_flight_reply < 0.2)
        return 0;
    state.last_flight_reply = now;
    const double t = (now - *state.flight_start) * state.speed;
    auto frame = xplane_feed::frame_at(*state.flight, t, state.flight_start_wall);
    if (!frame)
        return 0;
    frame->erase("xplane_version");
    frame->erase("source");
    return put_text(buffer, size, nimbulon::dump_json(*frame));
}

int lines_read(char* buffer, int size, std::unique_lock<std::mutex>& lock) {
    bool looped = false;
    while (state.next_line < state.lines.size()) {
        const std::string line = state.lines[state.next_line++];
        if (line.front() == '{')
            return put_text(buffer, size, line);
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "@raw")
            return put_text(buffer, size, arg);
        if (word == "@hex")
            return put_text(buffer, size, hex_bytes(arg));
        if (word == "@rc")
            return static_cast<int>(nimbulon::parse_int(arg).value_or(-1));
        if (word == "@fill") {
            std::memset(buffer, ' ', static_cast<std::size_t>(size));
            // A fixed-width field padded with spaces, as the connector's are: no terminator.
            // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
            std::memcpy(buffer, arg.data(), std::min(arg.size(), static_cast<std::size_t>(size)));
            return 1;
        }
        if (word == "@wait") {
            // Blocks without the lock so a disconnect during the read is seen.
            lock.unlock();
            for (int i = 0; i < 3000 && ::access(arg.c_str(), F_OK) != 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            lock.lock();
            continue;
        }
        if (word == "@loop") {
            if (looped)
                return 0;  // a script of nothing but directives
            looped = true;
            state.next_line = 0;
            continue;
        }
        return -9;  // an unknown directive is a script fault
    }
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ombrix_p3d_connect(void) {
    std::lock_guard lock(state_mutex);
    load_once();
    const auto& r = state.connect_results;
    const int rc = r[std::min(state.connect_calls, r.size() - 1)];
    ++state.connect_calls;
    log_line(state.log_path, "connect rc=" + std::to_string(rc));
    return rc;
}

__attribute__((visibility("default"))) void ombrix_p3d_disconnect(void) {
    std::lock_guard lock(state_mutex);
    load_once();
    log_line(state.log_path, in_read ? "disconnect during read" : "disconnect");
}

__attribute__((visibility("default"))) int ombrix_p3d_read_json(char* buffer, int size) {
    std::unique_lock lock(state_mutex);
    load_once();
    in_read = true;
    log_line(state.log_path, "read-begin");
    int rc = 0;
    if (state.flight) {
        rc = flight_read(buffer, size);
    } else {
        rc = lines_read(buffer, size, lock);
    }
    log_line(state.log_path, "read rc=" + std::to_string(rc));
    in_read = false;
    return rc;
}

}  // extern "C"
