// The host window's size and position as the host reports them: checked,
// stored in config.ini [server] (with [general] app_version) and in the
// configuration map, so the next desktop run opens the window there.
#pragma once

#include <filesystem>

#include "common/json.h"
#include "map/core/config.h"

namespace vistaro {

// True when the report was stored. False, with nothing changed, for a
// report that is no object, a value that is no whole number (or a text of
// one) or lies outside a 32-bit whole number, a size below 900 by 620, a
// position at -10000 or less (a missing "x" or "y" counts as such), a
// config.ini that exists but cannot be read or parsed, or a failed write.
// Never throws.
bool save_window_geometry_payload(const nimbulon::Json& payload,
                                  const std::filesystem::path& config_file, ConfigMap& config);

}  // namespace vistaro
