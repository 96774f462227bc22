// Where this machine's simulators live, as Vistaro's flight-plan search and
// Ledaro's logbook discovery ask for it: the user's places as a Windows
// program knows them (environment, home, Documents, drive roots, the
// app-data folders, running programs) taken from their Linux counterparts,
// Steam roots and every library they list, Proton and Wine prefixes with
// their user folders, Windows paths through a prefix's drive links, and
// case-insensitive path lookup as Windows does it. The sources
// (environment, home, login name, mounts, processes) are injectable so
// tests run on fixture homes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_list.h"

namespace nimbulon::platform {

namespace fs = std::filesystem;

// Steam's app ids of the simulators: the libraries and Proton prefixes of
// a Steam copy are found by them.
inline constexpr std::string_view kSteamAppMsfs2020 = "1250410";
inline constexpr std::string_view kSteamAppMsfs2024 = "2537590";
inline constexpr std::string_view kSteamAppXPlane11 = "269950";
inline constexpr std::string_view kSteamAppXPlane12 = "2014780";

class UserPlaces {
  public:
    virtual ~UserPlaces() = default;

    // An environment variable ("LOCALAPPDATA", "APPDATA", "USER", ...);
    // nullopt when unset.
    virtual std::optional<std::string> env(const std::string& name) const = 0;
    // The user's home folder.
    virtual fs::path home() const = 0;
    // The account's login name (the password database's), empty when
    // unknown: Wine names the prefix's user folder after it.
    virtual std::string login_name() const = 0;
    // The folders that stand for drive roots: the home folder first, then
    // the mount points of real file systems, without repeats.
    virtual std::vector<fs::path> volume_roots() const = 0;
    // The running processes; empty when they cannot be listed.
    virtual std::vector<ProcessInfo> processes() const = 0;

    // $HOME/Documents (never a redirected Documents folder).
    fs::path documents() const;
    // The Documents folders a Windows program may write into: $HOME/Documents
    // first, then the existing Documents of the prefixes' user folders
    // (the Proton prefixes of `steam_app_ids`, then the Wine prefixes). A
    // prefix's Documents that is a link to one already listed counts once.
    std::vector<fs::path> documents_folders(
        const std::vector<std::string>& steam_app_ids = {}) const;

    // The local ("LOCALAPPDATA") and roaming ("APPDATA") app-data folders:
    // the variable alone when it is set and not empty; otherwise the
    // matching folders of the prefixes that exist (the Proton prefixes of
    // `steam_app_ids` first, in that order, then the Wine prefixes). Empty
    // when there is none.
    std::vector<fs::path> local_app_data(const std::vector<std::string>& steam_app_ids = {}) const;
    std::vector<fs::path> roaming_app_data(
        const std::vector<std::string>& steam_app_ids = {}) const;
    // Where those folders were looked for: the variable's folder, else the
    // app-data folder of every user folder of every prefix found, whether
    // it exists or not.
    std::vector<fs::path> local_app_data_places(
        const std::vector<std::string>& steam_app_ids = {}) const;
    std::vector<fs::path> roaming_app_data_places(
        const std::vector<std::string>& steam_app_ids = {}) const;

    // The executable folders of the running processes whose name passes
    // `wanted`, in process-list order; a process whose executable path is
    // unknown or not absolute gives none.
    std::vector<fs::path> running_program_dirs(
        const std::function<bool(std::string_view name)>& wanted) const;

    // The Wine prefixes that exist (a folder holding "drive_c"), without
    // repeats: $WINEPREFIX, ~/.wine, then those of the game launchers
    // (Lutris' ~/Games/*, Heroic's prefixes, Bottles native and Flatpak,
    // PlayOnLinux, CrossOver).
    std::vector<fs::path> wine_prefixes() const;
    // The prefix that Windows paths without a prefix of their own go
    // through: $WINEPREFIX, else ~/.wine.
    fs::path default_wine_prefix() const;
    // The prefix's existing user folders ("drive_c/users/<name>", any case)
    // for $USER, then the login name, then (for a Proton prefix)
    // "steamuser"; without repeats.
    std::vector<fs::path> prefix_user_folders(const fs::path& prefix, bool proton) const;

    // Where a Steam installation may be, in order: the program-files
    // folders ($ProgramFiles(x86), $ProgramFiles through the prefix's
    // drives, else Steam inside each Wine prefix), then the native
    // ~/.steam links, ~/.local/share/Steam, Flatpak and snap.
    std::vector<fs::path> steam_folders() const;
    // Every Steam library: each existing folder of steam_folders() and of
    // `more_folders`, and each existing library its
    // "steamapps/libraryfolders.vdf" lists; resolved, sorted, distinct.
    std::vector<fs::path> steam_libraries(const std::vector<fs::path>& more_folders = {}) const;
    // The existing Proton prefixes ("steamapps/compatdata/<id>/pfx") of the
    // apps, in their order: first in the libraries that hold the app
    // (appmanifest_<id>.acf), then in the other libraries.
    std::vector<fs::path> proton_prefixes(const std::vector<std::string>& steam_app_ids) const;
    // The app ids of every Proton prefix in every library, sorted: a
    // program added to Steam by hand has an id of its own.
    std::vector<std::string> proton_app_ids() const;

    // A folder a Windows program wrote ("D:\\SteamLibrary") as a path here:
    // the drive through the Wine prefix that `written_in` lies in (else the
    // default prefix), by its dosdevices links; other text as the path it
    // names.
    fs::path native_path(std::string_view text, const fs::path& written_in = {}) const;

    // The files that list native and Windows X-Plane installations of a
    // version: "x-plane_install_<v>.txt" in each local app-data folder,
    // then in ~/.x-plane.
    std::vector<fs::path> xplane_install_lists(std::string_view version) const;
    // The existing installation folders those files name, in order.
    std::vector<fs::path> xplane_installs(std::string_view version) const;

  private:
    std::vector<fs::path> app_data(const char* variable, const char* windows_leaf,
                                   const std::vector<std::string>& steam_app_ids,
                                   bool existing_only) const;
    std::vector<fs::path> user_folders(const std::vector<std::string>& steam_app_ids) const;
};

// The real system: the process environment, home_dir(), the password
// database, /proc/self/mounts and the process list below `proc_root`.
class SystemUserPlaces final : public UserPlaces {
  public:
    explicit SystemUserPlaces(fs::path proc_root = "/proc") : proc_root_(std::move(proc_root)) {}
    std::optional<std::string> env(const std::string& name) const override;
    fs::path home() const override;
    std::string login_name() const override;
    std::vector<fs::path> volume_roots() const override;
    std::vector<ProcessInfo> processes() const override;

  private:
    fs::path proc_root_;
};

// Mount points of real file systems in the text of /proc/self/mounts, in
// its order ("\040" and the other octal escapes decoded); pseudo file
// systems (proc, sysfs, tmpfs, cgroup, overlay, ...) are left out.
std::vector<fs::path> real_mount_points(std::string_view mounts_text);

// The existing children of `folder` whose name matches `pattern` with
// letter case ignored; "*" stands for any run of characters (a leading "*"
// does not match names starting with "."). Listing order; nothing when the
// folder cannot be listed.
std::vector<fs::path> matching_children(const fs::path& folder, std::string_view pattern);

// Whether `name` matches `pattern` as matching_children compares them.
bool name_matches(std::string_view name, std::string_view pattern);

// All existing paths that `base` joined with `pieces` names, each piece
// matched as matching_children does (files as well as folders at the last
// piece). Links are followed wherever they lead, but a match that is the
// base, one of its parents (the file system's root among them) or a
// folder already on its way is dropped, so loops end and no link climbs
// out into the whole file system. Pieces "." and ".." match nothing.
std::vector<fs::path> expand_pattern(const fs::path& base, const std::vector<std::string>& pieces);

// The pieces of a relative path written with "/" or "\", empty pieces and
// "." dropped; nothing at all when a piece is "..", which would climb out
// of the folder it is read against.
std::optional<std::vector<std::string>> relative_pieces(std::string_view relative);

// `base` joined with `relative` (see relative_pieces), each piece taken in
// the letter case it has on disk when a child of another case exists, as
// Windows finds it; pieces not on disk are joined as written. Empty when
// `relative` climbs out with "..".
fs::path windows_side_join(const fs::path& base, std::string_view relative);

// A Windows path ("C:\\X-Plane 11\\X-Plane.exe") as a path in `prefix`:
// the drive through "dosdevices/<letter>:" ("drive_c" for C: when the link
// is missing), resolved, the rest joined as windows_side_join does. Empty
// for text that is no drive path or climbs out with "..".
fs::path native_path_in_prefix(std::string_view windows_path, const fs::path& prefix);

// Whether the text starts with a drive letter, ":" and a separator or
// nothing ("D:", "c:\\x", "E:/y").
bool is_windows_drive_path(std::string_view text);

}  // namespace nimbulon::platform
