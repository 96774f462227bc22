// One X-Plane datagram, as Sentaro decodes it and reads its values.
#include "fuzz_support.h"
#include "tracker/input/frames.h"
#include "tracker/input/udp_listener.h"

// Input that decodes to no frame ends the run early; the value readers are only reached through a
// decoded frame.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sentaro::Frame frame = sentaro::decode_datagram(nimbulon_fuzz::text(data, size));
    if (!frame)
        return 0;
    for (const char* key : {"lat", "lon", "heading", "groundspeed_kt", "altitude_msl_ft",
                            "on_ground", "aircraft_title", "timestamp"}) {
        // Each value goes through all three converters whatever its type, so every converter also
        // meets kinds it was not meant for.
        const nimbulon::Json* value = sentaro::frame_value(*frame, key);
        (void)sentaro::safe_float(value);
        (void)sentaro::safe_bool(value);
        (void)sentaro::value_text(value);
    }
    return 0;
}
