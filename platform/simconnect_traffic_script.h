// The scripted SimConnect traffic client, a mode Vistaro offers for demos
// and tests when VISTARO_FAKE_SIMCONNECT names a script: the batches a simulator
// sends for successive requests, with totals, delays, late or unknown
// request ids and short blocks, and failures of opening, of the data
// definition or of a request. Each connection hands its messages out on a
// dispatch thread of its own, or, for tests in fake time, whenever the test
// pumps them.
//
// Script file (JSON), as VISTARO_FAKE_SIMCONNECT names it:
//   {"opens": [{"fail": true}, {"fail": "text"}, {"delay": 0.3}],
//    "definition_fail": "text",
//    "batches": [
//      {"total": 3, "objects": [
//        {"object_id": 42, "lat": 53.6, "lon": 10.0, "alt_ft": 3500, "heading": 90,
//         "gs_kt": 250, "vs_fpm": -500, "on_ground": 0, "title": "...", "atc_id": "D-ABCD",
//         "atc_airline": "DLH", "atc_flight_number": "123", "atc_type": "A320",
//         "delay": 0.05, "entry": 1, "out_of": 3, "request": "previous", "block_bytes": 40}]},
//      {"fail": "text"},
//      {"objects": []}],
//    "after_last": "repeat"}
// "opens" applies per open attempt (the last entry repeats; none: every open
// works; "fail": true gives SimConnect_Open's own failure). "batches" apply
// per request over all connections; after the last one it repeats, or with
// "after_last": "empty" every later batch is empty. Of an object only
// "object_id" is required; "request" is "active" (default), "previous" or
// "unknown".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "platform/simconnect_traffic_client.h"

namespace nimbulon::platform {

// One aircraft. Values are keyed by datum name ("PLANE LATITUDE", "ATC ID");
// a datum of the definition the object has no value for is sent as 0.0 or
// as an empty text.
struct ScriptedObject {
    enum class RequestId { kActive, kPrevious, kUnknown };

    std::uint32_t object_id = 0;
    std::map<std::string, double, std::less<>> numbers;
    std::map<std::string, std::string, std::less<>> texts;  // raw bytes, cut to 256
    double delay_seconds = 0.0;                             // after the request
    std::optional<std::uint32_t> entry_number;              // default: place in the batch, from 1
    std::optional<std::uint32_t> out_of;                    // default: the batch's total
    RequestId request = RequestId::kActive;
    std::optional<std::size_t> block_bytes;  // the block cut to this length
};

struct ScriptedBatch {
    std::optional<std::string> request_error;  // the request call fails with this text
    std::optional<std::uint32_t> total;        // default: the number of objects
    std::vector<ScriptedObject> objects;
};

struct ScriptedOpen {
    std::optional<std::string> error;  // empty text: SimConnect_Open's own failure
    double confirm_delay_seconds = 0.0;
};

struct TrafficScript {
    std::vector<ScriptedOpen> opens;
    std::optional<std::string> definition_error;
    std::vector<ScriptedBatch> batches;
    bool repeat_last_batch = true;
};

// The script of a file's JSON text. Throws std::runtime_error saying what is
// wrong with it.
TrafficScript parse_traffic_script(std::string_view json_text);

// The datum names the script's short object keys stand for ("lat" is
// "PLANE LATITUDE"), in definition order.
const std::vector<std::pair<std::string, std::string>>& scripted_datum_keys();

class ScriptedSimConnectTrafficClient final : public SimConnectTrafficClient {
  public:
    enum class Dispatch { kThread, kManual };

    struct Datum {
        std::uint32_t define_id = 0;
        std::string name;
        std::optional<std::string> units;
        std::uint32_t datatype = 0;
        float epsilon = 0.0f;
        std::uint32_t datum_id = 0;
    };
    struct Request {
        std::uint32_t request_id = 0;
        std::uint32_t define_id = 0;
        std::uint32_t radius_m = 0;
        std::uint32_t object_type = 0;
    };

    // `clock` times the delays, the confirmation wait and, with
    // Dispatch::kThread, the 2 ms between dispatch calls; it must outlive
    // every connection.
    ScriptedSimConnectTrafficClient(TrafficScript script, Clock& clock,
                                    Dispatch dispatch = Dispatch::kThread);
    ~ScriptedSimConnectTrafficClient() override;

    std::unique_ptr<SimConnectTrafficConnection> open(std::string_view client_name,
                                                      double confirm_timeout_seconds) override;

    // Dispatch::kManual: hands every message that is due by the clock to its
    // connection's handler, on the calling thread.
    void pump();

    // What the caller did.
    int open_attempts() const;
    int shutdowns() const;
    int live_connections() const;
    std::string last_client_name() const;
    std::optional<double> last_confirm_timeout() const;
    std::vector<Datum> datums() const;  // of every connection, in order
    std::vector<Request> requests() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace nimbulon::platform
