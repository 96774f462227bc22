/*
 * Searches the machine for simulator logbooks and picks the parser that reads each kind.
 * scan_sim_logbooks goes through SIM_PLATFORMS and sends each platform to the X-Plane, Prepar3D or
 * MSFS scan. These scans gather candidate paths from places such as the registry, install lists,
 * Steam libraries and user folders, then keep what is on disk. Environment, registry and user
 * folders are asked for through the DiscoveryProbe, while files and folders are looked at
 * directly. Windows paths found on the way pass through _native_path, which maps them into a Wine
 * prefix. read_sim_logbook is the separate second step that parses a chosen file.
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

bool is_dir(const fs::path& path) {
    // With an error code, a folder that may not be read or a broken link counts as "no" and does
    // not throw, so one bad place cannot end the whole search.
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Unlike is_file this also accepts folders, which the MSFS scan needs for its "wgs" candidates.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// Paths sorted as their text sorts, without repeats.
std::vector<fs::path> sorted_unique(std::vector<fs::path> paths) {
    // Comparing paths directly would go piece by piece and put "a/b" before "a-b"; as text "a-b"
    // comes first, because '-' sorts before '/'.
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const fs::path& p : paths) {
        texts.push_back(path_text(p));
    }
    std::sort(texts.begin(), texts.end());
    // std::unique removes only neighbouring repeats, so the sort has to come first.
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
        // The pattern matches names only, so a folder called "old.txt" has to be filtered out
        // here.
        if (is_file(p)) {
            out.push_back(p);
        }
    }
    return sorted_unique(std::move(out));
}

std::vector<std::string> pieces_of(std::string_view relative) {
    std::vector<std::string> out;
    for (std::string& piece : nimbulon::split(relative, '/')) {
        // Empty pieces from leading, doubled or trailing slashes are dropped: "/Games//X-Plane
        // 12/" gives "Games" and "X-Plane 12". The rest of a path after its drive letter can
        // therefore be passed as it is.
        if (!piece.empty()) {
            out.push_back(std::move(piece));
        }
    }
    return out;
}

// The places `relative` names below `base`, letter case ignored as the
// simulators' own (Windows) file systems do.
std::vector<fs::path> lookup(const fs::path& base, std::string_view relative) {
    if (!is_dir(base)) {
        return {};
    }
    return platform::expand_pattern(base, pieces_of(relative));
}

// A candidate of the X-Plane search: a text file, or a folder whose text
// files all count.
struct Candidate {
    fs::path base;
    // Separated by '/', as pieces_of expects.
    std::string relative;
};

// The same file can be added twice, once by its own name and once through its folder. The caller
// removes the repeats.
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

// Climbs from a file to the nearest folder that holds "drive_c": a list in
// /home/u/.wine/drive_c/users gives /home/u/.wine. An empty path gives nothing, and the caller
// then falls back to the default prefix.
std::optional<fs::path> wine_prefix_of(const fs::path& written_in) {
    for (fs::path p = written_in; !p.empty(); p = p.parent_path()) {
        if (is_dir(p / "drive_c")) {
            return p;
        }
        // The root folder is its own parent, so without this stop the loop would never end.
        if (p == p.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

// The prefix is not checked for existence; the callers test the paths they build from it.
fs::path default_wine_prefix(const DiscoveryProbe& probe) {
    if (const auto prefix = _env_path("WINEPREFIX", probe)) {
        return *prefix;
    }
    return probe.places().home() / ".wine";
}

std::vector<std::string> xplane_folder_names(std::string_view version) {
    return {"X-Plane " + std::string(version), "XPlane " + std::string(version)};
}

std::string lower(std::string_view text) {
    return nimbulon::unicode_lower(text);
}

}  // namespace

// This answer and the empty list below stand for a machine without a registry. The scans then
// simply go on with their other places.
std::optional<std::string> DiscoveryProbe::registry_value(std::string_view, std::string_view,
                                                          std::string_view) const {
    return std::nullopt;
}

std::vector<UninstallRecord> DiscoveryProbe::uninstall_records() const {
    return {};
}

const DiscoveryProbe& system_discovery_probe() {
    // Both are built once, at the first call, and live until the program ends. The probe is
    // constructed from places, so places must come first.
    static const platform::SystemUserPlaces places;
    static const DiscoveryProbe probe(places);
    return probe;
}

std::optional<fs::path> _env_path(const std::string& name, const DiscoveryProbe& probe) {
    const std::optional<std::string> value = probe.places().env(name);
    // A variable set to empty text counts as not set; otherwise it would become an empty path, and
    // paths joined to it would be relative.
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return nimbulon::path_from_text(*value);
}

// Order and repeats are kept as given.
std::vector<fs::path> _existing(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    for (const fs::path& p : paths) {
        if (path_exists(p)) {
            out.push_back(p);
        }
    }
    return out;
}

fs::path _native_path(std::string_view text, const fs::path& written_in,
                      const DiscoveryProbe& probe) {
    // Accepts "C:", "C:\Games" and "C:/Games", but not "C:Games" or "/home/u". The length is
    // tested before each character is read, so short texts are fine.
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                       (text.size() == 2 || text[2] == '\\' || text[2] == '/');
    if (!drive) {
        return nimbulon::path_from_text(text);
    }
    // A drive letter means what it means in the prefix where the text was written, so the prefix
    // around that file goes before the default one.
    const fs::path prefix = wine_prefix_of(written_in).value_or(default_wine_prefix(probe));
    const std::string letter = nimbulon::ascii_lower(text.substr(0, 1));
    fs::path root = prefix / "dosdevices" / (letter + ":");
    // Only C has a second home in the prefix; other letters depend on their entry in "dosdevices".
    if (!path_exists(root) && letter == "c") {
        root = prefix / "drive_c";
    }
    // With "D:\Games\X-Plane 12" the root ends in "dosdevices/d:" and this becomes "/Games/X-Plane
    // 12".
    const std::string relative = nimbulon::replace_all(std::string(text.substr(2)), "\\", "/");
    const std::vector<fs::path> found = lookup(root, relative);
    if (!found.empty()) {
        return found.front();
    }
    // Nothing on disk matches, so the path is put together in the spelling given. It may not
    // exist, and callers have to test it.
    fs::path out = root;
    for (const std::string& piece : pieces_of(relative)) {
        out /= nimbulon::path_from_text(piece);
    }
    return out.lexically_normal();
}

std::vector<fs::path> _registry_uninstall_install_locations(const std::vector<std::string>& tokens,
                                                            const DiscoveryProbe& probe) {
    std::vector<std::string> wanted;
    for (const std::string& token : tokens) {
        wanted.push_back(lower(token));
    }
    std::vector<fs::path> out;
    for (const UninstallRecord& record : probe.uninstall_records()) {
        const std::string name = lower(record.display_name);
        // Each token must occur somewhere in the name, in any order and case. An empty token list
        // would match every record.
        const bool all = std::all_of(wanted.begin(), wanted.end(), [&name](const std::string& t) {
            return name.find(t) != std::string::npos;
        });
        if (!all) {
            continue;
        }
        // Both values are taken when filled in, without looking at the disk. No file is known to
        // contain them, so drive letters resolve against the default prefix.
        for (const std::string* value : {&record.install_location, &record.install_source}) {
            if (!value->empty()) {
                out.push_back(_native_path(*value, {}, probe));
            }
        }
    }
    return out;
}

std::vector<fs::path> _xplane_registry_paths(std::string_view version,
                                             const DiscoveryProbe& probe) {
    // Two queries are needed because "x-plane" does not occur in a name written "XPlane 12". A
    // name with both spellings is listed twice.
    std::vector<fs::path> out =
        _registry_uninstall_install_locations({"x-plane", std::string(version)}, probe);
    append(out, _registry_uninstall_install_locations({"xplane", std::string(version)}, probe));
    return out;
}

// Gives the places where a list could be; _read_xplane_install_file skips those it cannot read.
std::vector<fs::path> _xplane_install_list_files(std::string_view version,
                                                 const DiscoveryProbe& probe) {
    const std::string name = "x-plane_install_" + std::string(version) + ".txt";
    std::vector<fs::path> out;
    for (const fs::path& folder : probe.places().local_app_data()) {
        out.push_back(folder / name);
    }
    out.push_back(probe.places().home() / ".x-plane" / name);
    return out;
}

std::vector<fs::path> _read_xplane_install_file(std::string_view version,
                                                const DiscoveryProbe& probe) {
    std::vector<fs::path> out;
    for (const fs::path& list : _xplane_install_list_files(version, probe)) {
        const std::optional<std::string> bytes = nimbulon::read_file(list);
        if (!bytes) {
            continue;
        }
        // Stray bytes are removed first, so one badly encoded line does not cost the whole list.
        const std::string text = nimbulon::drop_invalid_utf8(*bytes);
        for (std::string_view raw : nimbulon::split_lines(text)) {
            std::string line = nimbulon::trim(raw);
            // Quotes are stripped from both ends only: "C:\X-Plane 12\" in quotes leaves the bare
            // path. A line of nothing but quotes finds no start and becomes empty, which also
            // keeps npos out of substr.
            const std::size_t start = line.find_first_not_of('"');
            const std::size_t end = line.find_last_not_of('"');
            line = start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
            if (line.empty()) {
                continue;
            }
            // Passing the list's own path lets its drive letters resolve in the Wine prefix that
            // holds the list.
            const fs::path folder = _native_path(line, list, probe);
            // An install that was moved or deleted can still be listed, so only folders that exist
            // are kept.
            if (is_dir(folder)) {
                out.push_back(folder);
            }
        }
    }
    return out;
}

std::optional<fs::path> _p3d_setup_path(std::string_view version, const DiscoveryProbe& probe) {
    const std::string key = "SOFTWARE\\Lockheed Martin\\Prepar3D v" + std::string(version);
    // The machine-wide key is asked first, and the first value that is not empty wins. Whether the
    // folder exists is left to the caller.
    for (const char* root : {"HKLM", "HKCU"}) {
        if (const auto value = probe.registry_value(root, key, "SetupPath");
            value && !value->empty()) {
            return _native_path(*value, {}, probe);
        }
    }
    return std::nullopt;
}

// Returns guesses, some of which may not exist or may lead to the same folder;
// _steam_library_paths sorts that out.
std::vector<fs::path> _steam_folders(const DiscoveryProbe& probe) {
    std::vector<fs::path> out;
    bool program_files_set = false;
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
        if (const auto value = probe.places().env(variable); value && !value->empty()) {
            out.push_back(_native_path(*value, {}, probe) / "Steam");
            program_files_set = true;
        }
    }
    // One variable being set is enough to skip the guesses inside the prefix.
    if (!program_files_set) {
        // A Windows Steam installed into the Wine prefix.
        const fs::path drive_c = default_wine_prefix(probe) / "drive_c";
        out.push_back(drive_c / "Program Files (x86)" / "Steam");
        out.push_back(drive_c / "Program Files" / "Steam");
    }
    if (const auto value = probe.registry_value("HKCU", "Software\\Valve\\Steam", "SteamPath");
        value && !value->empty()) {
        out.push_back(_native_path(*value, {}, probe));
    }
    const fs::path home = probe.places().home();
    for (const char* place :
         {".steam/steam", ".steam/root", ".local/share/Steam",
          ".var/app/com.valvesoftware.Steam/.local/share/Steam",
          ".var/app/com.valvesoftware.Steam/data/Steam", "snap/steam/common/.local/share/Steam"}) {
        out.push_back(home / place);
    }
    return out;
}

std::vector<fs::path> _steam_library_paths(const DiscoveryProbe& probe) {
    // One library reached through several links (~/.steam/steam and
    // ~/.local/share/Steam) counts once.
    auto root_of = [](const fs::path& p) {
        // Resolving links needs a path that can be followed; when that fails, the path is only
        // tidied as text, so the library is still kept.
        std::error_code ec;
        fs::path real = fs::canonical(p, ec);
        return ec ? p.lexically_normal() : real;
    };
    // An escaped pair is consumed as a unit, so an escaped quote does not end the value early. For
    // the line "path" "D:\\SteamLibrary" the capture is D:\\SteamLibrary, and the replacement
    // below turns it into D:\SteamLibrary.
    static const QRegularExpression path_key(R"re("path"\s*"((?:\\.|[^"\\])*)")re",
                                             QRegularExpression::UseUnicodePropertiesOption);
    std::vector<fs::path> roots;
    for (const fs::path& candidate : _steam_folders(probe)) {
        if (!is_dir(candidate)) {
            continue;
        }
        // The Steam folder is a library itself, so it is added before the list is read and stays
        // even when the list is missing.
        roots.push_back(root_of(candidate));
        const fs::path vdf = candidate / "steamapps" / "libraryfolders.vdf";
        const std::optional<std::string> bytes = nimbulon::read_file(vdf);
        if (!bytes) {
            continue;
        }
        const std::string text = nimbulon::drop_invalid_utf8(*bytes);
        const QString content = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        for (auto it = path_key.globalMatch(content); it.hasNext();) {
            // The byte array must stay alive during the call below, which gets only a view of it.
            const QByteArray value = it.next().captured(1).replace("\\\\", "\\").toUtf8();
            const fs::path library = _native_path(
                std::string_view(value.constData(), static_cast<std::size_t>(value.size())), vdf,
                probe);
            if (is_dir(library)) {
                roots.push_back(root_of(library));
            }
        }
    }
    return sorted_unique(std::move(roots));
}

std::vector<fs::path> scan_xplane_logbooks(std::string_view version, const DiscoveryProbe& probe) {
    const std::vector<std::string> names = xplane_folder_names(version);
    std::vector<Candidate> candidates;

    std::vector<fs::path> installs = _read_xplane_install_file(version, probe);
    append(installs, _xplane_registry_paths(version, probe));
    for (const fs::path& install : installs) {
        candidates.push_back({install, "Output/logbooks/X-Plane Pilot.txt"});
        candidates.push_back({install, "Output/logbooks/Logbook.txt"});
        // The folder covers text files under other names. It overlaps with the two files above,
        // and the final sort removes the repeats.
        candidates.push_back({install, "Output/logbooks"});
    }

    // Any version other than "11" gets the second id.
    const std::string app_id = version == "11" ? "269950" : "2014780";
    std::vector<std::string> steam_names = names;
    // The bare name carries no version, so it is tried only in libraries that hold this version's
    // manifest.
    steam_names.emplace_back("X-Plane");
    for (const fs::path& library : _steam_library_paths(probe)) {
        // Without the manifest the library does not list this game as installed, and its folders
        // are skipped.
        if (lookup(library, "steamapps/appmanifest_" + app_id + ".acf").empty()) {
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
        evaluate(c, found);
    }

    // A second pass lists what is at the top of each volume and compares whole names, so "X-Plane
    // 12 old" does not match "x-plane 12". Files already found through the candidates may turn up
    // again.
    std::vector<std::string> wanted;
    for (const std::string& name : names) {
        wanted.push_back(lower(name));
    }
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
    // Several searches overlap on purpose, so this step is what makes each path appear once, in a
    // steady order.
    return sorted_unique(std::move(found));
}

std::vector<fs::path> scan_p3d_logbooks(std::string_view version, const DiscoveryProbe& probe) {
    const fs::path folder =
        fs::path("Lockheed Martin") / nimbulon::path_from_text("Prepar3D v" + std::string(version));
    std::vector<fs::path> candidates;
    for (const fs::path& appdata : probe.places().roaming_app_data()) {
        // These paths are tested in the exact spelling, without the case-blind lookup, so both
        // forms are needed where the file system tells letter case apart.
        candidates.push_back(appdata / folder / "Logbook.bin");
        candidates.push_back(appdata / folder / "logbook.bin");
    }
    if (const auto setup = _p3d_setup_path(version, probe)) {
        candidates.push_back(*setup / "Logbook.bin");
        candidates.push_back(*setup / "logbook.bin");
    }
    return _existing(candidates);
}

std::vector<fs::path> scan_msfs_logbooks(std::string_view which, const DiscoveryProbe& probe) {
    const bool fs2020 = which == "fs2020";
    // Steam's copies keep their files in the game's Proton prefix.
    const std::vector<std::string> steam_ids = {fs2020 ? "1250410" : "2537590"};
    std::vector<std::string> fixed;
    std::vector<std::string> name_parts;
    if (fs2020) {
        fixed = {"Microsoft.FlightSimulator_8wekyb3d8bbwe"};
        name_parts = {"flightsimulator"};
    } else {
        fixed = {"Microsoft.Limitless_8wekyb3d8bbwe",
                 "Microsoft.FlightSimulator2024_8wekyb3d8bbwe"};
        // Written in lower case because the folder names are lowered before they are compared.
        name_parts = {"limitless", "flightdashboard", "flightsimulator2024"};
    }
    std::vector<fs::path> candidates;
    for (const fs::path& local : probe.places().local_app_data(steam_ids)) {
        const fs::path packages = local / "Packages";
        std::vector<fs::path> folders;
        for (const std::string& name : fixed) {
            folders.push_back(packages / name);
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
        append(folders, sorted_unique(std::move(listed)));
        for (const fs::path& folder : folders) {
            // This candidate is a folder, so the files of a row are not all regular files.
            candidates.push_back(folder / "SystemAppData" / "wgs");
            candidates.push_back(folder / "LocalCache" / "Logbook.BIN");
        }
    }
    for (const fs::path& roaming : probe.places().roaming_app_data(steam_ids)) {
        candidates.push_back(roaming / "Microsoft Flight Simulator" / "Logbook.BIN");
        candidates.push_back(roaming / "Microsoft Flight Simulator 2024" / "Logbook.BIN");
    }
    return _existing(candidates);
}

std::vector<DiscoveryRow> scan_sim_logbooks(const DiscoveryProbe& probe) {
    std::vector<DiscoveryRow> rows;
    // Each platform gets a row even when nothing was found, in the order of the table.
    for (const SimPlatform& platform : SIM_PLATFORMS) {
        DiscoveryRow row;
        row.key = platform.key;
        row.name = platform.name;
        row.short_label = platform.short_label;
        row.parser = platform.parser;
        if (row.key == "xp11" || row.key == "xp12") {
            // The version is cut from the key: "xp12" gives "12", and below "p3dv5" gives its last
            // character, "5". A key with a two-digit Prepar3D version would need a different cut.
            row.files = scan_xplane_logbooks(row.key.substr(2), probe);
        } else if (row.key.starts_with("p3dv")) {
            row.files = scan_p3d_logbooks(row.key.substr(row.key.size() - 1), probe);
        } else {
            row.files = scan_msfs_logbooks(row.key, probe);
        }
        // MSFS keeps its logbook where it cannot be read reliably: shown,
        // never offered.
        row.detected = row.parser != kParserPending && !row.files.empty();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Decides by the extension alone, in any letter case, and never opens the file: "Logbook.BIN" is
// taken as Prepar3D.
ManualSource manual_source_for(const fs::path& file) {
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
    // These two general labels are the ones manual_source_for hands out, so a file picked by hand
    // finds its parser again. They are tried after the labels of the table.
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
    // A pending or unknown parser gives an empty list, which the caller cannot tell from a logbook
    // without flights.
    return {};
}

}  // namespace ledaro
