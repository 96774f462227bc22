// The simulators' logbook readers on large input: the Prepar3D record scan
// over a 4 MB Logbook.bin (one template test per byte, most failing on the
// date), and the X-Plane reader over lines in X-Plane's layout and in free
// text. The goal for the scan is well under a second for a few megabytes,
// since it runs while the import dialog waits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "common/clock.h"
#include "logbook/airport_distances.h"
#include "logbook/p3d_logbook.h"
#include "logbook/xplane_logbook.h"
#include "tests/support/fake_clock.h"

namespace {

using namespace ledaro;

std::string noise(std::size_t size) {
    std::string out;
    out.reserve(size);
    std::uint32_t state = 2463534242U;
    while (out.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out += static_cast<char>(state);
    }
    return out;
}

AirportDistances& no_database() {
    static AirportDistances distances("/nonexistent/Ombrix.db");
    return distances;
}

void BM_P3dScan4MB(benchmark::State& state) {
    const std::string data = noise(4 << 20);
    const nimbulon::FakeClock clock(1782468672.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            scan_p3d_records(data, "Prepar3D v5", "/bench/Logbook.bin", &no_database(), &clock));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_P3dScan4MB)->Unit(benchmark::kMillisecond);

void BM_XPlaneLine(benchmark::State& state, const char* line) {
    const nimbulon::FakeClock clock(1782468672.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            parse_xplane_line(line, "X-Plane 12", "/bench/pilot.txt", &no_database(), &clock));
    }
}
BENCHMARK_CAPTURE(BM_XPlaneLine, layout, "2 200410 KSEA KBFI 1 1.0 0.5 0.2 1.3 N172SP Cessna_172SP")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_XPlaneLine, free_text, "N12345 EDDF-LOWI 26.06.26 1:12 Cessna Skyhawk")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
