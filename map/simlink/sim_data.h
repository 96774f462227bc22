// The simulator link's own-aircraft side: a sampler thread reads the
// tracker's live feed five times a second and keeps the last good sample,
// which "/position" serves with its age; a feed that stops answering is
// bridged with stale copies for 3 s. Mock mode makes up an aircraft that
// circles the configured default position instead. The AI traffic side
// (its own SimConnect connection and the "/traffic" polling cycle) lives in
// TrafficReader, which this class owns and feeds with the tracker's
// simulator name and the mock aircraft.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/json.h"
#include "map/core/config.h"
#include "map/simlink/traffic_reader.h"
#include "platform/simconnect_traffic_client.h"

namespace vistaro {

using nimbulon::Json;

// The tracker's position route.
inline constexpr const char* kTrackerUrl = "http://127.0.0.1:49056/position";

// Limit for connecting to the feed and for each read of its reply.
inline constexpr double kTrackerTimeoutSeconds = 0.65;

// How long after the last accepted reply failed reads are bridged.
inline constexpr double kStaleWindowSeconds = 3.0;

// Reports a channel status to the diagnostics monitor: key, status, message.
using StatusReport = std::function<void(const std::string& key, const std::string& status,
                                        const std::string& message)>;

class SimData {
  public:
    // `config` must outlive the object; it is read at every feed read.
    // `tracker_url` is fixed in the program; tests point it at a local feed.
    // `traffic_client` is the SimConnect client layer for traffic, null when
    // the system has none.
    explicit SimData(const ConfigMap& config, StatusReport report = {},
                     nimbulon::Clock& clock = nimbulon::system_clock(),
                     std::string tracker_url = kTrackerUrl,
                     std::shared_ptr<nimbulon::platform::SimConnectTrafficClient> traffic_client =
                         nimbulon::platform::load_simconnect_traffic_client());
    SimData(const SimData&) = delete;
    SimData& operator=(const SimData&) = delete;
    // Closes the traffic connection and stops the sampler thread, if any,
    // waiting for both threads.
    ~SimData();

    // Whether the last accepted reply came from a ready tracker or named a
    // simulator; no I/O.
    bool connect() const;

    // A feed sample, a stale copy, a failure reply {"ok": false, "error": ...}
    // or, in mock mode, a mock sample. Feed problems never escape as errors.
    Json read_position_direct();

    // Starts the sampler thread once.
    void start_position_cache();

    // The cached sample with "cached_endpoint" and "cache_age_ms"; before
    // anything is cached, a direct read on the caller's thread.
    Json get_position();

    // The next mock sample; advances the mock aircraft one step.
    Json get_mock_position();

    // One pass of the sampler: read, then store in the cache.
    void sample_once();

    // The "/traffic" reply (see TrafficReader::get_traffic).
    Json get_traffic();

    // The tracker fields, as the last read left them.
    bool tracker_connected() const;
    std::optional<std::string> tracker_simulator() const;  // nullopt until a reply is accepted
    bool tracker_recording_active() const;
    std::optional<Json> tracker_last_payload() const;
    const std::string& tracker_url() const { return tracker_url_; }

  private:
    // Steps of an accepted read; throws std::runtime_error with the failure text.
    Json read_feed();
    void _position_cache_loop();
    void report(const std::string& key, const std::string& status, const std::string& message);
    void store_sample(Json sample);
    double now_wall() const { return clock_.wall_time(); }
    double now_steady() const { return clock_.steady_time(); }

    const ConfigMap& config_;
    StatusReport report_;
    nimbulon::Clock& clock_;
    const std::string tracker_url_;

    // The tracker fields are written together by whichever thread reads.
    mutable std::mutex tracker_lock_;
    bool tracker_connected_ = false;
    std::optional<std::string> tracker_simulator_;
    bool tracker_recording_active_ = false;
    std::shared_ptr<const Json> tracker_last_payload_;
    double tracker_last_ok_steady_ = 0.0;  // steady time: a wall clock step must not revive it

    // Held only to swap or copy the pointer; never with another lock.
    mutable std::mutex position_cache_lock_;
    std::shared_ptr<const Json> position_cache_;
    double position_cache_time_ = 0.0;  // steady time of storing

    bool position_cache_thread_started_ = false;
    std::atomic<bool> stop_{false};
    std::thread sampler_;

    std::atomic<std::int64_t> mock_step_{0};

    // Last: it calls back into the fields above, so it goes first.
    std::unique_ptr<TrafficReader> traffic_;
};

// The start-up hook: opens nothing (the traffic side opens its own
// connection when traffic is first asked for).
void initialize_simconnect(SimData& sim_data, const ConfigMap& config);

}  // namespace vistaro
