#include <cstdlib>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "platform/autostart.h"
#include "platform/folders.h"

namespace nimbulon::platform {

namespace fs = std::filesystem;

namespace {

// Quoting of the Exec key of desktop entries: each argument in double
// quotes with ", `, $ and \ escaped; "%" doubled because it starts field codes.
std::string quote_exec_arg(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out.push_back('\\');
        if (c == '%')
            out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::vector<std::string> unquote_exec(std::string_view exec) {
    std::vector<std::string> out;
    std::string cur;
    bool in_quotes = false, have = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (in_quotes) {
            if (c == '\\' && i + 1 < exec.size()) {
                cur.push_back(exec[++i]);
            } else if (c == '"') {
                in_quotes = false;
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                cur.push_back('%');
                ++i;
            } else {
                cur.push_back(c);
            }
        } else if (c == '"') {
            in_quotes = true;
            have = true;
        } else if (c == ' ') {
            if (have)
                out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur.push_back(c);
            have = true;
        }
    }
    if (have)
        out.push_back(cur);
    return out;
}

}  // namespace

XdgAutostart::XdgAutostart() {
    // A variable that is set but empty counts as unset.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        folder_ = fs::path(x) / "autostart";
    } else {
        folder_ = home_dir() / ".config" / "autostart";
    }
}

fs::path XdgAutostart::file_of(const std::string& name) const {
    return folder_ / (name + ".desktop");
}

void XdgAutostart::enable(const std::string& name, const std::vector<std::string>& argv) {
    std::string exec;
    for (const auto& a : argv) {
        if (!exec.empty())
            exec.push_back(' ');
        exec += quote_exec_arg(a);
    }
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                             "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    fs::create_directories(folder_);
    write_file_atomic(file_of(name), text);
}

void XdgAutostart::disable(const std::string& name) {
    std::error_code ec;
    fs::remove(file_of(name), ec);
}

std::optional<std::vector<std::string>> XdgAutostart::entry(const std::string& name) const {
    auto text = read_file(file_of(name));
    if (!text)
        return std::nullopt;
    for (const auto& line : split(*text, '\n')) {
        if (starts_with(line, "Exec="))
            return unquote_exec(std::string_view(line).substr(5));
    }
    return std::vector<std::string>{};
}

}  // namespace nimbulon::platform
