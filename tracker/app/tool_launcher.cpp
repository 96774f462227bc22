/*
 * Brings a suite tool to the user by its key: an open window is raised, else a program file is
 * started, else a launch script, else an error box names the folders searched. The first file
 * found settles the choice, so a failed start is reported but leads to no further candidate.
 * Starting a tool holds up the calling thread for the focus delay. The window system, message
 * boxes and clock are held by reference and must outlive the launcher.
 */
#include "tracker/app/tool_launcher.h"

#include "common/text.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "suite/ombrix_paths.h"
#include "tracker/base/constants.h"

namespace sentaro {

namespace fs = std::filesystem;

namespace {

constexpr double kFocusDelaySec = 0.8;
// Development launch scripts go through the system's shell.
constexpr const char* kShell = "/bin/sh";

bool is_file(const fs::path& p) {
    // With the error code a folder that cannot be read counts as not holding the file, where the
    // other overload would throw and end the search.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

const std::vector<ToolDef>& tool_defs() {
    // The suite's own programs are installed under lower-case names here;
    // the capitalised names are kept for installs that use them.
    static const std::vector<ToolDef> defs = {
        {"moving_map", "Vistaro", {"vistaro", "Vistaro"}, {{"run_vistaro.sh"}}},
        {"analyzer", "Probaro", {"Probaro", "Ombrix_Analyzer"}, {{"run_probaro.sh"}}, false},
        {"logbook", "Ledaro", {"ledaro", "Ledaro"}, {{"run_ledaro.sh"}}},
    };
    return defs;
}

// The pointer leads into a static table and stays valid until the program ends. An unknown key
// gives null, on which launch_or_focus_tool does nothing.
const ToolDef* find_tool(std::string_view key) {
    for (const ToolDef& t : tool_defs()) {
        if (t.key == key)
            return &t;
    }
    return nullptr;
}

std::vector<fs::path> app_root_candidates(bool paths_available) {
    return app_root_candidates(paths_available, root_dir());
}

std::vector<fs::path> app_root_candidates(bool paths_available, const fs::path& own_dir) {
    std::vector<fs::path> roots;
    if (paths_available)
        roots.push_back(ombrix_paths::paths().program_root);
    roots.push_back(nimbulon::platform::program_files_dir() / "Ombrix" / "Ombrix_Nimbulon");
    roots.push_back(own_dir);
    return roots;
}

ToolLauncher::ToolLauncher(nimbulon::platform::WindowSystem& windows, MessageBoxes& boxes,
                           nimbulon::Clock& clock, std::vector<fs::path> roots)
    : windows_(windows), boxes_(boxes), clock_(clock), roots_(std::move(roots)) {}

bool ToolLauncher::focus_window_by_title(const std::string& text) {
    try {
        // The match is a substring, so "Vistaro" also finds a window titled "vistaro - map". An
        // empty text would match the first visible window that has a title.
        const std::string needle = nimbulon::unicode_lower(text);
        for (const auto& w : windows_.top_level_windows()) {
            if (!w.visible || w.title.empty())
                continue;
            if (nimbulon::unicode_lower(w.title).find(needle) == std::string::npos)
                continue;
            // The first match decides: if it cannot be raised, later matches are not tried, and
            // launch_or_focus_tool goes on to start the tool.
            return windows_.bring_to_front(w);
        }
    } catch (const std::exception&) {
        // A failing window system means "not found": the tool is started instead.
    }
    return false;
}

bool ToolLauncher::start(const std::vector<std::string>& argv, const std::string& shown_command,
                         const fs::path& working_dir) {
    const auto result = nimbulon::platform::start_detached(argv, working_dir);
    if (result.ok)
        return true;
    boxes_.show_error(std::string(APP_NAME),
                      "Could not start:\n" + shown_command + "\n\n" + result.error);
    return false;
}

bool ToolLauncher::start_executable(const fs::path& exe, const fs::path& working_dir) {
    return start({exe.string()}, exe.string(), working_dir);
}

bool ToolLauncher::start_dev_command(const std::vector<std::string>& command,
                                     const fs::path& working_dir) {
    // Guards command[0] and begin() + 1 below; this is the one failure here that shows no message.
    if (command.empty())
        return false;
    // With working_dir "/opt/x" and the command {"run_ledaro.sh"} the arguments become "/bin/sh"
    // and "/opt/x/run_ledaro.sh". The message text leaves out the shell and names just the script
    // and its arguments.
    std::vector<std::string> argv = {kShell, (working_dir / command[0]).string()};
    argv.insert(argv.end(), command.begin() + 1, command.end());
    return start(argv, join({argv.begin() + 1, argv.end()}, " "), working_dir);
}

void ToolLauncher::after_start(const ToolDef& tool) {
    // Whether the start worked or not, give the window a moment and try
    // once to bring it forward; no further candidates are tried.
    clock_.sleep_for(kFocusDelaySec);
    // The result is ignored: a window that needs longer than the delay to appear is simply not
    // raised.
    focus_window_by_title(tool.title);
}

void ToolLauncher::launch_or_focus_tool(std::string_view key) {
    const ToolDef* tool = find_tool(key);
    if (!tool)
        return;
    if (focus_window_by_title(tool->title))
        return;

    // The root outranks the name: with roots A and B the order is A/vistaro, A/Vistaro, B/vistaro,
    // B/Vistaro.
    for (const fs::path& root : roots_) {
        for (const std::string& name : tool->exe_names) {
            const fs::path exe = root / name;
            if (!is_file(exe))
                continue;
            // The result can be dropped because start has already shown any failure. The root that
            // holds the file also becomes the working directory.
            start_executable(exe, root);
            after_start(*tool);
            return;
        }
    }
    // A second pass, so that a script in the first root does not win over a program in the last
    // one.
    for (const fs::path& root : roots_) {
        for (const auto& command : tool->dev_commands) {
            if (command.empty() || !is_file(root / command[0]))
                continue;
            start_dev_command(command, root);
            after_start(*tool);
            return;
        }
    }
    // Every folder that was searched, so the user knows where to put it.
    std::vector<std::string> folders;
    for (const fs::path& root : roots_)
        folders.push_back(root.string());
    const std::string where =
        join(tool->exe_names, ", ") + "\n\nFolders searched:\n" + join(folders, "\n");
    if (!tool->in_suite) {
        boxes_.show_error(std::string(APP_NAME),
                          tool->title + " is not installed: it is not part of this suite.\n\n" +
                              "It would be started from one of:\n" + where);
        return;
    }
    boxes_.show_error(std::string(APP_NAME),
                      "Could not find " + tool->title + ".\n\nExpected one of:\n" + where);
}

}  // namespace sentaro
