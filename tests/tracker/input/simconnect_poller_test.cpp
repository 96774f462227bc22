/*
 * Tests the poller that reads a Microsoft flight simulator through a SimConnect client and queues
 * labelled frames and error texts. The fixture shares one fake client, one fake clock and one
 * queue, and most tests call poll_once() by hand, so time moves only when a test advances the
 * clock. The core variables have to be set before a poll, or the reader has no complete frame to
 * hand on. A wrapper around the fake client changes the simulator in the middle of a read, and the
 * last test runs the real thread.
 */
#include "tracker/input/simconnect_poller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/simconnect_client.h"

#include "tests/support/fake_clock.h"
#include "tests/support/fake_simconnect_client.h"
#include "tracker_fixtures.h"

using namespace sentaro;
using nimbulon::FakeClock;
using nimbulon::platform::FakeSimConnectClient;

namespace {

using test::drain;
using test::frames;
using test::texts;

// Enough for a complete frame: the height above ground is left out here and frames still come.
void set_core(FakeSimConnectClient& client) {
    client.set("PLANE_LATITUDE", 47.25);
    client.set("PLANE_LONGITUDE", 8.5);
    client.set("PLANE_HEADING_DEGREES_TRUE", 1.0);
    client.set("PLANE_ALTITUDE", 1500.0);
    client.set("GROUND_VELOCITY", 0.0);
    client.set("SIM_ON_GROUND", 1.0);
}

class SimConnectPollerTest : public ::testing::Test {
  protected:
    SimConnectPollerTest() { set_core(client); }

    // Takes a pointer so that a test can pass no client at all or a wrapper around the fake one.
    // The poller is built directly in the caller's variable, so it needs no move.
    SimConnectPoller make_poller(nimbulon::platform::SimConnectClient* c) {
        SimConnectPollerOptions o;
        o.debug = false;
        // The callback writes to the fixture's list, which outlives the pollers since those are
        // locals of the test bodies.
        o.print = [this](std::string_view l) { lines.emplace_back(l); };
        o.start_thread = false;
        return SimConnectPoller(q, c, clock, o);
    }

    // Passes of the thread over `seconds` of fake time.
    void run_for(SimConnectPoller& p, double seconds) {
        const double end = clock.steady_time() + seconds;
        while (clock.steady_time() < end)
            clock.advance(p.poll_once());
    }

    FakeClock clock;
    FakeSimConnectClient client;
    EventQueue q;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(SimConnectPollerTest, PollsOnlyForMsfsAndLabelsTheFrames) {
    SimConnectPoller p = make_poller(&client);
    // No label, a Prepar3D label and an X-Plane label all leave the client unopened.
    for (const auto& sim : {std::optional<std::string>(), {"P3Dv5"}, {"XP12"}}) {
        p.set_desired_simulator(sim);
        EXPECT_DOUBLE_EQ(p.poll_once(), 0.2);
    }
    EXPECT_EQ(client.opens(), 0);
    EXPECT_EQ(q.size(), 0u);

    p.set_desired_simulator("FS2020");
    // Passes at 0, 0.2, 0.4, 0.6 and 0.8 s give the five frames expected below.
    run_for(p, 0.9);
    const auto got = frames(drain(q));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ((*got[0])["simulator"], "FS2020");
    EXPECT_EQ((*got[0])["source"], "SIMCONNECT");
    EXPECT_EQ(client.opens(), 1);  // the connection stays open between polls
    EXPECT_EQ(lines, std::vector<std::string>{"[SIMCONNECT] connected"});
}

TEST_F(SimConnectPollerTest, ASimulatorChangeOpensAFreshConnection) {
    SimConnectPoller p = make_poller(&client);
    p.set_desired_simulator("FS2020");
    // Long enough for the connection attempt at 0 s to be older than the 2.0 s between attempts;
    // otherwise the change below would have to wait for its new connection.
    run_for(p, 2.2);
    drain(q);
    p.set_desired_simulator("FS2020");  // the same value every tick changes nothing
    p.poll_once();
    EXPECT_EQ(client.exits(), 0);

    p.set_desired_simulator("FS2024");
    p.poll_once();  // the last attempt is more than 2.0 s old: reconnects at once
    EXPECT_EQ(client.exits(), 1);
    EXPECT_EQ(client.opens(), 2);
    const auto got = frames(drain(q));
    // One frame from the repeated FS2020 label, one from the new connection.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ((*got[1])["simulator"], "FS2024");

    p.set_desired_simulator(std::nullopt);
    p.poll_once();
    EXPECT_EQ(client.exits(), 2);
    EXPECT_FALSE(p.reader().connected());
}

TEST_F(SimConnectPollerTest, EachNewErrorIsQueuedOnce) {
    SimConnectPoller missing = make_poller(nullptr);
    missing.set_desired_simulator("FS2024");
    // Every pass fails for ten seconds, but the unchanged error is queued only the first time.
    run_for(missing, 10.0);
    EXPECT_EQ(texts(drain(q)),
              std::vector<std::string>{"[SIMCONNECT] SimConnect client layer is not installed"});

    client.fail_open("SimConnect_Open failed");
    SimConnectPoller p = make_poller(&client);
    p.set_desired_simulator("FS2020");
    run_for(p, 10.0);
    // At 0, 2, 4, 6 and 8 s; the passes in between do not try.
    EXPECT_EQ(client.opens(), 5);  // an attempt every 2.0 s
    client.fail_open(std::nullopt);
    run_for(p, 2.0);
    client.fail_reads("connection lost");
    run_for(p, 3.0);
    client.fail_reads(std::nullopt);
    // Time enough to reconnect and read again. The good frames clear the error, so the same
    // "connection lost" afterwards counts as new and is queued a second time.
    run_for(p, 2.0);
    client.fail_reads("connection lost");
    run_for(p, 1.0);
    const auto items = drain(q);
    EXPECT_EQ(texts(items), (std::vector<std::string>{"[SIMCONNECT] SimConnect_Open failed",
                                                      "[SIMCONNECT] connection lost",
                                                      "[SIMCONNECT] connection lost"}));
    EXPECT_FALSE(frames(items).empty());
}

TEST_F(SimConnectPollerTest, SkippedFramesAreNotQueuedAsErrors) {
    SimConnectPoller p = make_poller(&client);
    p.set_desired_simulator("FS2020");
    p.poll_once();
    drain(q);
    client.erase("PLANE_LATITUDE");
    // Shifts the passes to 0.1, 0.3, ... 2.9 s, so that none falls exactly on the 3.0 s limit.
    // These fifteen still use the latitude read at 0 s; from 3.1 s on it is too old and the frames
    // are skipped.
    clock.advance(0.1);
    run_for(p, 6.0);
    const auto items = drain(q);
    EXPECT_TRUE(texts(items).empty());
    EXPECT_EQ(frames(items).size(), 15u);  // 3.0 s bridged at 0.2 s per poll
    // The reason stays readable on the reader although no text was queued for it.
    EXPECT_EQ(p.reader().error(), "Incomplete SimConnect core frame");
}

namespace {

// The fake client, with a hook that runs in the middle of every read.
class MidReadClient final : public nimbulon::platform::SimConnectClient {
  public:
    explicit MidReadClient(FakeSimConnectClient& fake) : fake_(fake) {}
    std::function<void()> during_read;

    // Opens and exits still go through the fake client, so its counters stay valid.
    std::unique_ptr<nimbulon::platform::SimConnectConnection> open(bool quiet) override {
        return std::make_unique<Connection>(*this, fake_.open(quiet));
    }

  private:
    // Owns the wrapped requests but only refers to the client, which has to outlive it.
    struct Requests final : nimbulon::platform::SimConnectAircraftRequests {
        Requests(MidReadClient& c, std::unique_ptr<SimConnectAircraftRequests> inner)
            : c(c), inner(std::move(inner)) {}
        nimbulon::platform::SimVarValue get(std::string_view name) override {
            // The altitude is looked up as part of a read, so the hook runs after the read has
            // begun and before its frame is finished.
            if (name == "PLANE_ALTITUDE" && c.during_read)
                c.during_read();
            return inner->get(name);
        }
        MidReadClient& c;
        std::unique_ptr<SimConnectAircraftRequests> inner;
    };
    struct Connection final : nimbulon::platform::SimConnectConnection {
        Connection(MidReadClient& c, std::unique_ptr<SimConnectConnection> inner)
            : c(c), inner(std::move(inner)) {}
        std::unique_ptr<nimbulon::platform::SimConnectAircraftRequests> aircraft_requests(
            int time_ms) override {
            return std::make_unique<Requests>(c, inner->aircraft_requests(time_ms));
        }
        void exit() override { inner->exit(); }
        MidReadClient& c;
        std::unique_ptr<SimConnectConnection> inner;
    };
    FakeSimConnectClient& fake_;
};

}  // namespace

TEST_F(SimConnectPollerTest, AChangeDuringAReadDropsItsResult) {
    MidReadClient mid(client);
    SimConnectPoller p = make_poller(&mid);
    p.set_desired_simulator("FS2020");
    p.poll_once();
    ASSERT_EQ(frames(drain(q)).size(), 1u);

    // The GUI thread's call returns at once; the connection is not touched
    // until the read is over.
    int exits_seen_during_read = -1;
    mid.during_read = [&] {
        p.set_desired_simulator("FS2024");
        exits_seen_during_read = client.exits();
        mid.during_read = nullptr;
    };
    // Makes the first connection attempt old enough for a new one to be allowed right after the
    // change.
    clock.advance(2.0);
    p.poll_once();
    // Still -1 would mean that the hook never ran; 0 shows that the call returned without closing
    // the connection. The close is counted only once the pass is over.
    EXPECT_EQ(exits_seen_during_read, 0);
    EXPECT_EQ(client.exits(), 1);
    EXPECT_TRUE(drain(q).empty());  // the FS2020 read is dropped
    p.poll_once();
    const auto got = frames(drain(q));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ((*got[0])["simulator"], "FS2024");
    EXPECT_EQ(client.opens(), 2);
}

TEST(SimConnectPollerThread, RunsAndStopsPromptly) {
    FakeSimConnectClient client;
    set_core(client);
    EventQueue q;
    SimConnectPollerOptions o;
    o.debug = false;
    o.print = [](std::string_view) {};
    SimConnectPoller p(q, &client, nimbulon::system_clock(), o);
    p.set_desired_simulator("FS2024");
    // Waits at most 500 times 10 ms, 5 s, for two queued items.
    for (int i = 0; i < 500 && q.size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(q.size(), 2u);
    p.stop();
    p.stop();
    EXPECT_EQ(client.opens(), 1);
    // The second stop() must not close the connection again.
    EXPECT_EQ(client.exits(), 1);
}
