// Instance control on a loopback TCP port: a second start sends "SHOW",
// any local client may send "QUIT". A command is read until its line end,
// the client's close or 64 bytes, in as many segments as it comes; all
// clients are served at once, each given a short time to send; nothing is
// ever sent back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace sentaro {

// Decodes one received chunk: invalid UTF-8 dropped, trimmed, upper-cased.
std::string decode_instance_command(std::string_view bytes);

class InstanceControlServer {
  public:
    // How long a client may take to send its command after connecting.
    static constexpr std::chrono::milliseconds kReadTimeout{1000};
    // Clients waiting at once; beyond it the longest-waiting is let go.
    static constexpr std::size_t kMaxPendingClients = 256;

    using Handler = std::function<void()>;
    // The handlers run on the server thread; they must only post work.
    InstanceControlServer(int port, Handler on_show, Handler on_quit);
    ~InstanceControlServer();

    // Starts the server thread and returns at once. A port that cannot be
    // bound ends the thread silently.
    void start();
    // Closes the listening socket and joins the thread; safe to call twice.
    void stop();
    // True once the socket listens (for tests).
    bool listening() const { return listening_.load(); }

  private:
    void run();

    int port_;
    Handler on_show_;
    Handler on_quit_;
    std::atomic<int> listen_fd_{-1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listening_{false};
    std::thread thread_;
};

// Sends a command to a running Sentaro; false when nobody answers within 0.35 s.
bool send_instance_command(std::string_view command = "SHOW", int port = 49057);

}  // namespace sentaro
