// Draws Sentaro's main window in a few fixed states into PNG files, so the
// picture can be looked at without a simulator:
//   sentaro_window_snapshot <out folder> [assets folder]
#include <QApplication>
#include <cstdio>
#include <filesystem>

#include "tests/support/fake_clock.h"
#include "tracker/ui/tracker_window.h"

using namespace sentaro;

namespace {

// Its callbacks do nothing and its state is a public field, so main prepares each picture by
// writing to host.view before calling save(). The window gets a copy of it whenever it calls
// view_state().
class StillHost : public TrackerWindowHost {
  public:
    WindowViewState view_state() const override { return view; }
    void on_close() override {}
    void minimize_window() override {}
    void toggle_always_on_top() override {}
    void run_action(ActionButton) override {}
    void save_window_position() override {}
    WindowViewState view;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out folder> [assets folder]\n", argv[0]);
        return 2;
    }
    // Qt needs the application object before a widget is made or grabbed, so this comes ahead of
    // the window.
    QApplication app(argc, argv);
    const std::filesystem::path out = argv[1];
    const std::filesystem::path assets = argc > 2 ? argv[2] : SENTARO_ASSET_SOURCE_DIR;
    std::filesystem::create_directories(out);

    nimbulon::FakeClock clock;
    StillHost host;
    TrackerWindow window(host, clock);
    window.setFixedSize(810, 720);
    const WindowImages images = load_images(assets);

    // Draws first, so changes made to host.view since the last picture are in the grab. A failed
    // write ends the program with status 1 at once, leaving the later pictures unmade.
    auto save = [&](const char* name) {
        window.draw();
        const auto file = (out / name).string();
        if (!window.grab().save(QString::fromStdString(file))) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            std::exit(1);
        }
        std::printf("%s\n", file.c_str());
    };

    window.set_images(images);
    save("idle.png");

    host.view.recording = true;
    // 7200 + 840 + 9 = 8049 seconds before the clock's present time, an elapsed time of 2:14:09.
    // The sample count below is the same number, one per second.
    host.view.recording_started = clock.wall_time() - (2 * 3600 + 14 * 60 + 9);
    host.view.flight_name = "EDDF -> LOWW";
    host.view.samples = 8049;
    host.view.sim_active.xplane = true;
    host.view.current_simulator = "XP12";
    host.view.always_on_top = true;
    save("recording.png");

    // Only the fields named here change; the start time, simulator and always-on-top flag carry
    // over from the recording picture.
    host.view.recording_paused = true;
    host.view.flight_name = "EDDF -> ...";
    host.view.samples = 1234567;
    host.view.sim_active = {true, true, true, true};
    save("paused.png");

    // Back to the defaults, so nothing of the paused recording shows in the hover picture.
    host.view = WindowViewState{};
    window.on_motion({300, 600});  // hover over ANALYZER
    save("hover.png");
    // Ends the hover, so the last picture differs from the idle one only by its missing images.
    window.on_leave();

    window.set_images({});
    save("no_assets.png");
    return 0;
}
