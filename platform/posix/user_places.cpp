/*
 * Finds where a user's program data may lie on Linux: app data folders inside Steam and Wine
 * prefixes, folders of running programs, mounted volumes, and paths that match a pattern. The
 * UserPlaces methods draw on env(), home() and processes(), which SystemUserPlaces answers from
 * the real system. Failed lookups yield fewer entries instead of an error, so an empty list can
 * mean nothing there or no access.
 */
#include "platform/user_places.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "platform/folders.h"

namespace nimbulon::platform {

namespace {

// Where Steam keeps its libraries below the home folder: the classic
// link, the real folder and the Flatpak sandbox.
const char* const kSteamRoots[] = {
    ".steam/steam",
    ".local/share/Steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
};

// Compares whole path components, so /a/bc is not within /a/b, while a path is within itself.
// Links are not resolved here; the caller passes canonical paths.
bool is_within(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty())
            continue;  // the trailing "" of "dir/"
        if (p == path.end() || *p != *b)
            return false;
    }
    return true;
}

// Appends `path` unless an entry naming the same folder is already there.
void add_unique_folder(std::vector<fs::path>& out, std::set<fs::path>& seen, const fs::path& path) {
    std::error_code ec;
    // The canonical form serves only as the key, so two links to one folder give one entry, in the
    // spelling that came first. A missing folder has no canonical form and is dropped.
    const fs::path key = fs::canonical(path, ec);
    if (ec || !fs::is_directory(key, ec))
        return;
    if (seen.insert(key).second)
        out.push_back(path);
}

// The mount table writes special characters as a backslash and three octal digits: \040 becomes 4
// << 3 = 32, a space. A backslash without three octal digits after it is kept as it stands.
std::string decode_mount_escapes(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view octal = field.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>(((octal[0] - '0') << 6) | ((octal[1] - '0') << 3) |
                                         (octal[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Glob match of one path piece, both sides already lower-cased.
bool glob_match(std::string_view name, std::string_view pattern) {
    // On a mismatch, the latest star takes one more byte and matching resumes behind it. With name
    // "aab" and pattern "*ab", the first try fails at the second "a"; resume moves to 1, and "ab"
    // then matches. Earlier stars need no retry, so there is no recursion.
    std::size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace

fs::path UserPlaces::documents() const {
    return home() / "Documents";
}

std::vector<fs::path> UserPlaces::app_data(const char* variable, const char* windows_leaf,
                                           const std::vector<std::string>& steam_app_ids) const {
    // A set variable wins outright: its folder is returned without a check that it exists, and no
    // prefix is searched.
    if (const std::optional<std::string> value = env(variable); value && !value->empty()) {
        return {path_from_text(*value)};
    }
    const fs::path home_folder = home();
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    // The order of the result follows the caller's app ids, then the Steam roots, with the plain
    // Wine prefix last.
    for (const std::string& app_id : steam_app_ids) {
        for (const char* steam : kSteamRoots) {
            add_unique_folder(out, seen,
                              home_folder / steam / "steamapps" / "compatdata" / app_id / "pfx" /
                                  "drive_c" / "users" / "steamuser" / "AppData" / windows_leaf);
        }
    }
    // Wine names its user folder after the login name; without USER, the last part of the home
    // path serves, so /home/pilot gives "pilot".
    std::string user = env("USER").value_or("");
    if (user.empty())
        user = path_text(home_folder.filename());
    const std::optional<std::string> wine_prefix = env("WINEPREFIX");
    const fs::path prefix =
        wine_prefix && !wine_prefix->empty() ? path_from_text(*wine_prefix) : home_folder / ".wine";
    if (!user.empty()) {
        add_unique_folder(
            out, seen,
            prefix / "drive_c" / "users" / path_from_text(user) / "AppData" / windows_leaf);
    }
    return out;
}

std::vector<fs::path> UserPlaces::local_app_data(
    const std::vector<std::string>& steam_app_ids) const {
    return app_data("LOCALAPPDATA", "Local", steam_app_ids);
}

std::vector<fs::path> UserPlaces::roaming_app_data(
    const std::vector<std::string>& steam_app_ids) const {
    return app_data("APPDATA", "Roaming", steam_app_ids);
}

std::vector<fs::path> UserPlaces::running_program_dirs(
    const std::function<bool(std::string_view name)>& wanted) const {
    std::vector<fs::path> out;
    for (const ProcessInfo& process : processes()) {
        if (!wanted(process.name) || process.path.empty())
            continue;
        const fs::path executable = path_from_text(process.path);
        // A relative argv[0] depends on that process's working folder, which is not known here.
        if (!executable.is_absolute())
            continue;
        out.push_back(executable.parent_path());
    }
    return out;
}

std::optional<std::string> SystemUserPlaces::env(const std::string& name) const {
    return env_var(name.c_str());
}

fs::path SystemUserPlaces::home() const {
    return home_dir();
}

std::vector<fs::path> SystemUserPlaces::volume_roots() const {
    // Home comes first and remains even when the mount table cannot be read.
    std::vector<fs::path> out{home()};
    const std::optional<std::string> mounts = read_file("/proc/self/mounts");
    for (fs::path& point : real_mount_points(mounts.value_or(""))) {
        if (std::find(out.begin(), out.end(), point) == out.end())
            out.push_back(std::move(point));
    }
    return out;
}

std::vector<ProcessInfo> SystemUserPlaces::processes() const {
    ProcFsProcessList list;
    return list.processes();
}

std::vector<fs::path> real_mount_points(std::string_view mounts_text) {
    // An allow list of disk and network file systems, which keeps out kernel views such as proc,
    // sysfs and tmpfs.
    static const std::set<std::string, std::less<>> kRealTypes = {
        "ext2",    "ext3",     "ext4", "btrfs", "xfs",     "zfs",  "f2fs",
        "jfs",     "reiserfs", "ntfs", "ntfs3", "fuseblk", "vfat", "exfat",
        "hfsplus", "nfs",      "nfs4", "cifs",  "smb3",    "9p",   "virtiofs"};
    std::vector<fs::path> out;
    for (const std::string_view line : split_lines(mounts_text)) {
        std::vector<std::string> fields;
        for (std::string& field : split(line, ' ')) {
            if (!field.empty())
                fields.push_back(std::move(field));
        }
        if (fields.size() < 3 || !kRealTypes.contains(fields[2]))
            continue;
        // Escapes are decoded only after the split, since a decoded space would break the fields
        // apart: "/dev/sda1 /mnt/My\040Disk ext4 rw" gives "/mnt/My Disk".
        fs::path point(decode_mount_escapes(fields[1]));
        if (!point.is_absolute())
            continue;
        if (std::find(out.begin(), out.end(), point) == out.end())
            out.push_back(std::move(point));
    }
    return out;
}

bool name_matches(std::string_view name, std::string_view pattern) {
    // As in a shell, a star does not reveal hidden entries: "*" skips ".config", ".*" finds it.
    // Without a star the whole name must match, ignoring case.
    const bool wildcard = pattern.find('*') != std::string_view::npos;
    if (wildcard && starts_with(name, ".") && !starts_with(pattern, "."))
        return false;
    return glob_match(unicode_lower(name), unicode_lower(pattern));
}

std::vector<fs::path> matching_children(const fs::path& folder, std::string_view pattern) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error midway keeps what was found
    // so far. The order is the directory's own, not sorted.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (name_matches(path_text(it->path().filename()), pattern))
            out.push_back(it->path());
    }
    return out;
}

// Works level by level: each piece replaces the current set of paths with their matching children.
// No pieces at all gives the base itself. Results keep the names as found, while canonical forms
// serve the checks alone.
std::vector<fs::path> expand_pattern(const fs::path& base, const std::vector<std::string>& pieces) {
    std::error_code ec;
    const fs::path root = fs::canonical(base, ec);
    if (ec || !fs::is_directory(root, ec))
        return {};
    struct Step {
        fs::path path;
        std::vector<fs::path> way;  // canonical folders from the base down
    };
    std::vector<Step> current{{base, {root}}};
    for (const std::string& piece : pieces) {
        std::vector<Step> next;
        for (const Step& step : current) {
            for (const fs::path& child : matching_children(step.path, piece)) {
                std::error_code child_ec;
                const fs::path real = fs::canonical(child, child_ec);
                // A link that leads out of the base is dropped, as is a child that vanished
                // meanwhile.
                if (child_ec || !is_within(real, root))
                    continue;
                // A link back to a folder already on this path would loop: below /d, a link to /d
                // itself resolves to the root stored in way and is skipped. Other branches may
                // still reach the same folder.
                if (std::find(step.way.begin(), step.way.end(), real) != step.way.end())
                    continue;
                Step further{child, step.way};
                further.way.push_back(real);
                next.push_back(std::move(further));
            }
        }
        current = std::move(next);
        if (current.empty())
            break;
    }
    std::vector<fs::path> out;
    out.reserve(current.size());
    for (Step& step : current)
        out.push_back(std::move(step.path));
    return out;
}

}  // namespace nimbulon::platform
