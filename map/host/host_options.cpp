/*
 * Turns the command line into start values for the window and picks Chromium switches from two
 * facts about the machine. Parsing reports no errors: a value it cannot use leaves the defaults or
 * drops the position, so the caller gets usable options in each case. The GPU probe and the root
 * check reach the choice of switches as plain booleans, which keeps that choice free of system
 * calls.
 */
#include "map/host/host_options.h"

#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "common/numbers.h"
#include "common/text.h"

namespace vistaro::host {

namespace {

std::optional<int> int_value(std::string_view text) {
    const auto v = nimbulon::parse_int(text);
    // The range is checked before the cast, so 3000000000 is refused instead of being turned into
    // some other int.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

}  // namespace

HostOptions parse_host_options(const std::vector<std::string>& args) {
    HostOptions o;
    std::optional<int> x;
    std::optional<int> y;
    // Stays set once a coordinate was unreadable: "--x=abc --x=10 --y=5" gives no position,
    // although x and y both hold numbers at the end.
    bool position_broken = false;
    for (const std::string& arg : args) {
        const std::string_view a(arg);
        // An empty result and no result differ: "--title=" yields an empty text, which is stored,
        // while another argument yields nullopt and the next prefix is tried.
        const auto value = [&](std::string_view prefix) -> std::optional<std::string_view> {
            if (nimbulon::starts_with(a, prefix)) {
                return a.substr(prefix.size());
            }
            return std::nullopt;
        };
        if (auto v = value("--url=")) {
            o.url = *v;
        } else if (auto v = value("--title=")) {
            o.title = *v;
        } else if (auto v = value("--width=")) {
            // Zero and negative sizes are passed over, so "--width=800 --width=0" keeps 800.
            if (auto n = int_value(*v); n && *n > 0) {
                o.width = *n;
            }
        } else if (auto v = value("--height=")) {
            if (auto n = int_value(*v); n && *n > 0) {
                o.height = *n;
            }
        } else if (auto v = value("--x=")) {
            x = int_value(*v);
            position_broken = position_broken || !x;
        } else if (auto v = value("--y=")) {
            y = int_value(*v);
            position_broken = position_broken || !y;
        } else if (auto v = value("--icon=")) {
            o.icon = *v;
        }
    }
    if (x && y && !position_broken) {
        o.x = x;
        o.y = y;
    }
    return o;
}

ChromiumSetup chromium_setup(bool has_gpu, bool is_root) {
    ChromiumSetup s;
    if (!has_gpu) {
        // This assignment replaces the whole list, so it has to come before the push_back for root
        // below.
        s.flags = {"--disable-gpu", "--disable-gpu-compositing"};
        s.notes.push_back(
            "No GPU found: the map is drawn in software (--disable-gpu --disable-gpu-compositing)");
    }
    if (is_root) {
        s.flags.push_back("--no-sandbox");
        s.notes.push_back("Running as root: Chromium's sandbox is off (--no-sandbox)");
    }
    return s;
}

bool gpu_available() {
    std::error_code ec;
    // With the error code, a missing /dev/dri gives an end iterator and the loop does not run,
    // which means no GPU.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (nimbulon::starts_with(entry.path().filename().string(), "renderD")) {
            return true;
        }
    }
    return false;
}

}  // namespace vistaro::host
