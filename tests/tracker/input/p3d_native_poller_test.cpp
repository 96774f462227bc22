/*
 * Drives the native Prepar3D poller against a fake connector library that is steered by
 * environment variables and a script file and that logs the calls it gets. Most tests call
 * poll_once() by hand and move a fake clock by the wait it returns; the last two run the real
 * thread on the system clock. The library and the script are put in place first, then the poller
 * is made, and setting a Prepar3D label is what makes it load and connect. Results are checked
 * from two sides: the texts and frames in the event queue, and the connector's own log.
 */
#include "tracker/input/p3d_native_poller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"

#include "tests/support/fake_clock.h"
#include "tracker_fixtures.h"

using namespace sentaro;
using nimbulon::FakeClock;
namespace fs = std::filesystem;

namespace {

using test::drain;
using test::frames;
using test::texts;

// The loaded text is expected once per poller, the connected text once per successful connection,
// so a reconnect repeats only the second.
const std::string kLoaded = "[P3D] native SimConnect DLL loaded";
const std::string kConnected = "[P3D] native SimConnect connected";

// Each test gets its own copy of the fake connector, so it starts fresh:
// the loader keeps one instance per file.
class P3DPollerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/p3d_poller_testXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        dir = base / "lib0";
        fs::create_directories(dir);
        ::unsetenv("OMBRIX_FAKE_P3D_SCRIPT");
        ::unsetenv("OMBRIX_FAKE_P3D_CONNECT");
        set_log();
    }
    void TearDown() override {
        ::unsetenv("OMBRIX_FAKE_P3D_SCRIPT");
        ::unsetenv("OMBRIX_FAKE_P3D_CONNECT");
        ::unsetenv("OMBRIX_FAKE_P3D_LOG");
        std::error_code ec;
        // With the error_code overload a failed cleanup is ignored instead of throwing out of
        // TearDown().
        fs::remove_all(base, ec);
    }

    // A fresh program folder for one more poller in the same test.
    void next_folder() {
        // SetUp() made lib0, so the first call gives lib1. The log moves along, so calls() and
        // count_calls() see only what the next poller does.
        dir = base / ("lib" + std::to_string(++folders));
        fs::create_directories(dir);
        set_log();
    }
    void set_log() { ::setenv("OMBRIX_FAKE_P3D_LOG", (dir / "calls.log").c_str(), 1); }
    void install_library() {
        // The copy gets the file name the poller looks for, whatever the built fake is called.
        fs::copy_file(FAKE_P3D_CONNECTOR_PATH, dir / "p3d_native_connector.dll");
    }
    // Lines are used up in order, one per read, and the position survives a reconnect. Lines with
    // @ give special replies such as return codes or raw bytes, and @wait holds the read up until
    // a file exists. When the lines run out, a read gives rc=0.
    void script(const std::string& text) {
        std::ofstream(dir / "script.txt", std::ios::binary) << text;
        ::setenv("OMBRIX_FAKE_P3D_SCRIPT", (dir / "script.txt").c_str(), 1);
    }
    std::unique_ptr<P3DNativePoller> make_poller(bool thread = false) {
        P3DNativePollerOptions o;
        o.library_dir = dir;
        o.start_thread = thread;
        // The thread needs a clock that moves by itself, so it gets the system clock. Without the
        // thread, the test alone decides when time passes.
        if (thread)
            return std::make_unique<P3DNativePoller>(q, nimbulon::system_clock(), o);
        return std::make_unique<P3DNativePoller>(q, clock, o);
    }
    // No log file means no call so far, so a test may ask before the library was ever loaded. The
    // newline after the last entry leaves an empty piece behind the split, which is dropped so
    // that back() is a real call.
    std::vector<std::string> calls() const {
        const auto text = nimbulon::read_file(dir / "calls.log");
        if (!text)
            return {};
        auto lines = nimbulon::split(*text, '\n');
        if (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }
    // Compares whole lines: "disconnect" does not count an entry "disconnect during read".
    int count_calls(const std::string& line) const {
        const auto c = calls();
        return static_cast<int>(std::count(c.begin(), c.end(), line));
    }
    // Passes of the thread over `seconds` of fake time.
    void run_for(P3DNativePoller& p, double seconds) {
        // A pass starts only before the end, but its wait may carry the clock a little past it.
        const double end = clock.steady_time() + seconds;
        while (clock.steady_time() < end)
            clock.advance(p.poll_once());
    }

    fs::path base, dir;
    int folders = 0;
    FakeClock clock;
    EventQueue q;
};

// Gives up after 1000 tries of 10 ms, about 10 s, so a stuck thread fails the test instead of
// hanging it.
template <typename F>
bool wait_until(F&& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST_F(P3DPollerTest, StaysIdleWithoutAPrepar3DLabel) {
    install_library();
    auto p = make_poller();
    EXPECT_DOUBLE_EQ(p->poll_once(), 0.25);
    p->set_desired_simulator("FS2020");
    // A label of another simulator is not kept: it reads back as no label, and the installed
    // library stays unloaded.
    EXPECT_EQ(p->desired_simulator(), std::nullopt);
    EXPECT_DOUBLE_EQ(p->poll_once(), 0.25);
    EXPECT_FALSE(p->library_loaded());
    EXPECT_EQ(q.size(), 0u);
    EXPECT_TRUE(calls().empty());
}

TEST_F(P3DPollerTest, AMissingLibraryIsReportedAtMostEveryTenSeconds) {
    auto p = make_poller();
    p->set_desired_simulator("P3Dv5");
    EXPECT_DOUBLE_EQ(p->poll_once(), 1.0);
    clock.advance(1.0);
    run_for(*p, 24.0);
    // Attempts at 0, 1, ... 24 s, but a text only at 0, 10 and 20 s: three in all.
    const auto items = drain(q);
    EXPECT_EQ(texts(items), std::vector<std::string>(
                                3, "[P3D] p3d_native_connector.dll missing; reinstall Sentaro"));
    EXPECT_TRUE(frames(items).empty());
}

TEST_F(P3DPollerTest, AFileThatIsNotALibraryIsReportedAtEveryAttempt) {
    std::ofstream(dir / "p3d_native_connector.dll") << "not a library";
    auto p = make_poller();
    p->set_desired_simulator("P3Dv4");
    p->poll_once();
    clock.advance(1.0);
    p->poll_once();
    // Two attempts one second apart give two texts; the ten-second limit for a missing file does
    // not apply here. Only the beginning is compared, as the reason behind it depends on the
    // system's loader.
    const auto t = texts(drain(q));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[1].starts_with("[P3D] could not load native DLL: ")) << t[1];
    EXPECT_GT(t[1].size(), std::strlen("[P3D] could not load native DLL: "));
    EXPECT_FALSE(p->library_loaded());
}

TEST_F(P3DPollerTest, QueuesTheConnectorsFramesWithSourceSimulatorAndTimestamp) {
    install_library();
    script(R"({"lat":47.5,"lon":8.25,"source":"X","timestamp":1600000000.5}
{"lat":47.6,"lon":8.3}
{"lat":47.7}
)");
    auto p = make_poller();
    p->set_desired_simulator("P3Dv5");
    EXPECT_DOUBLE_EQ(p->poll_once(), 0.05);
    clock.advance(0.05);
    p->poll_once();
    auto items = drain(q);
    EXPECT_EQ(texts(items), (std::vector<std::string>{kLoaded, kConnected}));
    auto got = frames(items);
    ASSERT_EQ(got.size(), 2u);
    // The connector's own source "X" is overwritten in its place, its timestamp is kept, and the
    // simulator is appended. Comparing the dumped text pins the order of the keys as well.
    EXPECT_EQ(
        nimbulon::dump_json(*got[0]),
        R"({"lat":47.5,"lon":8.25,"source":"P3D_NATIVE","timestamp":1600000000.5,"simulator":"P3Dv5"})");
    // The second reply had no timestamp, so the poller filled in the wall time of its pass.
    EXPECT_EQ((*got[1])["timestamp"], clock.wall_time());
    EXPECT_EQ((*got[1])["source"], "P3D_NATIVE");

    // Another Prepar3D label keeps the connection; later Frames carry it.
    p->set_desired_simulator("P3Dv6");
    p->poll_once();
    got = frames(drain(q));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ((*got[0])["simulator"], "P3Dv6");
    EXPECT_EQ(count_calls("connect rc=1"), 1);
    EXPECT_EQ(count_calls("disconnect"), 0);
}

TEST_F(P3DPollerTest, NothingNewGivesNothing) {
    install_library();
    script("# no frames at all\n");
    auto p = make_poller();
    p->set_desired_simulator("P3Dv6");
    // rc=0 means no new data: the poller queues nothing, keeps the connection and waits its usual
    // 0.05 s.
    for (int i = 0; i < 100; ++i)
        EXPECT_DOUBLE_EQ(p->poll_once(), 0.05);
    EXPECT_EQ(texts(drain(q)), (std::vector<std::string>{kLoaded, kConnected}));
    EXPECT_EQ(count_calls("connect rc=1"), 1);
    EXPECT_EQ(count_calls("disconnect"), 0);
    EXPECT_EQ(count_calls("read rc=0"), 100);
}

TEST_F(P3DPollerTest, ABadReadDisconnectsAndReconnects) {
    struct Case {
        std::string line;
        std::string text;
    };
    const Case cases[] = {
        {"@rc -1", "[P3D] native read returned rc=-1; reconnecting"},
        {"@rc 7", "[P3D] native read returned rc=7; reconnecting"},
        {"@raw [1,2]", "[P3D] native DLL read error: reply is not a JSON object"},
        {"@raw \"text\"", "[P3D] native DLL read error: reply is not a JSON object"},
        {"@raw {\"lat\":", "[P3D] native DLL read error: reply is not valid JSON"},
    };
    for (const auto& c : cases) {
        next_folder();
        install_library();
        script(c.line + "\n{\"lat\":1.0}\n");
        auto p = make_poller();
        p->set_desired_simulator("P3Dv5");
        // The failed read adds 1.0 s to the usual wait of 0.05 s before the next attempt.
        EXPECT_DOUBLE_EQ(p->poll_once(), 1.05) << c.line;
        EXPECT_FALSE(p->connected());
        clock.advance(1.05);
        EXPECT_DOUBLE_EQ(p->poll_once(), 0.05);
        const auto items = drain(q);
        EXPECT_EQ(texts(items), (std::vector<std::string>{kLoaded, kConnected, c.text, kConnected}))
            << c.line;
        EXPECT_EQ(frames(items).size(), 1u);
        const auto log = calls();
        ASSERT_GE(log.size(), 4u);
        // Entries 0 to 2 are the connect, the start of the read and its result, so the disconnect
        // is the very next call after the bad reply.
        EXPECT_EQ(log[3], "disconnect") << c.line;
        EXPECT_EQ(count_calls("connect rc=1"), 2);
    }
}

TEST_F(P3DPollerTest, ReadErrorTextsAtMostEveryFiveSeconds) {
    install_library();
    // Six bad replies, at 0, 1.05, 2.1, 3.15, 4.2 and 5.25 s. The text at 0 s silences the next
    // four, the one of another kind included; the one at 5.25 s is past the five seconds and is
    // queued. The limit is for the texts only: each failure still disconnects.
    script("@rc -1\n@raw [0]\n@rc -1\n@rc -1\n@rc -1\n@rc -3\n");
    auto p = make_poller();
    p->set_desired_simulator("P3Dv5");
    run_for(*p, 7.0);  // failures at 0, 1.05, ... 5.25 s
    std::vector<std::string> errors;
    for (const auto& t : texts(drain(q))) {
        if (t != kLoaded && t != kConnected)
            errors.push_back(t);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"[P3D] native read returned rc=-1; reconnecting",
                                                "[P3D] native read returned rc=-3; reconnecting"}));
    EXPECT_EQ(count_calls("disconnect"), 6);
}

TEST_F(P3DPollerTest, TakesTheReplyUpToItsNulByteRepairedAndTrimmed) {
    install_library();
    script(R"(@fill {"lat":1.5,"lon":2.5}
{"aircraft_title":"A long title that leaves bytes behind","lat":3.0}
{"lat":4.0}
@hex 20207b2261697263726166745f7469746c65223a22436166e9227d0a
@raw {"lat":NaN,"lon":5.0}
@raw
{"lat":6.0}
)");
    auto p = make_poller();
    p->set_desired_simulator("P3Dv5");
    for (int i = 0; i < 7; ++i)
        clock.advance(p->poll_once());
    const auto items = drain(q);
    EXPECT_EQ(texts(items), (std::vector<std::string>{kLoaded, kConnected}));
    const auto got = frames(items);
    // Seven reads, but the empty reply gives no frame.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ((*got[0])["lat"], 1.5);  // no NUL in the whole buffer: all of it, no further
    EXPECT_EQ((*got[1])["lat"], 3.0);
    EXPECT_FALSE(got[2]->contains("aircraft_title"));  // old bytes behind the NUL
    // A byte that is not valid UTF-8 becomes U+FFFD, ef bf bd in UTF-8, and the rest of the frame
    // is kept.
    EXPECT_EQ((*got[3])["aircraft_title"], "Caf\xef\xbf\xbd");
    EXPECT_TRUE((*got[4])["lat"].is_null());  // not a finite number: missing
    EXPECT_EQ((*got[4])["lon"], 5.0);
    EXPECT_EQ((*got[5])["lat"], 6.0);  // an empty reply was nothing, not an error
    EXPECT_EQ(count_calls("disconnect"), 0);
}

TEST_F(P3DPollerTest, ConnectFailuresAreReportedAtMostEveryTenSeconds) {
    install_library();
    ::setenv("OMBRIX_FAKE_P3D_CONNECT", "0,0,0,0,0,0,0,0,0,0,0,0,1", 1);
    script("{\"lat\":1.0}\n");
    auto p = make_poller();
    p->set_desired_simulator("P3Dv5");
    int polls = 0;
    // The bound of 20 ends the loop if the poller never connects.
    while (!p->connected() && polls < 20) {
        clock.advance(p->poll_once());  // 1.0 s between attempts
        ++polls;
    }
    // Attempts at 0, 1, ... 12 s: twelve fail and the thirteenth connects. The failure is reported
    // at 0 and 10 s only.
    EXPECT_EQ(polls, 13);
    const std::string failed = "[P3D] native SimConnect connect failed rc=0";
    EXPECT_EQ(texts(drain(q)), (std::vector<std::string>{kLoaded, failed, failed, kConnected}));
}

TEST_F(P3DPollerTest, TurningOffDisconnectsInTheCallersCall) {
    install_library();
    script("{\"lat\":1.0}\n");
    auto p = make_poller();
    p->set_desired_simulator("P3Dv5");
    p->poll_once();
    ASSERT_TRUE(p->connected());
    p->set_desired_simulator("XP12");  // not Prepar3D: nothing
    // No poll_once() in between, so the disconnect must have happened inside
    // set_desired_simulator().
    EXPECT_FALSE(p->connected());
    EXPECT_EQ(calls().back(), "disconnect");
    EXPECT_DOUBLE_EQ(p->poll_once(), 0.25);
    // Still the one read from before: the idle pass did not touch the connector.
    EXPECT_EQ(count_calls("read-begin"), 1);
    p->set_desired_simulator("P3Dv4");
    p->poll_once();
    EXPECT_TRUE(p->connected());
    EXPECT_EQ(count_calls("connect rc=1"), 2);
}

TEST_F(P3DPollerTest, ADisconnectDuringAReadWaitsForItAndDropsItsResult) {
    install_library();
    const fs::path go = dir / "go";
    script("{\"lat\":1.0}\n@wait " + go.string() + "\n{\"lat\":2.0}\n");
    auto p = make_poller(/*thread=*/true);
    p->set_desired_simulator("P3Dv5");
    // The second read-begin shows that the first reply is dealt with and that the thread is now
    // held in the connector by @wait.
    ASSERT_TRUE(wait_until([&] { return count_calls("read-begin") == 2; }));

    // The second read is blocked inside the connector; this call returns anyway.
    p->set_desired_simulator(std::nullopt);
    // Creating the file lets the blocked read go on.
    std::ofstream(go) << "";
    ASSERT_TRUE(wait_until([&] { return count_calls("disconnect") == 1; }));
    p->stop();
    // The disconnect comes only after the second read has returned. That read succeeded with rc=1,
    // yet its frame is dropped because the label was gone by then, so only the first frame is
    // queued.
    EXPECT_EQ(calls(), (std::vector<std::string>{"connect rc=1", "read-begin", "read rc=1",
                                                 "read-begin", "read rc=1", "disconnect"}));
    const auto got = frames(drain(q));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ((*got[0])["lat"], 1.0);
}

TEST_F(P3DPollerTest, StopEndsTheThreadAndDisconnects) {
    install_library();
    script("");
    auto p = make_poller(/*thread=*/true);
    p->set_desired_simulator("P3Dv6");
    ASSERT_TRUE(wait_until([&] { return count_calls("read rc=0") >= 3; }));
    p->stop();
    // A second stop() has to be harmless: the log must still show a single disconnect.
    p->stop();
    const auto log = calls();
    EXPECT_EQ(log.back(), "disconnect");
    EXPECT_EQ(count_calls("disconnect"), 1);
    EXPECT_EQ(count_calls("disconnect during read"), 0);
    EXPECT_FALSE(p->connected());
}
