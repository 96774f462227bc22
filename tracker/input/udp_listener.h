// The X-Plane input: one JSON object per UDP datagram on the loopback port,
// decoded on a thread of its own and queued for the GUI thread.
#pragma once

#include <atomic>
#include <string_view>
#include <thread>

#include "tracker/input/frames.h"

namespace sentaro {

// Largest datagram taken; a longer one is dropped whole.
inline constexpr std::size_t kDatagramLimit = 8192;

// The Frame one datagram carries, or null when it is dropped (not JSON,
// not an object, over the size limit). Invalid UTF-8 is repaired first.
Frame decode_datagram(std::string_view bytes);

class UdpListener {
  public:
    explicit UdpListener(EventQueue& queue) : queue_(queue) {}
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
    int socket_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace sentaro
