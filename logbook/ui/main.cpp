// Ledaro, the logbook.
#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QStyleFactory>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/standard_descriptors.h"
#include "common/stop_signals.h"
#include "logbook/ui/ledaro_app.h"
#include "logbook/ui/ledaro_style.h"
#include "logbook/ui/logbook_instance.h"
#include "suite/ombrix_paths.h"

int main(int argc, char** argv) {
    // Before anything is opened, and before any thread exists.
    nimbulon::open_missing_standard_descriptors();
    nimbulon::ignore_sigpipe();
    try {
        nimbulon::install_stop_signals();
    } catch (const std::exception& error) {
        nimbulon::console_error_line(std::string("Ledaro: ") + error.what());
    }

    std::unique_ptr<nimbulon::platform::InstanceLock> lock;
    if (!ledaro::_claim_single_instance(&lock)) {
        // Only a poke to the running Ledaro: no window, no display needed.
        QCoreApplication core(argc, argv);
        ledaro::_activate_existing_logbook();
        return 0;
    }

    // Folders that cannot be used leave Ledaro showing what it can read,
    // and writing nothing.
    const std::optional<nimbulon::FolderProblem> folders = ombrix_paths::prepare_directories();
    if (folders) {
        nimbulon::console_error_line("Ledaro: cannot use the user folders: " + folders->text());
    }
    ombrix_paths::check_user_files("Ledaro", folders);

    QApplication qt(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    int code = 0;
    try {
        ledaro::LedaroApp window;
        ledaro::ActivationServer activation([&window] { window.bring_to_front(); });
        activation.listen();
        // Ctrl+C, logout or shutdown close the window as if closed by hand,
        // so its placement is saved.
        nimbulon::set_stop_handler([&window](int) {
            QMetaObject::invokeMethod(
                &window,
                [&window] { ledaro::run_guarded("terminate", [&window] { window.close_app(); }); },
                Qt::QueuedConnection);
        });
        struct StopHandlerReset {
            ~StopHandlerReset() {
                nimbulon::set_stop_handler([](int) {});
            }
        } stop_handler_reset;
        window.show();
        code = QApplication::exec();
    } catch (const std::exception& error) {
        nimbulon::console_error_line(std::string("Ledaro: ") + error.what());
        code = 1;
    }
    return code;
}
