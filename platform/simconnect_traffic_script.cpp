/*
 * Turns a JSON script into timed object-data messages and plays them back through the traffic
 * connection interface. parse_traffic_script checks the text and builds the batches. Each data
 * request then takes the next batch, lays every object out as a byte block in the order its
 * definition was built, and queues the blocks by due time. deliver_due moves due messages from
 * that queue to the handler, called either by a connection's own thread or by pump(). Counters,
 * records and batch progress sit in one State shared by all connections, while queue, handler and
 * definitions sit in a ConnectionState per connection, each under its own mutex.
 */
#include "platform/simconnect_traffic_script.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/json.h"

namespace nimbulon::platform {

namespace {

constexpr std::size_t kStringBytes = 256;
constexpr double kDispatchPauseSeconds = 0.002;
// Ids the fake never hands out, for messages of a request nobody issued.
constexpr std::uint32_t kFirstUnknownRequestId = 0x7F000000u;

// Owns its block, so a message can wait in the queue long after the request that built it has
// returned. The header's span stays empty until delivery.
struct PendingMessage {
    double due = 0.0;
    std::uint64_t seq = 0;
    SimObjectDataMessage header;  // without its data
    std::vector<std::uint8_t> block;
};

struct DefinitionField {
    std::string name;
    std::uint32_t datatype = 0;
};

// What a connection shares with its dispatch thread and with pump().
struct ConnectionState {
    std::mutex mutex;
    ObjectDataHandler handler;            // the layer's own drops every message
    // Insertion keeps this sorted, which lets deliver_due take a prefix and stop at the first
    // message that is not yet due.
    std::vector<PendingMessage> pending;  // ordered by due time, then by seq
    std::map<std::uint32_t, std::vector<DefinitionField>> definitions;
    std::optional<std::uint32_t> last_request_id;
    std::uint64_t next_seq = 0;
    bool closed = false;
};

// Moves the due messages out under the lock and calls the handler after releasing it. A handler
// may therefore make a new request or replace the handler on this same connection without
// deadlocking. Messages already taken out still go to the handler copied at that moment.
void deliver_due(ConnectionState& connection, double now) {
    std::vector<PendingMessage> due;
    ObjectDataHandler handler;
    {
        const std::lock_guard lock(connection.mutex);
        if (connection.closed) {
            return;
        }
        auto end = connection.pending.begin();
        // A message due exactly now counts as due: with due times 1.0, 1.5 and 2.0 and now at 1.5,
        // the first two are delivered and the third stays.
        while (end != connection.pending.end() && end->due <= now) {
            ++end;
        }
        due.assign(std::make_move_iterator(connection.pending.begin()),
                   std::make_move_iterator(end));
        // The moved-from entries must go before the lock is released, or the next pass would
        // deliver them again with emptied blocks.
        connection.pending.erase(connection.pending.begin(), end);
        handler = connection.handler;
    }
    for (PendingMessage& m : due) {
        SimObjectDataMessage message = m.header;
        // The span views the block held in the local vector, so a handler that wants to keep the
        // bytes has to copy them.
        message.data = m.block;
        // Without a handler the due messages are dropped, not kept: they have already left the
        // queue, so a handler set later does not see them.
        if (handler) {
            try {
                handler(message);
            } catch (...) {
                // The layer's dispatch goes on whatever a handler does.
            }
        }
    }
}

// Writes the lowest byte first whatever the host's byte order. For example 1.0 has the bits
// 0x3FF0000000000000 and becomes 00 00 00 00 00 00 F0 3F.
void append_le(std::vector<std::uint8_t>& out, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

// Packs the fields back to back with no padding between them, 8 bytes for a number and 256 for a
// text. A definition of seven numbers and five texts gives 7 * 8 + 5 * 256 = 1336 bytes, and a
// reader finds a field purely by its offset.
std::vector<std::uint8_t> build_block(const std::vector<DefinitionField>& definition,
                                      const ScriptedObject& object) {
    std::vector<std::uint8_t> block;
    for (const DefinitionField& field : definition) {
        if (field.datatype == SIMCONNECT_DATATYPE_FLOAT64) {
            const auto it = object.numbers.find(field.name);
            append_le(block, it == object.numbers.end() ? 0.0 : it->second);
        } else {
            const auto it = object.texts.find(field.name);
            const std::string text = it == object.texts.end() ? std::string() : it->second;
            // A longer text is cut to 256 bytes, and a text of 256 bytes or more fills the field
            // without a terminating zero. Readers must bound their search for the end by the field
            // size.
            const std::size_t n = std::min(text.size(), kStringBytes);
            block.insert(block.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
            block.resize(block.size() + (kStringBytes - n), 0);
        }
    }
    // Can only shorten the block: 40 keeps the first five numbers of a definition that starts with
    // numbers, while a length beyond the full block changes nothing.
    if (object.block_bytes && *object.block_bytes < block.size()) {
        block.resize(*object.block_bytes);
    }
    return block;
}

}  // namespace

// Held by shared_ptr from the client, its connections and their threads, so a connection goes on
// working after the client object is gone. The clock is only a reference and is not kept alive by
// this.
struct ScriptedSimConnectTrafficClient::State {
    State(TrafficScript s, Clock& c, Dispatch d) : script(std::move(s)), clock(c), dispatch(d) {}

    // No method holds this mutex together with a ConnectionState mutex; each takes one, releases
    // it, then takes the other. Keeping it so means there is no lock order to respect.
    mutable std::mutex mutex;
    const TrafficScript script;
    Clock& clock;
    const Dispatch dispatch;
    int open_attempts = 0;
    int shutdowns = 0;
    // Index of the next batch, counted over all connections, so a reconnect continues the script
    // where it stood instead of starting again.
    std::size_t requests_made = 0;
    std::string last_client_name;
    std::optional<double> last_confirm_timeout;
    std::vector<Datum> datums;
    std::vector<Request> requests;
    // The id counters belong to the client, so ids also differ between connections, not just
    // within one.
    std::uint32_t next_define_id = 1;
    std::uint32_t next_request_id = 1;
    std::uint32_t next_unknown_id = kFirstUnknownRequestId;
    // Weak, so that this list does not keep a discarded connection's state alive; open() sweeps
    // out the expired entries.
    std::vector<std::weak_ptr<ConnectionState>> connections;
};

namespace {

using ClientState = ScriptedSimConnectTrafficClient::State;

class ScriptedConnection final : public SimConnectTrafficConnection {
  public:
    ScriptedConnection(std::shared_ptr<ClientState> client,
                       std::shared_ptr<ConnectionState> connection)
        : client_(std::move(client)), connection_(std::move(connection)) {
        // In manual mode no thread exists and messages stay queued until pump() is called.
        if (client_->dispatch == ScriptedSimConnectTrafficClient::Dispatch::kThread) {
            // The thread holds its own references: nothing it touches can go
            // before it has been joined.
            thread_ = std::thread([connection = connection_, client = client_, this] {
                // The flag is read once per pass, so a shutdown waits for the running delivery and
                // the pause after it to finish.
                while (!stop_.load()) {
                    deliver_due(*connection, client->clock.steady_time());
                    client->clock.sleep_for(kDispatchPauseSeconds);
                }
            });
        }
    }

    // Destroying a connection from its own dispatch is the misuse shutdown
    // refuses; ending the process then is meant.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    ~ScriptedConnection() override { shutdown(); }

    std::uint32_t new_data_definition_id() override {
        const std::lock_guard lock(client_->mutex);
        return client_->next_define_id++;
    }

    std::uint32_t new_request_id() override {
        const std::lock_guard lock(client_->mutex);
        return client_->next_request_id++;
    }

    void add_to_data_definition(std::uint32_t define_id, std::string_view datum_name,
                                std::optional<std::string_view> units, std::uint32_t datatype,
                                float epsilon, std::uint32_t datum_id) override {
        {
            const std::lock_guard lock(client_->mutex);
            ScriptedSimConnectTrafficClient::Datum datum{
                define_id, std::string(datum_name), std::nullopt, datatype, epsilon, datum_id};
            if (units) {
                datum.units = std::string(*units);
            }
            // Recorded before either failure check, so datums() also shows the calls that were
            // refused.
            client_->datums.push_back(std::move(datum));
            if (client_->script.definition_error) {
                throw SimConnectError(*client_->script.definition_error);
            }
        }
        if (datatype != SIMCONNECT_DATATYPE_FLOAT64 && datatype != SIMCONNECT_DATATYPE_STRING256) {
            throw SimConnectError(fmt::format("data type {} is not supported", datatype));
        }
        const std::lock_guard lock(connection_->mutex);
        // The order of these calls fixes the block layout. A datum added twice takes up two
        // fields, and the units play no part in the values sent.
        connection_->definitions[define_id].push_back({std::string(datum_name), datatype});
    }

    // Picks the script's next batch, then builds all its messages without a lock and queues them
    // in one step at the end. A request that throws queues nothing and does not become the
    // previous request.
    void request_data_on_sim_object_type(std::uint32_t request_id, std::uint32_t define_id,
                                         std::uint32_t radius_m,
                                         std::uint32_t object_type) override {
        std::vector<DefinitionField> definition;
        std::optional<std::uint32_t> previous_request;
        {
            const std::lock_guard lock(connection_->mutex);
            // Checked before the request is counted, so a call on a closed connection neither uses
            // up a batch nor appears in requests().
            if (connection_->closed) {
                throw SimConnectError("the connection is closed");
            }
            const auto it = connection_->definitions.find(define_id);
            if (it != connection_->definitions.end()) {
                definition = it->second;
            }
            // Must be read before this request overwrites it below. It is what a scripted late
            // answer carries as its request id.
            previous_request = connection_->last_request_id;
        }

        ScriptedBatch batch;
        std::vector<std::uint32_t> unknown_ids;
        {
            const std::lock_guard lock(client_->mutex);
            client_->requests.push_back({request_id, define_id, radius_m, object_type});
            // The batch is used up even if the request fails further down. With two batches,
            // indexes 0 and 1 take their own, and index 2 onwards takes the second again or,
            // without repetition, an empty one.
            const std::size_t index = client_->requests_made++;
            const auto& batches = client_->script.batches;
            if (index < batches.size()) {
                batch = batches[index];
            } else if (!batches.empty() && client_->script.repeat_last_batch) {
                batch = batches.back();
            }
            // The ids come from a counter guarded by the client's mutex, so they are drawn here in
            // object order and handed out in the same order when the messages are built.
            for (const ScriptedObject& object : batch.objects) {
                if (object.request == ScriptedObject::RequestId::kUnknown) {
                    unknown_ids.push_back(client_->next_unknown_id++);
                }
            }
        }
        // A scripted failure comes first, so it is reported even when the definition is unknown
        // too.
        if (batch.request_error) {
            throw SimConnectError(*batch.request_error);
        }
        if (definition.empty()) {
            throw SimConnectError(fmt::format("unknown data definition {}", define_id));
        }

        // One reading serves the whole batch, so all delays count from the same instant and
        // objects with equal delays stay equal in due time.
        const double now = client_->clock.steady_time();
        // A scripted total may differ from the number of objects. A total of 3 with a single
        // object announces 3 and sends 1, which imitates an answer that stays incomplete.
        const auto total = batch.total.value_or(static_cast<std::uint32_t>(batch.objects.size()));
        std::vector<PendingMessage> messages;
        std::size_t unknown_index = 0;
        for (std::size_t i = 0; i < batch.objects.size(); ++i) {
            const ScriptedObject& object = batch.objects[i];
            PendingMessage m;
            m.due = now + object.delay_seconds;
            switch (object.request) {
                case ScriptedObject::RequestId::kActive:
                    m.header.request_id = request_id;
                    break;
                case ScriptedObject::RequestId::kPrevious:
                    // The first successful request of a connection has no predecessor, so its own
                    // id is used instead.
                    m.header.request_id = previous_request.value_or(request_id);
                    break;
                case ScriptedObject::RequestId::kUnknown:
                    m.header.request_id = unknown_ids[unknown_index++];
                    break;
            }
            m.header.object_id = object.object_id;
            m.header.define_id = define_id;
            m.header.entry_number = object.entry_number.value_or(static_cast<std::uint32_t>(i + 1));
            m.header.out_of = object.out_of.value_or(total);
            m.block = build_block(definition, object);
            messages.push_back(std::move(m));
        }

        // The whole batch goes in under one lock, so the dispatch thread cannot take part of it
        // before the rest is queued. An empty batch sends no message at all but still updates the
        // last request id.
        const std::lock_guard lock(connection_->mutex);
        connection_->last_request_id = request_id;
        for (PendingMessage& m : messages) {
            m.seq = connection_->next_seq++;
            // Finds the place after all entries with the same due time. With 1.0, 2.0 and 2.0
            // queued, a new 2.0 goes last, so equal times keep the order of their seq numbers.
            const auto at = std::upper_bound(
                connection_->pending.begin(), connection_->pending.end(), m,
                [](const PendingMessage& a, const PendingMessage& b) { return a.due < b.due; });
            connection_->pending.insert(at, std::move(m));
        }
    }

    void set_object_data_handler(ObjectDataHandler handler) override {
        const std::lock_guard lock(connection_->mutex);
        connection_->handler = std::move(handler);
    }

    void shutdown() override {
        if (shut_) {
            return;
        }
        // A thread cannot join itself. The check stands before shut_ is set, so a refused call
        // leaves the connection running and a later call from another thread can still shut it
        // down.
        if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
            throw std::logic_error("a traffic connection cannot be shut down from its dispatch");
        }
        shut_ = true;
        stop_.store(true);
        if (thread_.joinable()) {
            // The join must come before the connection mutex is taken, because the dispatch thread
            // needs that mutex to finish its pass; holding it here would deadlock.
            thread_.join();
        }
        {
            const std::lock_guard lock(connection_->mutex);
            // From here on pump() skips this connection, new requests throw, and messages not yet
            // delivered are discarded.
            connection_->closed = true;
            connection_->pending.clear();
            connection_->handler = nullptr;
        }
        const std::lock_guard lock(client_->mutex);
        // Reached once per connection, whether it was shut down explicitly or by its destructor.
        ++client_->shutdowns;
    }

  private:
    std::shared_ptr<ClientState> client_;
    std::shared_ptr<ConnectionState> connection_;
    std::atomic<bool> stop_{false};
    bool shut_ = false;
    std::thread thread_;  // last: started once everything it reads exists
};

}  // namespace

ScriptedSimConnectTrafficClient::ScriptedSimConnectTrafficClient(TrafficScript script, Clock& clock,
                                                                 Dispatch dispatch)
    : state_(std::make_shared<State>(std::move(script), clock, dispatch)) {}

ScriptedSimConnectTrafficClient::~ScriptedSimConnectTrafficClient() = default;

// Records the attempt first, so failed opens show up in open_attempts() and the last name and
// timeout too. The mutex is released before any sleep, so the accessors stay usable during a slow
// open.
std::unique_ptr<SimConnectTrafficConnection> ScriptedSimConnectTrafficClient::open(
    std::string_view client_name, double confirm_timeout_seconds) {
    ScriptedOpen step;
    {
        const std::lock_guard lock(state_->mutex);
        const auto attempt = static_cast<std::size_t>(state_->open_attempts++);
        state_->last_client_name = std::string(client_name);
        state_->last_confirm_timeout = confirm_timeout_seconds;
        const auto& opens = state_->script.opens;
        if (!opens.empty()) {
            // Attempts beyond the list reuse its last entry: with two entries, attempts 0, 1 and 2
            // take entries 0, 1 and 1.
            step = opens[std::min(attempt, opens.size() - 1)];
        }
    }
    if (step.error) {
        throw std::runtime_error(step.error->empty() ? kSimConnectOpenFailed : *step.error);
    }
    // A delay equal to the timeout still succeeds. With a delay of 0.3 s, a timeout of 0.3 opens,
    // while 0.2 sleeps for 0.2 s and then throws.
    if (step.confirm_delay_seconds > confirm_timeout_seconds) {
        state_->clock.sleep_for(confirm_timeout_seconds);
        throw std::runtime_error(fmt::format(
            "SimConnect did not confirm the connection within {} s.", confirm_timeout_seconds));
    }
    state_->clock.sleep_for(step.confirm_delay_seconds);
    auto connection = std::make_shared<ConnectionState>();
    {
        const std::lock_guard lock(state_->mutex);
        auto& list = state_->connections;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const auto& weak) { return weak.expired(); }),
                   list.end());
        list.push_back(connection);
    }
    return std::make_unique<ScriptedConnection>(state_, std::move(connection));
}

// Collects strong references under the lock and delivers after releasing it, since a handler may
// call back into methods that lock the client's mutex. Each connection gets one pass, so what a
// handler requests on its own connection waits for the next pump, even with no delay.
void ScriptedSimConnectTrafficClient::pump() {
    std::vector<std::shared_ptr<ConnectionState>> connections;
    {
        const std::lock_guard lock(state_->mutex);
        for (const auto& weak : state_->connections) {
            if (auto c = weak.lock()) {
                connections.push_back(std::move(c));
            }
        }
    }
    const double now = state_->clock.steady_time();
    for (const auto& c : connections) {
        deliver_due(*c, now);
    }
}

int ScriptedSimConnectTrafficClient::open_attempts() const {
    const std::lock_guard lock(state_->mutex);
    return state_->open_attempts;
}

int ScriptedSimConnectTrafficClient::shutdowns() const {
    const std::lock_guard lock(state_->mutex);
    return state_->shutdowns;
}

// Counts connections that are open and not yet shut down. A connection that was closed but not
// destroyed is still in the list, hence the check of its closed flag.
int ScriptedSimConnectTrafficClient::live_connections() const {
    std::vector<std::shared_ptr<ConnectionState>> connections;
    {
        const std::lock_guard lock(state_->mutex);
        for (const auto& weak : state_->connections) {
            if (auto c = weak.lock()) {
                connections.push_back(std::move(c));
            }
        }
    }
    int live = 0;
    for (const auto& c : connections) {
        const std::lock_guard lock(c->mutex);
        live += c->closed ? 0 : 1;
    }
    return live;
}

std::string ScriptedSimConnectTrafficClient::last_client_name() const {
    const std::lock_guard lock(state_->mutex);
    return state_->last_client_name;
}

std::optional<double> ScriptedSimConnectTrafficClient::last_confirm_timeout() const {
    const std::lock_guard lock(state_->mutex);
    return state_->last_confirm_timeout;
}

// Returns a copy taken under the lock, so the caller can examine it while connections go on adding
// datums.
std::vector<ScriptedSimConnectTrafficClient::Datum> ScriptedSimConnectTrafficClient::datums()
    const {
    const std::lock_guard lock(state_->mutex);
    return state_->datums;
}

std::vector<ScriptedSimConnectTrafficClient::Request> ScriptedSimConnectTrafficClient::requests()
    const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// ---- the script file ----

const std::vector<std::pair<std::string, std::string>>& scripted_datum_keys() {
    // The order matters: parse_object tells numbers from texts by position, so a new numeric key
    // belongs among the first seven places and kNumericDatums has to grow with it.
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"lat", "PLANE LATITUDE"},
        {"lon", "PLANE LONGITUDE"},
        {"alt_ft", "PLANE ALTITUDE"},
        {"heading", "PLANE HEADING DEGREES TRUE"},
        {"gs_kt", "GROUND VELOCITY"},
        {"vs_fpm", "VERTICAL SPEED"},
        {"on_ground", "SIM ON GROUND"},
        {"title", "TITLE"},
        {"atc_id", "ATC ID"},
        {"atc_airline", "ATC AIRLINE"},
        {"atc_flight_number", "ATC FLIGHT NUMBER"},
        {"atc_type", "ATC TYPE"},
    };
    return keys;
}

namespace {

// The first seven datum keys are numbers, the rest texts.
constexpr std::size_t kNumericDatums = 7;

// Every check below ends here, which is why the helpers can use a value right after testing it.
// The prefix is the path in the script, such as "batches[0].objects[2].lat".
[[noreturn]] void bad(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// Rejects misspelled keys that would otherwise be ignored silently. It also establishes that the
// value is an object, so the parsers call it before looking up any key.
void only_keys(const Json& object, const std::string& where,
               std::initializer_list<std::string_view> allowed,
               const std::vector<std::pair<std::string, std::string>>* more = nullptr) {
    if (!object.is_object()) {
        bad(where, "must be an object");
    }
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        bool known = std::find(allowed.begin(), allowed.end(), key) != allowed.end();
        if (!known && more != nullptr) {
            known = std::any_of(more->begin(), more->end(),
                                [&key](const auto& pair) { return pair.first == key; });
        }
        if (!known) {
            bad(where, "unknown key \"" + key + "\"");
        }
    }
}

double number_of(const Json& value, const std::string& where) {
    const std::optional<double> n = json_number(value);
    if (!n) {
        bad(where, "must be a finite number");
    }
    return *n;
}

double seconds_of(const Json& value, const std::string& where) {
    const double s = number_of(value, where);
    if (s < 0.0) {
        bad(where, "must not be negative");
    }
    return s;
}

// The integer test comes first, so 3.5 or a text is refused before any conversion. The range is
// tested in 64 bits, because a cast to 32 bits would turn 4294967296 into 0.
std::uint32_t uint32_of(const Json& value, const std::string& where) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        bad(where, "must be a whole number from 0 to 4294967295");
    }
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
}

std::string text_of(const Json& value, const std::string& where) {
    if (!value.is_string()) {
        bad(where, "must be a text");
    }
    return value.get<std::string>();
}

// Gives null for an absent key. The result points into the parsed document and is valid only as
// long as that is. A key whose value is JSON null counts as present and goes on to the type
// checks.
const Json* find(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

ScriptedObject parse_object(const Json& o, const std::string& where) {
    only_keys(o, where, {"object_id", "delay", "entry", "out_of", "request", "block_bytes"},
              &scripted_datum_keys());
    ScriptedObject object;
    const Json* id = find(o, "object_id");
    if (id == nullptr) {
        bad(where, "needs \"object_id\"");
    }
    object.object_id = uint32_of(*id, where + ".object_id");
    const auto& keys = scripted_datum_keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& [key, datum] = keys[i];
        const Json* v = find(o, key);
        // No entry is stored for an absent datum; build_block supplies the default when the object
        // is sent.
        if (v == nullptr) {
            continue;
        }
        std::string name = where;
        name.append(".").append(key);
        if (i < kNumericDatums) {
            object.numbers[datum] = number_of(*v, name);
        } else {
            object.texts[datum] = text_of(*v, name);
        }
    }
    if (const Json* v = find(o, "delay")) {
        object.delay_seconds = seconds_of(*v, where + ".delay");
    }
    if (const Json* v = find(o, "entry")) {
        object.entry_number = uint32_of(*v, where + ".entry");
    }
    if (const Json* v = find(o, "out_of")) {
        object.out_of = uint32_of(*v, where + ".out_of");
    }
    if (const Json* v = find(o, "block_bytes")) {
        object.block_bytes = uint32_of(*v, where + ".block_bytes");
    }
    if (const Json* v = find(o, "request")) {
        const std::string r = text_of(*v, where + ".request");
        if (r == "active") {
            object.request = ScriptedObject::RequestId::kActive;
        } else if (r == "previous") {
            object.request = ScriptedObject::RequestId::kPrevious;
        } else if (r == "unknown") {
            object.request = ScriptedObject::RequestId::kUnknown;
        } else {
            bad(where + ".request", "must be \"active\", \"previous\" or \"unknown\"");
        }
    }
    return object;
}

}  // namespace

// Stops at the first mistake by throwing, so a caller gets either a complete script or none. All
// keys of the root are optional, and an empty object gives a script whose opens succeed and whose
// requests are answered with nothing.
TrafficScript parse_traffic_script(std::string_view json_text) {
    const std::optional<Json> parsed = parse_json(json_text);
    if (!parsed) {
        throw std::runtime_error("the script is not JSON");
    }
    const Json& root = *parsed;
    only_keys(root, "script", {"opens", "definition_fail", "batches", "after_last"});
    TrafficScript script;
    if (const Json* opens = find(root, "opens")) {
        if (!opens->is_array()) {
            bad("opens", "must be a list");
        }
        for (std::size_t i = 0; i < opens->size(); ++i) {
            const std::string where = fmt::format("opens[{}]", i);
            const Json& o = (*opens)[i];
            only_keys(o, where, {"fail", "delay"});
            ScriptedOpen step;
            if (const Json* fail = find(o, "fail")) {
                // Accepts a boolean or a text. False leaves the error unset, so the open goes
                // ahead as if the key were absent.
                if (fail->is_boolean()) {
                    if (fail->get<bool>()) {
                        step.error = "";
                    }
                } else {
                    step.error = text_of(*fail, where + ".fail");
                }
            }
            if (const Json* delay = find(o, "delay")) {
                step.confirm_delay_seconds = seconds_of(*delay, where + ".delay");
            }
            script.opens.push_back(std::move(step));
        }
    }
    if (const Json* v = find(root, "definition_fail")) {
        script.definition_error = text_of(*v, "definition_fail");
    }
    if (const Json* batches = find(root, "batches")) {
        if (!batches->is_array()) {
            bad("batches", "must be a list");
        }
        for (std::size_t i = 0; i < batches->size(); ++i) {
            const std::string where = fmt::format("batches[{}]", i);
            const Json& b = (*batches)[i];
            only_keys(b, where, {"fail", "total", "objects"});
            ScriptedBatch batch;
            if (const Json* v = find(b, "fail")) {
                // A batch may have both a failure and objects. The objects are still checked here,
                // but the request throws before it would send them.
                batch.request_error = text_of(*v, where + ".fail");
            }
            if (const Json* v = find(b, "total")) {
                batch.total = uint32_of(*v, where + ".total");
            }
            if (const Json* objects = find(b, "objects")) {
                if (!objects->is_array()) {
                    bad(where + ".objects", "must be a list");
                }
                for (std::size_t j = 0; j < objects->size(); ++j) {
                    batch.objects.push_back(
                        parse_object((*objects)[j], fmt::format("{}.objects[{}]", where, j)));
                }
            }
            script.batches.push_back(std::move(batch));
        }
    }
    // When the key is absent the struct's default stands, and the last batch repeats.
    if (const Json* v = find(root, "after_last")) {
        const std::string mode = text_of(*v, "after_last");
        if (mode == "repeat") {
            script.repeat_last_batch = true;
        } else if (mode == "empty") {
            script.repeat_last_batch = false;
        } else {
            bad("after_last", "must be \"repeat\" or \"empty\"");
        }
    }
    return script;
}

}  // namespace nimbulon::platform
