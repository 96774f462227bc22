// Ledaro, the logbook.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <csignal>
#include <exception>
#include <memory>
#include <string>

#include "common/console.h"
#include "common/ini.h"
#include "logbook/ui/ledaro_app.h"
#include "logbook/ui/ledaro_style.h"
#include "logbook/ui/logbook_instance.h"
#include "common/ombrix_paths.h"

namespace {

int g_terminate_pipe[2] = {-1, -1};

void on_terminate_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_terminate_pipe[1], &byte, 1);
}

// SIGTERM is how this system asks a program to end (logout, shutdown): the
// window closes as if closed by hand, so its placement is saved.
void close_window_on_terminate(ledaro::LedaroApp& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_terminate_pipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_terminate_pipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_terminate_pipe[0], &byte, 1);
        ledaro::run_guarded("terminate", [&window] { window.close_app(); });
    });
    struct sigaction action {};
    action.sa_handler = on_terminate_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    nimbulon::ignore_sigpipe();

    std::unique_ptr<nimbulon::platform::InstanceLock> lock;
    if (!ledaro::_claim_single_instance(&lock)) {
        // Only a poke to the running Ledaro: no window, no display needed.
        QCoreApplication core(argc, argv);
        ledaro::_activate_existing_logbook();
        return 0;
    }

    try {
        ombrix_paths::ensure_directories();
    } catch (const std::exception& error) {
        nimbulon::console_error_line(std::string("Ledaro: cannot create the user folders: ") +
                                     error.what());
        return 1;
    }

    if (const auto line = nimbulon::unusable_config_line(ombrix_paths::paths().config_file,
                                                         nimbulon::IniMode::kStrict)) {
        nimbulon::console_error_line("Ledaro: " + *line);
    }
    ombrix_paths::remove_stale_temp_files();

    QApplication qt(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    int code = 0;
    try {
        ledaro::LedaroApp window;
        ledaro::ActivationServer activation([&window] { window.bring_to_front(); });
        activation.listen();
        close_window_on_terminate(window);
        window.show();
        code = QApplication::exec();
    } catch (const std::exception& error) {
        nimbulon::console_error_line(std::string("Ledaro: ") + error.what());
        code = 1;
    }
    return code;
}
