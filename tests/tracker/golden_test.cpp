// A fixed flight through the whole pipeline in fake time, compared byte for
// byte with a committed track file. SENTARO_UPDATE_GOLDEN=1 rewrites the
// golden file instead (inspect it before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/fake_clock.h"
#include "tools/xplane-feed/flight_script.h"
#include "tracker/app/tracker_core.h"
#include "tracker_fixtures.h"

namespace sentaro {
namespace {

namespace fs = std::filesystem;

constexpr double kStartWall = 1710407702.125;  // 2024-03-14 09:15:02.125 UTC
constexpr double kSpeed = 3.0;                 // script seconds per fake second

TEST(GoldenTrack, FixedFlightGivesTheCommittedFile) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    test::TempDir tmp;
    test::make_airport_db(tmp.path() / "Ombrix.db");
    TrackerSettings settings;
    settings.flights_folder = nimbulon::path_text(tmp.path() / "flights");
    AirportLookup airports(tmp.path() / "Ombrix.db");
    nimbulon::FakeClock clock(kStartWall);
    TrackerCore core(clock, settings, airports);

    const fs::path data = NIMBULON_TEST_DATA_DIR;
    const auto script =
        xplane_feed::load_flight_script(nimbulon::path_text(data / "golden_flight.json"));
    for (long k = 0;; ++k) {
        const double t = std::min(static_cast<double>(k) * TrackerCore::kTickPeriodSec * kSpeed,
                                  script.duration());
        if (auto f = xplane_feed::frame_at(script, t, kStartWall)) {
            core.event_q().push_frame(EventKind::kXplaneFrame, make_frame(std::move(*f)));
        }
        core.tick();
        clock.advance(TrackerCore::kTickPeriodSec);
        if (t >= script.duration())
            break;
    }
    core.close();

    const auto files = test::track_files(tmp.path() / "flights");
    ASSERT_EQ(files.size(), 1u);
    // Created by the start Frame (local time, an hour ahead of UTC here).
    EXPECT_EQ(files[0].filename(), "flight_20240314_101509.ombrixflight.jsonl");
    const auto written = nimbulon::read_file(files[0]);
    ASSERT_TRUE(written);

    const fs::path golden = data / "golden_track.jsonl";
    if (std::getenv("SENTARO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary | std::ios::trunc) << *written;
        GTEST_SKIP() << "golden file rewritten: " << golden;
    }
    const auto expected = nimbulon::read_file(golden);
    ASSERT_TRUE(expected) << golden;
    EXPECT_EQ(*written, *expected);

    // Every line reads back and writes again to the same bytes.
    for (const auto& line : test::read_lines(files[0])) {
        const auto parsed = nimbulon::parse_json(line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(nimbulon::dump_json(*parsed), line);
    }
}

}  // namespace
}  // namespace sentaro
