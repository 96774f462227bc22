// The user's places as a Windows program knows them (environment, home,
// Documents, drive roots, the app-data folders, running programs), taken
// from their Linux counterparts, and case-insensitive path lookup as
// Windows does it. The sources (environment, home, mounts, processes) are
// injectable so tests run on a fake.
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

class UserPlaces {
  public:
    virtual ~UserPlaces() = default;

    // An environment variable ("LOCALAPPDATA", "APPDATA", "USERPROFILE",
    // ...); nullopt when unset.
    virtual std::optional<std::string> env(const std::string& name) const = 0;
    // The user's home folder.
    virtual fs::path home() const = 0;
    // The folders that stand for drive roots: the home folder first, then
    // the mount points of real file systems, without repeats.
    virtual std::vector<fs::path> volume_roots() const = 0;
    // The running processes; empty when they cannot be listed.
    virtual std::vector<ProcessInfo> processes() const = 0;

    // $HOME/Documents (never a redirected Documents folder).
    fs::path documents() const;

    // The local ("LOCALAPPDATA") and roaming ("APPDATA") app-data folders:
    // the variable alone when it is set and not empty; otherwise the
    // matching folders of the Wine and Proton prefixes that exist (the
    // Steam prefixes of `steam_app_ids` first, in that order, then
    // $WINEPREFIX or ~/.wine). Empty when there is none.
    std::vector<fs::path> local_app_data(const std::vector<std::string>& steam_app_ids = {}) const;
    std::vector<fs::path> roaming_app_data(
        const std::vector<std::string>& steam_app_ids = {}) const;

    // The executable folders of the running processes whose name passes
    // `wanted`, in process-list order; a process whose executable path is
    // unknown or not absolute gives none.
    std::vector<fs::path> running_program_dirs(
        const std::function<bool(std::string_view name)>& wanted) const;

  private:
    std::vector<fs::path> app_data(const char* variable, const char* windows_leaf,
                                   const std::vector<std::string>& steam_app_ids) const;
};

// The real system: the process environment, home_dir(), /proc/self/mounts
// and the /proc process list.
class SystemUserPlaces final : public UserPlaces {
  public:
    std::optional<std::string> env(const std::string& name) const override;
    fs::path home() const override;
    std::vector<fs::path> volume_roots() const override;
    std::vector<ProcessInfo> processes() const override;
};

// Everything set by the test.
class FakeUserPlaces final : public UserPlaces {
  public:
    std::optional<std::string> env(const std::string& name) const override {
        const auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    fs::path home() const override { return home_dir; }
    std::vector<fs::path> volume_roots() const override { return roots; }
    std::vector<ProcessInfo> processes() const override { return running; }

    std::map<std::string, std::string> vars;
    fs::path home_dir;
    std::vector<fs::path> roots;
    std::vector<ProcessInfo> running;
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
// piece). A match that a symbolic link leads outside `base`, or back to a
// folder already on its way, is dropped, so loops end.
std::vector<fs::path> expand_pattern(const fs::path& base, const std::vector<std::string>& pieces);

}  // namespace nimbulon::platform
