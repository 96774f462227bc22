// Opening the suite's other tools from Sentaro's window: a window whose
// title names the tool is brought to the front, else the tool is started
// from the first install root that holds it. Failures are shown in error
// message boxes, through an interface so tests can record them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "platform/window_system.h"

namespace sentaro {

struct ToolDef {
    std::string key;
    std::string title;                   // looked for in window titles, named in messages
    std::vector<std::string> exe_names;  // tried in order within each root
    // Development launch commands: a file relative to the root, then its
    // arguments; tried after every executable of every root.
    std::vector<std::vector<std::string>> dev_commands;
    // False for a tool that does not ship with the suite: when it is not
    // found, the message says it is not installed.
    bool in_suite = true;
};

// moving_map (Vistaro), analyzer (Probaro), logbook (Ledaro).
const std::vector<ToolDef>& tool_defs();
const ToolDef* find_tool(std::string_view key);

// The install roots in search order: the machine-wide program root (only
// when the folder layout loaded at start), the program-files root, and
// Sentaro's own folder (in an install, the folder that holds the suite's
// programs).
std::vector<std::filesystem::path> app_root_candidates(bool paths_available);
std::vector<std::filesystem::path> app_root_candidates(bool paths_available,
                                                       const std::filesystem::path& own_dir);

class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
};

// Keeps every box instead of showing it.
class RecordingMessageBoxes final : public MessageBoxes {
  public:
    struct Box {
        std::string title;
        std::string text;
    };
    void show_error(const std::string& title, const std::string& text) override {
        shown.push_back({title, text});
    }
    std::vector<Box> shown;
};

class ToolLauncher {
  public:
    ToolLauncher(nimbulon::platform::WindowSystem& windows, MessageBoxes& boxes,
                 nimbulon::Clock& clock, std::vector<std::filesystem::path> roots);

    // Focuses the tool's window, else starts it, else reports it missing.
    // Waits 0.8 s after a start, so the new window can be focused.
    void launch_or_focus_tool(std::string_view key);

    // Brings the first visible window whose title contains `text` (any
    // case) to the front; false when there is none or that fails.
    bool focus_window_by_title(const std::string& text);

    // Starts an executable with no arguments, or a development command
    // through the shell, in `working_dir`; a failure is shown and gives false.
    bool start_executable(const std::filesystem::path& exe,
                          const std::filesystem::path& working_dir);
    bool start_dev_command(const std::vector<std::string>& command,
                           const std::filesystem::path& working_dir);

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

  private:
    bool start(const std::vector<std::string>& argv, const std::string& shown_command,
               const std::filesystem::path& working_dir);
    void after_start(const ToolDef& tool);

    nimbulon::platform::WindowSystem& windows_;
    MessageBoxes& boxes_;
    nimbulon::Clock& clock_;
    std::vector<std::filesystem::path> roots_;
};

}  // namespace sentaro
