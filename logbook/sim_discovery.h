// Finds the simulators' own logbooks on this machine (X-Plane 11 and 12 text
// logbooks, Prepar3D v4 to v6 Logbook.bin files, the places where MSFS keeps
// its logbook) from install records, Steam libraries, the user's folders
// and the volume roots, through a probe of the system that tests replace.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "logbook/airport_distances.h"
#include "platform/user_places.h"

namespace ledaro {

namespace fs = std::filesystem;
using nimbulon::Json;

inline constexpr std::string_view kParserXPlane = "xplane_txt";
inline constexpr std::string_view kParserP3d = "p3d_bin";
inline constexpr std::string_view kParserPending = "pending";

struct SimPlatform {
    std::string_view key;
    std::string_view name;         // shown
    std::string_view short_label;  // the entries' simulator label
    std::string_view parser;
};

inline constexpr std::array<SimPlatform, 7> SIM_PLATFORMS = {{
    {"fs2020", "Microsoft Flight Simulator 2020", "FS2020", kParserPending},
    {"fs2024", "Microsoft Flight Simulator 2024", "FS2024", kParserPending},
    {"p3dv4", "Prepar3D v4", "Prepar3D v4", kParserP3d},
    {"p3dv5", "Prepar3D v5", "Prepar3D v5", kParserP3d},
    {"p3dv6", "Prepar3D v6", "Prepar3D v6", kParserP3d},
    {"xp11", "X-Plane 11", "X-Plane 11", kParserXPlane},
    {"xp12", "X-Plane 12", "X-Plane 12", kParserXPlane},
}};

struct DiscoveryRow {
    std::string key;
    std::string name;
    std::string short_label;
    std::string parser;
    std::vector<fs::path> files;  // repeats possible
    bool detected = false;
    // The places looked at, so a row that found nothing says where.
    std::vector<fs::path> searched;
};

// One uninstall record of the registry.
struct UninstallRecord {
    std::string display_name;
    std::string install_location;
    std::string install_source;
};

// What the search asks of the system: the user's places (environment,
// home, volume roots, app-data folders) and the registry, which finds
// nothing here; tests give fake places and a registry of their own.
class DiscoveryProbe {
  public:
    explicit DiscoveryProbe(const nimbulon::platform::UserPlaces& places) : places_(places) {}
    virtual ~DiscoveryProbe() = default;

    const nimbulon::platform::UserPlaces& places() const { return places_; }

    // A registry value ("HKCU" or "HKLM"), from the first view that has it.
    virtual std::optional<std::string> registry_value(std::string_view root,
                                                      std::string_view subkey,
                                                      std::string_view name) const;
    // Every uninstall record, over both roots, both base keys and all views.
    virtual std::vector<UninstallRecord> uninstall_records() const;

  private:
    const nimbulon::platform::UserPlaces& places_;
};

// The probe of this machine.
const DiscoveryProbe& system_discovery_probe();

// One row per SIM_PLATFORMS row, in its order.
std::vector<DiscoveryRow> scan_sim_logbooks(const DiscoveryProbe& probe = system_discovery_probe());

// Each scan adds the places it looked at to `searched` when given; names
// inside Windows-side folders (app-data folders, prefixes, Steam
// libraries, setup paths) match in any letter case.
// Sorted distinct text files of X-Plane "11" or "12".
std::vector<fs::path> scan_xplane_logbooks(std::string_view version,
                                           const DiscoveryProbe& probe = system_discovery_probe(),
                                           std::vector<fs::path>* searched = nullptr);
// Existing Logbook.bin files of Prepar3D "4", "5" or "6".
std::vector<fs::path> scan_p3d_logbooks(std::string_view version,
                                        const DiscoveryProbe& probe = system_discovery_probe(),
                                        std::vector<fs::path>* searched = nullptr);
// Existing logbook places of "fs2020" or "fs2024", repeats kept.
std::vector<fs::path> scan_msfs_logbooks(std::string_view which,
                                         const DiscoveryProbe& probe = system_discovery_probe(),
                                         std::vector<fs::path>* searched = nullptr);

// The install locations and sources of the uninstall records whose name
// holds every token (ignoring case).
std::vector<fs::path> _registry_uninstall_install_locations(const std::vector<std::string>& tokens,
                                                            const DiscoveryProbe& probe);
std::vector<fs::path> _xplane_registry_paths(std::string_view version, const DiscoveryProbe& probe);
// The installation folders an X-Plane install list names.
std::vector<fs::path> _read_xplane_install_file(std::string_view version,
                                                const DiscoveryProbe& probe);
std::optional<fs::path> _p3d_setup_path(std::string_view version, const DiscoveryProbe& probe);
// Sorted distinct Steam library roots: the machine's Steam libraries
// together with the one Steam's registry path names.
std::vector<fs::path> _steam_library_paths(const DiscoveryProbe& probe);
// The variable as a path; nothing when unset or empty.
std::optional<fs::path> _env_path(const std::string& name, const DiscoveryProbe& probe);
// The given paths that exist, in order; empty ones passed over.
std::vector<fs::path> _existing(const std::vector<fs::path>& paths);

// The label and reader of a file picked by hand, by its extension in any
// case: ".txt" X-Plane, ".bin" Prepar3D, else no reader.
struct ManualSource {
    std::string label;
    std::string parser;
};
ManualSource manual_source_for(const fs::path& file);

// The reader that a simulator label selects ("X-Plane 12", "Prepar3D",
// ...); nothing for a label no reader belongs to.
std::optional<std::string> parser_for_label(std::string_view label);

// The entries of one logbook file through the named reader; none for
// "pending" or an unknown reader.
std::vector<Json> read_sim_logbook(std::string_view parser, const fs::path& file,
                                   std::string_view label, AirportDistances* distances = nullptr,
                                   const nimbulon::Clock* clock = nullptr);

}  // namespace ledaro
