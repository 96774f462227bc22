// Values that several parts of Sentaro share.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "suite/simulator_labels.h"

namespace sentaro {

inline constexpr std::string_view APP_NAME = "Sentaro";
inline constexpr std::string_view APP_TITLE = "Flight Tracker";
inline constexpr std::string_view APP_VERSION = "v1.0.0.91";
inline constexpr std::string_view APP_USER_MODEL_ID = "Ombrix.Nimbulon.FlightTracker";
inline constexpr std::string_view SINGLE_INSTANCE_MUTEX = "Global\\Sentaro_Single_Instance";

inline constexpr int UDP_PORT = 49055;
inline constexpr int LIVE_HTTP_PORT = 49056;
inline constexpr int INSTANCE_CONTROL_PORT = 49057;

inline constexpr double ACTIVE_TIMEOUT_SEC = 30.0;
inline constexpr double SIMCONNECT_POLL_INTERVAL_SEC = 0.2;
inline constexpr double RPM_PAUSE_STABLE_SECONDS = 3.0;
inline constexpr double LIVE_FRAME_TIMEOUT_SEC = 30.0;
inline constexpr double SIMCONNECT_HICCUP_NOTICE_SEC = 10.0;
inline constexpr double SIMCONNECT_LAST_VALID_MAX_AGE_SEC = 3.0;
inline constexpr double DESTINATION_ARM_DELAY_SECONDS = 60.0;

inline constexpr std::array<std::string_view, 7> VALID_SIMULATORS =
    nimbulon::suite::kSimulatorLabels;

// OMBRIX_SIMCONNECT_DEBUG trimmed and lower-cased is "1", "true", "yes" or "on".
bool simconnect_debug();

// The program folder, its assets folder and the legacy settings file.
std::filesystem::path root_dir();
std::filesystem::path asset_dir();
std::filesystem::path settings_file();

}  // namespace sentaro
