/*
 * Builds the process list by walking the numeric folders of /proc, taking the name from argv[0]
 * and the path from there or from the exe link. Processes may end during the walk, so an
 * unreadable entry is skipped.
 */
#include <filesystem>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "platform/process_list.h"

namespace nimbulon::platform {

namespace fs = std::filesystem;

// C:\Sim\app.exe gives app.exe; a trailing separator gives an empty name, which processes() skips.
std::string image_name_of(const std::string& argv0) {
    const auto pos = argv0.find_last_of("/\\");
    return pos == std::string::npos ? argv0 : argv0.substr(pos + 1);
}

std::vector<ProcessInfo> ProcFsProcessList::processes() {
    std::vector<ProcessInfo> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto cmdline = read_file(it->path() / "cmdline");
        if (!cmdline || cmdline->empty()) continue;  // kernel threads, or gone already
        // Arguments in cmdline are separated by NUL bytes, so the first one ends argv[0].
        const std::string argv0 = repair_utf8(cmdline->substr(0, cmdline->find('\0')));
        ProcessInfo info;
        info.name = image_name_of(argv0);
        if (info.name.empty()) continue;
        if (argv0.find_first_of("/\\") != std::string::npos) {
            info.path = argv0;
        } else {
            // A bare name says nothing about the folder, so the exe link is asked; if that fails,
            // the path stays empty.
            std::error_code link_ec;
            const fs::path exe = fs::read_symlink(it->path() / "exe", link_ec);
            if (!link_ec) info.path = path_text(exe);
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace nimbulon::platform
