/*
 * Carries readings from the SimConnect reader to the event queue on a thread of its own.
 * set_desired_simulator does not touch the reader: it stores the label and raises a flag under the
 * mutex, and a pass takes that flag before and again after its read, disconnecting when it is set.
 * stop() closes the reader only after joining the thread.
 */
#include "tracker/input/simconnect_poller.h"
#include "suite/simulator_labels.h"
#include "tracker/input/poll_loop.h"

#include <chrono>
#include <utility>

namespace sentaro {

namespace {

bool is_msfs(const std::optional<std::string>& s) {
    return s && nimbulon::suite::is_msfs_label(*s);
}

}  // namespace

SimConnectPoller::SimConnectPoller(EventQueue& event_q,
                                   nimbulon::platform::SimConnectClient* client,
                                   const nimbulon::Clock& clock, SimConnectPollerOptions options)
    : event_q_(event_q), reader_(client, clock, options.debug, std::move(options.print)) {
    if (options.start_thread)
        thread_ = std::thread([this] { run(); });
}

SimConnectPoller::~SimConnectPoller() {
    stop();
}

void SimConnectPoller::set_desired_simulator(const std::optional<std::string>& simulator) {
    std::lock_guard lock(mutex_);
    if (simulator == desired_simulator_)
        return;
    desired_simulator_ = simulator;
    // The reader belongs to the poller thread; it closes the connection on
    // its next pass, or right after a read now in progress.
    reset_connection_ = true;
}

std::optional<std::string> SimConnectPoller::desired_simulator() const {
    std::lock_guard lock(mutex_);
    return desired_simulator_;
}

void SimConnectPoller::stop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    reader_.disconnect();
}

double SimConnectPoller::poll_once() {
    std::optional<std::string> desired;
    bool reset = false;
    {
        std::lock_guard lock(mutex_);
        desired = desired_simulator_;
        // Read and cleared in one locked step, so a change made after this point raises the flag
        // anew and is caught by the check after the read.
        reset = std::exchange(reset_connection_, false);
    }
    if (reset)
        reader_.disconnect();
    if (!is_msfs(desired))
        return SIMCONNECT_POLL_INTERVAL_SEC;

    Frame frame = reader_.read_frame();
    {
        std::lock_guard lock(mutex_);
        reset = std::exchange(reset_connection_, false);
    }
    if (reset) {
        // The simulator changed during the read: this result belongs to the
        // old connection.
        reader_.disconnect();
        return SIMCONNECT_POLL_INTERVAL_SEC;
    }
    if (frame) {
        (*frame)["simulator"] = *desired;
        event_q_.push_frame(EventKind::kSimconnectFrame, std::move(frame));
        last_reported_error_.reset();
    } else if (reader_.error() != last_reported_error_) {
        last_reported_error_ = reader_.error();
        const std::string& e = last_reported_error_.value_or("");
        // Short gaps are normal while a flight loads; they are not news.
        if (last_reported_error_ && e.find("No ownship position") == std::string::npos &&
            e.find("Incomplete SimConnect core frame") == std::string::npos) {
            event_q_.push_text("[" + reader_.connector_label() + "] " + e);
        }
    }
    return SIMCONNECT_POLL_INTERVAL_SEC;
}

void SimConnectPoller::run() {
    run_poll_loop(mutex_, wake_, running_, SIMCONNECT_POLL_INTERVAL_SEC,
                  [this] { return poll_once(); });
}

}  // namespace sentaro
