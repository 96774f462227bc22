// The simulator link's AI traffic: a SimConnect connection of its own to
// MSFS, with one data definition per connection and a handler that turns
// each reported aircraft into a labelled traffic item on the dispatch
// thread, and the polling cycle behind "/traffic": polls spaced and never
// overlapping, a short wait for each batch, empty replies bridged with the
// last good batch, and pauses with a torn-down connection after repeated
// empty replies or any error.
//
// Threads: get_traffic runs on the HTTP request threads; one poll at a time
// holds the poll guard, which is only ever tried, never waited for (it is
// a flag, not a mutex: the poll sleeps and calls SimConnect while holding
// it). The connection's dispatch thread runs the handler and shares only
// the batch buffer (under its own short lock) and a few atomic fields. No
// lock is held across a SimConnect call or a sleep.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"
#include "platform/simconnect_traffic_client.h"

namespace vistaro {

using nimbulon::Json;

inline constexpr const char* kTrafficClientName = "Request Data";
// How long opening waits for the simulator to confirm the connection.
inline constexpr double kTrafficOpenConfirmSeconds = 5.0;

// What the traffic side takes from the position side.
struct TrafficHooks {
    // The normalised simulator name of the tracker's last accepted reply;
    // nullopt before any.
    std::function<std::optional<std::string>()> tracker_simulator;
    // The next mock own position (moves the mock aircraft one step).
    std::function<Json()> mock_position;
};

class TrafficReader {
  public:
    // `config` must outlive the reader. `client` is null when the system has
    // no SimConnect client layer. Traffic console lines go to `console`
    // (default: standard output).
    TrafficReader(const ConfigMap& config,
                  std::shared_ptr<nimbulon::platform::SimConnectTrafficClient> client,
                  TrafficHooks hooks, nimbulon::Clock& clock = nimbulon::system_clock(),
                  LineWriter console = {});
    TrafficReader(const TrafficReader&) = delete;
    TrafficReader& operator=(const TrafficReader&) = delete;
    // Closes the connection: its dispatch thread is joined before anything
    // it calls into goes. No poll may run meanwhile.
    ~TrafficReader();

    // The "/traffic" reply. Blocks the caller for at most one poll (setup,
    // request and up to 1.25 s of batch wait); never throws.
    Json get_traffic();

    // Makes the connection ready for requests (opening it if needed): the
    // data definition and the handler. False leaves the reason in
    // traffic_last_error(). Called by the poll; public for tests.
    bool _setup_traffic_request();
    // Forgets the request state, closes the connection and trims the known
    // request numbers; never reopens anything.
    void _hard_reset_traffic_subsystem();

    // State as the last poll left it; read between polls.
    bool traffic_connected() const { return traffic_connected_; }
    bool traffic_ready() const { return traffic_ready_; }
    std::optional<std::string> traffic_connection_error() const {
        return traffic_connection_error_;
    }
    std::optional<std::string> traffic_last_error() const;
    std::size_t known_request_count() const;
    bool is_known_request_value(std::int64_t value) const;
    std::int64_t traffic_consecutive_empty() const { return traffic_consecutive_empty_; }
    std::int64_t traffic_soft_reset_count() const { return traffic_soft_reset_count_; }
    Json traffic_last_result() const { return *traffic_last_result_.load(); }

  private:
    // The traffic connection.
    bool _ensure_traffic_simconnect();
    void _close_traffic_simconnect();
    void _reset_traffic_request();
    void _traffic_log(std::string_view message) const;

    // On the dispatch thread.
    void traffic_handler(const nimbulon::platform::SimObjectDataMessage& obj_data);
    void _handle_traffic_objdata(const nimbulon::platform::SimObjectDataMessage& obj_data);

    // The polling cycle.
    Json _traffic_mock_result();
    Json run_poll(double now);
    // The steps of one poll.
    struct PollRequest {
        double radius_nm = 0.0;
        std::uint32_t radius_m = 0;
        std::uint32_t def_value = 0;
        std::int64_t req_value = 0;
    };
    struct Batch {
        std::vector<Json> traffic;
        std::optional<std::int64_t> expected;
    };
    struct IdChanges {
        std::set<std::int64_t> appeared;
        std::set<std::int64_t> disappeared;
        double age_since_good = -1.0;
    };
    PollRequest request_batch(std::int64_t poll_id);
    void wait_for_batch();
    Batch take_batch();
    // The reply for an empty batch while a good one is held: the held one
    // marked stale, or a pause after too many; nothing when it is too old.
    std::optional<Json> bridge_empty_batch(std::int64_t poll_id, double now);
    IdChanges note_id_changes(std::int64_t poll_id, const Batch& batch);
    Json batch_reply(const PollRequest& request, Batch batch, const IdChanges& changes);
    Json failed_poll_reply(std::int64_t poll_id, std::exception_ptr failure, double now);
    // Stores `reply` as the last result and hands back a copy.
    Json answer(Json reply, double now);
    void store(std::shared_ptr<const Json> reply, double now);
    void set_last_error(std::optional<std::string> text);
    void remember_request_value(std::int64_t value);
    void start_pause(double pause_s, std::string reason);

    static constexpr std::int64_t kNoRequest = -1;

    const ConfigMap& config_;
    const std::shared_ptr<nimbulon::platform::SimConnectTrafficClient> client_;
    const TrafficHooks hooks_;
    nimbulon::Clock& clock_;
    const LineWriter console_;

    // The connection; touched only by the thread that holds the poll guard.
    std::unique_ptr<nimbulon::platform::SimConnectTrafficConnection> traffic_sm_;
    bool traffic_connected_ = false;
    std::optional<std::string> traffic_connection_error_;
    bool traffic_ready_ = false;
    std::optional<std::uint32_t> traffic_def_id_;
    std::optional<std::uint32_t> traffic_req_id_;
    bool traffic_handler_installed_ = false;

    // Read by the dispatch thread.
    std::atomic<std::int64_t> traffic_active_request_value_{kNoRequest};
    std::atomic<bool> traffic_text_fields_enabled_{false};

    // Every request number issued, the order kept so a trim keeps the newest.
    mutable std::mutex known_lock_;
    std::unordered_set<std::int64_t> traffic_known_request_values_;
    std::deque<std::int64_t> known_order_;

    // The batch being collected; shared with the dispatch thread.
    mutable std::mutex traffic_lock_;
    std::vector<Json> traffic_buffer_;
    std::optional<std::int64_t> traffic_expected_;

    mutable std::mutex last_error_lock_;
    std::optional<std::string> traffic_last_error_;

    // The polling cycle; the plain fields belong to the poll guard's holder.
    // Taken with acquire and given back with release, so each poll sees what
    // the one before it left.
    std::atomic<bool> traffic_poll_lock_{false};
    std::int64_t traffic_consecutive_empty_ = 0;
    std::int64_t traffic_poll_seq_ = 0;
    std::set<std::int64_t> traffic_last_ids_;
    std::optional<double> traffic_last_good_time_;  // steady time
    std::int64_t traffic_soft_reset_count_ = 0;
    // Replaced whole, never changed in place: a reply handed out stays as it was.
    std::atomic<std::shared_ptr<const Json>> traffic_last_result_;

    // What the gates read without the poll lock.
    mutable std::mutex gate_lock_;
    std::optional<double> traffic_last_request_;    // steady time the stored poll began
    std::optional<double> traffic_disabled_until_;  // steady time the pause ends
    std::string traffic_pause_reason_;
};

}  // namespace vistaro
