// The MSFS reading thread: every 0.2 s, while the tick names FS2020 or
// FS2024 as the simulator to poll, one Frame from the SimConnect reader
// goes to the event queue, and each new failure text once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.h"
#include "platform/simconnect_client.h"
#include "tracker/base/constants.h"
#include "tracker/input/frames.h"
#include "tracker/input/simconnect_reader.h"

namespace sentaro {

struct SimConnectPollerOptions {
    bool debug = simconnect_debug();
    LineSink print;  // the reader's console lines; empty: the console
    // Tests leave the thread out and call poll_once() in fake time.
    bool start_thread = true;
};

class SimConnectPoller {
  public:
    // client may be null (no client layer); it, the queue and the clock
    // must outlive the poller.
    SimConnectPoller(EventQueue& event_q, nimbulon::platform::SimConnectClient* client,
                     const nimbulon::Clock& clock = nimbulon::system_clock(),
                     SimConnectPollerOptions options = {});
    ~SimConnectPoller();
    SimConnectPoller(const SimConnectPoller&) = delete;
    SimConnectPoller& operator=(const SimConnectPoller&) = delete;

    // "FS2020", "FS2024" or nothing, on every tick. A change closes the
    // connection so the next read opens a fresh one; it never waits for a
    // read in progress: that read's result is dropped instead.
    void set_desired_simulator(const std::optional<std::string>& simulator);
    std::optional<std::string> desired_simulator() const;

    // Ends the thread without waiting out its sleep, joins it and closes
    // the connection; safe to call twice.
    void stop();

    // One pass of the thread; returns the seconds to wait before the next.
    double poll_once();

    // Only while no thread runs (tests).
    const SimConnectLiveReader& reader() const { return reader_; }

  private:
    void run();

    EventQueue& event_q_;
    SimConnectLiveReader reader_;
    std::optional<std::string> last_reported_error_;  // poller thread only

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> desired_simulator_;
    bool reset_connection_ = false;
    bool running_ = true;
    std::thread thread_;
};

}  // namespace sentaro
