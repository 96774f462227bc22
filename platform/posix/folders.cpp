#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/folders.h"

namespace nimbulon::platform {

namespace fs = std::filesystem;

fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return fs::path(h);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path program_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return p;
}

fs::path program_dir() {
    fs::path p = program_path();
    // An unreadable link leaves the path empty, and the current folder stands in; /opt/x/bin/tool
    // gives /opt/x/bin.
    return p.empty() ? fs::current_path() : p.parent_path();
}

fs::path program_data_dir() {
    if (const char* v = std::getenv("OMBRIX_PROGRAM_DATA"); v && *v)
        return fs::path(v);
    return fs::path("/var/lib");
}

fs::path program_files_dir() {
    if (const char* v = std::getenv("OMBRIX_PROGRAM_FILES"); v && *v)
        return fs::path(v);
    return fs::path("/opt");
}

}  // namespace nimbulon::platform
