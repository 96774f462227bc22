/*
 * Drives a TrackerCore through taxi, flight, jump and landing without a simulator or real waiting,
 * and checks its getters, its console lines and the JSONL files it leaves in a temporary folder.
 * The fixture queues a Frame, lets tick() take it from the queue and then moves a fake clock by
 * hand, so limits of 30 s or 60 s cost no time. A queued Frame has no effect until a tick has run.
 * The plain tests at the top cover the position check and the texts derived from a Frame; the last
 * test swaps the direct push for a real UDP datagram.
 */
#include "tracker/app/tracker_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/fake_clock.h"
#include "tracker/recording/session_controller.h"
#include "tracker_fixtures.h"

namespace sentaro {
namespace {

namespace fs = std::filesystem;
using test::read_records;
using test::TempDir;
using test::track_files;

// The two airfields lie about 19 NM apart (0.496 degrees of longitude x 60 x cos 50 degrees), so
// moving between them is far beyond the 2 NM jump limit.
constexpr double kEdfeLat = 49.9610, kEdfeLon = 8.6450;
constexpr double kEdfzLat = 49.9690, kEdfzLon = 8.1490;

// GoogleTest builds a fresh fixture for each test, so no open recording, clock time or reference
// position carries over from one test to the next.
class TrackerCoreTest : public ::testing::Test {
  protected:
    // Runs after the members are constructed: the airport database and the flights folder setting
    // come into being when airports_ and core_ already exist.
    void SetUp() override {
        test::make_airport_db(tmp_.path() / "Ombrix.db");
        settings_.flights_folder = nimbulon::path_text(flights_);
    }

    // Ground level is 400 ft, so an agl of 3000 gives 3400 ft MSL. Timestamp, simulator version
    // and RPM are left out; tests that depend on them add the keys themselves.
    static Json frame(double lat, double lon, double gs, bool on_ground, bool engine = true,
                      double agl = 0.0) {
        Json f = Json::object();
        f["source"] = "XPLANE";
        f["lat"] = lat;
        f["lon"] = lon;
        f["altitude_msl_ft"] = 400.0 + agl;
        f["altitude_agl_ft"] = agl;
        f["groundspeed_kt"] = gs;
        f["on_ground"] = on_ground;
        f["engine_running"] = engine;
        f["aircraft_title"] = "Cessna 172";
        return f;
    }
    // Queues one X-Plane Frame, runs a tick, lets dt pass.
    void send(Json f, double dt = 0.2) {
        // The Frame is handled at the present clock time and dt passes afterwards, so on return
        // the newest Frame is already dt seconds old. Timing sums in the tests have to include
        // that gap.
        core_.event_q().push_frame(EventKind::kXplaneFrame, make_frame(std::move(f)));
        core_.tick();
        clock_.advance(dt);
    }
    // Sends one Frame more than the argument says: by default one at standstill and three at 5 kt,
    // one second apart. That leaves a recording open whose newest Frame is 1 s old.
    void taxi_at_edfe(int seconds = 3) {
        send(frame(kEdfeLat, kEdfeLon, 0, true), 1.0);
        for (int i = 0; i < seconds; ++i)
            send(frame(kEdfeLat, kEdfeLon, 5, true), 1.0);
    }

    // Declaration order matters here. Paths are derived from tmp_, and core_ is handed clock_,
    // settings_ and airports_, so it must come last: it is then built after them and destroyed
    // before them.
    nimbulon::FakeClock clock_{1710407702.0};
    TempDir tmp_;
    fs::path flights_ = tmp_.path() / "flights";
    TrackerSettings settings_;
    AirportLookup airports_{tmp_.path() / "Ombrix.db"};
    TrackerCore core_{clock_, settings_, airports_};
};

TEST(PositionValid, RejectsResetPositionsAndUnreadableValues) {
    struct Case {
        Json lat, lon;
        bool valid;
    };
    // Two reset points are refused, (0, 0) and (0, 90), each with a small tolerance: longitude
    // 90.005 still counts as the reset point, 89.98 does not. The range limits -90 and 180
    // themselves are valid, and numbers sent as text are accepted.
    const std::vector<Case> cases = {
        {0.00005, 0.00005, false}, {0.0005, 90.005, false}, {0.0005, 89.98, true},
        {-90.0, 180.0, true},      {91.0, 0.0, false},      {"north", 8.0, false},
        {"50.5", "8.5", true},     {nullptr, 8.0, false},   {50.0, -180.01, false},
    };
    for (const auto& c : cases) {
        Json f = Json::object();
        f["lat"] = c.lat;
        f["lon"] = c.lon;
        EXPECT_EQ(position_valid_for_logging(f), c.valid) << f.dump();
    }
    // Missing keys give false as well, not an exception.
    EXPECT_FALSE(position_valid_for_logging(Json::object()));
}

TEST(SessionToken, TitleIcaoAndRegistration) {
    Json f = Json::object();
    EXPECT_EQ(session_token_from_frame(f), "");
    // A title of blanks counts as absent, so the "aircraft" key takes its place, trimmed.
    f["aircraft_title"] = "  ";
    f["aircraft"] = " Cessna ";
    f["atc_id"] = "D-EOMX";
    EXPECT_EQ(session_token_from_frame(f), "Cessna|D-EOMX");
    f["aircraft_icao"] = "C172";
    // The parts are joined in the order title, ICAO type, registration. A missing part leaves no
    // empty slot, which is why the token above has a single separator.
    EXPECT_EQ(session_token_from_frame(f), "Cessna|C172|D-EOMX");
}

TEST(RpmSignature, FromTextOrValues) {
    Json f = Json::object();
    EXPECT_EQ(rpm_signature_from_frame(f), "");
    f["engine_rpm_values"] = Json::array({2400, 2399.5});
    EXPECT_EQ(rpm_signature_from_frame(f), "2400.000000,2399.500000");
    // One element that is not a number switches the whole list to its JSON text, so a change in it
    // still changes the signature.
    f["engine_rpm_values"] = Json::array({2400, "x"});
    EXPECT_EQ(rpm_signature_from_frame(f), "[2400,\"x\"]");
    // A ready-made signature wins over the values, which are still present in f, and is trimmed.
    f["engine_rpm_signature"] = " 1,2 ";
    EXPECT_EQ(rpm_signature_from_frame(f), "1,2");
}

TEST_F(TrackerCoreTest, XplaneFramesMakeXplaneCurrentAndGetATimestamp) {
    EXPECT_EQ(core_.current_simulator(), std::nullopt);
    Json f = frame(kEdfeLat, kEdfeLon, 0, true);
    // The version may come as a number or as text: 11.55 gives XP11 here and "12" gives XP12
    // below.
    f["xplane_version"] = 11.55;
    send(f);
    EXPECT_EQ(core_.current_simulator(), "XP11");
    EXPECT_EQ((*core_.last_frame())["timestamp"], 1710407702.0);
    EXPECT_EQ((*core_.last_frame())["session_paused"], false);  // written into the shared Frame
    f["xplane_version"] = "12";
    f["timestamp"] = 5.0;
    send(f);
    EXPECT_EQ(core_.current_simulator(), "XP12");
    EXPECT_EQ((*core_.last_frame())["timestamp"], 5.0);  // a sender's own time stays
    // With the 0.2 s from send, the last Frame is now 30.2 s old, and the next tick drops the
    // simulator.
    clock_.advance(30.0);
    core_.tick();
    EXPECT_EQ(core_.current_simulator(), std::nullopt);
}

TEST_F(TrackerCoreTest, InvalidPositionKeepsTheRecordingAndPrintsALine) {
    taxi_at_edfe();
    ASSERT_TRUE(core_.recording());
    // Kept for comparison: a refused Frame must not refresh this time, although it does replace
    // last_frame().
    const double last_valid = core_.last_live_frame_time();
    testing::internal::CaptureStdout();
    // Sent twice to show that the line is printed per Frame and not just once per outage.
    send(frame(0.0, 0.0, 5, true));
    send(frame(0.0, 0.0, 5, true));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[TRACKER] Invalid/reset position ignored; recording kept alive.\n"
              "[TRACKER] Invalid/reset position ignored; recording kept alive.\n");
    EXPECT_TRUE(core_.recording());
    EXPECT_EQ(core_.last_live_frame_time(), last_valid);
    EXPECT_EQ((*core_.last_frame())["lat"], 0.0);  // still the last Frame taken
}

TEST_F(TrackerCoreTest, ThirtySecondsWithoutFramesCloseTheFile) {
    taxi_at_edfe();
    ASSERT_TRUE(core_.recording());
    // The last valid Frame was 1 s ago; ticks go on without Frames.
    for (int i = 0; i < 140; ++i) {
        core_.tick();
        clock_.advance(0.2);
    }
    core_.tick();  // 29 s
    ASSERT_TRUE(core_.recording());
    clock_.advance(1.5);
    core_.tick();  // 30.5 s
    EXPECT_FALSE(core_.recording());
    EXPECT_EQ(core_.flight_name(), "-- -> --");
    const auto records = read_records(track_files(flights_).front());
    // The second record holds the route and the final flag, and a footer ends the file. A timeout
    // closes the file without a flight_end event, which the loop below checks.
    EXPECT_EQ(records[1]["final"], true);
    EXPECT_EQ(records.back()["record_type"], "footer");
    for (const auto& r : records)
        EXPECT_NE(r.value("event", ""), "flight_end");
    // The next Frame that meets the start rule opens a new file.
    send(frame(kEdfeLat, kEdfeLon, 5, true), 1.0);
    EXPECT_TRUE(core_.recording());
    EXPECT_EQ(track_files(flights_).size(), 2u);
}

TEST_F(TrackerCoreTest, FrozenRpmPausesAndAChangeResumes) {
    Json f = frame(kEdfeLat, kEdfeLon, 5, true);
    f["engine_rpm_values"] = Json::array({1000.0});
    send(f);  // starts the recording; the signature is watched from the next Frame
    // The repeats are handled 0.2 s to 3.2 s after the first Frame. The first repeat sets the
    // signature to compare with, so by the last one it has stood still for about 3.0 s.
    for (int i = 0; i < 16; ++i)
        send(f);  // 3.2 s unchanged
    EXPECT_TRUE(core_.session_pause_active());
    EXPECT_TRUE(core_.flight_state().recording_paused);
    EXPECT_EQ((*core_.last_frame())["suppress_destination_detection"], true);
    const auto samples_before = core_.samples();
    // Another 2 s of Frames with the same RPM arrive, so an unchanged count shows that they were
    // handled but not stored.
    for (int i = 0; i < 10; ++i)
        send(f);
    EXPECT_EQ(core_.samples(), samples_before);  // no samples while paused

    testing::internal::CaptureStdout();
    // A difference of 1 rpm is enough, and a single Frame ends the pause.
    f["engine_rpm_values"] = Json::array({1001.0});
    send(f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[TRACKER] RPM changed again, resuming recording.\n");
    EXPECT_FALSE(core_.session_pause_active());
    std::vector<std::string> events;
    for (const auto& r : read_records(*core_.track_logger().path())) {
        if (r.value("record_type", "") == "event")
            events.push_back(r["event"]);
    }
    // One pause and one resume, although ten more frozen Frames arrived in between: the events
    // mark changes of state, not Frames.
    EXPECT_EQ(events, (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(TrackerCoreTest, FramesWithoutRpmNeverPause) {
    // Thirty identical Frames cover 6 s, longer than the frozen stretch that pauses a Frame with
    // RPM values. An empty signature that stays empty does not count as frozen.
    for (int i = 0; i < 30; ++i)
        send(frame(kEdfeLat, kEdfeLon, 5, true));
    EXPECT_FALSE(core_.session_pause_active());
}

TEST_F(TrackerCoreTest, GroundJumpWithANewAircraftClosesAndStartsAgain) {
    taxi_at_edfe();
    // Copied before the jump, because afterwards path() names the new file.
    const fs::path first = *core_.track_logger().path();
    testing::internal::CaptureStdout();
    Json moved = frame(kEdfzLat, kEdfzLon, 5, true);
    moved["aircraft_title"] = "Piper PA-28";
    // This single tick does both jobs: it closes the old file and then lets the same Frame open
    // the next one.
    send(moved, 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[TRACKER] Position jump >2NM: closing current JSONL before new location.\n");
    const auto files = track_files(flights_);
    ASSERT_EQ(files.size(), 2u);
    const auto closed = read_records(first);
    EXPECT_EQ(closed[1]["final"], true);
    EXPECT_EQ(closed[1]["start"], "EDFE");
    EXPECT_EQ(closed[1]["destination"], "EDFE");  // where the aircraft stood before the jump
    EXPECT_EQ(closed.back()["record_type"], "footer");
    // The jump Frame meets the start rule: a new recording, started "in the air".
    EXPECT_TRUE(core_.recording());
    EXPECT_EQ(read_records(*core_.track_logger().path())[1]["start"], "Air");
    EXPECT_EQ(core_.flight_name(), "Air -> --");
}

TEST_F(TrackerCoreTest, JumpInFlightWithTheSameAircraftKeepsRecording) {
    taxi_at_edfe();
    // Moving 0.02 degrees west is about 0.8 NM at this latitude, below the jump limit, so the
    // reference is airborne before the real jump follows.
    send(frame(kEdfeLat, kEdfeLon - 0.02, 120, false, true, 3000), 1.0);
    const fs::path path = *core_.track_logger().path();
    send(frame(kEdfeLat + 10.0 / 60.0, kEdfeLon - 0.02, 120, false, true, 3000), 1.0);  // 10 NM
    EXPECT_TRUE(core_.recording());
    EXPECT_EQ(*core_.track_logger().path(), path);
    EXPECT_EQ(track_files(flights_).size(), 1u);
}

TEST_F(TrackerCoreTest, NewAircraftWithoutAJumpKeepsRecordingAndBecomesTheReference) {
    taxi_at_edfe();
    Json other = frame(kEdfeLat, kEdfeLon, 5, true);
    other["aircraft_title"] = "Piper PA-28";
    // A new title at the same spot neither closes the file nor opens another; it takes a jump as
    // well.
    send(other, 1.0);
    EXPECT_TRUE(core_.recording());
    EXPECT_EQ(track_files(flights_).size(), 1u);
    // A 3 NM ground jump later with that same aircraft: still closes (on the ground).
    Json far = frame(kEdfeLat + 3.0 / 60.0, kEdfeLon, 5, true);
    far["aircraft_title"] = "Piper PA-28";
    send(far, 1.0);
    EXPECT_EQ(track_files(flights_).size(), 2u);
}

TEST_F(TrackerCoreTest, RouteTextFollowsTheFlight) {
    taxi_at_edfe();
    EXPECT_EQ(core_.flight_name(), "EDFE -> --");
    // Take off, climb past 500 ft, land back at Egelsbach.
    send(frame(kEdfeLat, kEdfeLon - 0.003, 70, false, true, 100), 1.0);
    // The climb lasts 70 s at 800 ft, beyond both the 60 s and the 500 ft that a landing needs
    // before it can count.
    for (int i = 0; i < 70; ++i)
        send(frame(kEdfeLat, kEdfeLon - 0.004, 90, false, true, 800), 1.0);
    send(frame(kEdfeLat, kEdfeLon, 60, true), 1.0);
    EXPECT_EQ(core_.flight_name(), "EDFE -> EDFE");
    // Fly on: after 60 s and 500 ft again, landings are re-armed.
    for (int i = 0; i < 62; ++i)
        send(frame(kEdfeLat, kEdfeLon - 0.004, 90, false, true, 800), 1.0);
    EXPECT_TRUE(core_.ui_destination_open());
    EXPECT_EQ(core_.flight_name(), "EDFE -> ...");
    send(frame(kEdfeLat, kEdfeLon, 60, true), 1.0);  // the second landing closes the "..."
    EXPECT_EQ(core_.flight_name(), "EDFE -> EDFE");
    // Standing still on the ground with the engine off closes the recording, and the route text
    // falls back to its empty form.
    send(frame(kEdfeLat, kEdfeLon, 0, true, false), 1.0);
    EXPECT_FALSE(core_.recording());
    EXPECT_EQ(core_.flight_name(), "-- -> --");
}

TEST_F(TrackerCoreTest, StatusTextsArePrintedInOrder) {
    core_.event_q().push_text("[P3D] one");
    core_.event_q().push_text("[P3D] two");
    testing::internal::CaptureStdout();
    core_.tick();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[P3D] one\n[P3D] two\n");
}

TEST_F(TrackerCoreTest, AFailingStepNeverEndsThePass) {
    int published = 0;
    TrackerHooks hooks;
    // Both hooks throw on each call. The core has to catch them separately, otherwise the failed
    // detection would keep the publish step from running.
    hooks.detect_sims = [](const TrackerCore&) -> std::optional<std::string> {
        throw std::runtime_error("detection broke");
    };
    hooks.publish_live_state = [&](const TrackerCore&) {
        ++published;
        throw std::runtime_error("publish broke");
    };
    core_.set_hooks(hooks);
    testing::internal::CaptureStderr();
    taxi_at_edfe(2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[TRACKER] live publish failed"),
              std::string::npos);
    EXPECT_TRUE(core_.recording());  // Frames were still recorded
    // taxi_at_edfe(2) makes three ticks, so the publish hook is called again after it has failed.
    EXPECT_GE(published, 3);
}

TEST_F(TrackerCoreTest, PollersAreToldNothingWhileXplaneIsLive) {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> told;
    // The hooks capture these locals by reference, so changing running later changes what the next
    // tick detects. core_ outlives them, so no tick may follow the end of the test body.
    std::optional<std::string> running = "FS2024";
    TrackerHooks hooks;
    hooks.detect_sims = [&](const TrackerCore& c) -> std::optional<std::string> {
        return c.xplane_live() ? std::optional<std::string>("XP12") : running;
    };
    hooks.steer_pollers = [&](const auto& simconnect, const auto& p3d) {
        told.emplace_back(simconnect, p3d);
    };
    core_.set_hooks(hooks);
    core_.tick();
    EXPECT_EQ(told.back().first, "FS2024");
    // One send is one tick, so the Frame silences both pollers within the tick that takes it from
    // the queue.
    send(frame(kEdfeLat, kEdfeLon, 0, true));
    EXPECT_EQ(told.back().first, std::nullopt);
    EXPECT_EQ(told.back().second, std::nullopt);
    running = "P3Dv5";
    // After 31.2 s X-Plane no longer counts as live. The detected name then goes to the poller it
    // belongs to, and the other one gets nullopt.
    clock_.advance(31);
    core_.tick();
    EXPECT_EQ(told.back().first, std::nullopt);
    EXPECT_EQ(told.back().second, "P3Dv5");
}

TEST_F(TrackerCoreTest, ListenerFeedsTheTick) {
    // Port 0 lets the system pick a free port, which udp_port() reports, so parallel test runs
    // don't collide.
    ASSERT_TRUE(core_.start_udp_listener(0));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(core_.udp_port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string datagram = nimbulon::dump_json(frame(kEdfeLat, kEdfeLon, 5, true));
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    // The datagram arrives on its own schedule, so this polls in real time for up to 2.5 s (500 x
    // 5 ms). The fake clock stands still meanwhile, so the Frame doesn't age.
    for (int i = 0; i < 500 && !core_.recording(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        core_.tick();
    }
    EXPECT_TRUE(core_.recording());
    // The datagram carries no version, and XP12 is the answer in that case.
    EXPECT_EQ(core_.current_simulator(), "XP12");
    core_.stop_udp_listener();
}

}  // namespace
}  // namespace sentaro
