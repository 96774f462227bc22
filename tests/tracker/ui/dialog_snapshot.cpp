// Draws Sentaro's two dialogs in chosen states into PNG files, so they can be
// looked at without starting the program:
//   sentaro_dialog_snapshot <out folder> [assets folder]
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <filesystem>

#include "tracker/ui/settings_window.h"
#include "tracker/ui/startup_tips_window.h"

using namespace sentaro;

namespace {

// Lets the settings dialog be built without a desktop behind it: both calls report success and
// open nothing.
struct NoOpener : UrlOpener {
    bool open_with_default_app(const std::string&) override { return true; }
    bool open_in_new_browser_tab(const std::string&) override { return true; }
};

// Pending events are handled before the grab so that layout and painting have caught up with
// show(). A failed write ends the program with status 1, so a run that returns 0 has written every
// picture.
void save(QWidget& w, const std::filesystem::path& file) {
    QApplication::processEvents();
    if (!w.grab().save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
    std::printf("%s\n", file.c_str());
}

// Runs the check and waits (at most 5 s) for its outcome on the event loop.
void check(SettingsWindow& w) {
    w.check_for_updates();
    QElapsedTimer t;
    t.start();
    // The button being enabled again is the sign that the check has ended. A timeout is not
    // reported; the picture then shows the dialog as it stands.
    while (!w.check_button()->isEnabled() && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out folder> [assets folder]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const std::filesystem::path out = argv[1];
    const std::filesystem::path assets = argc > 2 ? argv[2] : SENTARO_ASSET_SOURCE_DIR;
    std::filesystem::create_directories(out);
    const auto tips = load_startup_tips(assets / std::string(STARTUP_TIPS_FILE));

    TrackerSettings settings;
    settings.flights_folder = "/home/pilot/Documents/Ombrix/Ombrix_Nimbulon/flights";
    const auto shot_tips = [&](std::int64_t index, std::vector<StartupTip> list, const char* name) {
        // The window is built from this shared record, so the index has to be set first.
        settings.startup_tip_index = index;
        StartupTipsWindow w(nullptr, std::move(list), settings, {}, {});
        w.show();
        save(w, out / name);
        w.hide();
    };
    // Indexes count from 0, so with twelve tips 11 is the last one. 25 is past the end and wraps:
    // 25 mod 12 = 1, the second tip.
    shot_tips(11, tips, "tips_last.png");
    shot_tips(25, tips, "tips_second.png");
    shot_tips(0, {}, "tips_none.png");

    NoOpener opener;
    const auto shot_settings = [&](SettingsWindow::UpdateChecker checker, const char* name) {
        SettingsWindow w(
            nullptr, settings, [](const TrackerSettings&) { return true; }, opener, checker);
        w.show();
        // An empty checker means no check is run, which leaves the dialog in its opening state.
        if (checker)
            check(w);
        save(w, out / name);
        w.hide();
    };
    settings.autostart_with_windows = true;
    shot_settings({}, "settings_unchecked.png");
    shot_settings(
        [] {
            return UpdateCheckResult{true, "v1.1", "The moving map draws airspaces."};
        },
        "settings_newer.png");
    shot_settings(
        [] {
            return UpdateCheckResult{false, "1.0.9.200", ""};
        },
        "settings_up_to_date.png");
    // A checker reports failure by throwing, not through a field of its result.
    shot_settings([]() -> UpdateCheckResult { throw UpdateCheckError("offline"); },
                  "settings_failed.png");
    return 0;
}
