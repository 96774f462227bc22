// The shipped X-Plane flight scripts, replayed through the recording
// pipeline in fake time at real speed: each shows what it was made for.
#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tools/xplane-feed/flight_script.h"
#include "tracker/app/tracker_core.h"
#include "tracker_fixtures.h"

namespace sentaro {
namespace {

namespace fs = std::filesystem;

// Holds parsed copies of the records, so a test can go on reading them after replay() has returned
// and its temporary folder is out of scope.
struct Replay {
    std::vector<std::vector<Json>> files;  // records of each track file, oldest first

    // The names come out in file order, so a comparison checks the sequence as well as the set. A
    // file index that does not exist throws, which is why the tests assert the number of files
    // first.
    std::vector<std::string> events(std::size_t file) const {
        std::vector<std::string> out;
        for (const auto& r : files.at(file)) {
            if (r.value("record_type", "") == "event")
                out.push_back(r["event"]);
        }
        return out;
    }
    // Relies on the summary being the second record of a track file; a file with fewer than two
    // records throws here.
    const Json& summary(std::size_t file) const { return files.at(file).at(1); }
};

Replay replay(const std::string& name) {
    test::TempDir tmp;
    test::make_airport_db(tmp.path() / "Ombrix.db");
    TrackerSettings settings;
    settings.flights_folder = nimbulon::path_text(tmp.path() / "flights");
    AirportLookup airports(tmp.path() / "Ombrix.db");
    nimbulon::FakeClock clock(1710407702.0);
    TrackerCore core(clock, settings, airports);
    const fs::path scripts =
        fs::path(NIMBULON_TEST_DATA_DIR) / ".." / ".." / "tools" / "xplane-feed" / "flights";
    const auto script = xplane_feed::load_flight_script(nimbulon::path_text(scripts / name));
    // Keeps what the core prints during the replay out of the test output; the captured text is
    // thrown away below.
    testing::internal::CaptureStdout();
    // The time is worked out from the tick number, not added up, so rounding errors do not grow.
    // It is capped at the script's duration, so the last pass plays the exact final moment and
    // then leaves the loop.
    for (long k = 0;; ++k) {
        const double t =
            std::min(static_cast<double>(k) * TrackerCore::kTickPeriodSec, script.duration());
        // A moment without a frame still gets its tick, so the core sees time pass in silence. The
        // frame is pushed before the tick so that the tick finds it in the queue.
        if (auto f = xplane_feed::frame_at(script, t, 1710407702.0)) {
            core.event_q().push_frame(EventKind::kXplaneFrame, make_frame(std::move(*f)));
        }
        core.tick();
        clock.advance(TrackerCore::kTickPeriodSec);
        if (t >= script.duration())
            break;
    }
    // The files are read only after close(), when the core has finished with them.
    core.close();
    testing::internal::GetCapturedStdout();
    Replay out;
    for (const auto& path : test::track_files(tmp.path() / "flights")) {
        out.files.push_back(test::read_records(path));
    }
    return out;
}

TEST(FlightScripts, PatternFlightEgelsbachToMainz) {
    const Replay r = replay("pattern.json");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.events(0), (std::vector<std::string>{"takeoff", "landing", "flight_end"}));
    EXPECT_EQ(r.summary(0)["final"], true);
    EXPECT_EQ(r.summary(0)["start"], "EDFE");
    EXPECT_EQ(r.summary(0)["destination"], "EDFZ");
    EXPECT_EQ(r.summary(0)["destination_name"], "Mainz-Finthen Airport");
    EXPECT_EQ(r.files[0].back()["record_type"], "footer");
}

TEST(FlightScripts, TouchAndGoCountsTwoLandings) {
    const Replay r = replay("touch_and_go.json");
    ASSERT_EQ(r.files.size(), 1u);
    // The touch shows as a landing of its own, with no second takeoff event after it.
    EXPECT_EQ(r.events(0),
              (std::vector<std::string>{"takeoff", "landing", "landing", "flight_end"}));
    EXPECT_EQ(r.summary(0)["landings"], 2);
    EXPECT_EQ(r.summary(0)["start"], "EDFE");
    EXPECT_EQ(r.summary(0)["destination"], "EDFE");
}

TEST(FlightScripts, GroundJumpWithAnotherAircraftStartsASecondFile) {
    const Replay r = replay("ground_jump.json");
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.summary(0)["final"], true);
    EXPECT_EQ(r.summary(0)["destination"], "EDFE");
    // The jump finalises the first file although nothing was ever recorded as an event there, not
    // even flight_end.
    EXPECT_TRUE(r.events(0).empty());
    EXPECT_EQ(r.summary(1)["start"], "Air");
    EXPECT_EQ(r.files[1].at(2)["aircraft"]["title"], "Piper PA-28 Cherokee");
    EXPECT_EQ(r.events(1), std::vector<std::string>{"flight_end"});
}

TEST(FlightScripts, PauseWritesNoSamplesBetweenPauseAndResume) {
    const Replay r = replay("pause.json");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.events(0),
              (std::vector<std::string>{"takeoff", "pause", "resume", "landing", "flight_end"}));
    // The event list above proves that a pause took place, so the loop below cannot pass for lack
    // of one. The flag changes before the check: the pause record itself is covered, the resume
    // record is not.
    bool paused = false;
    for (const auto& rec : r.files[0]) {
        if (rec.value("event", "") == "pause")
            paused = true;
        if (rec.value("event", "") == "resume")
            paused = false;
        if (paused) {
            EXPECT_NE(rec["record_type"], "sample");
        }
    }
}

TEST(FlightScripts, GapOfFortySecondsFinalisesTheFirstFile) {
    const Replay r = replay("gap.json");
    ASSERT_EQ(r.files.size(), 2u);
    // Finalised by the gap alone: the file has its footer but neither a landing nor a flight_end.
    EXPECT_EQ(r.events(0), std::vector<std::string>{"takeoff"});
    EXPECT_EQ(r.summary(0)["final"], true);
    EXPECT_EQ(r.files[0].back()["record_type"], "footer");
    EXPECT_EQ(r.summary(1)["start"], "Air");  // picked up again in the climb
}

TEST(FlightScripts, EgelsbachToFrankfurt) {
    const Replay r = replay("edfe_eddf.json");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.events(0), (std::vector<std::string>{"takeoff", "landing", "flight_end"}));
    EXPECT_EQ(r.summary(0)["final"], true);
    EXPECT_EQ(r.summary(0)["start"], "EDFE");
    EXPECT_EQ(r.summary(0)["destination"], "EDDF");
}

}  // namespace
}  // namespace sentaro
