/*
 * Builds the "/traffic" reply for when no traffic can be read: both variants have "ok" false, an
 * empty list and a count of 0, and differ in source, error and debug text.
 */
#include "map/server/traffic_stand_in.h"

#include "common/text.h"

namespace vistaro {

using nimbulon::Json;

Json traffic_without_simconnect(const std::optional<std::string>& tracker_simulator) {
    // Upper-casing lets "msfs 2024" match too; without a simulator the text is empty and takes the
    // not-MSFS reply.
    const std::string sim = nimbulon::ascii_upper(tracker_simulator.value_or(""));
    const bool msfs = nimbulon::starts_with(sim, "FS2020") ||
                      nimbulon::starts_with(sim, "FS2024") || nimbulon::starts_with(sim, "MSFS");
    Json reply = Json::object();
    reply["ok"] = false;
    reply["traffic"] = Json::array();
    reply["count"] = 0;
    if (!msfs) {
        reply["source"] = "traffic_isolated";
        reply["error"] = "Traffic is currently available only for FS2020/FS2024.";
        reply["debug"] = Json::array(
            {"Ownship comes from Sentaro. Direct AI traffic remains MSFS-only for now."});
        return reply;
    }
    const std::string reason = "SimConnect client layer is not installed.";
    reply["source"] = "simconnect";
    reply["error"] = reason;
    reply["debug"] = Json::array({reason});
    return reply;
}

}  // namespace vistaro
