#include "platform/user_places.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "platform/folders.h"

namespace nimbulon::platform {

namespace {

// Native Steam below the home folder: the classic links, the real folder,
// the Flatpak sandbox (both layouts it has had) and the snap.
const char* const kNativeSteamFolders[] = {
    ".steam/steam",
    ".steam/root",
    ".local/share/Steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
    ".var/app/com.valvesoftware.Steam/data/Steam",
    "snap/steam/common/.local/share/Steam",
};

// Where the Linux game launchers keep one Wine prefix per game, below the
// home folder.
const char* const kLauncherPrefixParents[] = {
    "Games",                                                 // Lutris
    "Games/Heroic/Prefixes",                                 // Heroic
    "Games/Heroic/Prefixes/default",                         // Heroic, newer
    ".local/share/bottles/bottles",                          // Bottles
    ".var/app/com.usebottles.bottles/data/bottles/bottles",  // Bottles, Flatpak
    ".PlayOnLinux/wineprefix",                               // PlayOnLinux
    ".cxoffice",                                             // CrossOver
};

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
    auto operator<=>(const FileId&) const = default;
};

// The folder a path leads to, through links; nothing when it is no folder.
std::optional<FileId> folder_id(const fs::path& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

bool is_dir(const fs::path& path) {
    return folder_id(path).has_value();
}

// Keeps the first path of each folder; paths that are no folder are left
// out.
class FolderSet {
  public:
    bool add(const fs::path& path) {
        const std::optional<FileId> id = folder_id(path);
        if (!id || !seen_.insert(*id).second)
            return false;
        paths_.push_back(path);
        return true;
    }
    void add_all(const std::vector<fs::path>& paths) {
        for (const fs::path& p : paths)
            add(p);
    }
    std::vector<fs::path> take() { return std::move(paths_); }

  private:
    std::set<FileId> seen_;
    std::vector<fs::path> paths_;
};

void append_unique_text(std::vector<fs::path>& out, const fs::path& path) {
    if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end())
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

// The values of the quoted key "path" in a libraryfolders.vdf text: a
// backslash escapes the next character, and a doubled backslash stands for
// one.
std::vector<std::string> vdf_paths(std::string_view text) {
    std::vector<std::string> out;
    constexpr std::string_view kKey = "\"path\"";
    std::size_t at = 0;
    while ((at = text.find(kKey, at)) != std::string_view::npos) {
        std::size_t i = at + kKey.size();
        at = i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                                   text[i] == '\n' || text[i] == '\f' || text[i] == '\v'))
            ++i;
        if (i >= text.size() || text[i] != '"')
            continue;
        std::string raw;
        bool closed = false;
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                raw += text[i];
                raw += text[++i];
            } else if (text[i] == '"') {
                closed = true;
                break;
            } else {
                raw += text[i];
            }
        }
        if (!closed)
            break;
        at = i + 1;
        out.push_back(replace_all(raw, "\\\\", "\\"));
    }
    return out;
}

// The Wine prefix a file lies in: the nearest folder above it holding
// "drive_c".
std::optional<fs::path> enclosing_prefix(const fs::path& written_in) {
    for (fs::path p = written_in; !p.empty(); p = p.parent_path()) {
        if (is_dir(p / "drive_c"))
            return p;
        if (p == p.parent_path())
            break;
    }
    return std::nullopt;
}

}  // namespace

bool is_windows_drive_path(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           (text.size() == 2 || text[2] == '\\' || text[2] == '/');
}

std::optional<std::vector<std::string>> relative_pieces(std::string_view relative) {
    std::vector<std::string> out;
    for (std::string& piece : split(replace_all(std::string(relative), "\\", "/"), '/')) {
        if (piece == "..")
            return std::nullopt;
        if (!piece.empty() && piece != ".")
            out.push_back(std::move(piece));
    }
    return out;
}

fs::path windows_side_join(const fs::path& base, std::string_view relative) {
    const auto pieces = relative_pieces(relative);
    if (!pieces)
        return {};
    fs::path out = base;
    bool on_disk = true;
    for (const std::string& piece : *pieces) {
        const fs::path exact = out / path_from_text(piece);
        std::error_code ec;
        if (!on_disk || fs::exists(fs::symlink_status(exact, ec))) {
            out = exact;
            continue;
        }
        std::vector<fs::path> other_case;
        if (piece.find('*') == std::string::npos)
            other_case = matching_children(out, piece);
        if (other_case.empty()) {
            on_disk = false;
            out = exact;
        } else {
            out = other_case.front();
        }
    }
    return out;
}

fs::path native_path_in_prefix(std::string_view windows_path, const fs::path& prefix) {
    if (!is_windows_drive_path(windows_path) || prefix.empty())
        return {};
    const std::string letter = ascii_lower(windows_path.substr(0, 1));
    fs::path root = prefix / "dosdevices" / (letter + ":");
    std::error_code ec;
    if (!fs::exists(root, ec) && letter == "c")
        root = prefix / "drive_c";
    if (const fs::path real = fs::canonical(root, ec); !ec)
        root = real;
    const fs::path joined = windows_side_join(root, windows_path.substr(2));
    return joined.empty() ? fs::path() : joined;
}

fs::path UserPlaces::documents() const {
    return home() / "Documents";
}

fs::path UserPlaces::default_wine_prefix() const {
    if (const std::optional<std::string> prefix = env("WINEPREFIX"); prefix && !prefix->empty())
        return path_from_text(*prefix);
    return home() / ".wine";
}

std::vector<fs::path> UserPlaces::wine_prefixes() const {
    FolderSet prefixes;
    auto take = [&prefixes](const fs::path& prefix) {
        if (is_dir(prefix / "drive_c"))
            prefixes.add(prefix);
    };
    take(default_wine_prefix());
    const fs::path home_folder = home();
    take(home_folder / ".wine");
    for (const char* parent : kLauncherPrefixParents) {
        std::vector<fs::path> children = matching_children(home_folder / parent, "*");
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children)
            take(child);
    }
    return prefixes.take();
}

std::vector<fs::path> UserPlaces::prefix_user_folders(const fs::path& prefix, bool proton) const {
    std::vector<std::string> names;
    if (const std::optional<std::string> user = env("USER"); user && !user->empty())
        names.push_back(*user);
    if (const std::string login = login_name(); !login.empty())
        names.push_back(login);
    if (proton)
        names.emplace_back("steamuser");
    FolderSet folders;
    for (const std::string& name : names) {
        if (name.find_first_of("/\\*") != std::string::npos || name == "." || name == "..")
            continue;
        folders.add(windows_side_join(prefix, "drive_c/users/" + name));
    }
    return folders.take();
}

std::vector<fs::path> UserPlaces::user_folders(
    const std::vector<std::string>& steam_app_ids) const {
    FolderSet folders;
    for (const fs::path& prefix : proton_prefixes(steam_app_ids))
        folders.add_all(prefix_user_folders(prefix, true));
    for (const fs::path& prefix : wine_prefixes())
        folders.add_all(prefix_user_folders(prefix, false));
    return folders.take();
}

std::vector<fs::path> UserPlaces::documents_folders(
    const std::vector<std::string>& steam_app_ids) const {
    FolderSet folders;
    std::vector<fs::path> out{documents()};
    folders.add(documents());
    for (const fs::path& user : user_folders(steam_app_ids)) {
        const fs::path docs = windows_side_join(user, "Documents");
        if (folders.add(docs))
            out.push_back(docs);
    }
    return out;
}

std::vector<fs::path> UserPlaces::app_data(const char* variable, const char* windows_leaf,
                                           const std::vector<std::string>& steam_app_ids,
                                           bool existing_only) const {
    if (const std::optional<std::string> value = env(variable); value && !value->empty()) {
        return {path_from_text(*value)};
    }
    const std::string leaf = std::string("AppData/") + windows_leaf;
    std::vector<fs::path> out;
    if (existing_only) {
        FolderSet folders;
        for (const fs::path& user : user_folders(steam_app_ids))
            folders.add(windows_side_join(user, leaf));
        return folders.take();
    }
    // The places looked at: every user folder of every prefix, and where a
    // prefix has none (or there is no prefix at all), the folder its user
    // would have.
    std::vector<std::pair<fs::path, bool>> prefixes;
    for (const fs::path& prefix : proton_prefixes(steam_app_ids))
        prefixes.emplace_back(prefix, true);
    for (const fs::path& prefix : wine_prefixes())
        prefixes.emplace_back(prefix, false);
    if (prefixes.empty())
        prefixes.emplace_back(default_wine_prefix(), false);
    for (const auto& [prefix, proton] : prefixes) {
        std::vector<fs::path> users = prefix_user_folders(prefix, proton);
        if (users.empty()) {
            std::string name = env("USER").value_or("");
            if (name.empty())
                name = login_name();
            if (proton || name.empty())
                name = proton ? "steamuser" : "";
            if (!name.empty())
                users.push_back(windows_side_join(prefix, "drive_c/users/" + name));
        }
        for (const fs::path& user : users)
            append_unique_text(out, windows_side_join(user, leaf));
    }
    return out;
}

std::vector<fs::path> UserPlaces::local_app_data(
    const std::vector<std::string>& steam_app_ids) const {
    return app_data("LOCALAPPDATA", "Local", steam_app_ids, true);
}

std::vector<fs::path> UserPlaces::roaming_app_data(
    const std::vector<std::string>& steam_app_ids) const {
    return app_data("APPDATA", "Roaming", steam_app_ids, true);
}

std::vector<fs::path> UserPlaces::local_app_data_places(
    const std::vector<std::string>& steam_app_ids) const {
    return app_data("LOCALAPPDATA", "Local", steam_app_ids, false);
}

std::vector<fs::path> UserPlaces::roaming_app_data_places(
    const std::vector<std::string>& steam_app_ids) const {
    return app_data("APPDATA", "Roaming", steam_app_ids, false);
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

std::vector<fs::path> UserPlaces::steam_folders() const {
    std::vector<fs::path> out;
    bool program_files_set = false;
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
        if (const auto value = env(variable); value && !value->empty()) {
            out.push_back(native_path(*value) / "Steam");
            program_files_set = true;
        }
    }
    if (!program_files_set) {
        // A Windows Steam installed into a Wine prefix.
        std::vector<fs::path> prefixes = wine_prefixes();
        if (prefixes.empty())
            prefixes.push_back(default_wine_prefix());
        for (const fs::path& prefix : prefixes) {
            out.push_back(windows_side_join(prefix, "drive_c/Program Files (x86)/Steam"));
            out.push_back(windows_side_join(prefix, "drive_c/Program Files/Steam"));
        }
    }
    const fs::path home_folder = home();
    for (const char* place : kNativeSteamFolders)
        out.push_back(home_folder / place);
    return out;
}

std::vector<fs::path> UserPlaces::steam_libraries(const std::vector<fs::path>& more_folders) const {
    // One library reached through several links (~/.steam/steam and
    // ~/.local/share/Steam) counts once, under its real path.
    auto add = [](std::set<std::string>& roots, const fs::path& folder) {
        std::error_code ec;
        const fs::path real = fs::canonical(folder, ec);
        roots.insert(path_text(ec ? folder.lexically_normal() : real));
    };
    std::vector<fs::path> candidates = steam_folders();
    candidates.insert(candidates.end(), more_folders.begin(), more_folders.end());
    std::set<std::string> roots;
    for (const fs::path& candidate : candidates) {
        if (!is_dir(candidate))
            continue;
        add(roots, candidate);
        const fs::path vdf = windows_side_join(candidate, "steamapps/libraryfolders.vdf");
        const std::optional<std::string> bytes = read_file(vdf);
        if (!bytes)
            continue;
        for (const std::string& value : vdf_paths(drop_invalid_utf8(*bytes))) {
            const fs::path library = native_path(value, vdf);
            if (is_dir(library))
                add(roots, library);
        }
    }
    std::vector<fs::path> out;
    out.reserve(roots.size());
    for (const std::string& root : roots)
        out.push_back(path_from_text(root));
    return out;
}

std::vector<fs::path> UserPlaces::proton_prefixes(
    const std::vector<std::string>& steam_app_ids) const {
    if (steam_app_ids.empty())
        return {};
    const std::vector<fs::path> libraries = steam_libraries();
    FolderSet prefixes;
    for (const std::string& id : steam_app_ids) {
        std::vector<fs::path> holding;
        std::vector<fs::path> others;
        for (const fs::path& library : libraries) {
            const bool holds =
                !expand_pattern(library, {"steamapps", "appmanifest_" + id + ".acf"}).empty();
            (holds ? holding : others).push_back(library);
        }
        holding.insert(holding.end(), others.begin(), others.end());
        for (const fs::path& library : holding) {
            for (const fs::path& pfx :
                 expand_pattern(library, {"steamapps", "compatdata", id, "pfx"}))
                prefixes.add(pfx);
        }
    }
    return prefixes.take();
}

std::vector<std::string> UserPlaces::proton_app_ids() const {
    std::set<std::string> ids;
    for (const fs::path& library : steam_libraries()) {
        for (const fs::path& pfx : expand_pattern(library, {"steamapps", "compatdata", "*", "pfx"}))
            ids.insert(path_text(pfx.parent_path().filename()));
    }
    return {ids.begin(), ids.end()};
}

fs::path UserPlaces::native_path(std::string_view text, const fs::path& written_in) const {
    if (!is_windows_drive_path(text))
        return path_from_text(text);
    const fs::path prefix = enclosing_prefix(written_in).value_or(default_wine_prefix());
    return native_path_in_prefix(text, prefix);
}

std::vector<fs::path> UserPlaces::xplane_install_lists(std::string_view version) const {
    const std::string name = "x-plane_install_" + std::string(version) + ".txt";
    std::vector<fs::path> out;
    for (const fs::path& folder : local_app_data())
        out.push_back(windows_side_join(folder, name));
    out.push_back(home() / ".x-plane" / name);
    return out;
}

std::vector<fs::path> UserPlaces::xplane_installs(std::string_view version) const {
    std::vector<fs::path> out;
    for (const fs::path& list : xplane_install_lists(version)) {
        const std::optional<std::string> bytes = read_file(list);
        if (!bytes)
            continue;
        const std::string text = drop_invalid_utf8(*bytes);
        for (std::string_view raw : split_lines(text)) {
            std::string line = trim(raw);
            const std::size_t start = line.find_first_not_of('"');
            const std::size_t end = line.find_last_not_of('"');
            line = start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
            if (line.empty())
                continue;
            const fs::path folder = native_path(line, list);
            if (is_dir(folder))
                out.push_back(folder);
        }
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

std::string SystemUserPlaces::login_name() const {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr)
        return {};
    return found->pw_name;
}

std::vector<ProcessInfo> SystemUserPlaces::processes() const {
    ProcFsProcessList list(proc_root_, home());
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

std::vector<fs::path> expand_pattern(const fs::path& base, const std::vector<std::string>& pieces) {
    std::error_code ec;
    const fs::path root = fs::canonical(base, ec);
    if (ec || !is_dir(root))
        return {};
    // The base and every folder above it up to "/": a link back to one of
    // them would walk the base again or the file system beyond it.
    std::vector<FileId> above;
    for (fs::path p = root;; p = p.parent_path()) {
        if (const auto id = folder_id(p))
            above.push_back(*id);
        if (p == p.parent_path())
            break;
    }
    struct Step {
        fs::path path;
        std::vector<FileId> way;  // the folders from the base down
    };
    std::vector<Step> current{{base, {}}};
    for (const std::string& piece : pieces) {
        std::vector<Step> next;
        if (piece == "." || piece == "..") {
            current.clear();
            break;
        }
        for (const Step& step : current) {
            for (const fs::path& child : matching_children(step.path, piece)) {
                const std::optional<FileId> id = folder_id(child);
                if (!id) {
                    std::error_code child_ec;
                    if (fs::exists(child, child_ec))
                        next.push_back({child, step.way});  // a file (or a link to one)
                    continue;
                }
                if (std::find(above.begin(), above.end(), *id) != above.end() ||
                    std::find(step.way.begin(), step.way.end(), *id) != step.way.end())
                    continue;
                Step further{child, step.way};
                further.way.push_back(*id);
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
