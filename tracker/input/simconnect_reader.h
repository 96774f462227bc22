// MSFS over SimConnect: one round of simulation-variable reads turned into
// one Frame, with short gaps in the core values bridged by recent values.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "platform/simconnect_client.h"
#include "tracker/input/frames.h"

namespace sentaro {

// Where console lines go; empty means the console writer.
using LineSink = std::function<void(std::string_view)>;

// Knots per foot per second.
inline constexpr double kKnotsPerFootPerSecond = 0.5924838;

// The Frame keys a recent value may stand in for, and those without which
// a Frame is not worth queuing.
extern const std::vector<std::string_view> kBridgedKeys;
extern const std::vector<std::string_view> kCoreKeys;

// What one round of variable reads gave, before conversion.
struct SimVarReadings;

// Not thread-safe: one thread reads, connects and disconnects.
class SimConnectLiveReader {
  public:
    // client may be null (no client layer installed); it and the clock must
    // outlive the reader.
    SimConnectLiveReader(nimbulon::platform::SimConnectClient* client, const nimbulon::Clock& clock,
                         bool debug, LineSink print = {});
    ~SimConnectLiveReader();
    SimConnectLiveReader(const SimConnectLiveReader&) = delete;
    SimConnectLiveReader& operator=(const SimConnectLiveReader&) = delete;

    // True when a connection is open afterwards; attempts are at least
    // 2.0 s apart.
    bool connect();
    void disconnect();
    // A complete Frame, or null with error() saying why.
    Frame read_frame();

    bool connected() const { return connected_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::string& connector_label() const { return connector_label_; }

  private:
    std::optional<double> read_number(std::initializer_list<const char*> names);
    std::optional<double> read_number(const std::vector<std::string>& names);
    std::string read_text(std::initializer_list<const char*> names);
    Json build_frame();
    SimVarReadings read_variables();
    void remember_raw_debug(const SimVarReadings& r);
    bool complete_frame_from_last_valid(Json& frame, std::vector<std::string>& missing);
    void skip_incomplete_frame(const std::vector<std::string>& missing);
    // The debug line at most once a second.
    void throttle_debug_line(const Json& frame);
    void print_debug_line(const Json& frame);
    void print(std::string_view line) const;

    nimbulon::platform::SimConnectClient* client_;
    const nimbulon::Clock& clock_;
    bool debug_;
    LineSink print_;
    std::string connector_label_ = "SIMCONNECT";

    std::unique_ptr<nimbulon::platform::SimConnectConnection> sm_;
    std::unique_ptr<nimbulon::platform::SimConnectAircraftRequests> aq_;
    bool connected_ = false;
    std::optional<std::string> error_;

    // Steady-clock times; nullopt: never.
    std::optional<double> last_connect_attempt_;
    std::optional<double> last_debug_print_;
    std::optional<double> last_hiccup_notice_;
    std::map<std::string, Json, std::less<>> last_valid_values_;
    std::map<std::string, double, std::less<>> last_valid_times_;
    Json last_raw_debug_ = Json::object();
};

}  // namespace sentaro
