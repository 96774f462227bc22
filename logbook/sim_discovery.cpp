/*
 * Finds the logbooks of installed simulators and picks the parser for a chosen file.
 * scan_sim_logbooks walks SIM_PLATFORMS and sends each one to the X-Plane, Prepar3D or MSFS scan.
 * Those scans take folders and registry values from the DiscoveryProbe they are given, return the
 * paths that exist and note in `searched` where they looked. They judge a logbook by its path
 * alone; its contents are parsed only through read_sim_logbook, which goes by the parser name.
 */
#include "logbook/sim_discovery.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <set>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "logbook/p3d_logbook.h"
#include "logbook/xplane_logbook.h"

namespace ledaro {

namespace {

namespace platform = nimbulon::platform;
using nimbulon::path_text;

// The error_code overload makes a missing or unreadable place count as "no" instead of throwing,
// so one bad folder cannot end a whole scan. The two tests below work the same way.
bool is_dir(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// Paths sorted as their text sorts, without repeats.
std::vector<fs::path> sorted_unique(const std::vector<fs::path>& paths) {
    // Works on the text of the paths, so only identical spellings are merged; two routes to one
    // file through a link both stay.
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const fs::path& p : paths) {
        texts.push_back(path_text(p));
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<fs::path> out;
    out.reserve(texts.size());
    for (const std::string& t : texts) {
        out.push_back(nimbulon::path_from_text(t));
    }
    return out;
}

void append(std::vector<fs::path>& out, const std::vector<fs::path>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The regular files of a folder whose extension is ".txt" in any case,
// sorted.
std::vector<fs::path> text_files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const fs::path& p : platform::matching_children(folder, "*.txt")) {
        // The pattern looks at names only, and a folder may also be called "something.txt".
        if (is_file(p)) {
            out.push_back(p);
        }
    }
    return sorted_unique(out);
}

// Empty pieces are dropped, so doubled or trailing slashes do no harm: "Output//logbooks/" gives
// "Output" and "logbooks".
std::vector<std::string> pieces_of(std::string_view relative) {
    std::vector<std::string> out;
    for (std::string& piece : nimbulon::split(relative, '/')) {
        if (!piece.empty()) {
            out.push_back(std::move(piece));
        }
    }
    return out;
}

// The places `relative` names below `base`, letter case ignored as the
// simulators' own (Windows) file systems do.
std::vector<fs::path> lookup(const fs::path& base, std::string_view relative) {
    // The result is a list because a case-sensitive file system can hold several names that differ
    // only in case. Callers also take an empty result to mean that nothing is there.
    if (!is_dir(base)) {
        return {};
    }
    return platform::expand_pattern(base, pieces_of(relative));
}

// A candidate of the X-Plane search: a text file, or a folder whose text
// files all count.
struct Candidate {
    fs::path base;
    std::string relative;
};

// A file counts only with the extension ".txt", a folder brings in its text files, and a place
// that does not exist adds nothing. The same file may be added by several candidates;
// scan_xplane_logbooks removes the repeats at its end.
void evaluate(const Candidate& c, std::vector<fs::path>& found) {
    for (const fs::path& p : lookup(c.base, c.relative)) {
        if (is_file(p)) {
            if (nimbulon::iequals_ascii(path_text(p.extension()), ".txt")) {
                found.push_back(p);
            }
        } else if (is_dir(p)) {
            append(found, text_files_in(p));
        }
    }
}

// Adds a place looked at, once.
void note(std::vector<fs::path>* searched, const fs::path& place) {
    // A null list means the caller wants no report. Places keep the order in which they were first
    // noted.
    if (searched != nullptr && !place.empty() &&
        std::find(searched->begin(), searched->end(), place) == searched->end()) {
        searched->push_back(place);
    }
}

std::vector<std::string> xplane_folder_names(std::string_view version) {
    // "12" gives "X-Plane 12" and "XPlane 12".
    return {"X-Plane " + std::string(version), "XPlane " + std::string(version)};
}

std::string lower(std::string_view text) {
    return nimbulon::unicode_lower(text);
}

}  // namespace

// The base probe has no registry to ask. This answer and the empty uninstall list below leave the
// scans with what places() offers.
std::optional<std::string> DiscoveryProbe::registry_value(std::string_view, std::string_view,
                                                          std::string_view) const {
    return std::nullopt;
}

std::vector<UninstallRecord> DiscoveryProbe::uninstall_records() const {
    return {};
}

const DiscoveryProbe& system_discovery_probe() {
    // `probe` is built on `places`, so `places` has to be declared first; it is then also
    // destroyed last. Both are made at the first call, and the reference stays valid until the
    // program ends.
    static const platform::SystemUserPlaces places;
    static const DiscoveryProbe probe(places);
    return probe;
}

std::optional<fs::path> _env_path(const std::string& name, const DiscoveryProbe& probe) {
    const std::optional<std::string> value = probe.places().env(name);
    // A variable set to nothing is treated like one that is not set, so callers never get an empty
    // path from it.
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return nimbulon::path_from_text(*value);
}

// Keeps the order and any repeats of the input; only paths that do not exist drop out.
std::vector<fs::path> _existing(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    for (const fs::path& p : paths) {
        if (path_exists(p)) {
            out.push_back(p);
        }
    }
    return out;
}

std::vector<fs::path> _registry_uninstall_install_locations(const std::vector<std::string>& tokens,
                                                            const DiscoveryProbe& probe) {
    std::vector<std::string> wanted;
    wanted.reserve(tokens.size());
    for (const std::string& token : tokens) {
        wanted.push_back(lower(token));
    }
    std::vector<fs::path> out;
    for (const UninstallRecord& record : probe.uninstall_records()) {
        const std::string name = lower(record.display_name);
        // Every token must occur somewhere in the display name, in any case and any order:
        // "x-plane" and "12" both occur in "X-Plane 12". An empty token list would match every
        // record.
        const bool all = std::all_of(wanted.begin(), wanted.end(), [&name](const std::string& t) {
            return name.find(t) != std::string::npos;
        });
        if (!all) {
            continue;
        }
        // One record can give two paths. Neither is checked for existence here; that happens when
        // a candidate is looked up.
        for (const std::string* value : {&record.install_location, &record.install_source}) {
            if (!value->empty()) {
                out.push_back(probe.places().native_path(*value));
            }
        }
    }
    return out;
}

std::vector<fs::path> _xplane_registry_paths(std::string_view version,
                                             const DiscoveryProbe& probe) {
    // Two searches are needed because the spellings do not contain each other: "xplane" does not
    // occur in "x-plane 12". An install found by both is listed twice, which the final sort evens
    // out.
    std::vector<fs::path> out =
        _registry_uninstall_install_locations({"x-plane", std::string(version)}, probe);
    append(out, _registry_uninstall_install_locations({"xplane", std::string(version)}, probe));
    return out;
}

std::vector<fs::path> _read_xplane_install_file(std::string_view version,
                                                const DiscoveryProbe& probe) {
    return probe.places().xplane_installs(version);
}

std::optional<fs::path> _p3d_setup_path(std::string_view version, const DiscoveryProbe& probe) {
    const std::string key = "SOFTWARE\\Lockheed Martin\\Prepar3D v" + std::string(version);
    // The machine-wide key is asked first and the first value that is not empty wins, so an empty
    // one under HKLM still lets HKCU answer.
    for (const char* root : {"HKLM", "HKCU"}) {
        if (const auto value = probe.registry_value(root, key, "SetupPath");
            value && !value->empty()) {
            return probe.places().native_path(*value);
        }
    }
    return std::nullopt;
}

std::vector<fs::path> _steam_library_paths(const DiscoveryProbe& probe) {
    // The registry only adds a starting point; steam_libraries is called with or without it.
    std::vector<fs::path> more;
    if (const auto value = probe.registry_value("HKCU", "Software\\Valve\\Steam", "SteamPath");
        value && !value->empty()) {
        more.push_back(probe.places().native_path(*value));
    }
    return probe.places().steam_libraries(more);
}

std::vector<fs::path> scan_xplane_logbooks(std::string_view version, const DiscoveryProbe& probe,
                                           std::vector<fs::path>* searched) {
    // Candidates are gathered from install lists, the uninstall registry, Steam libraries and
    // common folders before any is evaluated. These sources overlap on purpose of coverage, so one
    // logbook may turn up several times along the way.
    const std::vector<std::string> names = xplane_folder_names(version);
    std::vector<Candidate> candidates;

    for (const fs::path& list : probe.places().xplane_install_lists(version)) {
        note(searched, list);
    }
    std::vector<fs::path> installs = _read_xplane_install_file(version, probe);
    append(installs, _xplane_registry_paths(version, probe));
    for (const fs::path& install : installs) {
        candidates.push_back({install, "Output/logbooks/X-Plane Pilot.txt"});
        candidates.push_back({install, "Output/logbooks/Logbook.txt"});
        candidates.push_back({install, "Output/logbooks"});
    }

    // Any version other than "11" takes the X-Plane 12 id; scan_sim_logbooks passes only "11" or
    // "12".
    const std::string app_id(version == "11" ? platform::kSteamAppXPlane11
                                             : platform::kSteamAppXPlane12);
    std::vector<std::string> steam_names = names;
    // In a Steam library the folder may also go without a version number. That name is kept out of
    // `names`, which serves the searches outside Steam.
    steam_names.emplace_back("X-Plane");
    for (const fs::path& library : _steam_library_paths(probe)) {
        // The manifest tells which version the library holds, something the plain folder name
        // "X-Plane" cannot. Without this test the logbook of one version could be listed under the
        // other. A library that is passed over still shows up in `searched`.
        if (lookup(library, "steamapps/appmanifest_" + app_id + ".acf").empty()) {
            note(searched, library / "steamapps");
            continue;
        }
        for (const std::string& name : steam_names) {
            const std::string folder = "steamapps/common/" + name + "/Output/logbooks";
            candidates.push_back({library, folder + "/X-Plane Pilot.txt"});
            candidates.push_back({library, folder});
        }
    }

    const fs::path home = probe.places().home();
    std::vector<fs::path> bases = {home / "Desktop", home / "Documents", home / "Downloads"};
    // Kept in a variable because the volumes are used twice: as bases here and in the walk over
    // their folders below.
    const std::vector<fs::path> volumes = probe.places().volume_roots();
    append(bases, volumes);
    for (const fs::path& base : bases) {
        for (const std::string& name : names) {
            candidates.push_back({base, name + "/Output/logbooks/X-Plane Pilot.txt"});
            candidates.push_back({base, name + "/Output/logbooks/Logbook.txt"});
            candidates.push_back({base, name + "/Output/logbooks"});
        }
    }

    std::vector<fs::path> found;
    for (const Candidate& c : candidates) {
        // The report names folders, not files: "Output/logbooks/Logbook.txt" is cut to
        // "Output/logbooks", so the three candidates of one install leave a single note. It is
        // made before the lookup, so places that do not exist are reported too.
        const std::string folder = nimbulon::ends_with(c.relative, ".txt")
                                       ? c.relative.substr(0, c.relative.rfind('/'))
                                       : c.relative;
        note(searched, c.base / nimbulon::path_from_text(folder));
        evaluate(c, found);
    }

    std::vector<std::string> wanted;
    wanted.reserve(names.size());
    for (const std::string& name : names) {
        wanted.push_back(lower(name));
    }
    // Goes through the top-level folders of each volume and compares whole names in lower case:
    // "X-PLANE 12" matches, "X-Plane 12 old" does not. Files already found above may be added
    // again.
    for (const fs::path& volume : volumes) {
        if (!is_dir(volume)) {
            continue;
        }
        for (const fs::path& child : platform::matching_children(volume, "*")) {
            const std::string child_name = lower(path_text(child.filename()));
            if (!is_dir(child) ||
                std::find(wanted.begin(), wanted.end(), child_name) == wanted.end()) {
                continue;
            }
            for (const fs::path& logbooks : lookup(child, "Output/logbooks")) {
                if (is_dir(logbooks)) {
                    append(found, text_files_in(logbooks));
                }
            }
        }
    }
    // Needed for more than order: this is where the repeats from overlapping candidates disappear.
    return sorted_unique(found);
}

std::vector<fs::path> scan_p3d_logbooks(std::string_view version, const DiscoveryProbe& probe,
                                        std::vector<fs::path>* searched) {
    const platform::UserPlaces& places = probe.places();
    const std::string folder = "Lockheed Martin/Prepar3D v" + std::string(version);
    // Prepar3D is no Steam app: a copy run through Proton was added by hand
    // and has an id of its own.
    const std::vector<std::string> proton_ids = places.proton_app_ids();
    std::vector<fs::path> out;
    // Both spellings of the original, each matched in any case as Windows
    // does ("LOGBOOK.BIN"); a file both spellings reach counts once.
    auto take = [&out](const fs::path& base, const std::string& relative_folder) {
        std::vector<fs::path> found;
        for (const char* name : {"Logbook.bin", "logbook.bin"}) {
            for (const fs::path& p : lookup(base, relative_folder + name)) {
                if (is_file(p) && std::find(found.begin(), found.end(), p) == found.end()) {
                    found.push_back(p);
                }
            }
        }
        append(out, found);
    };
    // Each base is searched on its own, and `take` drops repeats only within one base.
    for (const fs::path& appdata : places.roaming_app_data(proton_ids)) {
        take(appdata, folder + "/");
    }
    // The report comes from a separate list, not from the one just searched. Both calls need the
    // same ids, or `searched` would describe a different search.
    for (const fs::path& appdata : places.roaming_app_data_places(proton_ids)) {
        note(searched, appdata / nimbulon::path_from_text(folder));
    }
    // The setup folder comes last and is searched directly, with no subfolder in front of the
    // name. The result is not sorted, so files from the roaming folders stay ahead of this one.
    if (const auto setup = _p3d_setup_path(version, probe)) {
        note(searched, *setup);
        take(*setup, "");
    }
    return out;
}

std::vector<fs::path> scan_msfs_logbooks(std::string_view which, const DiscoveryProbe& probe,
                                         std::vector<fs::path>* searched) {
    const platform::UserPlaces& places = probe.places();
    // Anything but "fs2020" is handled as the 2024 simulator.
    const bool fs2020 = which == "fs2020";
    // Steam's copies keep their files in the game's Proton prefix.
    const std::vector<std::string> steam_ids = {
        std::string(fs2020 ? platform::kSteamAppMsfs2020 : platform::kSteamAppMsfs2024)};
    std::vector<std::string> fixed;
    std::vector<std::string> name_parts;
    if (fs2020) {
        fixed = {"Microsoft.FlightSimulator_8wekyb3d8bbwe"};
        name_parts = {"flightsimulator"};
    } else {
        fixed = {"Microsoft.Limitless_8wekyb3d8bbwe",
                 "Microsoft.FlightSimulator2024_8wekyb3d8bbwe"};
        // Compared with lower-cased folder names, so these parts must be written in lower case
        // themselves.
        name_parts = {"limitless", "flightdashboard", "flightsimulator2024"};
    }
    std::vector<fs::path> found;
    for (const fs::path& local : places.local_app_data(steam_ids)) {
        const fs::path packages = platform::windows_side_join(local, "Packages");
        // The exact package names go first, then the folders matched by a part of their name.
        // Those are sorted, so the order does not hang on how the file system lists them.
        std::vector<fs::path> folders;
        for (const std::string& name : fixed) {
            append(folders, lookup(packages, name));
        }
        std::vector<fs::path> listed;
        for (const fs::path& child : platform::matching_children(packages, "*")) {
            const std::string name = lower(path_text(child.filename()));
            if (is_dir(child) &&
                std::any_of(name_parts.begin(), name_parts.end(), [&name](const std::string& part) {
                    return name.find(part) != std::string::npos;
                })) {
                listed.push_back(child);
            }
        }
        append(folders, sorted_unique(listed));
        for (const fs::path& folder : folders) {
            // lookup returns folders as well as files and the type is not tested here, so a path
            // in `found` need not be a file.
            append(found, lookup(folder, "SystemAppData/wgs"));
            append(found, lookup(folder, "LocalCache/Logbook.BIN"));
        }
    }
    for (const fs::path& local : places.local_app_data_places(steam_ids)) {
        note(searched, local / "Packages");
    }
    for (const fs::path& roaming : places.roaming_app_data(steam_ids)) {
        append(found, lookup(roaming, "Microsoft Flight Simulator/Logbook.BIN"));
        append(found, lookup(roaming, "Microsoft Flight Simulator 2024/Logbook.BIN"));
    }
    for (const fs::path& roaming : places.roaming_app_data_places(steam_ids)) {
        note(searched, roaming / "Microsoft Flight Simulator");
        note(searched, roaming / "Microsoft Flight Simulator 2024");
    }
    return found;
}

// Every platform gets a row, in the order of SIM_PLATFORMS, even when nothing was found; its
// `searched` list then still tells where the scan looked.
std::vector<DiscoveryRow> scan_sim_logbooks(const DiscoveryProbe& probe) {
    std::vector<DiscoveryRow> rows;
    for (const SimPlatform& platform : SIM_PLATFORMS) {
        DiscoveryRow row;
        row.key = platform.key;
        row.name = platform.name;
        row.short_label = platform.short_label;
        row.parser = platform.parser;
        if (row.key == "xp11" || row.key == "xp12") {
            // The version is cut out of the key: "xp12" gives "12", and below "p3dv5" gives "5",
            // its last character. Keys that fit neither form go to the MSFS scan, so a platform of
            // another kind needs its own branch here.
            row.files = scan_xplane_logbooks(row.key.substr(2), probe, &row.searched);
        } else if (row.key.starts_with("p3dv")) {
            row.files = scan_p3d_logbooks(row.key.substr(row.key.size() - 1), probe, &row.searched);
        } else {
            row.files = scan_msfs_logbooks(row.key, probe, &row.searched);
        }
        // MSFS keeps its logbook where it cannot be read reliably: shown,
        // never offered.
        row.detected = row.parser != kParserPending && !row.files.empty();
        rows.push_back(std::move(row));
    }
    return rows;
}

ManualSource manual_source_for(const fs::path& file) {
    // Only the extension decides, in any case; the file is not opened. A file that is neither
    // ".txt" nor ".bin" gets the pending parser, for which read_sim_logbook has no branch.
    const std::string extension = nimbulon::ascii_lower(path_text(file.extension()));
    if (extension == ".txt") {
        return {"X-Plane", std::string(kParserXPlane)};
    }
    if (extension == ".bin") {
        return {"Prepar3D", std::string(kParserP3d)};
    }
    return {"Manual Import", std::string(kParserPending)};
}

std::optional<std::string> parser_for_label(std::string_view label) {
    for (const SimPlatform& platform : SIM_PLATFORMS) {
        if (platform.short_label == label) {
            return std::string(platform.parser);
        }
    }
    // The platforms' own labels come first. These two are the ones manual_source_for hands out, so
    // files picked by hand find their parser again; its third label, "Manual Import", has no
    // branch here.
    if (label == "X-Plane") {
        return std::string(kParserXPlane);
    }
    if (label == "Prepar3D") {
        return std::string(kParserP3d);
    }
    return std::nullopt;
}

std::vector<Json> read_sim_logbook(std::string_view parser, const fs::path& file,
                                   std::string_view label, AirportDistances* distances,
                                   const nimbulon::Clock* clock) {
    if (parser == kParserXPlane) {
        return parse_xplane_logbook(file, label, distances, clock);
    }
    if (parser == kParserP3d) {
        return parse_p3d_logbook(file, label, distances, clock);
    }
    // An unknown or pending parser gives the empty list, not an error. A Prepar3D file that cannot
    // be read looks the same to the caller.
    return {};
}

}  // namespace ledaro
