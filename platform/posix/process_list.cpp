#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/process_list.h"
#include "platform/user_places.h"

namespace nimbulon::platform {

namespace fs = std::filesystem;

namespace {

// Wine's own programs, which /proc/PID/exe names for every Windows program
// Wine runs.
bool is_wine_loader(const fs::path& exe) {
    const std::string name = path_text(exe.filename());
    return name == "wine" || name == "wine64" || name == "wine-preloader" ||
           name == "wine64-preloader" || name == "wineserver";
}

// One variable of a NUL-separated environment block.
std::optional<std::string> environ_value(std::string_view block, std::string_view name) {
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\0', start);
        if (end == std::string_view::npos)
            end = block.size();
        const std::string_view entry = block.substr(start, end - start);
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
            entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The prefix a Wine process runs in.
fs::path wine_prefix_of(const fs::path& process_dir, const fs::path& home) {
    const std::string block = read_file(process_dir / "environ").value_or("");
    if (const auto prefix = environ_value(block, "WINEPREFIX"); prefix && !prefix->empty())
        return path_from_text(*prefix);
    if (const auto own_home = environ_value(block, "HOME"); own_home && !own_home->empty())
        return path_from_text(*own_home) / ".wine";
    return (home.empty() ? home_dir() : home) / ".wine";
}

}  // namespace

// C:\Sim\app.exe gives app.exe; a trailing separator gives an empty name, which processes() skips.
std::string image_name_of(const std::string& argv0) {
    const auto pos = argv0.find_last_of("/\\");
    return pos == std::string::npos ? argv0 : argv0.substr(pos + 1);
}

std::vector<ProcessInfo> ProcFsProcessList::processes() {
    std::vector<ProcessInfo> out;
    std::error_code ec;
    for (fs::directory_iterator it(proc_root_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto cmdline = read_file(it->path() / "cmdline");
        if (!cmdline || cmdline->empty())
            continue;  // kernel threads, or gone already
        const std::string argv0 = repair_utf8(cmdline->substr(0, cmdline->find('\0')));
        ProcessInfo info;
        info.name = image_name_of(argv0);
        if (info.name.empty())
            continue;
        std::error_code link_ec;
        const fs::path exe = fs::read_symlink(it->path() / "exe", link_ec);
        const bool under_wine = !link_ec && is_wine_loader(exe);
        if (is_windows_drive_path(argv0) && (link_ec || under_wine)) {
            const fs::path native = native_path_in_prefix(argv0, wine_prefix_of(it->path(), home_));
            info.path = path_text(native);
        } else if (under_wine) {
            // A Windows program whose folder its argv[0] does not say.
        } else if (!link_ec && exe.is_absolute()) {
            info.path = path_text(exe);
        } else if (!argv0.empty() && argv0.front() == '/') {
            // Another user's process, whose exe link cannot be read.
            info.path = argv0;
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace nimbulon::platform
