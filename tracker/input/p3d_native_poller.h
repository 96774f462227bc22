// The Prepar3D reading thread: loads the suite's native connector library
// from the program folder and asks it about twenty times a second for the
// latest Frame, while the tick names a Prepar3D label as the simulator to
// poll. Frames and status texts go to the event queue.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/shared_library.h"
#include "tracker/base/constants.h"
#include "tracker/input/frames.h"

namespace sentaro {

// The connector's file name; the same on every system.
inline constexpr std::string_view P3D_CONNECTOR_FILE = "p3d_native_connector.dll";
inline constexpr int P3D_READ_BUFFER_SIZE = 8192;

// What one successful read's buffer holds: the bytes up to the first NUL
// (all of them when there is none), UTF-8 repaired and trimmed. An empty
// text gives neither a Frame nor an error.
struct ConnectorReply {
    Frame frame;
    std::optional<std::string> error;  // not JSON, or not a JSON object
};
ConnectorReply decode_connector_reply(const char* buffer, std::size_t size);

struct P3DNativePollerOptions {
    std::filesystem::path library_dir = root_dir();
    // Tests leave the thread out and call poll_once() in fake time.
    bool start_thread = true;
};

class P3DNativePoller {
  public:
    // The queue and the clock must outlive the poller.
    explicit P3DNativePoller(EventQueue& event_q,
                             const nimbulon::Clock& clock = nimbulon::system_clock(),
                             const P3DNativePollerOptions& options = {});
    ~P3DNativePoller();
    P3DNativePoller(const P3DNativePoller&) = delete;
    P3DNativePoller& operator=(const P3DNativePoller&) = delete;

    // On every tick; anything not beginning with "P3D" counts as nothing.
    // Turning to nothing disconnects at once, or, while a read is in
    // progress, right after it (its result is then dropped).
    void set_desired_simulator(const std::optional<std::string>& simulator);
    std::optional<std::string> desired_simulator() const;

    // Ends the thread without waiting out its sleep, joins it and
    // disconnects; safe to call twice.
    void stop();

    // One pass of the thread; returns the seconds to wait before the next.
    double poll_once();

    bool connected() const;
    bool library_loaded() const;

  private:
    using ConnectFn = int (*)();
    using DisconnectFn = void (*)();
    using ReadFn = int (*)(char*, int);

    void run();
    bool load_dll_locked();
    bool connect_locked();
    void disconnect_locked();
    // The 5 s rule for read failures: queue the text if due, disconnect.
    double read_failed(const std::string& text);
    bool error_notice_due(double spacing);

    EventQueue& event_q_;
    const nimbulon::Clock& clock_;
    std::filesystem::path library_path_;
    std::vector<char> buffer_;  // poller thread only

    // Notice times (steady clock; nullopt: never). Poller thread only.
    std::optional<double> last_missing_notice_;
    std::optional<double> last_error_notice_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> desired_simulator_;
    std::unique_ptr<nimbulon::platform::SharedLibrary> dll_;
    ConnectFn connect_fn_ = nullptr;
    DisconnectFn disconnect_fn_ = nullptr;
    ReadFn read_fn_ = nullptr;
    bool connected_ = false;
    bool reading_ = false;  // a read runs outside the lock
    bool disconnect_after_read_ = false;
    bool running_ = true;
    std::thread thread_;
};

}  // namespace sentaro
