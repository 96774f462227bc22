// The diagnostics monitor: a status word and last message per channel
// ("SIM", "HTTP", "POS", "DB", "TRF", "CLIENT", and any a caller adds),
// counts of the map server's replies per path, and the "[DBG HH:MM:SS]"
// console lines that report changes, slow or failed replies and a heartbeat.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "map/core/config.h"

namespace vistaro {

// Where the monitor's lines go; the default is the console writer.
using LineWriter = std::function<void(std::string_view line)>;

class DiagnosticsMonitor {
  public:
    // Reads diagnostics_enabled and diagnostics_disable_traffic once; the
    // map must outlive the monitor (endpoint and the heartbeat read it later).
    explicit DiagnosticsMonitor(const ConfigMap& config,
                                nimbulon::Clock& clock = nimbulon::system_clock(),
                                LineWriter writer = {});

    void set(std::string_view key, std::string_view value, std::string_view message = {});
    void endpoint(std::string_view path, bool ok = true, int status = 200, double ms = 0.0,
                  std::string_view note = {});
    void client(std::string_view event, std::string_view detail = {});
    void heartbeat_once();
    // One heartbeat line every period, the first one period after the start,
    // until `stop` is requested; an error inside ends it (and only it) by an
    // exception.
    void heartbeat_loop(std::stop_token stop = {});

    // max(3, diagnostics_heartbeat_seconds) seconds.
    std::int64_t heartbeat_period() const;
    bool enabled() const { return enabled_; }
    std::string _stamp() const;

    // Copies of the state, for tests and tools.
    std::vector<std::pair<std::string, std::string>> statuses() const;
    std::string last_message(std::string_view key) const;
    std::map<std::string, std::int64_t> request_counts() const;

  private:
    void write(std::string_view line) const;

    const ConfigMap& config_;
    nimbulon::Clock& clock_;
    LineWriter writer_;
    bool enabled_;
    double started_at_;  // steady time: the uptime must not jump with the wall clock

    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> statuses_;  // insertion order
    std::map<std::string, std::string> last_messages_;
    std::map<std::string, std::int64_t> request_counts_;
};

}  // namespace vistaro
