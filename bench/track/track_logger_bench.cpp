// Sentaro's summary rewrite after a landing on a 3-hour track file (10,800
// samples, about 12 MB), beside a plain copy of the same file. The time is
// from the landing Frame until the file is rewritten; reported beside it are
// the longest landing Frame ("landing_tick_ms", what the 200 ms tick waits
// for) and the longest Frame of the run ("longest_tick_ms"). The goals are
// 40 ms for the rewrite and 20 ms for any wait of the tick. Landings are a
// minute apart in the air, so each rewrite is done before the next one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "common/json.h"
#include "tests/support/fake_clock.h"
#include "tracker/recording/airport_lookup.h"
#include "tracker/recording/flight_state.h"
#include "tracker/recording/track_logger.h"

namespace {

namespace fs = std::filesystem;
using nimbulon::Json;
using namespace sentaro;

constexpr double kLat = 49.9610, kLon = 8.6450;

Json frame(double lat, double lon, double gs, bool on_ground, double agl, double msl, double wall) {
    Json f = Json::object();
    f["lat"] = lat;
    f["lon"] = lon;
    f["altitude_msl_ft"] = msl;
    f["altitude_agl_ft"] = agl;
    f["groundspeed_kt"] = gs;
    f["on_ground"] = on_ground;
    f["engine_running"] = true;
    f["aircraft_title"] = "Cessna 172";
    f["session_paused"] = false;
    f["heading_deg"] = 271.5;
    f["vertical_speed_fpm"] = 12.25;
    f["timestamp"] = wall;
    return f;
}

// A recording that has flown three hours; each landing() is one touch and
// go, and returns how long the landing Frame took.
class Recording {
  public:
    Recording()
        : folder_(fs::temp_directory_path() / fmt::format("track_bench_{}", ::getpid())),
          airports_(std::nullopt),
          state_(clock_),
          logger_(settings_, airports_, clock_) {
        fs::remove_all(folder_);
        settings_.flights_folder = folder_.string();
        step(frame(kLat, kLon, 0, true, 0, 400, clock_.wall_time()));
        step(frame(kLat, kLon, 10, true, 0, 400, clock_.wall_time()));
        step(frame(kLat, kLon - 0.002, 60, true, 0, 400, clock_.wall_time()));
        step(frame(kLat, kLon - 0.004, 70, false, 100, 500, clock_.wall_time()));
        for (int t = 0; t < 10800; ++t)
            fly();
    }
    ~Recording() {
        logger_.close();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // The landing Frame's time, and the time until the file is rewritten.
    std::pair<double, double> landing() {
        const auto start = std::chrono::steady_clock::now();
        const double landed = step(frame(kLat, lon_, 60, true, 0, 400, clock_.wall_time()));
        logger_.wait_for_rewrite();
        const double rewritten =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        step(frame(kLat, lon_, 70, false, 100, 500, clock_.wall_time()));
        for (int t = 0; t < 65; ++t)
            fly();
        return {landed, rewritten};
    }
    double longest() const { return longest_; }
    fs::path path() const { return logger_.path().value_or(fs::path()); }

  private:
    void fly() {
        lon_ -= 0.00001;
        step(frame(kLat, lon_, 90, false, 2500, 3000, clock_.wall_time()));
    }
    // Seconds the Frame took.
    double step(const Json& f) {
        const auto start = std::chrono::steady_clock::now();
        if (!state_.recording_active)
            logger_.observe_preflight_frame(f);
        logger_.log(f, state_.update(f), "XP12");
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        longest_ = std::max(longest_, took);
        clock_.advance(1.0);
        return took;
    }

    fs::path folder_;
    nimbulon::FakeClock clock_{1710407702.25};
    TrackerSettings settings_;
    AirportLookup airports_;
    FlightState state_;
    TrackLogger logger_;
    double lon_ = kLon - 0.01;
    double longest_ = 0.0;
};

void BM_LandingRewrite(benchmark::State& state) {
    Recording recording;
    double landing_tick = 0.0;
    for (auto _ : state) {
        const auto [tick, rewritten] = recording.landing();
        landing_tick = std::max(landing_tick, tick);
        state.SetIterationTime(rewritten);
    }
    std::error_code ec;
    state.counters["file_mb"] =
        static_cast<double>(fs::file_size(recording.path(), ec)) / (1024.0 * 1024.0);
    state.counters["landing_tick_ms"] = landing_tick * 1000.0;
    state.counters["longest_tick_ms"] = recording.longest() * 1000.0;
}
BENCHMARK(BM_LandingRewrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The reference: the same 14 MB copied into a new file and synced.
void BM_CopyTrackFileBaseline(benchmark::State& state) {
    Recording recording;
    const fs::path source = recording.path();
    const fs::path copy = source.string() + ".copy";
    for (auto _ : state) {
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        struct stat st {};
        ::fstat(in, &st);
        off_t at = 0;
        while (at < st.st_size) {
            if (::copy_file_range(in, &at, out, nullptr, static_cast<std::size_t>(st.st_size - at),
                                  0) <= 0)
                break;
        }
        ::fsync(out);
        ::close(out);
        ::close(in);
    }
    std::error_code ec;
    fs::remove(copy, ec);
}
BENCHMARK(BM_CopyTrackFileBaseline)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
