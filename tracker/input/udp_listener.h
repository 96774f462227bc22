// The X-Plane input: one JSON object per UDP datagram on the loopback port,
// decoded on a thread of its own and queued for the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "common/clock.h"

#include "tracker/input/frames.h"

namespace sentaro {

// Largest datagram taken; a longer one is dropped whole.
inline constexpr std::size_t kDatagramLimit = 8192;

// The Frame one datagram carries, or null when it is dropped (not JSON,
// not an object, over the size limit). Invalid UTF-8 is repaired first.
Frame decode_datagram(std::string_view bytes);

// One sender at a time: while the sender whose frames are taken has been
// heard within the live-frame timeout, datagrams from any other address are
// ignored, so a second program on this machine cannot split a recording.
// Each ignored sender is named once; after that only a count of what was
// ignored, at most once per report spacing, however many senders alternate.
class SenderGate {
  public:
    enum class Verdict { kTake, kIgnore, kIgnoreFirstTime };
    static constexpr double kReportSpacingSec = 5.0;
    // Senders remembered as named; past it the memory starts afresh.
    static constexpr std::size_t kMaxNamed = 256;

    explicit SenderGate(double timeout_seconds) : timeout_(timeout_seconds) {}
    // `sender` is the sender's address and port in any stable text form.
    Verdict check(const std::string& sender, double now);
    // Datagrams ignored without a line since the last report, when that is
    // at least one and the report spacing has passed; then counted afresh.
    std::optional<std::int64_t> due_report(double now);

  private:
    double timeout_;
    std::string sender_;
    double last_heard_ = 0.0;
    std::unordered_set<std::string> named_;
    std::int64_t unreported_ = 0;
    std::optional<double> last_report_;
};

class UdpListener {
  public:
    explicit UdpListener(EventQueue& queue, const nimbulon::Clock& clock = nimbulon::system_clock())
        : queue_(queue), clock_(clock) {}
    ~UdpListener();
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    // Binds 127.0.0.1:port (all interfaces when that fails; senders other
    // than loopback are ignored either way) and starts the thread. False
    // when neither bind works: the tracker then runs without X-Plane.
    bool start(int port);
    // Ends the thread and closes the socket; safe to call twice.
    void stop();
    // The bound port (useful when started on port 0).
    int port() const { return port_; }

  private:
    void run();

    EventQueue& queue_;
    const nimbulon::Clock& clock_;
    int socket_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace sentaro
