// A track file as the logbook imports it and as Sentaro finishes one an
// earlier run left behind.
#include "common/clock.h"
#include "fuzz_support.h"
#include "logbook/track_import.h"
#include "tests/support/fake_clock.h"
#include "tracker/recording/track_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static nimbulon::FakeClock clock(1782467882.0);
    const auto path = nimbulon_fuzz::as_file(data, size, "flight.ombrixflight.jsonl");
    (void)ledaro::parse_tracked_flight_file(path, nullptr, &clock);
    try {
        if (sentaro::finish_unfinished_track(path, clock))
            (void)ledaro::parse_tracked_flight_file(path, nullptr, &clock);
    } catch (const std::exception&) {
    }
    return 0;
}
