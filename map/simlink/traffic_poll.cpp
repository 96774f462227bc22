// The polling cycle behind "/traffic": the gates that answer from memory,
// one poll over the traffic connection, and every reply it can give.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/numbers.h"
#include "common/text.h"
#include "map/simlink/traffic_items.h"
#include "map/simlink/traffic_reader.h"
#include "suite/simulator_labels.h"

namespace vistaro {

namespace sc = nimbulon::platform;

namespace {

// Counted from just after the request is sent, so the time spent in setup does not shorten it. The
// clock is read between sleeps, so a wait can run past it by about one check interval.
constexpr double kBatchWaitSeconds = 1.25;
// Measured from the last change in the object count, so each new arrival starts it again.
constexpr double kBatchSettleSeconds = 0.2;
constexpr double kBatchCheckSeconds = 0.02;
// Empty replies are bridged with a good batch only while it is younger.
constexpr double kStaleLimitSeconds = 60.0;
constexpr std::size_t kLoggedIds = 12;
// Limits only the per-aircraft lines in "debug"; the "traffic" array still carries the whole
// batch.
constexpr std::size_t kDebugItems = 8;
constexpr const char* kPollSource = "simconnect_bytype_aircraft";

// The connection went while the poll still needed it.
class TrafficSessionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The kind goes into the log and the pause reason, while the reply's own "error" carries the text
// alone.
struct ErrorInfo {
    std::string kind;
    std::string text;
};

// Sorts a caught exception by throwing it again. The first matching handler wins, so the handler
// for std::exception has to stay below the more specific ones; above them it would turn a radius
// error from "RangeError" into "RuntimeError".
ErrorInfo describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const sc::SimConnectError& e) {
        return {"SimConnectError", e.what()};
    } catch (const TrafficSessionError& e) {
        return {"TrafficSessionError", e.what()};
    } catch (const std::out_of_range& e) {
        return {"RangeError", e.what()};
    } catch (const std::bad_alloc& e) {
        return {"MemoryError", e.what()};
    } catch (const std::exception& e) {
        return {"RuntimeError", e.what()};
    } catch (...) {
        return {"UnknownError", "unknown error"};
    }
}

Json empty_list() {
    return Json::array();
}

// The announced size is reset before each request, so "unknown" means that nothing has set it
// since.
std::string expected_text(const std::optional<std::int64_t>& expected) {
    return expected ? std::to_string(*expected) : std::string("unknown");
}

// The 12 smallest ids, ascending, "..." when there are more.
std::string ids_text(const std::set<std::int64_t>& ids) {
    std::string out;
    std::size_t n = 0;
    for (const std::int64_t id : ids) {
        // Tested before the append: with 13 ids the loop stops after the twelfth and the "..."
        // follows, while exactly 12 ids are printed without it.
        if (n == kLoggedIds) {
            break;
        }
        if (n++ > 0) {
            out += ',';
        }
        out += std::to_string(id);
    }
    if (ids.size() > kLoggedIds) {
        out += "...";
    }
    return out;
}

// A missing key or a value that is not a string gives "", which item_line takes as a reason to
// leave the pair out.
std::string text_value(const Json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Stricter than text_value: a missing number throws. Since item_line runs inside run_poll's try
// block, that ends the poll in the exception branch and pauses traffic.
double number_value(const Json& item, const char* key) {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_number()) {
        throw std::runtime_error(fmt::format("traffic item without a number \"{}\"", key));
    }
    return it->get<double>();
}

// Builds one debug line. A latitude of 52.5 prints as 52.500000 and an altitude of 34999.6 as
// "35000 ft"; the " | " part appears only if at least one text is not empty.
std::string item_line(const Json& item) {
    std::string line =
        fmt::format("{}: lat={:.6f}, lon={:.6f}, alt={:.0f} ft, hdg={:.0f}, gs={:.0f} kt",
                    text_value(item, "id"), number_value(item, "lat"), number_value(item, "lon"),
                    number_value(item, "altitude_ft"), number_value(item, "heading"),
                    number_value(item, "groundspeed"));
    std::string pairs;
    for (const char* key :
         {"callsign", "atc_id", "atc_airline", "atc_flight_number", "atc_type", "title"}) {
        const std::string value = text_value(item, key);
        if (value.empty()) {
            continue;
        }
        if (!pairs.empty()) {
            pairs += "; ";
        }
        pairs += std::string(key) + "=" + value;
    }
    if (!pairs.empty()) {
        line += " | " + pairs;
    }
    return line;
}

// True for a bridged reply too, because that is a copy which keeps its aircraft. This lets several
// empty polls in a row go on from the same good batch.
bool holds_traffic(const Json& reply) {
    const auto it = reply.find("traffic");
    return it != reply.end() && it->is_array() && !it->empty();
}

// The list is empty on purpose: once such a reply is stored, holds_traffic is false for it, so a
// later empty batch has nothing to be bridged with and is reported as a normal result.
Json failure_reply(const std::string& source, const std::string& error, bool paused) {
    Json reply = Json::object();
    reply["ok"] = false;
    reply["traffic"] = empty_list();
    reply["count"] = 0;
    if (paused) {
        reply["paused"] = true;
        reply["clear_traffic"] = true;
    }
    reply["source"] = source;
    reply["error"] = error;
    reply["debug"] = Json::array({error});
    return reply;
}

}  // namespace

// Answers without touching the gates, the poll guard or the stored result. Without a position hook
// the aircraft are placed from an empty object; the count of 2 has to match what
// mock_traffic_items returns.
Json TrafficReader::_traffic_mock_result() {
    const Json own = hooks_.mock_position ? hooks_.mock_position() : Json::object();
    Json reply = Json::object();
    reply["ok"] = true;
    reply["source"] = "mock";
    reply["radius_nm"] = config_.number("traffic_radius_nm", 40.0);
    reply["count"] = 2;
    reply["debug"] = Json::array({"Mock traffic active."});
    reply["traffic"] = mock_traffic_items(own);
    return reply;
}

// The reply goes in before the time. A thread that sees the new time in the spacing gate then also
// loads the new reply; the other way round it could hand out the older one as current. `now` is
// when the poll began, so polls are spaced from start to start: with a 2 s interval and a poll of
// 1.25 s, the next may begin 0.75 s after the end.
void TrafficReader::store(std::shared_ptr<const Json> reply, double now) {
    traffic_last_result_.store(std::move(reply));
    const std::lock_guard<std::mutex> lock(gate_lock_);
    traffic_last_request_ = now;
}

// End and reason change under one lock, so the pause gate never pairs the end of one pause with
// the reason of another. Nothing here clears them afterwards; a pause is over once the steady
// clock reaches its end.
void TrafficReader::start_pause(double pause_s, std::string reason) {
    const double until = clock_.steady_time() + pause_s;
    const std::lock_guard<std::mutex> lock(gate_lock_);
    traffic_disabled_until_ = until;
    traffic_pause_reason_ = std::move(reason);
}

Json TrafficReader::get_traffic() {
    try {
        if (config_.yes_no("mock_mode", false)) {
            return _traffic_mock_result();
        }
    } catch (const std::exception& e) {
        return failure_reply("mock", std::string("Mock traffic failed: ") + e.what(), false);
    }
    const double now = clock_.steady_time();

    std::optional<double> disabled_until;
    std::string pause_reason;
    std::optional<double> last_request;
    {
        const std::lock_guard<std::mutex> lock(gate_lock_);
        disabled_until = traffic_disabled_until_;
        pause_reason = traffic_pause_reason_;
        last_request = traffic_last_request_;
    }
    if (disabled_until && now < *disabled_until) {
        const std::string reason =
            pause_reason.empty() ? "Traffic temporarily paused after SimConnect traffic errors."
                                 : pause_reason;
        Json reply = Json::object();
        reply["ok"] = false;
        reply["traffic"] = empty_list();
        reply["count"] = 0;
        reply["stale"] = false;
        reply["paused"] = true;
        reply["clear_traffic"] = true;
        reply["pause_remaining"] = std::max(0.0, *disabled_until - now);
        reply["source"] = "traffic_isolated";
        reply["error"] = reason;
        reply["debug"] = Json::array({reason});
        return reply;
    }

    const std::string sim_name = nimbulon::ascii_upper(
        hooks_.tracker_simulator ? hooks_.tracker_simulator().value_or("") : std::string());
    if (!nimbulon::starts_with(sim_name, nimbulon::suite::kLabelFs2020) &&
        !nimbulon::starts_with(sim_name, nimbulon::suite::kLabelFs2024) &&
        !nimbulon::starts_with(sim_name, "MSFS")) {
        Json reply = Json::object();
        reply["ok"] = false;
        reply["traffic"] = empty_list();
        reply["count"] = 0;
        reply["source"] = "traffic_isolated";
        reply["error"] = "Traffic is currently available only for FS2020/FS2024.";
        reply["debug"] = Json::array(
            {"Ownship comes from Sentaro. Direct AI traffic remains MSFS-only for now."});
        return reply;
    }

    const double min_interval =
        std::max(0.5, config_.number("traffic_update_interval_ms", 2000.0) / 1000.0);
    if (last_request && now - *last_request < min_interval) {
        return *traffic_last_result_.load();
    }

    if (traffic_poll_lock_.exchange(true, std::memory_order_acquire)) {
        Json busy = *traffic_last_result_.load();
        busy["stale"] = true;
        Json debug =
            busy.contains("debug") && busy["debug"].is_array() ? busy["debug"] : empty_list();
        debug.push_back("Traffic poll skipped: previous SimConnect request is still in flight.");
        busy["debug"] = std::move(debug);
        return busy;
    }
    // However the poll ends, the active request is forgotten and the guard
    // given back.
    struct PollGuard {
        TrafficReader& reader;
        ~PollGuard() {
            reader.traffic_active_request_value_.store(kNoRequest);
            reader.traffic_poll_lock_.store(false, std::memory_order_release);
        }
    } guard{*this};
    return run_poll(now);
}

Json TrafficReader::answer(Json reply, double now) {
    auto held = std::make_shared<const Json>(std::move(reply));
    store(held, now);
    return *held;
}

TrafficReader::PollRequest TrafficReader::request_batch(std::int64_t poll_id) {
    {
        const std::lock_guard<std::mutex> lock(traffic_lock_);
        traffic_buffer_.clear();
        traffic_expected_.reset();
    }
    set_last_error(std::nullopt);

    if (!traffic_sm_) {
        throw TrafficSessionError("Traffic SimConnect session vanished.");
    }

    traffic_req_id_ = traffic_sm_->new_request_id();
    PollRequest request;
    request.req_value = static_cast<std::int64_t>(*traffic_req_id_);
    traffic_active_request_value_.store(request.req_value);
    remember_request_value(request.req_value);

    request.radius_nm = config_.number("traffic_radius_nm", 40.0);
    const std::optional<std::int64_t> radius_whole =
        nimbulon::trunc_to_int(std::max(1.0, request.radius_nm) * 1852.0);
    if (!radius_whole || *radius_whole > std::numeric_limits<std::uint32_t>::max()) {
        throw std::out_of_range(fmt::format("Traffic radius of {} NM is out of range.",
                                            nimbulon::format_float(request.radius_nm)));
    }
    request.radius_m = static_cast<std::uint32_t>(*radius_whole);
    request.def_value = traffic_def_id_.value_or(0);
    _traffic_log(fmt::format("poll #{}: request radius={:.1f}NM/{}m def={} req={} fresh_req=yes",
                             poll_id, request.radius_nm, request.radius_m, request.def_value,
                             request.req_value));

    traffic_sm_->request_data_on_sim_object_type(*traffic_req_id_, request.def_value,
                                                 request.radius_m,
                                                 sc::SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    return request;
}

// Until the announced batch is complete, until it has been still for a
// moment after the first object, or at the deadline.
void TrafficReader::wait_for_batch() {
    const double start = clock_.steady_time();
    const double deadline = start + kBatchWaitSeconds;
    std::int64_t last_count = -1;
    double stable_since = start;
    for (double t = start; t < deadline; t = clock_.steady_time()) {
        std::optional<std::int64_t> expected;
        std::int64_t count = 0;
        {
            const std::lock_guard<std::mutex> lock(traffic_lock_);
            expected = traffic_expected_;
            count = static_cast<std::int64_t>(traffic_buffer_.size());
        }
        if (count != last_count) {
            last_count = count;
            stable_since = t;
        }
        if (expected && count >= *expected) {
            break;
        }
        if (count > 0 && t - stable_since > kBatchSettleSeconds) {
            break;
        }
        clock_.sleep_for(kBatchCheckSeconds);
    }
}

TrafficReader::Batch TrafficReader::take_batch() {
    Batch batch;
    const std::lock_guard<std::mutex> lock(traffic_lock_);
    batch.traffic = traffic_buffer_;
    batch.expected = traffic_expected_;
    // Inside the lock: once the batch is taken, nothing of this request is
    // added any more.
    traffic_active_request_value_.store(kNoRequest);
    return batch;
}

std::optional<Json> TrafficReader::bridge_empty_batch(std::int64_t poll_id, double now) {
    const std::shared_ptr<const Json> held = traffic_last_result_.load();
    if (!holds_traffic(*held)) {
        return std::nullopt;
    }
    const std::int64_t n = ++traffic_consecutive_empty_;
    double age = 0.0;
    if (traffic_last_good_time_) {
        age = clock_.steady_time() - *traffic_last_good_time_;
    } else {
        const std::optional<double> stamp = held->contains("timestamp")
                                                ? nimbulon::json_number((*held)["timestamp"])
                                                : std::nullopt;
        age = clock_.wall_time() - stamp.value_or(0.0);
    }
    const std::int64_t reset_after =
        std::max<std::int64_t>(1, config_.whole("traffic_empty_reset_after", 2));
    if (n >= reset_after) {
        ++traffic_soft_reset_count_;
        const std::int64_t pause_s =
            std::max<std::int64_t>(5, config_.whole("traffic_error_pause_seconds", 30));
        const std::string reason = fmt::format(
            "Traffic paused for {}s after {} empty replies. This isolates "
            "FS2024/SimConnect traffic issues from the map.",
            pause_s, n);
        start_pause(static_cast<double>(pause_s), reason);
        _traffic_log(
            fmt::format("poll #{}: {} empty replies after good batch; pause traffic for {}s "
                        "(reset #{})",
                        poll_id, n, pause_s, traffic_soft_reset_count_));
        _hard_reset_traffic_subsystem();
        return answer(failure_reply(kPollSource, reason, true), now);
    }
    if (age >= kStaleLimitSeconds) {
        return std::nullopt;
    }
    Json stale = *held;
    stale["stale"] = true;
    stale["stale_age"] = age;
    Json debug =
        stale.contains("debug") && stale["debug"].is_array() ? stale["debug"] : empty_list();
    debug.push_back(
        fmt::format("Empty traffic reply ignored; keeping last good batch ({:.1f}s old).", age));
    debug.push_back(fmt::format("Consecutive empty replies={}.", n));
    stale["debug"] = std::move(debug);
    Json reply = answer(std::move(stale), now);
    _traffic_log(fmt::format("poll #{}: empty reply ignored, keeping stale traffic age={:.1f}s",
                             poll_id, age));
    return reply;
}

TrafficReader::IdChanges TrafficReader::note_id_changes(std::int64_t poll_id, const Batch& batch) {
    std::set<std::int64_t> current_ids;
    for (const Json& item : batch.traffic) {
        const auto it = item.find("object_id");
        if (it != item.end() && it->is_number_integer()) {
            current_ids.insert(it->get<std::int64_t>());
        }
    }
    IdChanges changes;
    std::set_difference(current_ids.begin(), current_ids.end(), traffic_last_ids_.begin(),
                        traffic_last_ids_.end(),
                        std::inserter(changes.appeared, changes.appeared.end()));
    std::set_difference(traffic_last_ids_.begin(), traffic_last_ids_.end(), current_ids.begin(),
                        current_ids.end(),
                        std::inserter(changes.disappeared, changes.disappeared.end()));

    if (!batch.traffic.empty()) {
        traffic_last_good_time_ = clock_.steady_time();
        traffic_consecutive_empty_ = 0;
    }
    changes.age_since_good =
        traffic_last_good_time_ ? clock_.steady_time() - *traffic_last_good_time_ : -1.0;
    _traffic_log(fmt::format(
        "poll #{}: received={} expected={} appeared={} disappeared={} last_good_age={:.1f}s",
        poll_id, batch.traffic.size(), expected_text(batch.expected), changes.appeared.size(),
        changes.disappeared.size(), changes.age_since_good));
    if (!changes.disappeared.empty()) {
        _traffic_log(
            fmt::format("poll #{}: disappeared ids: {}", poll_id, ids_text(changes.disappeared)));
    }
    if (!changes.appeared.empty()) {
        _traffic_log(
            fmt::format("poll #{}: appeared ids: {}", poll_id, ids_text(changes.appeared)));
    }
    traffic_last_ids_ = std::move(current_ids);
    return changes;
}

Json TrafficReader::batch_reply(const PollRequest& request, Batch batch, const IdChanges& changes) {
    Json debug = Json::array();
    debug.push_back(fmt::format("Requested AIRCRAFT SimObjects within {:.1f} NM / {} m.",
                                request.radius_nm, request.radius_m));
    debug.push_back(fmt::format("Received {} object(s); expected={}.", batch.traffic.size(),
                                expected_text(batch.expected)));
    debug.push_back(fmt::format("Appeared={}, disappeared={}, last_good_age={:.1f}s.",
                                changes.appeared.size(), changes.disappeared.size(),
                                changes.age_since_good));
    debug.push_back(
        fmt::format("Data definition={}, fresh request={}.", request.def_value, request.req_value));
    debug.push_back(fmt::format("Text fields={}, consecutive_empty={}, soft_resets={}.",
                                traffic_text_fields_enabled_.load() ? "on" : "off",
                                traffic_consecutive_empty_, traffic_soft_reset_count_));
    if (const std::optional<std::string> error = traffic_last_error()) {
        debug.push_back(*error);
    }
    for (std::size_t i = 0; i < batch.traffic.size() && i < kDebugItems; ++i) {
        debug.push_back(item_line(batch.traffic[i]));
    }

    Json completed = Json::object();
    completed["ok"] = true;
    completed["source"] = kPollSource;
    completed["radius_nm"] = request.radius_nm;
    completed["count"] = batch.traffic.size();
    completed["expected"] = batch.expected ? Json(*batch.expected) : Json(nullptr);
    completed["traffic"] = Json(std::move(batch.traffic));
    completed["debug"] = std::move(debug);
    completed["timestamp"] = clock_.wall_time();
    return completed;
}

Json TrafficReader::failed_poll_reply(std::int64_t poll_id, std::exception_ptr failure,
                                      double now) {
    const ErrorInfo error = describe(std::move(failure));
    try {
        const std::int64_t pause_s =
            std::max<std::int64_t>(5, config_.whole("traffic_error_pause_seconds", 30));
        start_pause(static_cast<double>(pause_s),
                    fmt::format("Traffic paused for {}s after traffic exception: {}: {}", pause_s,
                                error.kind, error.text));
        _traffic_log(fmt::format("poll #{}: EXCEPTION {}: {}; pause traffic for {}s", poll_id,
                                 error.kind, error.text, pause_s));
        _hard_reset_traffic_subsystem();
        Json failed = Json::object();
        failed["ok"] = false;
        failed["traffic"] = empty_list();
        failed["count"] = 0;
        failed["stale"] = false;
        failed["paused"] = true;
        failed["clear_traffic"] = true;
        failed["source"] = kPollSource;
        failed["error"] = error.text;
        failed["debug"] = Json::array(
            {"Traffic request failed: " + error.text,
             "Traffic markers were cleared and the optional traffic layer was paused."});
        return answer(std::move(failed), now);
    } catch (...) {
        // Out of memory while reporting: the page still gets an answer.
        return Json{{"ok", false}, {"error", error.text}};
    }
}

// One poll: set the request up, ask for the batch, wait for it, bridge an
// empty one with the last good batch, or answer with what came.
Json TrafficReader::run_poll(double now) {
    ++traffic_poll_seq_;
    const std::int64_t poll_id = traffic_poll_seq_;
    try {
        if (!_setup_traffic_request()) {
            std::string error = traffic_last_error().value_or("");
            if (error.empty()) {
                error = "Traffic request setup failed.";
            }
            _traffic_log(fmt::format("poll #{}: setup failed: {}", poll_id, error));
            return answer(failure_reply("simconnect", error, false), now);
        }
        const PollRequest request = request_batch(poll_id);
        wait_for_batch();
        Batch batch = take_batch();
        if (batch.traffic.empty()) {
            if (std::optional<Json> bridged = bridge_empty_batch(poll_id, now)) {
                return std::move(*bridged);
            }
        }
        const IdChanges changes = note_id_changes(poll_id, batch);
        return answer(batch_reply(request, std::move(batch), changes), now);
    } catch (...) {
        return failed_poll_reply(poll_id, std::current_exception(), now);
    }
}

}  // namespace vistaro
