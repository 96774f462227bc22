// The host program's command line and the Chromium switches it starts with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vistaro::host {

struct HostOptions {
    std::string url;
    std::string title;
    int width = 1320;
    int height = 900;
    std::optional<int> x;  // both or neither
    std::optional<int> y;
    std::string icon;
};

// Reads "--url=", "--title=", "--width=", "--height=", "--x=", "--y=" and
// "--icon="; other arguments are left to Qt. A size that is no whole number
// keeps its default, a position that is none drops both coordinates.
HostOptions parse_host_options(const std::vector<std::string>& args);

// Chromium switches for this machine, and the console lines that say why:
// software drawing when there is no GPU render node, no sandbox as root.
struct ChromiumSetup {
    std::vector<std::string> flags;
    std::vector<std::string> notes;
};
ChromiumSetup chromium_setup(bool has_gpu, bool is_root);

// Whether a GPU render node (/dev/dri/renderD*) is there.
bool gpu_available();

}  // namespace vistaro::host
