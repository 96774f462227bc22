// The traffic connection: opening, closing, the data definition with its
// handler, the resets, the console lines, and the handler itself.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "common/clock.h"
#include "common/console.h"
#include "map/simlink/traffic_items.h"
#include "map/simlink/traffic_reader.h"

namespace vistaro {

namespace sc = nimbulon::platform;

namespace {

constexpr const char* kClientLayerMissing = "SimConnect client layer is not installed.";
// A trim keeps this many of the newest request numbers once there are more
// than kKnownRequestLimit.
constexpr std::size_t kKnownRequestLimit = 1000;
constexpr std::size_t kKnownRequestKeep = 200;

struct Datum {
    const char* name;
    const char* units;  // null: none
};

// The order is the layout of the block: each entry is asked for as a FLOAT64, so latitude lands at
// byte 0, longitude at 8 and the on-ground value at 48. read_traffic_info uses these fixed
// offsets, so both have to change together.
constexpr Datum kNumericDatums[] = {
    {"PLANE LATITUDE", "degrees"}, {"PLANE LONGITUDE", "degrees"},
    {"PLANE ALTITUDE", "feet"},    {"PLANE HEADING DEGREES TRUE", "degrees"},
    {"GROUND VELOCITY", "knots"},  {"VERTICAL SPEED", "feet per minute"},
    {"SIM ON GROUND", "Bool"},
};

// Added after the numbers as 256-byte strings, so entry i starts i * 256 bytes past them: ATC
// FLIGHT NUMBER, index 3, at 768. read_traffic_info picks them by the same index.
constexpr const char* kTextDatums[] = {"TITLE", "ATC ID", "ATC AIRLINE", "ATC FLIGHT NUMBER",
                                       "ATC TYPE"};

// An exception_ptr can't be read directly, so it is rethrown to get at the message. What isn't
// derived from std::exception gets a fixed text.
std::string error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string id_text(const std::optional<std::uint32_t>& id) {
    return id ? std::to_string(*id) : std::string("none");
}

}  // namespace

TrafficReader::TrafficReader(const ConfigMap& config,
                             std::shared_ptr<sc::SimConnectTrafficClient> client,
                             TrafficHooks hooks, nimbulon::Clock& clock, LineWriter console)
    : config_(config),
      client_(std::move(client)),
      hooks_(std::move(hooks)),
      clock_(clock),
      console_(std::move(console)) {
    // Gives readers of the last result an empty but complete reply until a poll stores one, so
    // they don't meet a null pointer.
    traffic_last_result_.store(std::make_shared<const Json>(Json{
        {"ok", true},
        {"traffic", Json::array()},
        {"count", 0},
        {"debug", Json::array({"Traffic not requested yet."})},
    }));
}

TrafficReader::~TrafficReader() {
    // The installed handler captures this, so the connection has to go while the members it uses
    // still exist.
    _close_traffic_simconnect();
}

void TrafficReader::_traffic_log(std::string_view message) const {
    try {
        if (!config_.yes_no("traffic_debug_cmd", false)) {
            return;
        }
        std::string line = "[TRF " + nimbulon::format_local_time(clock_.wall_time(), "%H:%M:%S") +
                           "] " + std::string(message);
        if (console_) {
            console_(line);
        } else {
            nimbulon::console_line(line);
        }
    } catch (...) {
        // A console line is never worth a failure.
    }
}

// Opens the session on first need and reuses it while both the pointer and the flag say it is
// open. A failed open clears both and keeps the reason for _setup_traffic_request to report; the
// next call tries again.
bool TrafficReader::_ensure_traffic_simconnect() {
    if (!client_) {
        traffic_connection_error_ = kClientLayerMissing;
        return false;
    }
    if (traffic_sm_ && traffic_connected_) {
        return true;
    }
    try {
        traffic_sm_ = client_->open(kTrafficClientName, kTrafficOpenConfirmSeconds);
        traffic_connected_ = true;
        traffic_connection_error_.reset();
        _traffic_log("opened isolated traffic SimConnect session");
        return true;
    } catch (...) {
        const std::string text = error_text(std::current_exception());
        traffic_sm_.reset();
        traffic_connected_ = false;
        traffic_connection_error_ = text;
        _traffic_log("traffic SimConnect open failed: " + text);
        return false;
    }
}

// Moves the connection into a local first, so the fields already read as closed while shutdown
// runs. A second call finds no connection and stops early. traffic_ready_ and the request ids are
// left alone: whoever goes on using the reader has to run _reset_traffic_request too, as the hard
// reset does.
void TrafficReader::_close_traffic_simconnect() {
    std::unique_ptr<sc::SimConnectTrafficConnection> connection = std::move(traffic_sm_);
    traffic_sm_ = nullptr;
    traffic_connected_ = false;
    traffic_handler_installed_ = false;
    traffic_connection_error_.reset();
    if (!connection) {
        return;
    }
    try {
        connection->shutdown();
    } catch (...) {
        // Whatever the layer says, the fields are cleared.
    }
}

// Brings up the session, the data definition and the handler, and only then sets traffic_ready_,
// which makes later calls return at once. A failure part-way leaves the session open and
// traffic_ready_ false, so the next call starts a new definition rather than adding to a
// half-filled one.
bool TrafficReader::_setup_traffic_request() {
    if (traffic_ready_) {
        return true;
    }
    if (!_ensure_traffic_simconnect()) {
        const bool have_reason = traffic_connection_error_ && !traffic_connection_error_->empty();
        set_last_error(have_reason ? *traffic_connection_error_
                                   : std::string("Traffic SimConnect is not connected."));
        return false;
    }
    try {
        traffic_def_id_ = traffic_sm_->new_data_definition_id();
        const std::uint32_t def = *traffic_def_id_;
        _traffic_log(fmt::format("setup data definition def={}", def));
        for (const Datum& d : kNumericDatums) {
            traffic_sm_->add_to_data_definition(def, d.name, std::string_view(d.units),
                                                sc::SIMCONNECT_DATATYPE_FLOAT64, 0.0f,
                                                sc::SIMCONNECT_UNUSED);
        }
        const bool text_fields = config_.yes_no("traffic_text_fields", false);
        // Set before any request on this definition, so the dispatch thread
        // always reads the layout of the blocks it gets.
        traffic_text_fields_enabled_.store(text_fields);
        if (text_fields) {
            for (const char* name : kTextDatums) {
                traffic_sm_->add_to_data_definition(def, name, std::nullopt,
                                                    sc::SIMCONNECT_DATATYPE_STRING256, 0.0f,
                                                    sc::SIMCONNECT_UNUSED);
            }
        }
        // A request reset clears traffic_ready_ but keeps the session, so setup can run again on a
        // connection that already has its handler.
        if (!traffic_handler_installed_) {
            traffic_sm_->set_object_data_handler(
                [this](const sc::SimObjectDataMessage& message) { traffic_handler(message); });
            traffic_handler_installed_ = true;
        }
        traffic_ready_ = true;
        set_last_error(std::nullopt);
        _traffic_log("setup ok");
        return true;
    } catch (...) {
        traffic_ready_ = false;
        const std::string text = "Traffic setup failed: " + error_text(std::current_exception());
        set_last_error(text);
        _traffic_log(text);
        return false;
    }
}

// Keeps the session and its handler, so the next setup builds a new definition on the same
// connection. The log line comes first because it prints the ids about to be cleared.
void TrafficReader::_reset_traffic_request() {
    _traffic_log(fmt::format("reset request ids def={} req={}", id_text(traffic_def_id_),
                             id_text(traffic_req_id_)));
    traffic_ready_ = false;
    traffic_def_id_.reset();
    traffic_req_id_.reset();
    {
        // The handler fills the buffer and sets the expected count under this lock; both go
        // together, so a new batch isn't measured against an old count.
        const std::lock_guard<std::mutex> lock(traffic_lock_);
        traffic_buffer_.clear();
        traffic_expected_.reset();
    }
    traffic_consecutive_empty_ = 0;
}

void TrafficReader::_hard_reset_traffic_subsystem() {
    _reset_traffic_request();
    // Set before the close, so an object still delivered during shutdown matches no active request
    // and isn't collected.
    traffic_active_request_value_.store(kNoRequest);
    _close_traffic_simconnect();
    const std::lock_guard<std::mutex> lock(known_lock_);
    if (traffic_known_request_values_.size() > kKnownRequestLimit) {
        std::unordered_set<std::int64_t> kept;
        std::deque<std::int64_t> order;
        // Walks back from the newest number and puts each at the front, which keeps known_order_
        // oldest first. With 1001 numbers the newest 200 stay and 801 are forgotten; with exactly
        // 1000 nothing is trimmed.
        for (auto it = known_order_.rbegin();
             it != known_order_.rend() && kept.size() < kKnownRequestKeep; ++it) {
            if (kept.insert(*it).second) {
                order.push_front(*it);
            }
        }
        traffic_known_request_values_ = std::move(kept);
        known_order_ = std::move(order);
    }
}

// The set answers lookups; the deque holds the same numbers, oldest first, for the trim. They must
// change together under the lock, because the erase below relies on finding in the deque whatever
// the set already holds.
void TrafficReader::remember_request_value(std::int64_t value) {
    const std::lock_guard<std::mutex> lock(known_lock_);
    if (traffic_known_request_values_.insert(value).second) {
        known_order_.push_back(value);
    } else {
        // Issued again: it counts as the newest.
        known_order_.erase(std::find(known_order_.begin(), known_order_.end(), value));
        known_order_.push_back(value);
    }
}

bool TrafficReader::is_known_request_value(std::int64_t value) const {
    const std::lock_guard<std::mutex> lock(known_lock_);
    return traffic_known_request_values_.count(value) != 0;
}

std::size_t TrafficReader::known_request_count() const {
    const std::lock_guard<std::mutex> lock(known_lock_);
    return traffic_known_request_values_.size();
}

void TrafficReader::set_last_error(std::optional<std::string> text) {
    const std::lock_guard<std::mutex> lock(last_error_lock_);
    traffic_last_error_ = std::move(text);
}

std::optional<std::string> TrafficReader::traffic_last_error() const {
    const std::lock_guard<std::mutex> lock(last_error_lock_);
    return traffic_last_error_;
}

// Sorts each object message by its request number: the active one is collected, an earlier known
// one is dropped silently, and an unknown one is recorded as the last error. Exceptions also end
// up there instead of going back into the client layer.
void TrafficReader::traffic_handler(const sc::SimObjectDataMessage& obj_data) {
    try {
        const auto request = static_cast<std::int64_t>(obj_data.request_id);
        const std::int64_t active = traffic_active_request_value_.load();
        if (active != kNoRequest && active == request) {
            _handle_traffic_objdata(obj_data);
            return;
        }
        if (is_known_request_value(request)) {
            return;  // a late answer to an earlier request
        }
        set_last_error(
            fmt::format("Late/unknown traffic SimObject request id={} swallowed.", request));
    } catch (...) {
        const std::string text = "Traffic dispatch error: " + error_text(std::current_exception());
        set_last_error(text);
        _traffic_log(text);
    }
}

void TrafficReader::_handle_traffic_objdata(const sc::SimObjectDataMessage& obj_data) {
    try {
        // Decoding and labelling happen before the lock: the batch wait
        // must never be held up by them.
        Json item = make_traffic_item(obj_data, traffic_text_fields_enabled_.load());
        std::size_t length = 0;
        {
            const std::lock_guard<std::mutex> lock(traffic_lock_);
            // The poll may have taken its batch since the routing: an item of
            // a finished request must not reach the next one's buffer.
            if (traffic_active_request_value_.load() !=
                static_cast<std::int64_t>(obj_data.request_id)) {
                return;
            }
            // Stored as a copy, because the log line below still reads item after the lock is
            // released.
            traffic_buffer_.push_back(item);
            length = traffic_buffer_.size();
            if (obj_data.out_of > 0) {
                traffic_expected_ = obj_data.out_of;
            }
        }
        // Only the object that opens a batch is logged, so a batch of 80 writes one line, and the
        // console is kept outside the lock.
        if (length == 1) {
            _traffic_log(fmt::format(
                "first object in batch: id={} entry={}/{} label={} lat={:.5f} lon={:.5f}",
                obj_data.object_id, obj_data.entry_number, obj_data.out_of,
                item["callsign"].get<std::string>(), item["lat"].get<double>(),
                item["lon"].get<double>()));
        }
    } catch (...) {
        // A block that can't be decoded costs only its own object; the batch goes on collecting.
        const std::string text = "Traffic parse error: " + error_text(std::current_exception());
        set_last_error(text);
        _traffic_log(text);
    }
}

}  // namespace vistaro
