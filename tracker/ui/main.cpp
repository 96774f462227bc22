// Sentaro, the flight tracker.
#include <QApplication>
#include <QMetaObject>
#include <memory>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/descriptor_limit.h"
#include "common/standard_descriptors.h"
#include "common/stop_signals.h"
#include "platform/single_instance.h"
#include "suite/ombrix_paths.h"
#include "tracker/app/instance_control.h"
#include "tracker/base/constants.h"
#include "tracker/recording/track_recovery.h"
#include "tracker/ui/flight_tracker_app.h"

int main(int argc, char** argv) {
    // Before anything is opened, and before any thread exists.
    nimbulon::open_missing_standard_descriptors();
    nimbulon::ignore_sigpipe();
    // Room for the live feed's connections beside the window's own needs.
    nimbulon::raise_descriptor_limit();
    try {
        nimbulon::install_stop_signals();
    } catch (const std::exception& e) {
        nimbulon::console_error_line(std::string("Sentaro: ") + e.what());
    }

    // The folder layout; when it cannot be used the written-out user paths
    // stand in, and nothing is made beside what stands in the way.
    const std::optional<nimbulon::FolderProblem> folders = ombrix_paths::prepare_directories();
    const bool paths_available = !folders;
    if (folders) {
        nimbulon::console_error_line("Sentaro: cannot use the user folders: " + folders->text());
    }

    std::unique_ptr<nimbulon::platform::InstanceLock> lock;
    const auto result =
        nimbulon::platform::InstanceLock::try_acquire(sentaro::SINGLE_INSTANCE_MUTEX, &lock);
    if (result == nimbulon::platform::InstanceLock::Result::kHeldElsewhere) {
        // Another program on the control port would take the request and
        // the running Sentaro would never see it.
        if (nimbulon::platform::lock_holder_listens_on(sentaro::SINGLE_INSTANCE_MUTEX,
                                                       sentaro::INSTANCE_CONTROL_PORT) == false) {
            nimbulon::console_error_line(
                "Sentaro is already running, but another program holds its instance control "
                "port " +
                std::to_string(sentaro::INSTANCE_CONTROL_PORT) +
                ", so it cannot be asked to show its window");
            return 1;
        }
        if (!sentaro::send_instance_command("SHOW", sentaro::INSTANCE_CONTROL_PORT)) {
            nimbulon::console_error_line(
                "Sentaro is already running, but it did not take the request to show its window "
                "(instance control port " +
                std::to_string(sentaro::INSTANCE_CONTROL_PORT) + ")");
            return 1;
        }
        return 0;
    }

    // A track file that a rewrite cut short is put back from its temporary
    // copy before stale temporary files are cleared away.
    if (!folders) {
        sentaro::restore_cut_track_files(ombrix_paths::paths().flights_path);
    }
    ombrix_paths::check_user_files("Sentaro", folders);

    int code = 0;
    {
        QApplication qt(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        try {
            sentaro::AppOptions options;
            options.paths_available = paths_available;
            options.user_folders_usable = paths_available;
            const std::unique_ptr<sentaro::FlightTrackerApp> started =
                sentaro::make_flight_tracker_app(options);
            sentaro::FlightTrackerApp& app = *started;
            // Logout, shutdown or a closed terminal end the program as QUIT
            // does, so a recording in progress is finalised.
            nimbulon::set_stop_handler([&app](int) {
                QMetaObject::invokeMethod(
                    &app, [&app] { app.shutdown_app(); }, Qt::QueuedConnection);
            });
            // Gone before the application object, however the run ends.
            struct StopHandlerReset {
                ~StopHandlerReset() {
                    nimbulon::set_stop_handler([](int) {});
                }
            } stop_handler_reset;
            code = app.run();
        } catch (const std::exception& e) {
            nimbulon::console_error_line(std::string("Sentaro: ") + e.what());
            code = 1;
        }
    }
    lock.reset();  // released before the process ends, however the run ended
    return code;
}
