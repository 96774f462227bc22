/*
 * Drives TrafficReader with a scripted SimConnect client and checks its replies, debug lines, log
 * and connection handling. The reader waits by sleeping on PumpingClock, and that sleep hands out
 * the script's messages that are due, so waiting and arrival share one fake time and mostly one
 * thread. TrafficTest joins config, clock, client and reader; poll() first moves the time past the
 * spacing, while a bare get_traffic() may get the held reply. One test calls the reader from a
 * second thread during a poll, and the last one runs on real time with the client's own dispatch
 * thread.
 */
#include "map/simlink/traffic_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/simconnect_traffic_script.h"
#include "tests/support/fake_clock.h"

namespace vistaro {
namespace {

namespace sc = nimbulon::platform;
using Scripted = sc::ScriptedSimConnectTrafficClient;

// Fake time whose sleeps hand the fake simulator's due messages out, so a
// batch arrives during the poll's wait exactly as the script times it.
class PumpingClock final : public nimbulon::Clock {
  public:
    double wall_time() const override { return fake_.wall_time(); }
    double steady_time() const override { return fake_.steady_time(); }
    void sleep_for(double seconds) override {
        // Time moves first and the messages are handed out after it. The other way round, a
        // message falling due during this sleep would arrive one sleep late.
        fake_.sleep_for(seconds);
        if (on_sleep) {
            on_sleep();
        }
    }
    // Moves the time without handing anything out, so a test can let a message fall due between
    // two polls and choose when it arrives.
    void advance(double seconds) { fake_.advance(seconds); }

    // May be empty; the tests without a scripted client leave it so.
    std::function<void()> on_sleep;

  private:
    nimbulon::FakeClock fake_;
};

class TrafficTest : public ::testing::Test {
  protected:
    TrafficTest() : config(ConfigMap::defaults()) {
        // Log lines are checked in many tests, so the debug log is on. The interval of 2000 ms is
        // what poll() steps over.
        config.set("traffic_debug_cmd", true);
        config.set("traffic_update_interval_ms", std::int64_t{2000});
    }
    ~TrafficTest() override {
        reader.reset();  // joins before the client and the clock go
        // The hook holds a pointer to the fixture, so it goes before the members do.
        clock.on_sleep = nullptr;
    }

    void start(const std::string& script_json) {
        // With manual dispatch a message is delivered only inside pump(), which makes its order
        // and time repeatable.
        start_with(std::make_shared<Scripted>(sc::parse_traffic_script(script_json), clock,
                                              Scripted::Dispatch::kManual));
    }
    // May be called again within a test. The new reader is built first and the old one is
    // destroyed by the assignment, at a time when client and on_sleep already belong to the new
    // script.
    void start_with(std::shared_ptr<Scripted> c) {
        client = std::move(c);
        clock.on_sleep = [this] {
            if (client) {
                client->pump();
            }
        };
        reader =
            std::make_unique<TrafficReader>(config, client,
                                            TrafficHooks{[this] { return simulator; },
                                                         [] {
                                                             return Json{{"lat", 53.0},
                                                                         {"lon", 10.0},
                                                                         {"heading", 90.0},
                                                                         {"altitude_ft", 3500.0}};
                                                         }},
                                            clock, [this](std::string_view line) {
                                                // Lines can come from a second thread when a test
                                                // calls the reader from one.
                                                const std::lock_guard<std::mutex> lock(lines_mutex);
                                                lines.emplace_back(line);
                                            });
    }
    // The next poll, past the spacing.
    Json poll() {
        // Equal to the interval set in the constructor, which is just enough for a new poll.
        clock.advance(2.0);
        return reader->get_traffic();
    }
    std::vector<std::string> logged() {
        // A copy is returned, so the caller can search it without holding the lock.
        const std::lock_guard<std::mutex> lock(lines_mutex);
        return lines;
    }
    bool logged_containing(const std::string& text) {
        const auto all = logged();
        return std::any_of(all.begin(), all.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    std::vector<std::string> callsigns(const Json& reply) {
        std::vector<std::string> out;
        for (const Json& item : reply["traffic"]) {
            out.push_back(item["callsign"]);
        }
        return out;
    }

    ConfigMap config;
    PumpingClock clock;
    std::optional<std::string> simulator = "FS2024";
    std::shared_ptr<Scripted> client;
    // Uses the clock, client, simulator and lines of this fixture, so it has to be destroyed
    // before them; the destructor does that explicitly.
    std::unique_ptr<TrafficReader> reader;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

// One aircraft for each step of the label: 11 has airline and flight number, 12 has an airline but
// no number and so falls back to its atc_id, 42 has no text at all. The heading of -10 must come
// out as 350. The delays are seconds after the request.
const char* kThreeAircraft = R"({"batches": [{"objects": [
    {"object_id": 11, "lat": 53.61, "lon": 10.01, "alt_ft": 5000, "heading": -10, "gs_kt": 250,
     "atc_airline": "DLH", "atc_flight_number": "123", "atc_id": "D-AIZZ", "delay": 0.01},
    {"object_id": 12, "lat": 53.62, "atc_airline": "DLH", "atc_id": "D-ABCD", "delay": 0.02},
    {"object_id": 42, "delay": 0.03}]}]})";

// Gives the keys in the order the reply holds them, so comparing with a list also fixes their
// order.
std::vector<std::string> keys_of(const Json& reply) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) {
        keys.push_back(key);
    }
    return keys;
}

TEST_F(TrafficTest, MockModeAnswersWithoutAnyConnection) {
    config.set("mock_mode", true);
    config.set("traffic_radius_nm", 0.4);
    // With no simulator known the gate would refuse, so the mock answer has to come before it.
    simulator.reset();
    start(kThreeAircraft);
    const Json reply = reader->get_traffic();
    EXPECT_EQ(keys_of(reply),
              (std::vector<std::string>{"ok", "source", "radius_nm", "count", "debug", "traffic"}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["source"], "mock");
    EXPECT_EQ(reply["count"], 2);
    // A radius below one mile is shown as configured.
    EXPECT_EQ(reply["radius_nm"], 0.4);
    EXPECT_EQ(reply["debug"], Json::array({"Mock traffic active."}));
    EXPECT_EQ(reply["traffic"][1]["id"], "MOCK2");
    EXPECT_EQ(client->open_attempts(), 0);
    EXPECT_TRUE(logged().empty());
}

TEST_F(TrafficTest, OnlyAnMsfsSimulatorPassesTheGate) {
    // The names refused here include both a missing simulator and an empty one, and they all get
    // the same reply without an attempt to connect.
    start(kThreeAircraft);
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(), std::optional<std::string>("P3Dv5"),
          std::optional<std::string>("XP12"), std::optional<std::string>("")}) {
        simulator = name;
        const Json reply = poll();
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["source"], "traffic_isolated");
        EXPECT_EQ(reply["error"], "Traffic is currently available only for FS2020/FS2024.");
    }
    EXPECT_EQ(client->open_attempts(), 0);
    int opens = 0;
    // The comparison ignores case, and a longer name such as MSFS2020 passes as well.
    for (const char* name : {"FS2024", "FS2020", "fs2020", "MSFS2020"}) {
        simulator = name;
        const Json reply = poll();
        EXPECT_EQ(reply["source"], "simconnect_bytype_aircraft") << name;
        ++opens;
    }
    EXPECT_EQ(client->open_attempts(), 1);  // one connection serves every poll
    // One request for each accepted poll; the four refused ones before added none.
    EXPECT_EQ(static_cast<int>(client->requests().size()), opens);
}

TEST_F(TrafficTest, ACompletedPollLabelsEveryAircraft) {
    start(kThreeAircraft);
    // The objects arrive 0.01 to 0.03 s after the request, so a timestamp taken when the batch is
    // complete must lie later than this.
    const double before = clock.wall_time();
    const Json reply = reader->get_traffic();
    EXPECT_EQ(keys_of(reply),
              (std::vector<std::string>{"ok", "source", "radius_nm", "count", "expected", "traffic",
                                        "debug", "timestamp"}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["source"], "simconnect_bytype_aircraft");
    EXPECT_EQ(reply["radius_nm"], 20.0);
    EXPECT_EQ(reply["count"], 3);
    EXPECT_EQ(reply["expected"], 3);
    EXPECT_EQ(callsigns(reply), (std::vector<std::string>{"DLH 123", "D-ABCD", "AI 42"}));
    EXPECT_EQ(reply["traffic"][0]["heading"], 350.0);
    EXPECT_GT(reply["timestamp"].get<double>(), before);

    const std::vector<std::string> debug = reply["debug"];
    // Five summary lines, then one line for each of the three aircraft, as there was no error line
    // between them.
    ASSERT_EQ(debug.size(), 8u);
    // 20 NM times 1852 m is 37040 m.
    EXPECT_EQ(debug[0], "Requested AIRCRAFT SimObjects within 20.0 NM / 37040 m.");
    EXPECT_EQ(debug[1], "Received 3 object(s); expected=3.");
    EXPECT_EQ(debug[2], "Appeared=3, disappeared=0, last_good_age=0.0s.");
    EXPECT_EQ(debug[3], "Data definition=1, fresh request=1.");
    EXPECT_EQ(debug[4], "Text fields=on, consecutive_empty=0, soft_resets=0.");
    EXPECT_EQ(debug[5],
              "AI-11: lat=53.610000, lon=10.010000, alt=5000 ft, hdg=350, gs=250 kt | "
              "callsign=DLH 123; atc_id=D-AIZZ; atc_airline=DLH; atc_flight_number=123");
    EXPECT_EQ(debug[7],
              "AI-42: lat=0.000000, lon=0.000000, alt=0 ft, hdg=0, gs=0 kt | "
              "callsign=AI 42");

    // The connection and its definition as SimConnect saw them.
    EXPECT_EQ(client->last_client_name(), "Request Data");
    EXPECT_EQ(client->last_confirm_timeout(), 5.0);
    const auto datums = client->datums();
    // Seven numeric fields and then five texts. This order is also the layout of the data block,
    // so a change here has to be made in the code that reads the block too.
    ASSERT_EQ(datums.size(), 12u);
    EXPECT_EQ(datums[0].name, "PLANE LATITUDE");
    EXPECT_EQ(datums[0].units, "degrees");
    EXPECT_EQ(datums[5].units, "feet per minute");
    EXPECT_EQ(datums[6].name, "SIM ON GROUND");
    EXPECT_EQ(datums[6].units, "Bool");
    EXPECT_EQ(datums[11].name, "ATC TYPE");
    // A text field has no unit, which is something other than an empty unit string.
    EXPECT_EQ(datums[11].units, std::nullopt);
    EXPECT_EQ(datums[11].datatype, sc::SIMCONNECT_DATATYPE_STRING256);
    EXPECT_EQ(datums[0].datatype, sc::SIMCONNECT_DATATYPE_FLOAT64);
    for (const auto& d : datums) {
        EXPECT_EQ(d.epsilon, 0.0f);
        EXPECT_EQ(d.datum_id, sc::SIMCONNECT_UNUSED);
    }
    const auto requests = client->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].radius_m, 37040u);
    EXPECT_EQ(requests[0].object_type, sc::SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);

    const auto log = logged();
    EXPECT_EQ(log.front().rfind("[TRF ", 0), 0u);
    EXPECT_TRUE(logged_containing("] opened isolated traffic SimConnect session"));
    EXPECT_TRUE(logged_containing("] setup data definition def=1"));
    EXPECT_TRUE(
        logged_containing("] poll #1: request radius=20.0NM/37040m def=1 req=1 fresh_req=yes"));
    EXPECT_TRUE(logged_containing(
        "] first object in batch: id=11 entry=1/3 label=DLH 123 lat=53.61000 lon=10.01000"));
    // Three objects arrive, but only the first of a batch is logged on its own.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.find("first object in batch") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(logged_containing(
        "] poll #1: received=3 expected=3 appeared=3 disappeared=0 last_good_age=0.0s"));
    // On the first poll there is no earlier batch, so all of its aircraft count as having
    // appeared.
    EXPECT_TRUE(logged_containing("] poll #1: appeared ids: 11,12,42"));
}

// The script still carries airline and registration. With the text fields off they are not asked
// for, so the definition shrinks to its seven numbers and the labels fall back to the object
// number.
TEST_F(TrafficTest, WithoutTextFieldsEveryLabelIsTheObjectNumber) {
    config.set("traffic_text_fields", false);
    start(kThreeAircraft);
    const Json reply = reader->get_traffic();
    EXPECT_EQ(callsigns(reply), (std::vector<std::string>{"AI 11", "AI 12", "AI 42"}));
    EXPECT_EQ(reply["traffic"][0]["atc_airline"], "");
    EXPECT_EQ(client->datums().size(), 7u);
    EXPECT_EQ(reply["debug"][4], "Text fields=off, consecutive_empty=0, soft_resets=0.");
}

TEST_F(TrafficTest, RadiusIsAtLeastOneMileInTheRequestOnly) {
    // The 0.2 NM row is raised to one mile, 1852 m, for the simulator, while the reply and the
    // debug line keep 0.2. The others are converted as they are: 2.5 times 1852 is 4630.
    const struct {
        double nm;
        std::uint32_t m;
        const char* line;
    } cases[] = {
        {0.2, 1852, "Requested AIRCRAFT SimObjects within 0.2 NM / 1852 m."},
        {20.0, 37040, "Requested AIRCRAFT SimObjects within 20.0 NM / 37040 m."},
        {2.5, 4630, "Requested AIRCRAFT SimObjects within 2.5 NM / 4630 m."},
    };
    start(kThreeAircraft);
    for (const auto& c : cases) {
        config.set("traffic_radius_nm", c.nm);
        const Json reply = poll();
        EXPECT_EQ(reply["radius_nm"], c.nm);
        EXPECT_EQ(reply["debug"][0], c.line);
        EXPECT_EQ(client->requests().back().radius_m, c.m);
    }
}

TEST_F(TrafficTest, PollsAreSpacedByTheIntervalAndAtLeastHalfASecond) {
    start(kThreeAircraft);
    // Spacing counts from the start of the last poll, not from its end.
    const auto call_at = [this](double poll_start, double offset) {
        clock.advance(poll_start + offset - clock.steady_time());
        return reader->get_traffic();
    };
    // Below the floor of half a second: the call at 0.3 s gets the held reply although 0.2 s are
    // over, and the one at 0.5 s polls anew.
    config.set("traffic_update_interval_ms", std::int64_t{200});
    double poll_start = clock.steady_time();
    const Json first = reader->get_traffic();
    EXPECT_EQ(call_at(poll_start, 0.3), first);
    EXPECT_EQ(client->requests().size(), 1u);
    const Json second = call_at(poll_start, 0.5);
    EXPECT_NE(second["timestamp"], first["timestamp"]);
    EXPECT_EQ(client->requests().size(), 2u);

    config.set("traffic_update_interval_ms", std::int64_t{6000});
    // The second poll began half a second after the first, and the 6 s are measured from there:
    // 5.9 s is too early, 6.0 s is enough.
    poll_start += 0.5;
    EXPECT_EQ(call_at(poll_start, 5.9), second);
    EXPECT_EQ(client->requests().size(), 2u);
    call_at(poll_start, 6.0);
    EXPECT_EQ(client->requests().size(), 3u);
}

TEST_F(TrafficTest, ACallDuringAPollGetsTheBusyReplyAndTheHeldOneStaysAsItWas) {
    start(kThreeAircraft);
    const Json first = reader->get_traffic();
    std::optional<Json> busy;
    // Replaces the fixture's hook, so it has to pump as well or the batch would not arrive. The
    // second call is made from within the poll's wait and joined there; if the reader made that
    // call wait for the poll, both would hang.
    clock.on_sleep = [this, &busy] {
        client->pump();
        // The wait sleeps more than once, but a single busy reply is wanted.
        if (!busy) {
            std::thread([this, &busy] { busy = reader->get_traffic(); }).join();
        }
    };
    const Json second = poll();
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ((*busy)["stale"], true);
    EXPECT_EQ((*busy)["count"], 3);
    // The busy reply is a marked copy of the first poll's result, hence the old timestamp and one
    // debug line more.
    EXPECT_EQ((*busy)["timestamp"], first["timestamp"]);
    EXPECT_EQ((*busy)["debug"].back(),
              "Traffic poll skipped: previous SimConnect request is still in flight.");
    EXPECT_EQ((*busy)["debug"].size(), first["debug"].size() + 1);
    EXPECT_EQ(keys_of(*busy).back(), "stale");  // new keys go behind the held ones
    EXPECT_FALSE(second.contains("stale"));
    // The mark and the added line must not have reached the result that the reader holds.
    EXPECT_EQ(reader->traffic_last_result(), second);
    // The busy call sent no request of its own.
    EXPECT_EQ(client->requests().size(), 2u);
}

TEST_F(TrafficTest, ThePartialBatchEndsTheWaitOnceItHasBeenStill) {
    // Ten objects are announced and four come, the last at 0.15 s. The poll must end 0.2 to 0.3 s
    // after that one, neither at once nor after the full wait for the missing six.
    start(R"({"batches": [{"total": 10, "objects": [
        {"object_id": 1, "delay": 0.0}, {"object_id": 2, "delay": 0.05},
        {"object_id": 3, "delay": 0.1}, {"object_id": 4, "delay": 0.15}]}]})");
    const double start_time = clock.steady_time();
    const Json reply = reader->get_traffic();
    const double waited = clock.steady_time() - start_time;
    EXPECT_EQ(reply["count"], 4);
    EXPECT_EQ(reply["expected"], 10);
    EXPECT_GT(waited, 0.35);
    EXPECT_LT(waited, 0.45);
}

TEST_F(TrafficTest, NoObjectAtAllWaitsTheWholeTime) {
    start(R"({"batches": [{"objects": []}]})");
    const double start_time = clock.steady_time();
    const Json reply = reader->get_traffic();
    // The upper bound leaves room for the last sleep to run a little past 1.25 s.
    EXPECT_GE(clock.steady_time() - start_time, 1.25);
    EXPECT_LT(clock.steady_time() - start_time, 1.3);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["count"], 0);
    // No message arrived, so no total was announced; null says unknown, where 0 would claim an
    // empty sky.
    EXPECT_TRUE(reply["expected"].is_null());
    EXPECT_EQ(reply["debug"][1], "Received 0 object(s); expected=unknown.");
    // An age of -1.0 stands for no good batch so far.
    EXPECT_EQ(reply["debug"][2], "Appeared=0, disappeared=0, last_good_age=-1.0s.");
}

TEST_F(TrafficTest, TheAnnouncedTotalComesFromTheFirstMessageThatHasOne) {
    // In the first batch each message says 0, which is no total. In the second the totals are 0, 7
    // and 0, so 7 is taken from the middle one and kept.
    start(R"({"batches": [{"objects": [
        {"object_id": 1, "out_of": 0}, {"object_id": 2, "out_of": 0, "delay": 0.05}]},
        {"objects": [{"object_id": 1, "out_of": 0}, {"object_id": 2, "out_of": 7, "delay": 0.05},
                     {"object_id": 3, "out_of": 0, "delay": 0.06}]}]})");
    const Json first = reader->get_traffic();
    EXPECT_EQ(first["count"], 2);
    EXPECT_TRUE(first["expected"].is_null());
    const Json second = poll();
    EXPECT_EQ(second["count"], 3);
    EXPECT_EQ(second["expected"], 7);  // a later total of 0 leaves it
}

TEST_F(TrafficTest, LateAnswersAreDroppedAndUnknownOnesNoted) {
    // "previous" answers with the number of an earlier request and "unknown" with one the reader
    // did not give out. Neither object may enter the batch, but only the second kind leaves an
    // error.
    start(R"({"batches": [
        {"objects": [{"object_id": 1}]},
        {"objects": [{"object_id": 5, "request": "previous"}, {"object_id": 2, "delay": 0.01}]},
        {"objects": [{"object_id": 6, "request": "unknown"}, {"object_id": 3, "delay": 0.01}]}]})");
    reader->get_traffic();
    const Json late = poll();
    EXPECT_EQ(callsigns(late), (std::vector<std::string>{"AI 2"}));
    // Five summary lines and one aircraft.
    EXPECT_EQ(late["debug"].size(), 6u);  // no error line
    EXPECT_EQ(reader->traffic_last_error(), std::nullopt);

    const Json unknown = poll();
    EXPECT_EQ(callsigns(unknown), (std::vector<std::string>{"AI 3"}));
    // An error line goes in behind the five summary lines and before the aircraft.
    const std::string error = unknown["debug"][5];
    EXPECT_EQ(error.rfind("Late/unknown traffic SimObject request id=", 0), 0u);
    EXPECT_NE(error.find(" swallowed."), std::string::npos);
}

TEST_F(TrafficTest, AnAnswerAfterTheBatchWasTakenNeverReachesTheNextBatch) {
    // With a total of 1 the first poll ends at object 1, while object 99 is due half a second
    // after the request.
    start(R"({"batches": [
        {"total": 1, "objects": [{"object_id": 1}, {"object_id": 99, "delay": 0.5}]},
        {"objects": [{"object_id": 2}]}]})");
    EXPECT_EQ(reader->get_traffic()["count"], 1);  // complete at once; 99 comes later
    // advance() hands nothing out, so 99 is delivered by the pump below, when no poll is waiting.
    clock.advance(1.0);
    client->pump();  // 99 arrives between the polls
    const Json next = poll();
    EXPECT_EQ(callsigns(next), (std::vector<std::string>{"AI 2"}));
    EXPECT_EQ(reader->traffic_last_error(), std::nullopt);  // known, so dropped silently
}

TEST_F(TrafficTest, AShortBlockIsAParseErrorForThatAircraftOnly) {
    // The first object's block is cut to 40 bytes. A full one has 1336: seven numbers of 8 bytes
    // and five texts of 256.
    start(R"({"batches": [{"objects": [
        {"object_id": 1, "block_bytes": 40}, {"object_id": 2, "delay": 0.01}]}]})");
    const Json reply = reader->get_traffic();
    // One unreadable aircraft does not fail the poll; the other one is still served.
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(callsigns(reply), (std::vector<std::string>{"AI 2"}));
    EXPECT_EQ(reply["debug"][5], "Traffic parse error: data block of 40 bytes, expected 1336");
    EXPECT_TRUE(logged_containing("] Traffic parse error: data block of 40 bytes"));
}

TEST_F(TrafficTest, EmptyRepliesAreBridgedThenPauseTheTraffic) {
    config.set("traffic_error_pause_seconds", std::int64_t{20});
    // A good batch followed by empty ones. The first empty reply is covered by the good batch, and
    // the second in a row starts the pause.
    start(R"({"batches": [{"objects": [{"object_id": 1}, {"object_id": 2, "delay": 0.01}]},
                          {"objects": []}, {"objects": []}, {"objects": []}],
              "after_last": "empty"})");
    const Json good = reader->get_traffic();
    const double good_at = clock.steady_time();
    clock.advance(1.75);  // with the poll's 2 s and its empty wait of 1.25 s: 5 s
    const Json stale = poll();
    EXPECT_EQ(stale["ok"], true);
    EXPECT_EQ(stale["stale"], true);
    EXPECT_DOUBLE_EQ(stale["stale_age"].get<double>(), clock.steady_time() - good_at);
    EXPECT_NEAR(stale["stale_age"].get<double>(), 5.0, 0.05);
    EXPECT_EQ(stale["traffic"], good["traffic"]);
    EXPECT_EQ(stale["timestamp"], good["timestamp"]);
    // A copy of the good reply's lines with two added: why the old batch was kept, and the count
    // of empty replies.
    EXPECT_EQ(stale["debug"].size(), good["debug"].size() + 2);
    EXPECT_EQ(stale["debug"].back(), "Consecutive empty replies=1.");
    const std::string kept = stale["debug"][stale["debug"].size() - 2];
    // Only "(5." is compared, as the wait's last sleep may carry the age slightly past 5.0 s.
    EXPECT_EQ(kept.rfind("Empty traffic reply ignored; keeping last good batch (5.", 0), 0u);
    EXPECT_TRUE(logged_containing("] poll #2: empty reply ignored, keeping stale traffic age=5."));

    const Json paused = poll();
    const std::string reason =
        "Traffic paused for 20s after 2 empty replies. This isolates FS2024/SimConnect traffic "
        "issues from the map.";
    EXPECT_EQ(keys_of(paused),
              (std::vector<std::string>{"ok", "traffic", "count", "paused", "clear_traffic",
                                        "source", "error", "debug"}));
    EXPECT_EQ(paused["ok"], false);
    EXPECT_EQ(paused["clear_traffic"], true);
    EXPECT_EQ(paused["error"], reason);
    EXPECT_EQ(paused["debug"], Json::array({reason}));
    EXPECT_TRUE(logged_containing(
        "] poll #3: 2 empty replies after good batch; pause traffic for 20s (reset #1)"));
    EXPECT_EQ(reader->traffic_soft_reset_count(), 1);
    // The pause starts the count afresh, so the empty reply after it is not taken as the third in
    // a row.
    EXPECT_EQ(reader->traffic_consecutive_empty(), 0);
    EXPECT_FALSE(reader->traffic_connected());
    // The connection is closed for the length of the pause and not kept idle.
    EXPECT_EQ(client->live_connections(), 0);

    // During the pause nothing reaches the simulator.
    const auto requests = client->requests().size();
    clock.advance(5.0);
    const Json during = reader->get_traffic();
    EXPECT_EQ(keys_of(during), (std::vector<std::string>{
                                   "ok", "traffic", "count", "stale", "paused", "clear_traffic",
                                   "pause_remaining", "source", "error", "debug"}));
    EXPECT_EQ(during["source"], "traffic_isolated");
    EXPECT_EQ(during["error"], reason);
    // 5 of the 20 s have gone by.
    EXPECT_NEAR(during["pause_remaining"].get<double>(), 15.0, 1e-6);
    EXPECT_EQ(client->requests().size(), requests);

    // After it, a fresh connection, and an empty reply is an ordinary one.
    clock.advance(15.01);
    const Json after = reader->get_traffic();
    EXPECT_EQ(after["ok"], true);
    EXPECT_EQ(after["count"], 0);
    // The reset has also dropped the good batch, so there is nothing old to serve in its place.
    EXPECT_FALSE(after.contains("stale"));
    EXPECT_EQ(client->open_attempts(), 2);
    // The new connection gets a new definition number, 2. Request numbers run on across the reset:
    // three polls before it, so this is the fourth.
    EXPECT_EQ(after["debug"][3], "Data definition=2, fresh request=4.");
}

TEST_F(TrafficTest, AResetCountOfZeroOrOnePausesAtTheFirstEmptyReply) {
    // 0 has to act like 1. Each round builds a new client and reader, so the second does not
    // inherit the first one's pause.
    for (const std::int64_t reset_after : {0, 1}) {
        config.set("traffic_empty_reset_after", reset_after);
        start(R"({"batches": [{"objects": [{"object_id": 1}]}, {"objects": []}]})");
        reader->get_traffic();
        const Json reply = poll();
        EXPECT_EQ(reply["paused"], true) << reset_after;
        EXPECT_NE(reply["error"].get<std::string>().find("after 1 empty replies"),
                  std::string::npos);
    }
}

TEST_F(TrafficTest, AnEmptyReplyAfterAMinuteIsAnOrdinaryReply) {
    start(R"({"batches": [{"objects": [{"object_id": 1}, {"object_id": 2, "delay": 0.01}]},
                          {"objects": []}]})");
    reader->get_traffic();
    // With the poll's step and its empty wait the good batch is more than 63 s old, too old to be
    // shown in place of the empty reply.
    clock.advance(60.0);
    const Json reply = poll();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["count"], 0);
    EXPECT_FALSE(reply.contains("stale"));
    // The reset limit was not reached, and an ordinary empty reply does not clear the count
    // either.
    EXPECT_EQ(reader->traffic_consecutive_empty(), 1);  // the count keeps its value
    EXPECT_TRUE(logged_containing("] poll #2: disappeared ids: 1,2"));
}

TEST_F(TrafficTest, LoggedIdListsStopAtTwelve) {
    // Numbers run downwards from 99, so 15 objects are 99 to 85 and 12 are 99 to 88. The log lists
    // them upwards, which shows that they are sorted and not in order of arrival.
    const auto batch = [](int n) {
        std::string objects;
        for (int i = 1; i <= n; ++i) {
            objects += (i > 1 ? "," : "") + std::string(R"({"object_id": )") +
                       std::to_string(100 - i) + "}";
        }
        return R"({"total": )" + std::to_string(n) + R"(, "objects": [)" + objects + "]}";
    };
    start(R"({"batches": [)" + batch(15) + "," + batch(12) + R"(, {"objects": []}]})");
    reader->get_traffic();
    // Fifteen appeared: the twelve lowest are listed and the dots stand for 97, 98 and 99.
    EXPECT_TRUE(
        logged_containing("] poll #1: appeared ids: 85,86,87,88,89,90,91,92,93,94,95,96..."));
    clock.advance(60.0);
    poll();
    EXPECT_TRUE(logged_containing("] poll #2: disappeared ids: 85,86,87"));
    // Makes the good batch too old to cover the empty one; otherwise the poll would keep it and
    // log no disappearance.
    clock.advance(60.0);
    poll();
    EXPECT_TRUE(
        logged_containing("] poll #3: disappeared ids: 88,89,90,91,92,93,94,95,96,97,98,99"));
    // Exactly twelve fit, so no dots may follow.
    EXPECT_FALSE(logged_containing("97,98,99..."));
}

TEST_F(TrafficTest, ARequestFailurePausesAndTearsTheConnectionDown) {
    // Below the floor: the log and the later replies speak of 5 s, not 3.
    config.set("traffic_error_pause_seconds", std::int64_t{3});
    start(R"({"batches": [{"fail": "RequestDataOnSimObjectType returned E_FAIL"},
                          {"objects": [{"object_id": 1}]}]})");
    const Json reply = reader->get_traffic();
    EXPECT_EQ(keys_of(reply),
              (std::vector<std::string>{"ok", "traffic", "count", "stale", "paused",
                                        "clear_traffic", "source", "error", "debug"}));
    EXPECT_EQ(reply["ok"], false);
    // The failure reply carries no old aircraft, and says so.
    EXPECT_EQ(reply["stale"], false);
    EXPECT_EQ(reply["error"], "RequestDataOnSimObjectType returned E_FAIL");
    EXPECT_EQ(reply["debug"],
              Json::array({"Traffic request failed: RequestDataOnSimObjectType returned E_FAIL",
                           "Traffic markers were cleared and the optional traffic layer was "
                           "paused."}));
    EXPECT_TRUE(logged_containing(
        "] poll #1: EXCEPTION SimConnectError: RequestDataOnSimObjectType returned E_FAIL; "
        "pause traffic for 5s"));
    EXPECT_EQ(client->live_connections(), 0);

    // Repeated calls get the reason for the pause, which wraps the original error in its type and
    // the length of the pause.
    const Json during = reader->get_traffic();
    EXPECT_EQ(during["error"],
              "Traffic paused for 5s after traffic exception: SimConnectError: "
              "RequestDataOnSimObjectType returned E_FAIL");
    EXPECT_LE(during["pause_remaining"].get<double>(), 5.0);
    // At 4.9 s the pause still holds; 0.2 s later it is over and a new connection gets the
    // script's second batch.
    clock.advance(4.9);
    EXPECT_GE(reader->get_traffic()["pause_remaining"].get<double>(), 0.0);
    clock.advance(0.2);
    EXPECT_EQ(reader->get_traffic()["count"], 1);
}

TEST_F(TrafficTest, WithoutAClientLayerTheSetupFailsAndIsTriedAgain) {
    reader = std::make_unique<TrafficReader>(
        config, nullptr, TrafficHooks{[this] { return simulator; }, {}}, clock,
        [this](std::string_view line) {
            const std::lock_guard<std::mutex> lock(lines_mutex);
            lines.emplace_back(line);
        });
    const Json reply = reader->get_traffic();
    EXPECT_EQ(keys_of(reply),
              (std::vector<std::string>{"ok", "traffic", "count", "source", "error", "debug"}));
    EXPECT_EQ(reply["source"], "simconnect");
    EXPECT_EQ(reply["error"], "SimConnect client layer is not installed.");
    // A failed setup does not pause the traffic, unlike a failed request; the normal spacing alone
    // limits how soon it is tried again.
    EXPECT_FALSE(reply.contains("paused"));
    EXPECT_TRUE(
        logged_containing("] poll #1: setup failed: SimConnect client layer is not "
                          "installed."));
    EXPECT_EQ(reader->get_traffic(), reply);  // held within the spacing
    EXPECT_EQ(poll()["source"], "simconnect");
    EXPECT_TRUE(logged_containing("] poll #2: setup failed"));
}

TEST_F(TrafficTest, AFailedOpenIsReportedAndTheNextPollOpensAgain) {
    // Three openings in turn: a refusal, a confirmation after 6 s where the limit is 5 s, and a
    // success.
    start(R"({"opens": [{"fail": true}, {"delay": 6.0}, {}],
              "batches": [{"objects": [{"object_id": 1}]}]})");
    const Json first = reader->get_traffic();
    EXPECT_EQ(first["ok"], false);
    EXPECT_EQ(first["error"], "Did not find Flight Simulator running.");
    EXPECT_TRUE(logged_containing(
        "] traffic SimConnect open failed: Did not find Flight Simulator running."));
    const Json second = poll();
    EXPECT_EQ(second["error"], "SimConnect did not confirm the connection within 5 s.");
    const Json third = poll();
    EXPECT_EQ(third["ok"], true);
    EXPECT_EQ(client->open_attempts(), 3);
}

TEST_F(TrafficTest, ADefinitionFailureKeepsTheConnectionForTheNextSetup) {
    start(R"({"definition_fail": "AddToDataDefinition returned E_INVALIDARG"})");
    const Json reply = reader->get_traffic();
    EXPECT_EQ(reply["error"], "Traffic setup failed: AddToDataDefinition returned E_INVALIDARG");
    EXPECT_TRUE(logged_containing("] Traffic setup failed: AddToDataDefinition"));
    // Connected but not ready: the connection stands and only the definition is missing, so the
    // next poll repeats the setup without opening a second one.
    EXPECT_TRUE(reader->traffic_connected());
    EXPECT_FALSE(reader->traffic_ready());
    poll();
    EXPECT_EQ(client->open_attempts(), 1);
    EXPECT_EQ(client->live_connections(), 1);
}

TEST_F(TrafficTest, SetupIsOncePerConnectionAndAgainAfterAHardReset) {
    start(kThreeAircraft);
    ASSERT_TRUE(reader->_setup_traffic_request());
    // A second call finds the setup done and succeeds without adding a datum or opening again.
    ASSERT_TRUE(reader->_setup_traffic_request());
    EXPECT_EQ(client->datums().size(), 12u);
    EXPECT_EQ(client->open_attempts(), 1);
    reader->_hard_reset_traffic_subsystem();
    EXPECT_FALSE(reader->traffic_connected());
    EXPECT_FALSE(reader->traffic_ready());
    // A reset on purpose is no failure, so it leaves no error behind.
    EXPECT_EQ(reader->traffic_connection_error(), std::nullopt);
    EXPECT_EQ(client->shutdowns(), 1);
    ASSERT_TRUE(reader->_setup_traffic_request());
    EXPECT_EQ(client->open_attempts(), 2);
    // The client counts over both connections: twelve datums each, the second dozen under
    // definition 2.
    EXPECT_EQ(client->datums().size(), 24u);
    EXPECT_EQ(client->datums().back().define_id, 2u);
    // The new connection's handler is installed: a poll gets its batch.
    EXPECT_EQ(reader->get_traffic()["count"], 3);
}

TEST_F(TrafficTest, AHardResetKeepsTheNewest200OfMoreThan1000RequestNumbers) {
    config.set("traffic_debug_cmd", false);
    start(R"({"batches": [{"objects": [{"object_id": 1}]}]})");
    // Each poll uses one number, so the numbers 1 to 1000 are known afterwards.
    for (int i = 0; i < 1000; ++i) {
        poll();
    }
    EXPECT_EQ(reader->known_request_count(), 1000u);
    reader->_hard_reset_traffic_subsystem();
    // Exactly 1000 are still kept in full; trimming starts above that.
    EXPECT_EQ(reader->known_request_count(), 1000u);
    poll();
    EXPECT_EQ(reader->known_request_count(), 1001u);
    reader->_hard_reset_traffic_subsystem();
    EXPECT_EQ(reader->known_request_count(), 200u);
    // The newest 200 of 1001 are 802 to 1001, so 802 is the oldest one kept and 801 the first one
    // dropped.
    EXPECT_TRUE(reader->is_known_request_value(1001));
    EXPECT_TRUE(reader->is_known_request_value(802));
    EXPECT_FALSE(reader->is_known_request_value(801));
    EXPECT_FALSE(reader->is_known_request_value(1));
    // With the debug switch off, a thousand polls and two resets log nothing.
    EXPECT_TRUE(logged().empty());
}

TEST(TrafficDispatchThread, DeliversOnItsOwnThreadAndIsJoinedWithTheReader) {
    ConfigMap config = ConfigMap::defaults();
    // No pumping here: the client's own thread delivers the messages in real time, so the reader
    // is tested with a handler running beside its wait.
    auto client = std::make_shared<Scripted>(sc::parse_traffic_script(R"({"batches": [{"objects": [
            {"object_id": 1, "atc_id": "D-EFGH"}, {"object_id": 2, "delay": 0.01}]}]})"),
                                             nimbulon::system_clock(), Scripted::Dispatch::kThread);
    auto reader = std::make_unique<TrafficReader>(
        config, client, TrafficHooks{[] { return std::optional<std::string>("FS2020"); }, {}});
    const Json reply = reader->get_traffic();
    EXPECT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["traffic"][0]["callsign"], "D-EFGH");
    EXPECT_EQ(client->live_connections(), 1);
    // The test still holds the client, so it can see that destroying the reader closed the
    // connection, and did so once.
    reader.reset();
    EXPECT_EQ(client->live_connections(), 0);
    EXPECT_EQ(client->shutdowns(), 1);
}

}  // namespace
}  // namespace vistaro
