#include <exception>

#include "common/clock.h"
#include "common/console.h"
#include "common/files.h"
#include "platform/simconnect_traffic_client.h"
#include "platform/simconnect_traffic_script.h"

namespace nimbulon::platform {

// SimConnect exists only on Windows. Here the traffic side finds no client
// layer, unless a test names a script for the fake.
std::shared_ptr<SimConnectTrafficClient> load_simconnect_traffic_client() {
    const std::optional<std::string> script_file = env_var("VISTARO_FAKE_SIMCONNECT");
    if (!script_file || script_file->empty()) {
        return nullptr;
    }
    const std::optional<std::string> text = read_file(path_from_text(*script_file));
    if (!text) {
        console_error_line("VISTARO_FAKE_SIMCONNECT: cannot read " + *script_file);
        return nullptr;
    }
    try {
        return std::make_shared<ScriptedSimConnectTrafficClient>(
            parse_traffic_script(*text), system_clock(),
            ScriptedSimConnectTrafficClient::Dispatch::kThread);
    } catch (const std::exception& e) {
        console_error_line("VISTARO_FAKE_SIMCONNECT: " + *script_file + ": " + e.what());
        return nullptr;
    }
}

}  // namespace nimbulon::platform
