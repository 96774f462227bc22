// X-Plane's text logbook as Ledaro imports it: every line through the
// layout reading and the free-text reading.
#include "common/clock.h"
#include "fuzz_support.h"
#include "logbook/airport_distances.h"
#include "logbook/xplane_logbook.h"
#include "tests/support/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static nimbulon::FakeClock clock(1782467882.0);
    static ledaro::AirportDistances distances("/nonexistent/Ombrix.db");
    const auto path = nimbulon_fuzz::as_file(data, size, "X-Plane Pilot.txt");
    (void)ledaro::parse_xplane_logbook(path, "X-Plane 12", &distances, &clock);
    return 0;
}
