// The SimConnect client layer as Vistaro's traffic reader uses it: open a
// connection under a client name, fresh data definition and request ids,
// add datums to a definition, ask for every object of a type within a
// radius, and a dispatch thread that hands each object-data message to a
// replaceable handler. Linux has no client layer.
//
// Environment (demos and tests): VISTARO_FAKE_SIMCONNECT=<script file> makes
// load_simconnect_traffic_client() return the scripted client of
// platform/simconnect_traffic_script.h, played from that file, so "/traffic"
// can be run end to end without a simulator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace nimbulon::platform {

// The values as SimConnect defines them.
inline constexpr std::uint32_t SIMCONNECT_UNUSED = 0xFFFFFFFFu;
inline constexpr std::uint32_t SIMCONNECT_DATATYPE_FLOAT64 = 4;
inline constexpr std::uint32_t SIMCONNECT_DATATYPE_STRING256 = 9;
inline constexpr std::uint32_t SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT = 2;

// What SimConnect_Open's failure is reported as.
inline constexpr const char* kSimConnectOpenFailed = "Did not find Flight Simulator running.";

// A failure result of a SimConnect call, with a text that describes it.
class SimConnectError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE message. The message, and the
// block at dwData that `data` views, are valid only while the handler runs.
struct SimObjectDataMessage {
    std::uint32_t request_id = 0;    // dwRequestID
    std::uint32_t object_id = 0;     // dwObjectID
    std::uint32_t define_id = 0;     // dwDefineID
    std::uint32_t entry_number = 0;  // dwentrynumber
    std::uint32_t out_of = 0;        // dwoutof
    std::span<const std::uint8_t> data;
};

using ObjectDataHandler = std::function<void(const SimObjectDataMessage&)>;

class SimConnectTrafficConnection {
  public:
    // Shuts the connection down if that has not been done.
    virtual ~SimConnectTrafficConnection() = default;

    // Ids distinct from every id this connection gave out before.
    virtual std::uint32_t new_data_definition_id() = 0;
    virtual std::uint32_t new_request_id() = 0;

    // SimConnect_AddToDataDefinition; no units when `units` is empty.
    // Throws SimConnectError on a failure result.
    virtual void add_to_data_definition(std::uint32_t define_id, std::string_view datum_name,
                                        std::optional<std::string_view> units,
                                        std::uint32_t datatype, float epsilon,
                                        std::uint32_t datum_id) = 0;

    // SimConnect_RequestDataOnSimObjectType. Throws SimConnectError.
    virtual void request_data_on_sim_object_type(std::uint32_t request_id, std::uint32_t define_id,
                                                 std::uint32_t radius_m,
                                                 std::uint32_t object_type) = 0;

    // Replaces the layer's own object-data handler; the dispatch thread calls
    // the new one from its next message on. The handler runs on the dispatch
    // thread and must not shut the connection down.
    virtual void set_object_data_handler(ObjectDataHandler handler) = 0;

    // Stops the dispatch thread, waits for it to end, then SimConnect_Close.
    // Never called from the dispatch thread; a second call does nothing.
    virtual void shutdown() = 0;
};

class SimConnectTrafficClient {
  public:
    virtual ~SimConnectTrafficClient() = default;

    // SimConnect_Open under `client_name`; returns once the simulator has
    // confirmed the connection, with the dispatch thread running (calling
    // SimConnect_CallDispatch, 2 ms apart). Throws std::runtime_error:
    // kSimConnectOpenFailed when SimConnect_Open fails, another text when no
    // confirmation comes within `confirm_timeout_seconds`.
    virtual std::unique_ptr<SimConnectTrafficConnection> open(std::string_view client_name,
                                                              double confirm_timeout_seconds) = 0;
};

// The installed client layer, or null when there is none (on Linux always,
// unless VISTARO_FAKE_SIMCONNECT names a script; a script that cannot be
// read gives null and one line on standard error).
std::shared_ptr<SimConnectTrafficClient> load_simconnect_traffic_client();

}  // namespace nimbulon::platform
