/*
 * Turns the replies of a native connector library into Frames on the event queue. A pass loads the
 * library if needed, connects, reads text into one reused buffer, decodes it as JSON, adds its own
 * keys and pushes the result. The mutex guards the library, the connection and the flags but is
 * not held during the native read, and the functions ending in _locked expect the caller to hold
 * it. A disconnect wanted during a read is left as a flag, which the pass acts on once the read
 * returns.
 */
#include "tracker/input/p3d_native_poller.h"
#include "tracker/input/poll_loop.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "suite/simulator_labels.h"

namespace sentaro {

namespace {

// Seconds that poll_once hands back to the loop: 0.05 after a read or a dropped result, 0.25 with
// no simulator wanted, 1.0 without a connection. A failed read waits 1.05, the sum of the failure
// and read waits.
constexpr double kReadWaitSec = 0.05;
constexpr double kIdleWaitSec = 0.25;
constexpr double kFailureWaitSec = 1.0;
// Spacing of repeated notices. Connect and read notices share one timestamp, so one can hold back
// the other: a connect failure 4 s after a read notice stays silent.
constexpr double kMissingNoticeSec = 10.0;
constexpr double kConnectNoticeSec = 10.0;
constexpr double kReadNoticeSec = 5.0;

// Rethrows the exception being handled to learn its type, so it may be called only inside a catch
// block; with no exception in flight, the bare throw ends the program.
std::string exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

ConnectorReply decode_connector_reply(const char* buffer, std::size_t size) {
    // The connector ends its text with a NUL; a buffer without one is taken
    // whole and never read past its end.
    const void* nul = std::memchr(buffer, '\0', size);
    // For the bytes {"lat":1} followed by a NUL, length is 9. What an earlier, longer reply left
    // behind the NUL is not parsed, which matters because poll_once passes the whole reused
    // buffer.
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : size;
    const std::string text =
        nimbulon::trim(nimbulon::repair_utf8(std::string_view(buffer, length)));
    ConnectorReply reply;
    // Blank text counts as no news: poll_once then pushes nothing and keeps the connection.
    if (text.empty())
        return reply;
    auto parsed = nimbulon::parse_json(text, nimbulon::kPeerJsonDepth);
    if (!parsed) {
        reply.error = "reply is not valid JSON";
    } else if (!parsed->is_object()) {
        reply.error = "reply is not a JSON object";
    } else {
        reply.frame = make_frame(std::move(*parsed));
    }
    return reply;
}

P3DNativePoller::P3DNativePoller(EventQueue& event_q, const nimbulon::Clock& clock,
                                 const P3DNativePollerOptions& options)
    : event_q_(event_q),
      clock_(clock),
      library_path_(options.library_dir / P3D_CONNECTOR_FILE),
      buffer_(P3D_READ_BUFFER_SIZE, '\0') {
    // Started in the constructor body, when the mutex, the condition variable and the flags that
    // run() uses at once are already initialised.
    if (options.start_thread)
        thread_ = std::thread([this] { run(); });
}

P3DNativePoller::~P3DNativePoller() {
    stop();
}

void P3DNativePoller::set_desired_simulator(const std::optional<std::string>& simulator) {
    std::optional<std::string> value;
    if (simulator && simulator->starts_with(nimbulon::suite::kP3dLabelPrefix))
        value = simulator;
    std::lock_guard lock(mutex_);
    if (value == desired_simulator_)
        return;
    desired_simulator_ = value;
    // A change from one Prepar3D label to another keeps the connection; a read already running
    // still delivers its Frame under the label copied at its start.
    if (value)
        return;
    if (reading_) {
        // Never wait for the read, and never close under it.
        disconnect_after_read_ = true;
    } else {
        disconnect_locked();
    }
}

std::optional<std::string> P3DNativePoller::desired_simulator() const {
    std::lock_guard lock(mutex_);
    return desired_simulator_;
}

bool P3DNativePoller::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

bool P3DNativePoller::library_loaded() const {
    std::lock_guard lock(mutex_);
    return dll_ != nullptr;
}

void P3DNativePoller::stop() {
    {
        std::lock_guard lock(mutex_);
        // Cleared under the mutex so that the loop cannot miss the change between testing running_
        // and going to sleep.
        running_ = false;
        if (reading_) {
            disconnect_after_read_ = true;
        } else {
            disconnect_locked();
        }
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // A pass that had already got past the loop's test of running_ may have connected again after
    // the first disconnect. With the thread joined, this closes that connection too.
    std::lock_guard lock(mutex_);
    disconnect_locked();
}

bool P3DNativePoller::load_dll_locked() {
    if (dll_)
        return true;
    std::error_code ec;
    if (!std::filesystem::exists(library_path_, ec)) {
        const double now = clock_.steady_time();
        if (!last_missing_notice_ || now - *last_missing_notice_ > kMissingNoticeSec) {
            last_missing_notice_ = now;
            event_q_.push_text(
                fmt::format("[P3D] {} missing; reinstall Sentaro", P3D_CONNECTOR_FILE));
        }
        return false;
    }
    std::string error;
    auto lib = nimbulon::platform::SharedLibrary::load(library_path_, &error);
    void* connect = nullptr;
    void* disconnect = nullptr;
    void* read = nullptr;
    // The chain stops at the first symbol not found, so a later lookup cannot overwrite its error
    // text. The members are set only once all three are found; otherwise lib is released on return
    // and a later pass tries again.
    if (lib) {
        (connect = lib->symbol("ombrix_p3d_connect", &error)) &&
            (disconnect = lib->symbol("ombrix_p3d_disconnect", &error)) &&
            (read = lib->symbol("ombrix_p3d_read_json", &error));
    }
    if (!lib || !connect || !disconnect || !read) {
        event_q_.push_text("[P3D] could not load native DLL: " + error);
        return false;
    }
    dll_ = std::move(lib);
    connect_fn_ = reinterpret_cast<ConnectFn>(connect);
    disconnect_fn_ = reinterpret_cast<DisconnectFn>(disconnect);
    read_fn_ = reinterpret_cast<ReadFn>(read);
    event_q_.push_text("[P3D] native SimConnect DLL loaded");
    return true;
}

bool P3DNativePoller::connect_locked() {
    if (connected_)
        return true;
    if (!load_dll_locked())
        return false;
    int rc = 0;
    try {
        rc = connect_fn_();
    } catch (...) {
        event_q_.push_text("[P3D] native DLL connect call failed: " + exception_text());
        return false;
    }
    if (rc == 1) {
        connected_ = true;
        event_q_.push_text("[P3D] native SimConnect connected");
        return true;
    }
    if (error_notice_due(kConnectNoticeSec)) {
        event_q_.push_text(fmt::format("[P3D] native SimConnect connect failed rc={}", rc));
    }
    return false;
}

// Calls the library only while connected, so repeated calls do no more. The library stays loaded,
// and a later connect goes straight to connect_fn_.
void P3DNativePoller::disconnect_locked() {
    if (dll_ && connected_) {
        try {
            disconnect_fn_();
        } catch (...) {
            // The connection is given up either way.
        }
    }
    connected_ = false;
}

// A yes also records the time, so ask only when the text will then be queued. The gap must exceed
// the spacing: with 5.0 and a notice at 100.0, 105.0 is still silent and 105.1 is not.
bool P3DNativePoller::error_notice_due(double spacing) {
    const double now = clock_.steady_time();
    if (last_error_notice_ && now - *last_error_notice_ <= spacing)
        return false;
    last_error_notice_ = now;
    return true;
}

// Takes the mutex itself, so the caller must not hold it. Dropping the connection makes the next
// pass connect afresh.
double P3DNativePoller::read_failed(const std::string& text) {
    if (error_notice_due(kReadNoticeSec))
        event_q_.push_text(text);
    std::lock_guard lock(mutex_);
    disconnect_locked();
    return kFailureWaitSec + kReadWaitSec;
}

double P3DNativePoller::poll_once() {
    std::optional<std::string> desired;
    ReadFn read = nullptr;
    {
        std::lock_guard lock(mutex_);
        desired = desired_simulator_;
        if (!desired)
            return kIdleWaitSec;
        connect_locked();
        if (!connected_ || !dll_)
            return kFailureWaitSec;
        read = read_fn_;
        reading_ = true;
    }

    // The read runs without the lock so the GUI thread never waits for it.
    int rc = 0;
    std::optional<std::string> call_error;
    try {
        rc = read(buffer_.data(), P3D_READ_BUFFER_SIZE);
    } catch (...) {
        call_error = exception_text();
    }

    {
        std::lock_guard lock(mutex_);
        // Cleared in the same locked step that tests the flag below; otherwise a disconnect
        // request arriving between the two would set a flag this pass had already checked.
        reading_ = false;
        if (disconnect_after_read_) {
            // Asked to disconnect meanwhile: this result is not wanted.
            disconnect_after_read_ = false;
            disconnect_locked();
            return kReadWaitSec;
        }
    }

    if (call_error)
        return read_failed("[P3D] native DLL read error: " + *call_error);
    // A result of 1 means there is text to decode, 0 leaves nothing to push and keeps the
    // connection, and any other code drops it.
    if (rc == 1) {
        ConnectorReply reply = decode_connector_reply(buffer_.data(), buffer_.size());
        if (reply.error)
            return read_failed("[P3D] native DLL read error: " + *reply.error);
        if (reply.frame) {
            Json& frame = *reply.frame;
            frame["source"] = "P3D_NATIVE";
            frame["simulator"] = *desired;
            // A timestamp sent by the connector is kept, while source and simulator are
            // overwritten.
            if (!frame.contains("timestamp"))
                frame["timestamp"] = clock_.wall_time();
            event_q_.push_frame(EventKind::kSimconnectFrame, std::move(reply.frame));
        }
    } else if (rc != 0) {
        return read_failed(fmt::format("[P3D] native read returned rc={}; reconnecting", rc));
    }
    return kReadWaitSec;
}

void P3DNativePoller::run() {
    run_poll_loop(mutex_, wake_, running_, kFailureWaitSec, [this] { return poll_once(); });
}

}  // namespace sentaro
