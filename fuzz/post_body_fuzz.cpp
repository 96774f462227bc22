// A POST body as the map server's routes read it: the JSON body rule, and
// what each route's own reader makes of it (preferences, window geometry,
// the flight rating, the pin, a client event), written to a private
// config.ini.
#include <memory>

#include "common/clock.h"
#include "common/http_server.h"
#include "fuzz_support.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"
#include "map/core/preferences.h"
#include "map/flightplans/flight_rating.h"
#include "map/server/handler.h"
#include "map/server/routes.h"
#include "map/window/window_geometry.h"
#include "map/window/window_pin.h"

namespace {

// Members are built in the order they are declared, and later ones take `config` and
// `config_file`, so those two must stay first. The lambdas in `context` capture `this`, so the
// object must stay at its address.
struct Program {
    vistaro::ConfigMap config = vistaro::ConfigMap::defaults();
    // A null pointer with size 0 creates an empty file, so the stores start without saved
    // settings.
    std::filesystem::path config_file = nimbulon_fuzz::as_file(nullptr, 0, "config.ini");
    vistaro::DiagnosticsMonitor diag{config, nimbulon::system_clock(), [](std::string_view) {}};
    vistaro::PreferenceStore preferences{config_file, vistaro::build_preference_tables(config),
                                         "1.0.0"};
    vistaro::TrackLogger logger{config};
    vistaro::ServerContext context{
        .config = config,
        .diag = diag,
        .save_preferences =
            [this](const nimbulon::Json& p) { return preferences.save_preferences(p); },
        .save_window_geometry =
            [this](const nimbulon::Json& body) {
                return vistaro::save_window_geometry_payload(body, config_file, config);
            },
        .save_window_pinned =
            [this](bool pinned) { return vistaro::save_window_pinned(config, pinned); },
        .set_rating = [this](const nimbulon::Json& v) { return logger.set_rating(v); },
        .rating_edited = [this] { return logger.edited(); },
    };
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and kept, so whatever one input changes in the configuration, the logger or
    // config.ini is still there for the next input.
    static Program program;
    // The same bytes go to each of the five routes in turn, with a fresh request, response and
    // handler every time; only `program` carries state from one route to the next.
    for (const char* path :
         {"/client_event", "/flight_rating", "/preferences", "/window_geometry", "/window_pin"}) {
        nimbulon::http::Request request;
        request.method = "POST";
        request.target = path;
        request.body.assign(reinterpret_cast<const char*>(data), size);
        // Matches the body exactly, so the header and the bytes given to the handler agree.
        request.headers.emplace("Content-Length", std::to_string(size));
        nimbulon::http::Response response;
        vistaro::ZozazeDevHandler handler(request, response, program.context);
        (void)vistaro::dispatch(vistaro::post_routes(), handler);
    }
    return 0;
}
