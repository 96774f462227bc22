/*
 * Runs Frames through a FlightState and a TrackLogger, then reads back the files they leave. The
 * fixture's step handles one Frame in a fixed order: pre-flight look, state update, log, and only
 * then does the clock move on. A track file starts with a header and a summary that is rewritten
 * later, goes on with events and samples, and gets a footer when it is closed. State and logger
 * share the fake clock, so file names, time stamps and sample spacing follow from the dt given to
 * step. Closing the logger does not end the recording in state_, so tests that go on to a new file
 * also replace state_.
 */
#include "tracker/recording/track_logger.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "common/numbers.h"
#include "platform/folders.h"
#include "tests/support/fake_clock.h"
#include "tracker_fixtures.h"

namespace sentaro {
namespace {

namespace fs = std::filesystem;
using test::read_lines;
using test::read_records;
using test::TempDir;
using test::track_files;

// Egelsbach, Mainz-Finthen, and a point in between far from both.
constexpr double kEdfeLat = 49.9610, kEdfeLon = 8.6450;
constexpr double kEdfzLat = 49.9690, kEdfzLon = 8.1490;
// This point lies roughly 9 to 10 nautical miles from either airport.
constexpr double kMidLat = 49.9650, kMidLon = 8.4000;

// Summer time in this rule starts on the last Sunday of March, so the test date of 14 March is
// still one hour ahead of UTC. The C library takes up the new value through tzset, and the setting
// stays for the rest of the process.
void set_test_timezone() {
    // Central European time without tzdata: local and UTC differ by an hour.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
}

class TrackLoggerTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so airports_ and logger_ already exist here. The tests
    // count on both seeing what is filled in afterwards: the database file and the flights folder.
    void SetUp() override {
        set_test_timezone();
        test::make_airport_db(tmp_.path() / "Ombrix.db");
        settings_.flights_folder = nimbulon::path_text(flights_);
    }

    // Sets no timestamp, so that step can fill in the clock's time. Tests that need another time
    // put it in before they call step.
    static Json frame(double lat, double lon, double gs, bool on_ground, bool engine = true,
                      double agl = 0.0, double msl = 400.0) {
        Json f = Json::object();
        f["lat"] = lat;
        f["lon"] = lon;
        f["altitude_msl_ft"] = msl;
        f["altitude_agl_ft"] = agl;
        f["groundspeed_kt"] = gs;
        f["on_ground"] = on_ground;
        f["engine_running"] = engine;
        f["aircraft_title"] = "Cessna 172";
        f["session_paused"] = false;
        return f;
    }
    // Runs one Frame through the flight state and the writer the way the
    // session controller does, then lets dt seconds pass.
    FlightRecord step(Json f, double dt = 1.0) {
        if (!f.contains("timestamp"))
            f["timestamp"] = clock_.wall_time();
        // Asked before update, because that call may start the recording on this very Frame. The
        // start Frame therefore still takes part in the pre-flight lookup.
        if (!state_.recording_active)
            logger_.observe_preflight_frame(f);
        FlightRecord r = state_.update(f);
        logger_.log(f, r, "XP12");
        // Comes last, so dt is the gap between this Frame and the next one.
        clock_.advance(dt);
        return r;
    }
    // Taxi at Egelsbach, take off, climb past 500 ft and fly west for `airborne` seconds.
    void depart(double airborne = 70.0) {
        // The Frame at rest does not start a recording, so it serves the pre-flight airport
        // lookup; the next one, at 10 kt, starts it. The default of 70 s in the air is more than
        // the 60 s that must pass before a destination is accepted.
        step(frame(kEdfeLat, kEdfeLon, 0, true));
        step(frame(kEdfeLat, kEdfeLon, 10, true));
        step(frame(kEdfeLat, kEdfeLon - 0.002, 60, true));
        step(frame(kEdfeLat, kEdfeLon - 0.004, 70, false, true, 100));
        for (double t = 0; t < airborne; t += 1.0) {
            step(frame(kEdfeLat, kEdfeLon - 0.006 - t * 0.0005, 90, false, true, 800, 1200));
        }
    }
    fs::path only_file() {
        auto files = track_files(flights_);
        EXPECT_EQ(files.size(), 1u);
        // The count check above does not end the test, so an empty result is handled here instead
        // of calling front() on an empty vector.
        return files.empty() ? fs::path() : files.front();
    }
    static std::vector<Json> of_type(const std::vector<Json>& records, const std::string& type) {
        std::vector<Json> out;
        for (const auto& r : records) {
            // A line may hold JSON that is not an object, such as [1,2], and value() would throw
            // on it.
            if (r.is_object() && r.value("record_type", "") == type)
                out.push_back(r);
        }
        return out;
    }
    static std::vector<std::string> keys(const Json& obj) {
        std::vector<std::string> out;
        // Keys are collected in iteration order, so comparing them with a list checks their order
        // as well.
        for (auto it = obj.begin(); it != obj.end(); ++it)
            out.push_back(it.key());
        return out;
    }

    // The file of a flight with two landings, written into `folder` by a
    // writer of its own; with `disturb` a blank line is added behind its back
    // before every Frame, so every rewrite has to read the whole file again.
    // A long cruise makes the file large enough for the landing's rewrite to
    // run beside the recording while Frames go on being appended.
    std::string record_flight(const fs::path& folder, bool disturb, int cruise_seconds) {
        // Every call has its own clock with the same start, so two runs of equal length use the
        // same names and time stamps and can be compared byte for byte.
        nimbulon::FakeClock clock{1710407702.25};
        TrackerSettings settings;
        settings.flights_folder = nimbulon::path_text(folder);
        FlightState state{clock};
        TrackLogger logger{settings, airports_, clock};
        auto run = [&](Json f) {
            // The temporary stream closes at the end of the statement, so the blank line is in the
            // file before the logger sees the Frame. The path check skips the Frames before a file
            // exists.
            if (disturb && logger.path())
                std::ofstream(*logger.path(), std::ios::app) << "\n";
            f["timestamp"] = clock.wall_time();
            if (!state.recording_active)
                logger.observe_preflight_frame(f);
            logger.log(f, state.update(f), "XP12");
            clock.advance(1.0);
        };
        for (int landing = 0; landing < 2; ++landing) {
            run(frame(kEdfeLat, kEdfeLon, 0, true));
            run(frame(kEdfeLat, kEdfeLon, 10, true));
            run(frame(kEdfeLat, kEdfeLon - 0.002, 60, true));
            run(frame(kEdfeLat, kEdfeLon - 0.004, 70, false, true, 100));
            // The second landing counts only if a cruise Frame comes 60 s or more after the first
            // landing. The last one comes cruise_seconds + 5 s after it, so 55 is the least that
            // works, and 70 gives 75 s. The small steps add up to 0.01 degrees in 1000 s, which
            // keeps the aircraft short of the touchdown point at 0.02.
            for (int t = 0; t < cruise_seconds; ++t)
                run(frame(kEdfeLat, kEdfeLon - 0.006 - t * 0.00001, 90, false, true, 800, 1200));
            run(frame(kEdfeLat, kEdfeLon - 0.02, 60, true));
            run(frame(kEdfeLat, kEdfeLon - 0.021, 20, true));
        }
        const fs::path path = logger.path().value_or(fs::path());
        // The path is fetched while the file is still open. close() writes the final summary and
        // the footer, so the text is read only after it.
        logger.close();
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    nimbulon::FakeClock clock_{1710407702.25};  // 2024-03-14 09:15:02.25 UTC
    TempDir tmp_;
    fs::path flights_ = tmp_.path() / "flights";
    TrackerSettings settings_;
    AirportLookup airports_{tmp_.path() / "Ombrix.db"};
    FlightState state_{clock_};
    // Declared last, so it is built after the settings, airports and clock it is given and
    // destroyed before them.
    TrackLogger logger_{settings_, airports_, clock_};
};

TEST_F(TrackLoggerTest, StartFrameWritesHeaderSummaryAndFirstSample) {
    step(frame(kEdfeLat, kEdfeLon, 0, true));  // pre-flight: remembers EDFE
    EXPECT_FALSE(logger_.file_open());
    step(frame(kEdfeLat, kEdfeLon, 5, true));
    const fs::path path = only_file();
    // The first step took one second, so the name carries second 03, in local time and without the
    // fraction.
    EXPECT_EQ(path.filename(), "flight_20240314_101503.ombrixflight.jsonl");
    const auto lines = read_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        "{\"record_type\":\"header\",\"format\":\"Ombrix Flight JSONL\",\"format_version\":1,"
        "\"suite\":\"Ombrix Nimbulon\",\"app\":\"Sentaro\",\"app_version\":\"v1.0.0.91\","
        "\"simulator\":\"XP12\",\"created_local\":\"2024-03-14T10:15:03\","
        "\"created_utc\":\"2024-03-14T09:15:03Z\",\"units\":{\"altitude\":\"ft\",\"speed\":\"kt\","
        "\"vertical_speed\":\"ft/"
        "min\",\"angle\":\"deg\"},\"file\":{\"rating\":0,\"edited\":false}}");
    // The summary is written ahead of the first sample, so the start Frame's 400 ft is not in it
    // yet and the maximum altitude is null.
    EXPECT_EQ(
        lines[1],
        "{\"record_type\":\"summary\",\"final\":false,\"simulator\":\"XP12\",\"start\":\"EDFE\","
        "\"start_name\":\"Frankfurt-Egelsbach Airport\",\"destination\":null,"
        "\"destination_name\":null,\"distance_nm\":0.0,\"time_seconds\":0.0,"
        "\"time_label\":\"00:00\",\"elapsed_seconds\":0.0,\"max_altitude_ft\":null,\"landings\":0,"
        "\"rating\":0,\"edited\":false,\"updated_local\":\"2024-03-14T10:15:03\","
        "\"updated_utc\":\"2024-03-14T09:15:03Z\"}");
    const Json sample = *nimbulon::parse_json(lines[2]);
    EXPECT_EQ(keys(sample),
              (std::vector<std::string>{"record_type", "sample", "ignore", "simulator", "timestamp",
                                        "time_local", "time_utc", "position", "motion", "aircraft",
                                        "ground", "flight", "controls", "environment"}));
    EXPECT_EQ(sample["time_local"], "2024-03-14T10:15:03.250");
    EXPECT_EQ(sample["time_utc"], "2024-03-14T09:15:03.250Z");
    EXPECT_EQ(sample["position"]["alt_msl_ft"], 400.0);
    EXPECT_EQ(sample["ground"]["nearest_airport"], "EDFE");
    EXPECT_EQ(keys(sample["ground"]),
              (std::vector<std::string>{"nearest_airport", "airport_type", "airport_distance_nm",
                                        "airport_name", "on_ground"}));
    EXPECT_EQ(sample["aircraft"]["title"], "Cessna 172");
    EXPECT_TRUE(sample["controls"]["parking_brake"].is_null());
    EXPECT_EQ(sample["flight"]["started_now"], true);
}

TEST_F(TrackLoggerTest, UnknownSimulatorLabelIsWrittenUnknown) {
    Json f = frame(kEdfeLat, kEdfeLon, 5, true);
    f["timestamp"] = clock_.wall_time();
    // step passes "XP12" for every Frame, so the logger is called directly to give it another
    // label.
    logger_.log(f, state_.update(f), "MSFS");
    EXPECT_EQ(read_records(only_file())[0]["simulator"], "Unknown");
}

TEST_F(TrackLoggerTest, SamplesAtLeastOneSecondApartByWallClock) {
    // Frame times run ten times faster than the wall clock: spacing follows the wall clock.
    double t = 1000.0;
    // Thirteen Frames 0.25 s apart reach from 0 to 3 s, so Frames 0, 4, 8 and 12 are due for a
    // sample. Frame 4 carries the time 1000 + 4 * 2.5 = 1010.
    for (int i = 0; i < 13; ++i) {
        Json f = frame(kEdfeLat, kEdfeLon, 10, true);
        f["timestamp"] = t;
        t += 2.5;
        step(f, 0.25);
    }
    const auto samples = of_type(read_records(only_file()), "sample");
    ASSERT_EQ(samples.size(), 4u);  // at 0, 1, 2 and 3 s
    EXPECT_EQ(samples[1]["timestamp"], 1010.0);
    EXPECT_EQ(samples[3]["sample"], 4);
}

TEST_F(TrackLoggerTest, PausedRecordingWritesEventsButNoSamples) {
    step(frame(kEdfeLat, kEdfeLon, 10, true));
    Json paused = frame(kEdfeLat, kEdfeLon, 10, true);
    paused["session_paused"] = true;
    for (int i = 0; i < 5; ++i)
        step(paused);
    step(frame(kEdfeLat, kEdfeLon, 10, true));
    const auto records = read_records(only_file());
    // Header, summary, first sample, pause, resume and second sample. The five paused Frames leave
    // a single line between them.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[2]["record_type"], "sample");
    EXPECT_EQ(records[3]["event"], "pause");
    EXPECT_EQ(records[4]["event"], "resume");
    EXPECT_EQ(records[5]["sample"], 2);  // the resume Frame's sample is the next one
}

TEST_F(TrackLoggerTest, StartAirportIsAirWithoutAPreflightLookup) {
    step(frame(kMidLat, kMidLon, 0, true));  // pre-flight lookup finds nothing
    step(frame(kMidLat, kMidLon, 90, false, true, 800));
    const auto summary = read_records(only_file())[1];
    EXPECT_EQ(summary["start"], "Air");
    EXPECT_EQ(summary["start_name"], "Air");
}

TEST_F(TrackLoggerTest, PendingStartAirportSurvivesLaterEmptyLookups) {
    // The 5 s gap makes the next lookup due, so the second Frame really does look and find
    // nothing. With a shorter gap it would be skipped and the test would show nothing.
    step(frame(kEdfeLat, kEdfeLon, 0, true), 5.0);        // finds EDFE
    step(frame(kMidLat, kMidLon, 0, true), 5.0);          // finds nothing: EDFE stays
    step(frame(kMidLat, kMidLon, 0, false), 0.0);         // not on the ground: no lookup
    step(frame(kMidLat, kMidLon, 90, false, true, 800));  // starts in the air
    EXPECT_EQ(read_records(only_file())[1]["start"], "EDFE");
    EXPECT_EQ(logger_.start_airport(), "EDFE");
}

TEST_F(TrackLoggerTest, PreflightLookupsAreFiveSecondsApart) {
    step(frame(kMidLat, kMidLon, 0, true), 1.0);    // lookup: nothing
    step(frame(kEdfeLat, kEdfeLon, 0, true), 1.0);  // 1 s later: no lookup
    // Comes 2 s after the first lookup, so none is made on the start Frame either, although it
    // stands at an airport.
    step(frame(kEdfeLat, kEdfeLon, 5, true));
    EXPECT_EQ(read_records(only_file())[1]["start"], "Air");
}

TEST_F(TrackLoggerTest, DestinationOnlySixtySecondsAfterTheFirstAirborneSample) {
    depart(30);                                 // 30 s airborne only
    // The first airborne Frame is the fourth one in depart, and this touchdown comes 31 s after
    // it.
    step(frame(kEdfzLat, kEdfzLon, 40, true));  // on the ground at EDFZ too early
    EXPECT_EQ(logger_.destination_airport(), std::nullopt);
    for (int i = 0; i < 35; ++i)
        step(frame(kEdfzLat, kEdfzLon, 40, false, true, 800));
    // This Frame is 67 s after the first airborne one, so the flag alone holds the detection back.
    // The early touchdown did not restart the wait: counted from the second lift-off, the Frame
    // that finds EDFZ would be only 36 s in.
    Json suppressed = frame(kEdfzLat, kEdfzLon, 40, true);
    suppressed["suppress_destination_detection"] = true;
    step(suppressed);
    EXPECT_EQ(logger_.destination_airport(), std::nullopt);
    step(frame(kEdfzLat, kEdfzLon, 40, true));
    EXPECT_EQ(logger_.destination_airport(), "EDFZ");
}

TEST_F(TrackLoggerTest, StepsLongerThanTwentyMilesAddNoDistance) {
    step(frame(50.0, 8.0, 100, false, true, 3000, 3400));
    step(frame(50.0 + 10.0 / 60.0, 8.0, 100, false, true, 3000, 3400.5));  // 10 NM
    // One minute of latitude is about one nautical mile, so this step is 30 NM. It adds nothing
    // but still moves the reference point; measured from the position before it, the last step
    // would be 35 NM and be left out too.
    step(frame(50.0 + 40.0 / 60.0, 8.0, 100, false, true, 3000));          // 30 NM: skipped
    step(frame(50.0 + 45.0 / 60.0, 8.0, 100, false, true, 3000));          // 5 NM
    logger_.close();
    const auto summary = read_records(track_files(flights_).front())[1];
    EXPECT_EQ(summary["distance_nm"],
              nimbulon::round_to(haversine_nm(50.0, 8.0, 50.0 + 10.0 / 60.0, 8.0) +
                                     haversine_nm(50.0 + 40.0 / 60.0, 8.0, 50.0 + 45.0 / 60.0, 8.0),
                                 2));
    EXPECT_EQ(summary["max_altitude_ft"], 3400.5);
}

TEST_F(TrackLoggerTest, LandingRewritesTheSummaryBeforeItsEventLine) {
    depart(5);
    step(frame(kEdfeLat, kEdfeLon - 0.02, 60, true));
    // Read while the recording is still running, so the new landing count has to reach the file at
    // touchdown and not only at close.
    const auto records = read_records(only_file());
    EXPECT_EQ(records[1]["landings"], 1);
    EXPECT_EQ(records[1]["final"], false);
    const auto events = of_type(records, "event");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "takeoff");
    EXPECT_EQ(events[1]["event"], "landing");
    EXPECT_EQ(events[1]["landings"], 1);
    EXPECT_EQ(keys(events[1]), (std::vector<std::string>{
                                   "record_type", "event", "simulator", "timestamp", "time_local",
                                   "time_utc", "position", "motion", "aircraft", "landings"}));
    // The landing's sample follows its event.
    EXPECT_EQ(records.back()["record_type"], "sample");
}

TEST_F(TrackLoggerTest, StopFrameWritesTheFinalSampleAndClosesTheFile) {
    depart(5);
    step(frame(kEdfeLat, kEdfeLon - 0.02, 60, true));
    // Standing on the ground with the engine off ends the recording on this Frame.
    step(frame(kEdfeLat, kEdfeLon - 0.021, 0, true, false), 0.1);
    EXPECT_FALSE(logger_.file_open());
    EXPECT_EQ(logger_.sample_count(), 0);
    const auto records = read_records(only_file());
    // The file ends with the flight_end event, this sample and the footer. No sample follows this
    // one, so its number equals the count in the footer.
    const Json& last_sample = records[records.size() - 2];
    EXPECT_EQ(records[records.size() - 3]["event"], "flight_end");
    EXPECT_EQ(last_sample["record_type"], "sample");
    EXPECT_EQ(last_sample["flight"]["stopped_now"], true);
    EXPECT_EQ(last_sample["flight"]["recording_active"], false);
    EXPECT_EQ(last_sample["flight"]["flight_completed"], true);
    EXPECT_EQ(last_sample["flight"]["record_closed"], true);
    EXPECT_EQ(records[1]["final"], true);
    EXPECT_EQ(records.back()["record_type"], "footer");
    EXPECT_EQ(records.back()["samples"], last_sample["sample"]);
    EXPECT_EQ(records.back()["landings"], 1);
}

// A private mount namespace with a small tmpfs on the flights folder, so
// the disk can fill; false where such a namespace cannot be made here.
bool mount_small_disk(const fs::path& folder, const char* size) {
    fs::create_directories(folder);
    // Read before unshare, because inside a new user namespace both calls return the overflow ids
    // until the maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Works alone when the process has the privilege for it. Otherwise a user namespace of its own
    // grants that privilege inside it; creating one needs a single-threaded process, which a
    // freshly forked child is.
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // The kernel refuses an unprivileged write to gid_map until setgroups has been denied, so
        // this line has to come before the last one.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // With shared propagation a mount made here could also appear in the namespace this one was
    // copied from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = std::string("size=") + size;
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Fills the disk of `folder` up, then frees `room` bytes again.
void fill_leaving(const fs::path& folder, off_t room) {
    const fs::path filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string block(4096, 'x');
    // Runs until a write fails for lack of space. A shorter last write does no harm, since the
    // real size is read with fstat afterwards.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    struct stat st {};
    ::fstat(fd, &st);
    // Shortening the filler is what frees the room. The max keeps the new length from going below
    // zero when more room is asked for than the filler takes up.
    [[maybe_unused]] const int ignored = ::ftruncate(fd, std::max<off_t>(0, st.st_size - room));
    ::close(fd);
}

// The disk fills before the landing with room to append but not to copy
// the file: neither the landing's nor the final summary can be written. No
// footer may then close the file; it is said to be left unfinished and is
// finished, landing and destination included, once there is room again.
// Runs in a child process with a mount namespace of its own.
TEST_F(TrackLoggerTest, AFullDiskAtTheFinalSummaryLeavesNoFooter) {
    const fs::path out_file = tmp_.path() / "console.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Failed expectations in the child would not reach the parent, so it reports through its exit
    // code: 77 asks for a skip, 10 to 15 name the check that failed. _exit leaves at once, so the
    // child neither runs further tests nor destroys the fixture's objects a second time.
    if (child == 0) {
        if (!mount_small_disk(flights_, "256k"))
            ::_exit(77);
        // The console file lies beside the flights folder, not in it, so the full disk does not
        // affect it and the parent can read it outside the child's mount namespace.
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(out, STDOUT_FILENO);
        // Called after the mount, so the track file is created on the small disk. The default 70 s
        // in the air matter too: the destination checked at the end is accepted only after 60 s.
        depart();
        const fs::path path = only_file();
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Half the file or 12 KiB, whichever is smaller, is less than the file itself, so single
        // lines still fit but a full copy does not.
        fill_leaving(flights_, std::min<off_t>(st.st_size / 2, 12 * 1024));
        step(frame(kEdfeLat, kEdfeLon, 60, true));           // touchdown
        step(frame(kEdfeLat, kEdfeLon - 0.0005, 20, true));  // rolling out
        const FlightRecord stop = step(frame(kEdfeLat, kEdfeLon - 0.0006, 0, true, false));
        int code = 0;
        // Read before the filler is removed, because the next checks are about the file in its
        // unfinished state.
        std::vector<std::string> lines = read_lines(path);
        if (!stop.stopped_now || logger_.file_open())
            code = 10;
        else if (lines.empty() ||
                 lines.back().find("\"record_type\":\"footer\"") != std::string::npos)
            code = 11;  // a footer under a summary that is not final
        else if (lines.size() < 2 || lines[1].find("\"final\":false") == std::string::npos)
            code = 12;
        else if (logger_.left_unfinished() != std::vector<fs::path>{path})
            code = 13;
        // Room again: the next attempt finishes it.
        fs::remove(flights_ / "filler");
        clock_.advance(TrackLogger::kSampleIntervalSec + 10.0);
        logger_.finish_left_files();
        const std::vector<Json> records = read_records(path);
        // The checks from here on count only while code is still 0, so the first failure is the
        // one reported.
        if (code == 0 && !logger_.left_unfinished().empty())
            code = 14;
        else if (code == 0 && (records.size() < 3 || records[1]["final"] != true ||
                               records[1]["landings"] != 1 || records[1]["destination"] != "EDFE" ||
                               records.back()["record_type"] != "footer"))
            code = 15;
        // _exit does not flush stdio buffers, and the parent searches the console file for the
        // logger's messages.
        std::fflush(stdout);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, in which case there is no exit code to look at.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the checks in the child";
    const std::string console = nimbulon::read_file(out_file).value_or("");
    EXPECT_NE(console.find("is left unfinished; it will be finished once there is room again, or "
                           "at the next start"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("[TRACKER] Finished the flight in "), std::string::npos) << console;
}

TEST_F(TrackLoggerTest, CloseWithoutStopFinalisesWithoutFlightEnd) {
    depart(3);
    // state_ still has the recording active here, so no flight_end was reported and close() has to
    // finish the file without one.
    logger_.close();
    const auto records = read_records(only_file());
    EXPECT_EQ(records[1]["final"], true);
    EXPECT_EQ(records.back()["record_type"], "footer");
    for (const auto& e : of_type(records, "event"))
        EXPECT_NE(e["event"], "flight_end");
    logger_.close();  // nothing open: nothing written
    EXPECT_EQ(read_records(only_file()).size(), records.size());
}

TEST_F(TrackLoggerTest, RecordingsStartedInTheSameSecondGetTheirOwnFiles) {
    for (int i = 0; i < 3; ++i) {
        // A dt of zero keeps the clock in the same second, so all three recordings ask for the
        // same name and the later two need a suffix.
        step(frame(kEdfeLat, kEdfeLon, 5, true), 0.0);
        logger_.close();
        state_ = FlightState(clock_);
    }
    const auto files = track_files(flights_);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].filename(), "flight_20240314_101502.ombrixflight.jsonl");
    EXPECT_EQ(files[1].filename(), "flight_20240314_101502_2.ombrixflight.jsonl");
    EXPECT_EQ(files[2].filename(), "flight_20240314_101502_3.ombrixflight.jsonl");
    for (const auto& f : files) {
        EXPECT_EQ(of_type(read_records(f), "header").size(), 1u) << f;
        EXPECT_EQ(of_type(read_records(f), "footer").size(), 1u) << f;
    }
}

TEST_F(TrackLoggerTest, RewriteKeepsForeignLinesAndDropsEmptyOnes) {
    step(frame(kEdfeLat, kEdfeLon, 5, true));
    {
        std::ofstream out(*logger_.path(), std::ios::app);
        out << "\n   not json at all   \n\n[1, 2]\n";
    }
    step(frame(kEdfeLat, kEdfeLon, 5, true));
    logger_.close();
    const auto lines = read_lines(only_file());
    // Header, summary, sample, the two foreign lines, sample and footer make seven. The plain text
    // is only trimmed, while the array is valid JSON and is written back in compact form.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "not json at all");
    EXPECT_EQ(lines[4], "[1,2]");
    EXPECT_EQ(nimbulon::parse_json(lines[5])->value("record_type", ""), "sample");
}

TEST_F(TrackLoggerTest, SummaryIsInsertedWhenMissingAndHeadersAreRepaired) {
    step(frame(kEdfeLat, kEdfeLon, 5, true));
    const fs::path path = *logger_.path();
    auto lines = read_lines(path);
    // Someone stripped the summary and the header's file object.
    Json header = *nimbulon::parse_json(lines[0]);
    header.erase("file");
    // Replaces the content while the logger has the file open, leaving the header and one sample.
    // The later close() therefore cannot rely on the second line being a summary; it has to work
    // from the lines it finds.
    std::ofstream(path, std::ios::trunc) << nimbulon::dump_json(header) << "\n" << lines[2] << "\n";
    logger_.close();
    const auto records = read_records(path);
    EXPECT_EQ(records[0]["file"]["rating"], 0);
    EXPECT_EQ(records[1]["record_type"], "summary");
    EXPECT_EQ(records[1]["final"], true);
    EXPECT_EQ(records[2]["record_type"], "sample");
}

TEST_F(TrackLoggerTest, EveryLineReadsBackToTheSameBytes) {
    depart(10);
    // Collects values whose text form is easily changed: a very small and a very large float,
    // quotes, a tab, a control character, letters outside ASCII, and an array that mixes an
    // integer, a fraction and null.
    Json odd = frame(kEdfeLat, kEdfeLon - 0.03, 1e-05, false, true, 600, 1e16);
    odd["aircraft_title"] = "Bücker Jungmann \"Ü\"\t\x7f";
    odd["parking_brake"] = Json::array({1, 2.5, nullptr});
    // The largest unsigned 64-bit value does not fit a signed integer and would lose digits as a
    // double.
    odd["gear_ratio"] = 18446744073709551615ull;
    step(odd);
    logger_.close();
    for (const auto& line : read_lines(only_file())) {
        auto parsed = nimbulon::parse_json(line);
        ASSERT_TRUE(parsed) << line;
        // A rewrite may parse lines and write them back, so parsing and dumping a line once more
        // must give the same bytes, or recorded data would change with a rewrite.
        EXPECT_EQ(nimbulon::dump_json(*parsed), line);
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
}

TEST_F(TrackLoggerTest, LinesCopiedAsBytesMatchAFullRewrite) {
    // The short cruise gives a small file. The long one has to exceed 1 MiB, as checked below, so
    // that the rewrite running beside the recording is covered as well. Both are long enough for
    // the second landing to count.
    for (int cruise : {70, 1000}) {
        SCOPED_TRACE(cruise);
        const fs::path folder = tmp_.path() / std::to_string(cruise);
        const std::string copied = record_flight(folder / "copied", false, cruise);
        const std::string reparsed = record_flight(folder / "reparsed", true, cruise);
        ASSERT_NE(copied.find("\"landings\":2"), std::string::npos);
        EXPECT_GT(copied.size(), cruise > 100 ? 1u << 20 : 0u);
        // The rewrites of the disturbed run drop its extra blank lines, so equal text means that
        // copying bytes and reading everything again give the same file.
        EXPECT_EQ(copied, reparsed);
    }
}

TEST_F(TrackLoggerTest, LandingInALongFileRewritesTheSummaryBesideTheRecording) {
    depart(1000);
    step(frame(kEdfeLat, kEdfeLon - 0.02, 60, true));  // lands
    // These Frames are logged while the landing's rewrite may still be running, so their lines
    // must not get lost when it finishes.
    for (int i = 0; i < 5; ++i)
        step(frame(kEdfeLat, kEdfeLon - 0.021, 20, true));
    // Until the rewrite is done, the file may still hold the old summary, so nothing is read
    // before this returns.
    logger_.wait_for_rewrite();
    ASSERT_GT(fs::file_size(only_file()), 1u << 20);
    const auto records = read_records(only_file());
    EXPECT_EQ(records[1]["landings"], 1);
    EXPECT_EQ(records[1]["final"], false);
    // Nothing appended while it ran went missing: the last Frame is there.
    EXPECT_EQ(of_type(records, "sample").size(), static_cast<std::size_t>(logger_.sample_count()));
    EXPECT_EQ(of_type(records, "event").back()["event"], "landing");
}

TEST_F(TrackLoggerTest, UnwritableFolderIsReportedOnceAndRetried) {
    // A file where the folder should be: no folder can be made, not even by root.
    std::ofstream(tmp_.path() / "blocker") << "x";
    // Changes the fixture's own settings object without calling update_settings; the test counts
    // on the logger seeing it.
    settings_.flights_folder = nimbulon::path_text(tmp_.path() / "blocker" / "flights");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i)
        step(frame(kEdfeLat, kEdfeLon, 10, true));
    const std::string out = testing::internal::GetCapturedStdout();
    // Four Frames failed to open a file, but only one line may be printed for them.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("[TRACKER] "), std::string::npos);
    EXPECT_FALSE(logger_.file_open());

    fs::remove(tmp_.path() / "blocker");
    // The recording has been active since the first Frame, so this one is no start Frame; the
    // logger has to open the file all the same. The Frames that could not be written used up no
    // sample numbers, so counting begins at 1.
    step(frame(kEdfeLat, kEdfeLon, 10, true));
    ASSERT_TRUE(logger_.file_open());
    const auto records = read_records(*logger_.path());
    EXPECT_EQ(records[0]["record_type"], "header");
    EXPECT_EQ(records[2]["sample"], 1);
}

TEST_F(TrackLoggerTest, NewSettingsApplyToTheNextFile) {
    step(frame(kEdfeLat, kEdfeLon, 5, true));
    TrackerSettings moved = settings_;
    moved.flights_folder = nimbulon::path_text(tmp_.path() / "elsewhere");
    logger_.update_settings(moved);
    // The recording goes on in the file that is already open, so the new folder must not show
    // before the next file is created.
    step(frame(kEdfeLat, kEdfeLon, 5, true));
    EXPECT_EQ(logger_.path()->parent_path(), flights_);
    logger_.close();
    state_ = FlightState(clock_);
    step(frame(kEdfeLat, kEdfeLon, 5, true));
    EXPECT_EQ(logger_.path()->parent_path(), tmp_.path() / "elsewhere");
}

TEST_F(TrackLoggerTest, FrameTimesKeepTheFormTheSenderGave) {
    // Integers stay integers, fractions and whole floats stay floats; the
    // flight object's session times follow the Frame that set them.
    struct Case {
        // The expected values are text because 1710407702 and 1710407702.0 compare equal as
        // numbers, which would hide a change of form. Times sent as text, even with spaces around
        // them, come out as floats.
        Json start_time, stop_time;
        std::string sample_start, sample_stop, started_at, ended_at;
    };
    const std::vector<Case> cases = {
        {Json(1710407702), Json(1710407790), "1710407702", "1710407790", "1710407702",
         "1710407790"},
        {Json(1710407702.0), Json(1710407790.5), "1710407702.0", "1710407790.5", "1710407702.0",
         "1710407790.5"},
        {Json(" 1710407702 "), Json("1710407790"), "1710407702.0", "1710407790.0", "1710407702.0",
         "1710407790.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample_start);
        // Removes the file of the case before, since only_file expects to find exactly one.
        for (const auto& f : track_files(flights_))
            fs::remove(f);
        Json start = frame(kEdfeLat, kEdfeLon, 5, true);
        start["timestamp"] = c.start_time;
        step(start, 2.0);
        Json stop = frame(kEdfeLat, kEdfeLon, 0, true, false);
        stop["timestamp"] = c.stop_time;
        step(stop, 2.0);
        const auto lines = read_lines(only_file());
        std::vector<std::string> samples;
        for (const auto& line : lines) {
            if (line.find("\"record_type\":\"sample\"") != std::string::npos)
                samples.push_back(line);
        }
        ASSERT_EQ(samples.size(), 2u);
        // The comma at the end matters: without it, 1710407702 would also be found inside
        // 1710407702.0.
        EXPECT_NE(samples[0].find("\"timestamp\":" + c.sample_start + ","), std::string::npos)
            << samples[0];
        EXPECT_NE(samples[1].find("\"timestamp\":" + c.sample_stop + ","), std::string::npos)
            << samples[1];
        EXPECT_NE(samples[1].find("\"session_started_at\":" + c.started_at + ","),
                  std::string::npos);
        EXPECT_NE(samples[1].find("\"session_ended_at\":" + c.ended_at + ","), std::string::npos);
        const auto event = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("\"event\":\"flight_end\"") != std::string::npos;
        });
        ASSERT_NE(event, lines.end());
        EXPECT_NE(event->find("\"timestamp\":" + c.sample_stop + ","), std::string::npos) << *event;
        state_ = FlightState(clock_);
    }
}

TEST(ExpandFlightsFolder, VariablesAndHome) {
    ::setenv("SENTARO_TEST_DIR", "/data/x", 1);
    ::unsetenv("SENTARO_TEST_UNSET");
    const std::string home = nimbulon::path_text(nimbulon::platform::home_dir());
    struct Case {
        const char* setting;
        std::string expected;
    };
    // Defined names are replaced in all three notations, undefined ones stay as written, and "~"
    // stands for the home folder only at the start. The value /data/x begins with a slash itself,
    // hence the double slash where a reference follows one.
    const std::vector<Case> cases = {
        {"%SENTARO_TEST_DIR%/flights", "/data/x/flights"},
        {"$SENTARO_TEST_DIR/flights", "/data/x/flights"},
        {"${SENTARO_TEST_DIR}/flights", "/data/x/flights"},
        {"%SENTARO_TEST_UNSET%/f", "%SENTARO_TEST_UNSET%/f"},
        {"$SENTARO_TEST_UNSET/f", "$SENTARO_TEST_UNSET/f"},
        {"${SENTARO_TEST_UNSET}/f", "${SENTARO_TEST_UNSET}/f"},
        {"~/flights", home + "/flights"},
        {"a~/b", "a~/b"},
        {"/plain/100%", "/plain/100%"},
        // "%%" and "$$" stand for one sign, and are not references.
        {"/a/100%%/b", "/a/100%/b"},
        {"/a/$$SENTARO_TEST_DIR", "/a/$SENTARO_TEST_DIR"},
        {"/a/%%SENTARO_TEST_DIR%%", "/a/%SENTARO_TEST_DIR%"},
        // An undefined reference uses up both of its percent signs, so the
        // second one cannot open a span that a defined name would fill.
        {"%SENTARO_TEST_UNSET%SENTARO_TEST_DIR%/f", "%SENTARO_TEST_UNSET%SENTARO_TEST_DIR%/f"},
        {"%SENTARO_TEST_UNSET%/%SENTARO_TEST_DIR%", "%SENTARO_TEST_UNSET%//data/x"},
        // A delimiter without its closing one leaves the rest as it is.
        {"/a/%SENTARO_TEST_DIR", "/a/%SENTARO_TEST_DIR"},
        {"/a/${SENTARO_TEST_DIR/b", "/a/${SENTARO_TEST_DIR/b"},
        {"/a/$/b", "/a/$/b"},
        // Quoted text is copied with its quotes, references and all.
        {"'$SENTARO_TEST_DIR'/x", "'$SENTARO_TEST_DIR'/x"},
        {"/a/'%SENTARO_TEST_DIR%'$SENTARO_TEST_DIR", "/a/'%SENTARO_TEST_DIR%'/data/x"},
        {"/a/'open $SENTARO_TEST_DIR", "/a/'open $SENTARO_TEST_DIR"},
        // A name runs over letters, digits, "_" and "-".
        {"$SENTARO_TEST_DIR-x/f", "$SENTARO_TEST_DIR-x/f"},
        {"$SENTARO_TEST_DIR.x/f", "/data/x.x/f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nimbulon::path_text(expand_flights_folder(c.setting)), c.expected) << c.setting;
    }
    EXPECT_EQ(expand_flights_folder(""), fs::current_path());
}

TEST(TimeTexts, MillisecondsAreTruncated) {
    // There is no fixture here to set the zone, and without this call the local times would depend
    // on the machine.
    set_test_timezone();
    // Rounding 999.6 ms would give 1000 and carry over into second 03. Cutting it off gives 999
    // and keeps the time in second 02.
    const double wall = 1710407702.9996;  // 09:15:02.9996 UTC
    EXPECT_EQ(time_utc_millis(wall), "2024-03-14T09:15:02.999Z");
    EXPECT_EQ(time_local_millis(wall), "2024-03-14T10:15:02.999");
    EXPECT_EQ(time_utc_seconds(wall), "2024-03-14T09:15:02Z");
    EXPECT_EQ(time_local_seconds(wall), "2024-03-14T10:15:02");
}

}  // namespace
}  // namespace sentaro
