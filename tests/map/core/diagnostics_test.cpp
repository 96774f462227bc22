/*
 * Drives DiagnosticsMonitor with a fake clock and a writer that appends each line to a vector, so
 * whole console lines and elapsed times can be compared without waiting. Statuses, HTTP replies
 * and client events all feed one table of channels, which the tests read back through statuses(),
 * last_message() and the heartbeat line. The monitor is built from the fixture's config and clock,
 * so settings that matter at the start are made before make(). The loop tests bring their own
 * clocks, which end the loop from inside a sleep.
 */
#include "map/core/diagnostics.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace vistaro {
namespace {

class Diagnostics : public ::testing::Test {
  protected:
    Diagnostics() : config(ConfigMap::defaults()) {}

    // The writer captures the fixture, so the monitor must not outlive it. emplace_back copies the
    // view into a string, so a kept line does not depend on the monitor's buffer.
    DiagnosticsMonitor make() {
        return DiagnosticsMonitor(config, clock,
                                  [this](std::string_view l) { lines.emplace_back(l); });
    }
    // Takes the stamp when the expectation is built, not when the line was printed. The two agree
    // only while the clock stays within the same second, so advance it before the call under test,
    // not after.
    std::string dbg(const DiagnosticsMonitor& m, const std::string& rest) const {
        return "[DBG " + m._stamp() + "] " + rest;
    }

    ConfigMap config;
    nimbulon::FakeClock clock;
    std::vector<std::string> lines;
};

TEST_F(Diagnostics, StampIsTheLocalTimeOfDay) {
    auto m = make();
    EXPECT_EQ(m._stamp(), nimbulon::format_local_time(clock.wall_time(), "%H:%M:%S"));
    // Two digits each for hours, minutes and seconds plus two colons make 8. This also rules out
    // two empty strings passing the comparison above.
    EXPECT_EQ(m._stamp().size(), 8u);
}

TEST_F(Diagnostics, SetPrintsOnlyWhenStatusOrANewMessageChanges) {
    auto m = make();
    struct Step {
        const char* key;
        const char* value;
        const char* message;
        const char* line;  // nullptr: nothing printed
    };
    // All rows run on one monitor, so each starts from the status and message the row before it
    // left. Reordering them changes the expected lines.
    const Step steps[] = {
        {"POS", "OK", "http=200 12ms", "POS INIT -> OK | http=200 12ms"},
        {"pos", "OK", "http=200 12ms", nullptr},  // same channel, same message
        {"POS", "OK", "http=200 13ms", "POS OK -> OK | http=200 13ms"},
        {"POS", "OK", "", nullptr},                                      // empty message: silent
        {"POS", "OK", "http=200 13ms", "POS OK -> OK | http=200 13ms"},  // stored one was cleared
        {"extra", "UP", "", "EXTRA - -> UP"},                            // a new channel
        {"EXTRA", "", "", "EXTRA UP -> "},
        {"EXTRA", "DOWN", "", "EXTRA - -> DOWN"},  // empty old status shows as "-"
    };
    for (const Step& s : steps) {
        lines.clear();
        m.set(s.key, s.value, s.message);
        if (s.line == nullptr) {
            EXPECT_TRUE(lines.empty()) << s.key << " " << s.value << " " << s.message;
        } else {
            // Stops the test here if nothing was printed, since lines[0] would then read past the
            // end of the vector.
            ASSERT_EQ(lines.size(), 1u) << s.line;
            EXPECT_EQ(lines[0], dbg(m, s.line));
        }
    }
    const auto statuses = m.statuses();
    // Six channels exist from the start and EXTRA is appended as the seventh, at index 6. Keys
    // that kept their case would have added "pos" and "extra" as channels too.
    ASSERT_EQ(statuses.size(), 7u);
    EXPECT_EQ(statuses[6], (std::pair<std::string, std::string>{"EXTRA", "DOWN"}));
}

TEST_F(Diagnostics, EndpointCountsTheShortPathAndSetsItsChannel) {
    auto m = make();
    // The half in 12.5 is not rounded up: the message says 12ms. The query is cut before counting,
    // so this call and the next both count for /position.
    m.endpoint("/position?x=1", true, 200, 12.5, "");
    EXPECT_EQ(m.last_message("POS"), "http=200 12ms");
    m.endpoint("/position", false, 500, 3.0, "boom");
    EXPECT_EQ(m.last_message("POS"), "http=500 3ms boom");
    m.endpoint("/db_status", true, 200, 4.0, "note");
    EXPECT_EQ(m.last_message("DB"), "http=200 4ms");  // the note is not added
    m.endpoint("/traffic", false, 502, 1.0, "down");
    // Index 4 is TRF; the channels stand in the order SIM, HTTP, POS, DB, TRF, CLIENT.
    EXPECT_EQ(m.statuses()[4].second, "ERR");
    EXPECT_EQ(m.last_message("TRF"), "http=502 1ms down");
    m.endpoint("/other");
    const auto counts = m.request_counts();
    EXPECT_EQ(counts.at("/position"), 2);
    EXPECT_EQ(counts.at("/other"), 1);
    EXPECT_EQ(counts.count("/position?x=1"), 0u);
}

TEST_F(Diagnostics, ReplyLineForSlowOrFailedReplies) {
    auto m = make();
    lines.clear();
    // The limit of 1000 ms applies to the unrounded time. Rounded first, 999.6 would become 1000
    // and print a line.
    m.endpoint("/airports", true, 200, 999.6, "");
    EXPECT_TRUE(lines.empty());
    m.endpoint("/airports", true, 200, 1000.0, "");
    ASSERT_EQ(lines.size(), 1u);
    // With an empty note the line still ends in the space that separates it.
    EXPECT_EQ(lines[0], dbg(m, "HTTP /airports status=200 time=1000ms ok=True "));
    lines.clear();
    // Only 2 ms, but a failed reply is printed however quick it was.
    m.endpoint("/airports?b=1", false, 404, 2.0, "not found");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], dbg(m, "HTTP /airports status=404 time=2ms ok=False not found"));

    // The channel line comes before the reply line.
    lines.clear();
    m.endpoint("/position", true, 200, 1240.4, "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], dbg(m, "POS INIT -> OK | http=200 1240ms"));
    EXPECT_EQ(lines[1], dbg(m, "HTTP /position status=200 time=1240ms ok=True "));
}

TEST_F(Diagnostics, DisabledTrafficStaysDisabledAndIsReadAtEachCall) {
    // Set before make(), because the channel already shows DISABLED before any request arrives.
    config.set("diagnostics_disable_traffic", true);
    auto m = make();
    EXPECT_EQ(m.statuses()[4].second, "DISABLED");
    m.endpoint("/traffic", false, 500, 1.0, "x");
    EXPECT_EQ(m.statuses()[4].second, "DISABLED");
    // Changes the config under a living monitor: the next traffic call sees the new value and
    // moves the channel to OK.
    config.set("diagnostics_disable_traffic", false);
    m.endpoint("/traffic", true, 200, 1.0, "");
    EXPECT_EQ(m.statuses()[4].second, "OK");
}

TEST_F(Diagnostics, ClientUpperCasesTheEventAndCutsTheDetail) {
    auto m = make();
    std::string detail;
    for (int i = 0; i < 200; ++i) {
        detail += "\xC3\xA9";  // two bytes, one character
    }
    m.client("map_ready", detail);
    EXPECT_EQ(m.statuses()[5].second, "MAP_READY");
    std::string cut;
    // 180 characters are 360 of the 400 bytes. A cut by bytes at 180 would leave only 90
    // characters.
    for (int i = 0; i < 180; ++i) {
        cut += "\xC3\xA9";
    }
    EXPECT_EQ(m.last_message("CLIENT"), cut);
}

TEST_F(Diagnostics, HeartbeatListsStatusesAndTheFiveMainCounts) {
    auto m = make();
    lines.clear();
    m.heartbeat_once();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              dbg(m, "HEARTBEAT t=0s SIM:INIT HTTP:INIT POS:INIT DB:INIT TRF:INIT CLIENT:INIT"));

    m.endpoint("/search");  // counted, never shown
    lines.clear();
    m.heartbeat_once();
    // With none of the shown paths counted, the whole " | req" part is left out, not printed
    // empty.
    EXPECT_EQ(lines[0].find(" | req"), std::string::npos);

    m.set("SIM", "TRACKER", "sim=FS2024 live=True rec=False");
    for (int i = 0; i < 48; ++i) {
        m.endpoint("/position", true, 200, 1.0, "");
    }
    m.endpoint("/airports");
    m.endpoint("/airports");
    m.endpoint("/navaids");
    // Uptime is cut to whole seconds, so 10.9 shows as t=10s.
    clock.advance(10.9);
    lines.clear();
    m.heartbeat_once();
    EXPECT_EQ(lines[0], dbg(m,
                            "HEARTBEAT t=10s SIM:TRACKER HTTP:INIT POS:OK DB:INIT TRF:INIT "
                            "CLIENT:INIT | req /airports:2 /navaids:1 /position:48"));
}

TEST_F(Diagnostics, UptimeIgnoresWallClockSteps) {
    auto m = make();
    clock.advance(5.0);
    // The wall clock goes back an hour while 5 seconds have passed. An uptime taken from wall time
    // would come out negative.
    clock.set_wall(clock.wall_time() - 3600.0);
    lines.clear();
    m.heartbeat_once();
    EXPECT_NE(lines[0].find("HEARTBEAT t=5s "), std::string::npos);
}

TEST_F(Diagnostics, DisabledMonitorPrintsAndCountsNothing) {
    config.set("diagnostics_enabled", false);
    auto m = make();
    m.set("SIM", "ERR", "x");
    // Failed and slower than 1000 ms, so an enabled monitor would print both a channel line and a
    // reply line.
    m.endpoint("/position", false, 500, 5000.0, "bad");
    m.client("click", "");
    m.heartbeat_once();
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(m.request_counts().empty());
}

TEST_F(Diagnostics, HeartbeatPeriodIsAtLeastThreeSeconds) {
    for (const auto& [value, period] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 3}, {0, 3}, {-4, 3}, {3, 3}, {10, 10}, {45, 45}}) {
        config.set("diagnostics_heartbeat_seconds", value);
        EXPECT_EQ(make().heartbeat_period(), period) << value;
    }
}

// A clock whose third sleep fails, to see the loop's rhythm.
class CountingClock final : public nimbulon::Clock {
  public:
    double wall_time() const override { return 1700000000.0; }
    double steady_time() const override { return 0.0; }
    void sleep_for(double seconds) override {
        sleeps.push_back(seconds);
        // The loop is started without a stop token, so an exception is what gets the test out of
        // it. The sleep is recorded first, so the third one is in the list.
        if (sleeps.size() == 3) {
            throw std::runtime_error("stop");
        }
    }
    std::vector<double> sleeps;
};

TEST_F(Diagnostics, HeartbeatLoopSleepsOnePeriodBeforeEachLine) {
    config.set("diagnostics_heartbeat_seconds", std::int64_t{1});
    CountingClock counting;
    DiagnosticsMonitor m(config, counting, [this](std::string_view l) { lines.emplace_back(l); });
    EXPECT_THROW(m.heartbeat_loop(), std::runtime_error);
    EXPECT_EQ(counting.sleeps, (std::vector<double>{3.0, 3.0, 3.0}));
    // The order is sleep, line, sleep, line, then the sleep that throws: three sleeps but two
    // lines. The configured 1 second was raised to 3.
    EXPECT_EQ(lines.size(), 2u);
}

// A clock that asks its owner to stop during its second sleep, as an owner
// joining the heartbeat on its way out would.
class StoppingClock final : public nimbulon::Clock {
  public:
    // Keeps a reference, so the source must be declared before the clock and outlive it.
    explicit StoppingClock(std::stop_source& source) : source_(source) {}
    double wall_time() const override { return 1700000000.0; }
    double steady_time() const override { return 0.0; }
    void sleep_for(double) override {
        if (++sleeps == 2) {
            source_.request_stop();
        }
    }
    using nimbulon::Clock::sleep_for;
    int sleeps = 0;

  private:
    std::stop_source& source_;
};

TEST_F(Diagnostics, HeartbeatLoopEndsWhenItsOwnerAsksWithoutAnotherLine) {
    std::stop_source source;
    StoppingClock stopping(source);
    DiagnosticsMonitor m(config, stopping, [this](std::string_view l) { lines.emplace_back(l); });
    m.heartbeat_loop(source.get_token());
    // The first sleep is followed by a line. The stop arrives during the second, and the loop
    // looks for it before printing again.
    EXPECT_EQ(stopping.sleeps, 2);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(SystemClockSleep, WakesAtOnceWhenStopIsRequested) {
    std::stop_source source;
    source.request_stop();
    // False means the sleep was cut short, true that the full time passed. If the stop were
    // ignored, this call would block for an hour.
    EXPECT_FALSE(nimbulon::system_clock().sleep_for(3600.0, source.get_token()));
    EXPECT_TRUE(nimbulon::system_clock().sleep_for(0.0, std::stop_token{}));
}

TEST_F(Diagnostics, LinesAreWrittenWithoutTheMonitorLock) {
    // A writer stuck on a full pipe must not hold up other reporters: while
    // the writer runs, another thread can still use the monitor.
    DiagnosticsMonitor* self = nullptr;
    bool other_thread_got_through = false;
    // Kept outside the writer, so that a failing run does not wait for the
    // other thread while the lock is held.
    std::vector<std::future<void>> others;
    DiagnosticsMonitor m(config, clock, [&](std::string_view line) {
        // The set("DB", ...) below prints a line of its own through this writer. Without this
        // return, that line would start another task, and so on.
        if (line.find("SIM") == std::string_view::npos) {
            return;
        }
        others.push_back(std::async(std::launch::async, [&] { self->set("DB", "OK", ""); }));
        other_thread_got_through =
            others.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    self = &m;
    m.set("SIM", "ERR", "feed down");
    EXPECT_TRUE(other_thread_got_through);
    // Locals are destroyed in reverse order, so m goes before others. A task still running then
    // would use a dead monitor, hence the wait here.
    for (auto& f : others) {
        f.wait();
    }
}

}  // namespace
}  // namespace vistaro
