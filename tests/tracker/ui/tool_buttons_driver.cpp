// Presses Sentaro's MAP, ANALYZER and LOGBOOK buttons through the window's
// action function, the way a click does, with Sentaro's own folder given on
// the command line (an installed program folder) and the real start of
// processes; prints every message box. installed_tools.sh runs it.
//
//   sentaro_tool_buttons PROGRAM_DIR
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/window_system.h"
#include "tests/support/fake_window_system.h"
#include "tracker/app/tool_launcher.h"
#include "tracker/ui/flight_tracker_app.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sentaro_tool_buttons PROGRAM_DIR\n");
        return 2;
    }
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const std::filesystem::path program_dir = argv[1];

    // No window is open yet, so every button starts its tool.
    nimbulon::platform::FakeWindowSystem windows;
    sentaro::RecordingMessageBoxes boxes;
    sentaro::AppOptions options;
    options.instance_control_port = 0;
    options.udp_port = 0;
    options.live_port = 0;
    options.program_dir = program_dir;
    options.asset_dir = program_dir / "assets";
    options.window_system = &windows;
    options.message_boxes = &boxes;
    const std::unique_ptr<sentaro::FlightTrackerApp> started =
        sentaro::make_flight_tracker_app(options);
    sentaro::FlightTrackerApp& app = *started;
    for (const auto button : {sentaro::ActionButton::kMap, sentaro::ActionButton::kAnalyzer,
                              sentaro::ActionButton::kLogbook}) {
        app.run_action(button);
    }
    for (const auto& box : boxes.shown) {
        std::printf("BOX %s\n%s\nEND\n", box.title.c_str(), box.text.c_str());
    }
    app.shutdown_app();
    return 0;
}
