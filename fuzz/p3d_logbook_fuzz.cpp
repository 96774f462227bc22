// A Prepar3D Logbook.bin as Ledaro imports it: the record template at every
// offset where a whole record fits.
#include "common/clock.h"
#include "fuzz_support.h"
#include "logbook/airport_distances.h"
#include "logbook/p3d_logbook.h"
#include "tests/support/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static nimbulon::FakeClock clock(1782467882.0);
    static ledaro::AirportDistances distances("/nonexistent/Ombrix.db");
    (void)ledaro::scan_p3d_records(nimbulon_fuzz::text(data, size), "Prepar3D v5", "Logbook.bin",
                                   &distances, &clock);
    return 0;
}
