/*
 * Answers a simulator name with its current route as JSON. The upper-cased name is matched to a
 * family, which decides the file ending, the parser and the folders to search; the file that
 * _latest_today_file picks there is then parsed, measured and put into the reply. Each earlier
 * exit gives ok false and an empty waypoint list. plan_kind and _default_flightplan_dirs test the
 * families separately, so a new family has to be added to both.
 */
#include "map/flightplans/flightplan_reply.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "common/console.h"
#include "common/files.h"
#include "common/geo.h"
#include "common/text.h"
#include "map/flightplans/latest_today_file.h"

namespace vistaro {

using nimbulon::Json;
using nimbulon::platform::UserPlaces;
namespace fs = std::filesystem;

namespace {

// Steam's app ids of the two Microsoft Flight Simulator releases, whose
// Proton prefixes hold their app-data folders.
const std::vector<std::string> kMsfs2020SteamIds = {
    std::string(nimbulon::platform::kSteamAppMsfs2020)};
const std::vector<std::string> kMsfs2024SteamIds = {
    std::string(nimbulon::platform::kSteamAppMsfs2024)};

// A case-sensitive substring test, so callers must first bring the text into the case of the
// words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [text](std::string_view word) { return text.find(word) != text.npos; });
}

// This and the three tests below expect upper-case text. "X-PLANE" needs its own word because it
// does not contain "XP".
bool is_xplane(std::string_view s) {
    return contains_any(s, {"XP", "XPLANE", "X-PLANE"});
}
bool is_prepar3d(std::string_view s) {
    return contains_any(s, {"P3D", "PREPAR3D"});
}
bool is_msfs2024(std::string_view s) {
    return s.find("FS2024") != s.npos;
}
// Also true for "MSFS2024", so is_msfs2024 has to be asked first. A plain "MSFS" counts as the
// 2020 release.
bool is_msfs2020(std::string_view s) {
    return contains_any(s, {"FS2020", "MSFS"});
}

using Parser = ParseResult (*)(const std::string&);

// The ending includes its dot and points to a string literal, so nothing has to own it.
struct PlanKind {
    const char* ending;
    Parser parse;
};

// The parser table tests the 2024 family before "MSFS", so "MSFS2024"
// reads ".flt" files.
std::optional<PlanKind> plan_kind(std::string_view s) {
    if (is_xplane(s))
        return PlanKind{".fms", _parse_fms};
    if (is_msfs2024(s))
        return PlanKind{".flt", _parse_flt};
    if (is_msfs2020(s))
        return PlanKind{".pln", _parse_pln};
    if (is_prepar3d(s))
        return PlanKind{".pln", _parse_pln};
    return std::nullopt;
}

// The matches of a pattern below `base`; when there is none, the pattern
// itself, so "searched" still says where the plan was looked for (the
// finder passes over what is no folder).
void add_matches(std::vector<fs::path>& out, const fs::path& base,
                 const std::vector<std::string>& pieces) {
    const std::vector<fs::path> found = nimbulon::platform::expand_pattern(base, pieces);
    if (found.empty()) {
        fs::path pattern = base;
        for (const std::string& piece : pieces)
            pattern /= nimbulon::path_from_text(piece);
        out.push_back(std::move(pattern));
    }
    out.insert(out.end(), found.begin(), found.end());
}

std::vector<fs::path> xplane_dirs(const UserPlaces& places) {
    std::vector<fs::path> out;
    try {
        // Folders of running copies come first in the search order. The name is lower-cased
        // because contains_any does not ignore case.
        for (const fs::path& dir : places.running_program_dirs([](std::string_view name) {
                 const std::string lower = nimbulon::ascii_lower(name);
                 return contains_any(lower, {"x-plane", "xplane"});
             })) {
            out.push_back(dir / "Output" / "FMS plans");
        }
    } catch (const std::exception&) {
        // Without a process list only the running copies' folders are missing.
    }
    // These are added without a look at the disk, two for each root, with version 12 ahead of 11.
    for (const fs::path& root : places.volume_roots()) {
        out.push_back(root / "X-Plane 12" / "Output" / "FMS plans");
        out.push_back(root / "X-Plane 11" / "Output" / "FMS plans");
    }
    return out;
}

std::vector<fs::path> prepar3d_dirs(const UserPlaces& places) {
    static const char* const kFolders[] = {"Prepar3D v6 Files", "Prepar3D v5 Files",
                                           "Prepar3D v4 Files", "Prepar3D Files"};
    // The home folder's Documents first, as named; then the Documents of
    // the Wine and Proton prefixes (Prepar3D run through Proton was added
    // to Steam by hand, with an id of its own), where Windows names match
    // in any case and only the folders there are listed.
    const std::vector<fs::path> documents = places.documents_folders(places.proton_app_ids());
    std::vector<fs::path> out;
    // One documents folder is finished before the next begins. The first adds four entries whether
    // or not they exist; the others add only what is found.
    for (std::size_t i = 0; i < documents.size(); ++i) {
        for (const char* folder : kFolders) {
            if (i == 0) {
                out.push_back(documents[i] / folder);
            } else {
                const std::vector<fs::path> found =
                    nimbulon::platform::expand_pattern(documents[i], {folder});
                out.insert(out.end(), found.begin(), found.end());
            }
        }
    }
    return out;
}

std::vector<fs::path> msfs_dirs(const UserPlaces& places, bool release_2024) {
    const std::vector<std::string>& ids = release_2024 ? kMsfs2024SteamIds : kMsfs2020SteamIds;
    // For the 2024 release the package part matches any package folder; for 2020 the folder name
    // must contain "FlightSimulator".
    const std::string package = release_2024 ? "*" : "*FlightSimulator*";
    std::vector<fs::path> out;
    std::vector<fs::path> locals = places.local_app_data(ids);
    // When this branch runs, the loop over locals below has nothing to do, so the places are not
    // listed twice. The roaming folders follow the same scheme.
    if (locals.empty()) {
        // No app-data folder anywhere: name where it was looked for.
        for (const fs::path& local : places.local_app_data_places(ids))
            out.push_back(local / "Packages" / package / "LocalState");
    }
    for (const fs::path& local : locals) {
        // The CustomFlight folder is listed ahead of the wider LocalState folder above it, which
        // sets the search order.
        add_matches(out, local,
                    {"Packages", package, "LocalState", "MISSIONS", "Custom", "CustomFlight"});
        add_matches(out, local, {"Packages", package, "LocalState"});
    }
    std::vector<fs::path> roamings = places.roaming_app_data(ids);
    if (roamings.empty()) {
        for (const fs::path& roaming : places.roaming_app_data_places(ids))
            out.push_back(roaming / "Microsoft Flight Simulator*");
    }
    for (const fs::path& roaming : roamings) {
        if (release_2024) {
            add_matches(out, roaming, {"Microsoft Flight Simulator 2024*"});
        } else {
            add_matches(out, roaming,
                        {"Microsoft Flight Simulator*", "MISSIONS", "Custom", "CustomFlight"});
        }
        // This wider pattern also matches the folders of the 2024 pattern above, so an entry can
        // appear twice; _default_flightplan_dirs removes the repeat.
        add_matches(out, roaming, {"Microsoft Flight Simulator*"});
    }
    return out;
}

Json no_simulator_reply() {
    Json reply = Json::object();
    reply["ok"] = false;
    reply["error"] = "no simulator";
    reply["waypoints"] = Json::array();
    return reply;
}

}  // namespace

std::vector<std::string> _default_flightplan_dirs(std::string_view sim, const UserPlaces& places) {
    const std::string s = nimbulon::unicode_upper(sim);
    std::vector<fs::path> candidates;
    // The first family that matches wins, and 2024 must stay ahead of 2020. An unknown name leaves
    // candidates empty.
    if (is_xplane(s)) {
        candidates = xplane_dirs(places);
    } else if (is_prepar3d(s)) {
        candidates = prepar3d_dirs(places);
    } else if (is_msfs2024(s)) {
        candidates = msfs_dirs(places, true);
    } else if (is_msfs2020(s)) {
        candidates = msfs_dirs(places, false);
    }
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const fs::path& candidate : candidates) {
        std::string text = nimbulon::path_text(candidate);
        // insert reports true only for a text not met before, so the first occurrence keeps its
        // place and the search order survives.
        if (!text.empty() && seen.insert(text).second)
            out.push_back(std::move(text));
    }
    return out;
}

double _path_distance_nm(const std::vector<Waypoint>& points) {
    double total = 0.0;
    // Starting at 1 pairs each point with the one before it, so zero or one point gives no leg and
    // the total stays 0.0.
    for (std::size_t i = 1; i < points.size(); ++i) {
        total += nimbulon::haversine_nm(points[i - 1].lat, points[i - 1].lon, points[i].lat,
                                        points[i].lon);
    }
    return total;
}

Json find_and_debug_flightplan(std::string_view simulator, const UserPlaces& places) {
    // sim keeps the spelling received for the console and the reply; s serves only for matching.
    const std::string sim(simulator);
    const std::string s = nimbulon::unicode_upper(sim);
    if (s.empty() || s == "-" || s == "NONE" || s == "NO SIMULATOR")
        return no_simulator_reply();

    // The family is settled before any folder is listed, so an unknown name costs no disk search.
    const std::optional<PlanKind> kind = plan_kind(s);
    if (!kind) {
        Json reply = Json::object();
        reply["ok"] = false;
        reply["error"] = "unsupported simulator " + sim;
        reply["waypoints"] = Json::array();
        return reply;
    }

    const std::vector<std::string> searched = _default_flightplan_dirs(sim, places);
    const std::optional<std::string> source = _latest_today_file(searched, {kind->ending});
    if (!source) {
        nimbulon::console_line("[FLTPLAN] simulator=" + sim + " no current flightplan found");
        Json reply = Json::object();
        reply["ok"] = false;
        reply["error"] = "no current flightplan found";
        reply["simulator"] = sim;
        // The reply carries the folder list, so the page can tell where a plan was looked for.
        reply["searched"] = searched;
        reply["waypoints"] = Json::array();
        return reply;
    }

    // The parsers report failure in the result instead of throwing. A failed parse has no
    // waypoints, so distance becomes 0.0 and both names empty, and the same reply code serves both
    // outcomes.
    const ParseResult parsed = kind->parse(*source);
    const std::vector<Waypoint>& waypoints = parsed.waypoints;
    const double distance = _path_distance_nm(waypoints);
    // front and back must not be called on an empty vector. For ".flt" plans both names are "WP",
    // since read_flt gives every waypoint that name.
    const std::string start = waypoints.empty() ? "" : waypoints.front().name;
    const std::string destination = waypoints.empty() ? "" : waypoints.back().name;

    nimbulon::console_line("[FLTPLAN] simulator=" + sim);
    nimbulon::console_line("[FLTPLAN] source=" + *source);
    if (parsed.ok) {
        // The console shows "-" for an empty name, while the reply below keeps the empty text.
        nimbulon::console_line(fmt::format(
            "[FLTPLAN] waypoints={} start={} dest={} distance_nm={:.1f}", waypoints.size(),
            start.empty() ? "-" : start, destination.empty() ? "-" : destination, distance));
    } else {
        nimbulon::console_line("[FLTPLAN] parse_error=" + parsed.error);
    }

    Json reply = Json::object();
    // ok means that the file was read, not that it held a route: a plan without usable positions
    // gives true, an empty list and 0.0.
    reply["ok"] = parsed.ok;
    reply["simulator"] = sim;
    reply["source"] = *source;
    reply["waypoints"] = waypoints_json(waypoints);
    reply["distance_nm"] = distance;
    reply["start"] = start;
    reply["destination"] = destination;
    // On success the key is still present, with null as its value.
    reply["error"] = parsed.ok ? Json(nullptr) : Json(parsed.error);
    return reply;
}

}  // namespace vistaro
