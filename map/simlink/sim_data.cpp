/*
 * Turns the tracker's feed into position samples and keeps two stores, each under its own lock:
 * the tracker fields of the last accepted reply, and the cached sample for position requests. A
 * read goes from the feed through the checks into the tracker fields; when it fails, a recent
 * payload is reused, and after that an error reply is built. The sampler thread puts good results
 * into the position cache, which requests copy from. Request threads can run the same read path
 * while the cache is empty, so shared fields are touched under their locks.
 */
#include "map/simlink/sim_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/numbers.h"
#include "common/text.h"
#include "map/simlink/feed_request.h"
#include "suite/live_feed_record.h"

namespace vistaro {

namespace {

using nimbulon::json_truthy;

// Spells the flags of the status text, as in "sim=- live=False rec=True".
const char* py_bool(bool value) {
    return value ? "True" : "False";
}

}  // namespace

// The config and the clock are kept by reference and must outlive the object. The traffic hooks
// capture this, so they rely on the object staying at its address; copying is deleted.
SimData::SimData(const ConfigMap& config, StatusReport report, nimbulon::Clock& clock,
                 std::string tracker_url,
                 std::shared_ptr<nimbulon::platform::SimConnectTrafficClient> traffic_client)
    : config_(config),
      report_(std::move(report)),
      clock_(clock),
      tracker_url_(std::move(tracker_url)),
      traffic_(std::make_unique<TrafficReader>(config, std::move(traffic_client),
                                               TrafficHooks{[this] { return tracker_simulator(); },
                                                            [this] { return get_mock_position(); }},
                                               clock)) {}

SimData::~SimData() {
    // The reader goes first because its hooks use the tracker fields and the mock counter, which
    // must still exist while it shuts down.
    traffic_.reset();
    stop_.store(true);
    if (sampler_.joinable()) {
        // The sampler looks at the stop flag once per pass, so the join can wait for a running
        // read and the sleep after it.
        sampler_.join();
    }
}

bool SimData::connect() const {
    return tracker_connected();
}

void SimData::report(const std::string& key, const std::string& status,
                     const std::string& message) {
    // The callback is optional. It runs on whichever thread did the read, the sampler's or a
    // caller's.
    if (report_) {
        report_(key, status, message);
    }
}

// A reply that fails a check throws before any field is changed, so the previous payload and its
// time remain for bridging.
Json SimData::read_feed() {
    const std::string body = fetch_feed(tracker_url_, kTrackerTimeoutSeconds);
    if (!nimbulon::is_valid_utf8(body)) {
        throw std::runtime_error("the reply is not UTF-8 text");
    }
    std::optional<Json> parsed = nimbulon::parse_json(body, nimbulon::kPeerJsonDepth);
    if (!parsed) {
        throw std::runtime_error("the reply is not JSON");
    }
    if (!parsed->is_object()) {
        throw std::runtime_error("Tracker returned invalid data");
    }
    nimbulon::suite::LiveFeedReading read =
        nimbulon::suite::read_live_feed_record(std::move(*parsed));
    const std::string& simulator = read.simulator;
    const bool recording = read.recording_active;
    const bool live_position = read.live_position;
    Json& reply = read.record;

    // Every check is done: the fields change together or not at all.
    {
        const std::lock_guard<std::mutex> lock(tracker_lock_);
        // Either sign is enough: a tracker that is not ready but names a simulator still counts as
        // connected.
        tracker_connected_ = read.tracker_ready || !simulator.empty();
        // An accepted reply without a simulator stores an empty string, which differs from the
        // nullopt held before the first accepted reply.
        tracker_simulator_ = simulator;
        tracker_recording_active_ = recording;
        tracker_last_payload_ = std::make_shared<const Json>(reply);
        tracker_last_ok_steady_ = now_steady();
    }
    // Called after the lock is released, so a callback may use the tracker getters without
    // deadlock on the non-recursive mutex.
    report("SIM", "TRACKER",
           "sim=" + (simulator.empty() ? std::string("-") : simulator) +
               " live=" + py_bool(live_position) + " rec=" + py_bool(recording));
    return reply;
}

Json SimData::read_position_direct() {
    // Mock mode returns before the feed is touched and leaves the tracker fields as they are.
    if (config_.yes_no("mock_mode", false)) {
        return get_mock_position();
    }
    std::string failure;
    try {
        return read_feed();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }

    std::shared_ptr<const Json> last;
    double cache_age = 0.0;
    {
        const std::lock_guard<std::mutex> lock(tracker_lock_);
        last = tracker_last_payload_;
        cache_age = now_steady() - tracker_last_ok_steady_;
        // The connected flag outlives short gaps: a failure 2.5 s after the last good reply keeps
        // it, one at 3.2 s clears it. The simulator name, recording flag and payload are kept in
        // both cases.
        if (!last || cache_age > kStaleWindowSeconds) {
            tracker_connected_ = false;
        }
    }
    if (last && cache_age <= kStaleWindowSeconds) {
        // The stored payload is const and shared, so the marks go on a copy. The copy keeps the
        // record's own "ok" value.
        Json stale = *last;
        stale["stale"] = true;
        stale["stale_age_sec"] = nimbulon::round_to(cache_age, 3);
        report("SIM", "TRACKER",
               fmt::format("brief retry/cache age={:.2f}s: {}", cache_age, failure));
        return stale;
    }
    const std::string text = "Sentaro not reachable: " + failure;
    report("SIM", "ERR", text);
    return Json{{"ok", false}, {"error", text}};
}

void SimData::store_sample(Json sample) {
    // The sample is wrapped before the lock is taken, so readers wait only for a pointer swap.
    auto stored = std::make_shared<const Json>(std::move(sample));
    const double at = now_steady();
    const std::lock_guard<std::mutex> lock(position_cache_lock_);
    position_cache_ = std::move(stored);
    position_cache_time_ = at;
}

void SimData::sample_once() {
    Json payload = read_position_direct();
    // A stale copy whose "ok" is true passes too and renews the cache time; its "stale_age_sec"
    // still counts from the last accepted reply.
    if (json_truthy(payload) && json_truthy(nimbulon::json_member(payload, "ok"))) {
        payload["cache_sample_time"] = now_wall();
        store_sample(std::move(payload));
        return;
    }
    // A failure only fills an empty cache: it never replaces a good sample,
    // nor the first failure.
    auto stored = std::make_shared<const Json>(std::move(payload));
    const double at = now_steady();
    const std::lock_guard<std::mutex> lock(position_cache_lock_);
    if (!position_cache_) {
        position_cache_ = std::move(stored);
        position_cache_time_ = at;
    }
}

// The started flag is a plain bool, so calls must not overlap.
void SimData::start_position_cache() {
    if (position_cache_thread_started_) {
        return;
    }
    position_cache_thread_started_ = true;
    sampler_ = std::thread([this] { _position_cache_loop(); });
}

void SimData::_position_cache_loop() {
    // Read once, when the thread starts: a later change of "update_ms" has no effect on it. The
    // default gives 0.5 s, and a setting of 50 is raised to 0.1 s.
    const double interval = std::max(0.1, config_.number("update_ms", 500.0) / 1000.0);
    while (!stop_.load()) {
        const double loop_start = now_steady();
        // An exception leaving a thread function would end the process, so whatever escapes a pass
        // is reported and the loop goes on.
        try {
            sample_once();
        } catch (const std::exception& e) {
            report("SIM", "ERR", nimbulon::utf8_prefix(nimbulon::repair_utf8(e.what()), 160));
        } catch (...) {
            report("SIM", "ERR", "unknown error");
        }
        const double elapsed = now_steady() - loop_start;
        // The time spent reading is taken off the pause: with 0.5 s, a pass of 0.12 s sleeps 0.38
        // s. A pass longer than the interval still sleeps 0.02 s, so the loop never spins.
        clock_.sleep_for(std::max(0.02, interval - elapsed));
    }
}

Json SimData::get_position() {
    std::shared_ptr<const Json> cached;
    double cached_at = 0.0;
    {
        const std::lock_guard<std::mutex> lock(position_cache_lock_);
        cached = position_cache_;
        cached_at = position_cache_time_;
    }
    // A cached failure is served here as well, until a good sample replaces it.
    if (cached && json_truthy(*cached)) {
        Json reply = *cached;
        reply["cached_endpoint"] = true;
        // Counts from storing. When reads keep failing beyond the bridging window, the old sample
        // stays and this age grows.
        const double age_ms = std::max(0.0, now_steady() - cached_at) * 1000.0;
        reply["cache_age_ms"] = nimbulon::trunc_to_int_or(age_ms, 0);
        return reply;
    }
    Json direct = read_position_direct();
    // A failed direct read is returned without being cached, so the next request tries again if
    // the cache is still empty.
    if (!json_truthy(direct) || !json_truthy(nimbulon::json_member(direct, "ok"))) {
        return direct;
    }
    direct["cache_sample_time"] = now_wall();
    // Stored before "cached_endpoint" is set, so the cached copy does not carry this reply's
    // false.
    store_sample(direct);
    direct["cached_endpoint"] = false;
    return direct;
}

Json SimData::get_mock_position() {
    // The counter is atomic because the sampler, requests and the traffic hook may all call this;
    // each call gets its own step. A full circle takes about 209 steps of 0.03 rad.
    const std::int64_t step = mock_step_.fetch_add(1) + 1;
    const double angle = static_cast<double>(step) * 0.03;
    const double lat = config_.number("default_lat", 53.6304);
    const double lon = config_.number("default_lon", 9.9882);
    const double degrees = angle * 180.0 / std::numbers::pi;
    return Json{
        {"ok", true},
        {"lat", lat + 0.05 * std::sin(angle)},
        {"lon", lon + 0.08 * std::cos(angle)},
        {"heading", nimbulon::floor_mod(degrees + 90.0, 360.0)},
        {"altitude_ft", 3500.0},
        {"altitude_msl_ft", 3500.0},
        {"altitude_agl_ft", 2500.0},
        {"terrain_ft", 1000.0},
        {"groundspeed", 120.0},
        {"groundspeed_kt", 120.0},
        {"groundspeed_raw", 120.0},
        {"groundspeed_unit", "knots"},
        {"vertical_speed_fpm", 700.0 * std::sin(angle * 0.5)},
        {"ias_kt", 112.0},
        {"tas_kt", 118.0},
        {"pitch_deg", 3.0 * std::sin(angle)},
        {"bank_deg", 18.0 * std::sin(angle * 0.7)},
        {"g_force", 1.0},
        {"flaps_handle_percent", 0.0},
        {"gear_position", 1.0},
        {"wind_direction_deg", 240.0},
        {"wind_velocity_kt", 12.0},
        {"on_ground", 0.0},
        {"aircraft_title", "Mock Aircraft"},
        {"atc_id", "MOCKUSER"},
        {"atc_airline", ""},
        {"atc_flight_number", ""},
        {"timestamp", now_wall()},
        {"mock", true},
    };
}

Json SimData::get_traffic() {
    return traffic_->get_traffic();
}

bool SimData::tracker_connected() const {
    const std::lock_guard<std::mutex> lock(tracker_lock_);
    return tracker_connected_;
}

std::optional<std::string> SimData::tracker_simulator() const {
    const std::lock_guard<std::mutex> lock(tracker_lock_);
    return tracker_simulator_;
}

bool SimData::tracker_recording_active() const {
    const std::lock_guard<std::mutex> lock(tracker_lock_);
    return tracker_recording_active_;
}

std::optional<Json> SimData::tracker_last_payload() const {
    const std::lock_guard<std::mutex> lock(tracker_lock_);
    if (!tracker_last_payload_) {
        return std::nullopt;
    }
    // Returns a full copy, so callers may change it without touching the shared payload.
    return *tracker_last_payload_;
}

void initialize_simconnect(SimData& sim_data, const ConfigMap& config) {
    if (config.yes_no("mock_mode", false)) {
        return;
    }
    // This reads only the connected flag, and the result is dropped; the sampler has to be started
    // separately.
    static_cast<void>(sim_data.connect());
}

}  // namespace vistaro
