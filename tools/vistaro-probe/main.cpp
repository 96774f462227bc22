// vistaro-probe: Vistaro's configuration map and own-aircraft position
// sampling without the map server, for checks and scripts.
//
//   vistaro-probe config
//       the configuration map built from the user's config.ini (and
//       VISTARO_DESKTOP), as one line of JSON; creates no folder or file
//   vistaro-probe position [--seconds N] [--url URL]
//       runs the position sampler for N seconds (default 5) and prints the
//       "/position" reply every update period, one JSON line each, between
//       the diagnostics monitor's "[DBG ...]" lines; --url replaces the
//       tracker's feed address (default http://127.0.0.1:49056/position)
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/console.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/standard_descriptors.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"
#include "map/core/paths.h"
#include "map/simlink/sim_data.h"
#include "platform/folders.h"

namespace {

using nimbulon::console_error_line;
using nimbulon::console_line;

int usage() {
    console_error_line(
        "usage: vistaro-probe config | vistaro-probe position [--seconds N] [--url URL]");
    return 2;
}

// The map as the start-up builds it, read from where the start-up reads it.
vistaro::ConfigMap user_config() {
    namespace paths = vistaro::paths;
    const paths::Layout layout = paths::compute_layout();
    const auto app_dir = nimbulon::platform::program_dir();
    const paths::WorkingFolders folders = paths::working_folders(
        &layout, app_dir, app_dir, nimbulon::platform::home_dir(), paths::vistaro_data_override());
    vistaro::ConfigMap config = vistaro::load_config(folders.config_file);
    vistaro::apply_desktop_override(config);
    return config;
}

int run_config() {
    console_line(nimbulon::dump_json(user_config().to_json(), nimbulon::JsonStyle::kSpaced));
    return 0;
}

int run_position(double seconds, const std::string& url) {
    const vistaro::ConfigMap config = user_config();
    nimbulon::Clock& clock = nimbulon::system_clock();
    vistaro::DiagnosticsMonitor diag(config, clock);
    vistaro::SimData sim(
        config,
        [&diag](const std::string& key, const std::string& status, const std::string& message) {
            diag.set(key, status, message);
        },
        clock, url);
    vistaro::initialize_simconnect(sim, config);
    sim.start_position_cache();
    const double period = std::max(0.1, config.number("update_ms", 500.0) / 1000.0);
    const double end = clock.steady_time() + seconds;
    while (clock.steady_time() < end) {
        console_line(nimbulon::dump_json(sim.get_position(), nimbulon::JsonStyle::kSpaced));
        clock.sleep_for(period);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    nimbulon::open_missing_standard_descriptors();
    nimbulon::ignore_sigpipe();
    try {
        if (argc < 2) {
            return usage();
        }
        const std::string_view command = argv[1];
        if (command == "config" && argc == 2) {
            return run_config();
        }
        if (command != "position") {
            return usage();
        }
        double seconds = 5.0;
        std::string url = vistaro::kTrackerUrl;
        for (int i = 2; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg == "--seconds" && i + 1 < argc) {
                const std::optional<double> value = nimbulon::parse_double(argv[++i]);
                if (!value || *value <= 0.0) {
                    console_error_line(
                        fmt::format("vistaro-probe: --seconds needs a positive "
                                    "number, not \"{}\"",
                                    argv[i]));
                    return 2;
                }
                seconds = *value;
            } else if (arg == "--url" && i + 1 < argc) {
                url = argv[++i];
            } else {
                return usage();
            }
        }
        return run_position(seconds, url);
    } catch (const std::exception& e) {
        console_error_line(std::string("vistaro-probe: ") + e.what());
        return 1;
    }
}
