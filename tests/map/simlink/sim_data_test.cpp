/*
 * Checks how SimData turns the tracker's HTTP replies into position, cache and traffic answers.
 * FakeFeed serves the reply last set by a test; read_position_direct() and sample_once() fetch it,
 * and get_position() serves the held sample or fetches when there is none. In the fixture the ages
 * come from a fake clock and are exact, while the HTTP exchange itself runs in real time. Status
 * reports go through a callback into a list, from which the tests read the newest one. The last
 * two tests use the system clock, and the very last one runs the sampler thread.
 */
#include "map/simlink/sim_data.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <ostream>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "map/core/diagnostics.h"
#include "platform/simconnect_traffic_script.h"
#include "tests/support/fake_clock.h"

namespace vistaro {
namespace {

// Plays the tracker's "/position" route on a free loopback port.
class FakeFeed {
  public:
    // The port is bound before the thread starts, so url() is valid at once. Waiting for
    // is_running() keeps a short test from calling stop() before the listen loop has begun.
    FakeFeed() {
        server_.Get("/position", [this](const httplib::Request& req, httplib::Response& res) {
            std::string body;
            int status = 200;
            int delay_ms = 0;
            {
                // The values are copied under the lock and the delay comes after its release, so a
                // slow reply does not block reply(), hits() or cache_control().
                const std::lock_guard<std::mutex> lock(mutex_);
                body = body_;
                status = status_;
                delay_ms = delay_ms_;
                cache_control_ = req.get_header_value("Cache-Control");
                // Counted before the reply goes out: a test can see the hit while the client is
                // still waiting for the body.
                ++hits_;
            }
            if (delay_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            }
            res.status = status;
            res.set_content(body, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FakeFeed() {
        // stop() makes listen_after_bind() return; without it the join would wait forever.
        server_.stop();
        thread_.join();
    }
    // Sets all three values, so a status or delay from an earlier call does not linger: after
    // reply("{}", 503) a plain reply("{}") answers with 200 again.
    void reply(std::string body, int status = 200, int delay_ms = 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        body_ = std::move(body);
        status_ = status;
        delay_ms_ = delay_ms;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/position"; }
    int hits() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return hits_;
    }
    std::string cache_control() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return cache_control_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards the scripted reply and what was recorded, shared by the server's threads and the
    // test.
    mutable std::mutex mutex_;
    std::string body_ = "{}";
    int status_ = 200;
    int delay_ms_ = 0;
    int hits_ = 0;
    std::string cache_control_;
};

struct Report {
    std::string key, status, message;
};

class SimDataTest : public ::testing::Test {
  protected:
    SimDataTest() : config(ConfigMap::defaults()) {}

    std::unique_ptr<SimData> make(const std::string& url) {
        // The callback holds a pointer to the fixture, so the object must go before the fixture
        // does; the tests keep it in a local variable for that.
        return std::make_unique<SimData>(
            config,
            [this](const std::string& k, const std::string& s, const std::string& m) {
                const std::lock_guard<std::mutex> lock(reports_mutex);
                reports.push_back({k, s, m});
            },
            clock, url);
    }
    Report last_report() {
        const std::lock_guard<std::mutex> lock(reports_mutex);
        // Without a report this gives empty strings, so a comparison fails cleanly instead of
        // reading the back of an empty vector.
        return reports.empty() ? Report{} : reports.back();
    }

    ConfigMap config;
    nimbulon::FakeClock clock;
    FakeFeed feed;
    std::mutex reports_mutex;
    std::vector<Report> reports;
};

// Bare NaN and Infinity are not standard JSON, so the reader has to accept more than a strict
// parser would. pitch stands beside pitch_deg, while bank_deg has no bank beside it: one alias
// must be left alone and the other filled in.
const char* kGoodReply = R"({"ok": true, "tracker": "Sentaro", "tracker_ready": true,
    "simulator": "Microsoft Flight Simulator 2024", "live_position": true,
    "valid_position": true, "recording_active": true, "lat": 53.5, "lon": 10.0,
    "altitude_msl_ft": 3000.0, "groundspeed_kt": 110.0, "on_ground": false,
    "pitch_deg": 2.5, "pitch": 1.0, "bank_deg": NaN, "heading": Infinity})";

TEST_F(SimDataTest, AcceptsALiveReplyAndFillsTheAliases) {
    feed.reply(kGoodReply);
    auto sim = make(feed.url());
    const Json reply = sim->read_position_direct();
    // The request has to ask for a fresh reply, since a cached position would be an old one.
    EXPECT_EQ(feed.cache_control(), "no-cache");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["altitude_ft"], 3000.0);
    EXPECT_EQ(reply["groundspeed"], 110.0);
    // The feed's boolean on_ground becomes a number under this alias: false gives 0.
    EXPECT_EQ(reply["sim_on_ground"], 0);
    EXPECT_EQ(reply["pitch"], 1.0);        // its own value is kept
    EXPECT_TRUE(reply["bank"].is_null());  // NaN from the feed is no number
    EXPECT_TRUE(reply["heading"].is_null());
    // The name as sent stays under simulator_raw, while simulator carries the short form that the
    // status message and tracker_simulator() use.
    EXPECT_EQ(reply["simulator_raw"], "Microsoft Flight Simulator 2024");
    EXPECT_EQ(reply["simulator"], "FS2024");
    EXPECT_EQ(reply["tracker"], "Sentaro");
    // A direct read carries no cache marks; those are put on by get_position().
    EXPECT_FALSE(reply.contains("cached_endpoint"));

    EXPECT_TRUE(sim->tracker_connected());
    EXPECT_EQ(sim->tracker_simulator(), std::optional<std::string>("FS2024"));
    EXPECT_TRUE(sim->tracker_recording_active());
    // The remembered payload is the finished reply with its aliases, not the bytes of the feed.
    EXPECT_EQ(sim->tracker_last_payload(), std::optional<Json>(reply));
    const Report r = last_report();
    EXPECT_EQ(r.key, "SIM");
    EXPECT_EQ(r.status, "TRACKER");
    EXPECT_EQ(r.message, "sim=FS2024 live=True rec=True");
}

// A reply that is accepted, with the state it must leave behind. The simulator is the short name,
// empty when the feed names none, and it is expected both in the reply and in tracker_simulator().
struct AcceptCase {
    const char* name;
    const char* body;
    bool connected;
    const char* simulator;
    const char* message;
    // What a test listing shows for the case, instead of its bytes.
    friend void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }
};

class AcceptedReplies : public SimDataTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(AcceptedReplies, SetTheTrackerState) {
    const AcceptCase& c = GetParam();
    feed.reply(c.body);
    auto sim = make(feed.url());
    const Json reply = sim->read_position_direct();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["simulator"], c.simulator);
    EXPECT_EQ(sim->tracker_connected(), c.connected);
    EXPECT_EQ(sim->tracker_simulator(), std::optional<std::string>(c.simulator));
    EXPECT_EQ(last_report().message, c.message);
}

// A missing tracker_ready counts as ready. An explicit false means not connected, unless a
// simulator is named, as the "xp" row shows. A numeric 1 for valid_position counts as live, the
// recording flag may sit inside the flight object, and an empty string for flight is taken as no
// flight; "x" there is a failure, tested further down.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedReplies,
    ::testing::Values(
        AcceptCase{"no_ready_key_no_sim", R"({"ok": true})", true, "",
                   "sim=- live=False rec=False"},
        AcceptCase{"not_ready_no_sim", R"({"ok": true, "tracker_ready": false})", false, "",
                   "sim=- live=False rec=False"},
        AcceptCase{"not_ready_but_sim", R"({"ok": true, "tracker_ready": false, "sim": "xp"})",
                   true, "XP12", "sim=XP12 live=False rec=False"},
        AcceptCase{"valid_position_counts_as_live",
                   R"({"ok": true, "valid_position": 1, "flight": {"recording_active": true}})",
                   true, "", "sim=- live=True rec=True"},
        AcceptCase{"empty_flight_is_no_recording", R"({"ok": true, "flight": ""})", true, "",
                   "sim=- live=False rec=False"},
        AcceptCase{"simulator_from_tracker_object",
                   R"({"ok": true, "tracker": {"simulator": "Prepar3D v6"}})", true, "P3Dv6",
                   "sim=P3Dv6 live=False rec=False"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDataTest, ANotOkReplyWithAHintIsAcceptedWithoutLivePosition) {
    auto sim = make(feed.url());
    // The feed claims a live position but also says it is not ok. The simulator name is hint
    // enough to accept the reply, yet both position flags are forced to false.
    feed.reply(R"({"ok": false, "simulator": "FS2024", "live_position": true})");
    Json reply = sim->read_position_direct();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["live_position"], false);
    EXPECT_EQ(reply["valid_position"], false);
    EXPECT_EQ(reply["simulator"], "FS2024");
    // The feed sent no such key; accepting the reply adds it.
    EXPECT_EQ(reply["tracker_ready"], true);

    // The status text alone is a hint too, but it names no simulator, so that stays empty.
    feed.reply(R"({"ok": false, "status": "connected"})");
    reply = sim->read_position_direct();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["simulator"], "");

    // Any simulator key of the tracker object is a hint, but only its
    // "simulator" names the simulator.
    feed.reply(R"({"ok": false, "tracker": {"active_simulator": "MSFS2020"}})");
    reply = sim->read_position_direct();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["simulator"], "");
    EXPECT_EQ(reply["simulator_raw"], "");
}

// A reply that must be refused while nothing has been accepted before, so there is no older
// position to fall back on.
struct FailureCase {
    const char* name;
    const char* body;
    int status;
    int delay_ms;
    const char* error;  // the whole text, or only its start when `prefix`
    bool prefix;
    // What a test listing shows for the case, instead of its bytes.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailedReads : public SimDataTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedReads, GiveAFailureReplyWhenNothingWasAccepted) {
    const FailureCase& c = GetParam();
    feed.reply(c.body, c.status, c.delay_ms);
    auto sim = make(feed.url());
    const Json reply = sim->read_position_direct();
    // Just ok and error: a failure carries no position, no stale mark and no cache mark.
    ASSERT_EQ(reply.size(), 2u) << reply.dump();
    EXPECT_EQ(reply["ok"], false);
    const std::string error = reply["error"].get<std::string>();
    // The same opening precedes each reason. A row with an empty error and prefix set therefore
    // checks this opening alone, which suits texts made by the parser or the socket layer.
    const std::string expected = std::string("Sentaro not reachable: ") + c.error;
    if (c.prefix) {
        EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    } else {
        EXPECT_EQ(error, expected);
    }
    EXPECT_FALSE(sim->tracker_connected());
    EXPECT_FALSE(sim->tracker_last_payload().has_value());
    const Report r = last_report();
    EXPECT_EQ(r.status, "ERR");
    // The report repeats the reply's error word for word, so the monitor and the client show the
    // same reason.
    EXPECT_EQ(r.message, error);
}

// An empty object means no live data, while an array or a lone NaN is data of the wrong kind. The
// status_500 row has a good body, so the status must be looked at first. The last row delays its
// reply by 1.2 s of real time, so the reader's limit has to be shorter than that.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedReads,
    ::testing::Values(
        FailureCase{"empty_object", "{}", 200, 0, "Tracker returned no live data", false},
        FailureCase{"array", "[1, 2]", 200, 0, "Tracker returned invalid data", false},
        FailureCase{"nan_alone", "NaN", 200, 0, "Tracker returned invalid data", false},
        FailureCase{"feed_error", R"({"ok": false, "error": "no frame yet"})", 200, 0,
                    "no frame yet", false},
        FailureCase{"not_json", "<html>", 200, 0, "", true},
        FailureCase{"not_utf8", "{\"ok\": true, \"s\": \"\xff\"}", 200, 0, "", true},
        FailureCase{"status_500", R"({"ok": true})", 500, 0, "HTTP status 500", false},
        FailureCase{"flight_not_an_object", R"({"ok": true, "flight": "x"})", 200, 0,
                    "Tracker returned invalid flight data", false},
        FailureCase{"slower_than_the_limit", R"({"ok": true})", 200, 1200, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDataTest, NoTrackerListening) {
    std::string url;
    {
        // Starting and stopping a server gives an address on which nothing listens any longer.
        FakeFeed gone;
        url = gone.url();
    }
    auto sim = make(url);
    const Json reply = sim->read_position_direct();
    EXPECT_EQ(reply["ok"], false);
    // Only the start is compared, because the address with its changing port follows.
    EXPECT_EQ(reply["error"].get<std::string>().rfind("Sentaro not reachable: cannot connect", 0),
              0u)
        << reply.dump();
}

// Steps through the window in which a failed read is answered with the last accepted position.
// With the acceptance at 0 s, the reads come at 1.2 s, 3.0 s and 3.01 s; the first two are bridged
// and the last is not.
TEST_F(SimDataTest, FailedReadsAreBridgedForThreeSecondsOfSteadyTime) {
    feed.reply(R"({"ok": true, "simulator": "X-Plane 12", "lat": 1.5})");
    auto sim = make(feed.url());
    const Json accepted = sim->read_position_direct();

    feed.reply("{}");
    clock.advance(1.2);
    Json reply = sim->read_position_direct();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["stale"], true);
    EXPECT_EQ(reply["stale_age_sec"], 1.2);
    EXPECT_EQ(reply["lat"], 1.5);
    // A bridged read still reports TRACKER, and the cause of the failure goes into the message
    // only.
    EXPECT_EQ(last_report().status, "TRACKER");
    EXPECT_EQ(last_report().message, "brief retry/cache age=1.20s: Tracker returned no live data");
    EXPECT_TRUE(sim->tracker_connected());
    EXPECT_EQ(sim->tracker_last_payload(), std::optional<Json>(accepted));  // unchanged

    clock.advance(1.8);  // exactly 3.0 s: still bridged
    reply = sim->read_position_direct();
    EXPECT_EQ(reply["stale"], true);

    clock.advance(0.01);
    reply = sim->read_position_direct();
    // The whole object is compared, so no lat or stale key of the old position may be left in it.
    EXPECT_EQ(reply, Json({{"ok", false},
                           {"error", "Sentaro not reachable: Tracker returned no live data"}}));
    EXPECT_FALSE(sim->tracker_connected());
    // Losing the connection does not forget which simulator was named last.
    EXPECT_EQ(sim->tracker_simulator(), std::optional<std::string>("XP12"));
}

// The last good reply is 10 s old, but the wall clock then goes back an hour. An age taken from
// wall time would be negative, hence below 3 s, and the old position would be served again.
TEST_F(SimDataTest, AWallClockStepBackDoesNotReviveTheStaleWindow) {
    feed.reply(R"({"ok": true})");
    auto sim = make(feed.url());
    sim->read_position_direct();
    feed.reply("{}");
    clock.advance(10.0);
    clock.set_wall(clock.wall_time() - 3600.0);
    EXPECT_EQ(sim->read_position_direct()["ok"], false);
}

TEST_F(SimDataTest, CacheKeepsTheFirstFailureUntilAGoodSampleThenKeepsTheGoodOne) {
    feed.reply(R"({"ok": false, "error": "first"})");
    auto sim = make(feed.url());
    // The cache is empty, so even a failure is stored; get_position() then has something to answer
    // with.
    sim->sample_once();
    feed.reply(R"({"ok": false, "error": "second"})");
    clock.advance(0.5);
    sim->sample_once();
    Json served = sim->get_position();
    EXPECT_EQ(served["error"], "Sentaro not reachable: first");
    EXPECT_EQ(served["cached_endpoint"], true);
    // The age is counted from the first failure, 0.5 s ago. The second one, sampled just now,
    // would have given 0.
    EXPECT_EQ(served["cache_age_ms"], 500);
    // These are ok, error, cached_endpoint and cache_age_ms; a held failure has no
    // cache_sample_time.
    EXPECT_EQ(served.size(), 4u);

    feed.reply(R"({"ok": true, "lat": 2.0})");
    const double wall = clock.wall_time();
    sim->sample_once();
    // 199.9 ms have passed, and the expected 199 shows that the age is cut off, not rounded.
    clock.advance(0.1999);
    served = sim->get_position();
    EXPECT_EQ(served["ok"], true);
    EXPECT_EQ(served["lat"], 2.0);
    EXPECT_EQ(served["cache_sample_time"], wall);
    EXPECT_EQ(served["cache_age_ms"], 199);

    // Down for good: the last sample goes on being served, growing older.
    feed.reply("{}", 503);
    // This read comes 5.2 s after the good one, past the bridging window, so sample_once() gets a
    // plain failure and the good sample stays. Its age is then 5199.9 ms, cut to 5199.
    clock.advance(5.0);
    sim->sample_once();
    served = sim->get_position();
    EXPECT_EQ(served["ok"], true);
    EXPECT_EQ(served["lat"], 2.0);
    EXPECT_FALSE(served.contains("stale"));
    EXPECT_EQ(served["cache_age_ms"], 5199);
}

// After 2 s a failed read is still bridged and comes back as ok, so the cache takes it as a new
// sample. cache_age_ms therefore starts again at 0 although the position is 2 s old; stale_age_sec
// is where the real age shows.
TEST_F(SimDataTest, StaleCopiesAreStoredAsNewSamples) {
    feed.reply(R"({"ok": true})");
    auto sim = make(feed.url());
    sim->sample_once();
    feed.reply("{}");
    clock.advance(2.0);
    const double wall = clock.wall_time();
    sim->sample_once();
    const Json served = sim->get_position();
    EXPECT_EQ(served["stale"], true);
    EXPECT_EQ(served["stale_age_sec"], 2.0);
    EXPECT_EQ(served["cache_sample_time"], wall);
    EXPECT_EQ(served["cache_age_ms"], 0);
}

TEST_F(SimDataTest, FirstRequestReadsTheFeedItselfAndFillsTheCache) {
    feed.reply(R"({"ok": true, "lat": 3.0})");
    auto sim = make(feed.url());
    Json first = sim->get_position();
    // False tells the caller that this answer was read from the feed for this very request.
    EXPECT_EQ(first["cached_endpoint"], false);
    EXPECT_TRUE(first.contains("cache_sample_time"));
    EXPECT_FALSE(first.contains("cache_age_ms"));

    // The feed fails from here on, so a second read of it would not give lat 3.0; the hit count of
    // 1 confirms that the cache answered.
    feed.reply("{}", 500);
    Json second = sim->get_position();
    EXPECT_EQ(second["cached_endpoint"], true);
    EXPECT_EQ(second["lat"], 3.0);
    EXPECT_EQ(feed.hits(), 1);
}

// Unlike sample_once(), get_position() does not store a failure. The next request therefore goes
// to the feed again and, with a good reply, is marked as a direct read.
TEST_F(SimDataTest, AFailedFirstRequestIsNeitherCachedNorMarked) {
    feed.reply("[]");
    auto sim = make(feed.url());
    const Json first = sim->get_position();
    EXPECT_EQ(first, Json({{"ok", false},
                           {"error", "Sentaro not reachable: Tracker returned invalid data"}}));
    feed.reply(R"({"ok": true})");
    EXPECT_EQ(sim->get_position()["cached_endpoint"], false);
}

TEST_F(SimDataTest, MockModeCirclesTheDefaultPositionWithoutTheFeed) {
    config.set("mock_mode", true);
    auto sim = make(feed.url());
    const Json first = sim->read_position_direct();
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(first["mock"], true);
    // The first step is 0.03 rad, about 1.71887 degrees, added to 90. The next step gives 0.06 rad
    // and so 93.4377. The position below uses the same angle.
    EXPECT_NEAR(first["heading"].get<double>(), 91.71887, 1e-4);
    EXPECT_NEAR(first["lat"].get<double>(), 53.6304 + 0.05 * std::sin(0.03), 1e-12);
    EXPECT_NEAR(first["lon"].get<double>(), 9.9882 + 0.08 * std::cos(0.03), 1e-12);
    EXPECT_EQ(first["aircraft_title"], "Mock Aircraft");
    EXPECT_EQ(first["timestamp"], clock.wall_time());
    EXPECT_FALSE(first.contains("simulator"));
    EXPECT_FALSE(first.contains("sim_on_ground"));

    sim->sample_once();
    const Json served = sim->get_position();
    EXPECT_EQ(served["cached_endpoint"], true);
    EXPECT_TRUE(served.contains("cache_sample_time"));
    EXPECT_NEAR(served["heading"].get<double>(), 93.4377, 1e-3);  // second step
    // Neither reading, sampling nor serving has touched the feed, the reports or the tracker
    // state.
    EXPECT_EQ(feed.hits(), 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(sim->tracker_connected());
}

TEST_F(SimDataTest, RepeatedFailuresPrintOneErrLine) {
    std::vector<std::string> lines;
    // A real monitor takes the place of the fixture's list, since keeping a repeated status from
    // being printed again is its part of the work.
    DiagnosticsMonitor diag(config, clock, [&](std::string_view l) { lines.emplace_back(l); });
    std::string url;
    {
        FakeFeed gone;
        url = gone.url();
    }
    SimData sim(
        config,
        [&](const std::string& k, const std::string& s, const std::string& m) {
            diag.set(k, s, m);
        },
        clock, url);
    // SimData may report on each failed sample; five of them, 0.2 s apart, must still give a
    // single line, the change from INIT to ERR.
    for (int i = 0; i < 5; ++i) {
        sim.sample_once();
        clock.advance(0.2);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] SIM INIT -> ERR | Sentaro not reachable: "), std::string::npos)
        << lines[0];
}

TEST_F(SimDataTest, MockTrafficFliesAroundTheMockAircraft) {
    config.set("mock_mode", true);
    auto sim = make(feed.url());
    // No position was read before, so the traffic request itself takes the 0.03 rad step and puts
    // the first aircraft 0.035 degrees north of that spot.
    const Json reply = sim->get_traffic();
    EXPECT_EQ(reply["source"], "mock");
    EXPECT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["radius_nm"], 20.0);
    EXPECT_NEAR(reply["traffic"][0]["lat"].get<double>(), 53.6304 + 0.05 * std::sin(0.03) + 0.035,
                1e-12);
    // The traffic took the first step: the own aircraft goes on with the second.
    EXPECT_NEAR(sim->read_position_direct()["heading"].get<double>(), 93.4377, 1e-3);
    EXPECT_EQ(feed.hits(), 0);
}

TEST(SimDataTraffic, GoesByTheSimulatorTheTrackerNames) {
    FakeFeed feed;
    ConfigMap config = ConfigMap::defaults();
    auto client = std::make_shared<nimbulon::platform::ScriptedSimConnectTrafficClient>(
        nimbulon::platform::parse_traffic_script(R"({"batches": [{"objects": [
            {"object_id": 7, "atc_airline": "DLH", "atc_flight_number": "123"},
            {"object_id": 8, "atc_id": "D-ABCD"}, {"object_id": 42}]}]})"),
        nimbulon::system_clock());
    // The empty StatusReport shows that SimData also works without anyone listening to its
    // reports.
    SimData sim(config, StatusReport{}, nimbulon::system_clock(), feed.url(), client);
    EXPECT_EQ(sim.get_traffic()["source"], "traffic_isolated");  // no reply accepted yet
    EXPECT_EQ(client->open_attempts(), 0);

    feed.reply(R"({"ok": true, "simulator": "Microsoft Flight Simulator 2024"})");
    sim.read_position_direct();
    // The refusal above came only moments ago on the real clock, so it must not count as a poll
    // that holds this one back.
    const Json reply = sim.get_traffic();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["source"], "simconnect_bytype_aircraft");
    ASSERT_EQ(reply["count"], 3);
    // The label falls back in steps: airline with flight number, then the registration, then "AI"
    // with the object number.
    EXPECT_EQ(reply["traffic"][0]["callsign"], "DLH 123");
    EXPECT_EQ(reply["traffic"][1]["callsign"], "D-ABCD");
    EXPECT_EQ(reply["traffic"][2]["callsign"], "AI 42");
}

TEST(SimDataThread, SamplerFillsTheCacheAndStopsWithTheObject) {
    FakeFeed feed;
    feed.reply(R"({"ok": true, "simulator": "XP12"})");
    ConfigMap config = ConfigMap::defaults();
    auto sim =
        std::make_unique<SimData>(config, StatusReport{}, nimbulon::system_clock(), feed.url());
    sim->start_position_cache();
    sim->start_position_cache();  // once only
    Json served = Json::object();
    // The sampler's first reply may still be on its way when the feed has
    // counted the hit; wait until a reply comes from the cache.
    for (int i = 0; i < 500 && !(served.is_object() && served.value("cached_endpoint", false));
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // get_position() on an empty cache reads the feed itself. Asking only after a hit makes
        // sure that the sampler, not this loop, made the first read. The loop gives up after about
        // 5 s.
        if (feed.hits() > 0) {
            served = sim->get_position();
        }
    }
    EXPECT_EQ(served["cached_endpoint"], true);
    EXPECT_EQ(served["simulator"], "XP12");
    // Destroying the object must end its thread; a further hit within the next 300 ms would show
    // that it lived on.
    sim.reset();
    const int hits = feed.hits();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(feed.hits(), hits);
}

}  // namespace
}  // namespace vistaro
