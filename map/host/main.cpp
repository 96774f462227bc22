// The map window host: shows the map page in one window titled by the
// caller and exits when that window closes.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QLoggingCategory>

#include <string>
#include <vector>

#include "common/console.h"
#include "common/text.h"
#include "map/host/host_options.h"
#include "map/host/host_window.h"
#include "platform/window_system.h"

int main(int argc, char** argv) {
    // The window shows Vistaro's page: when Vistaro ends (its page's
    // "/shutdown"), the window goes with it instead of showing a dead page.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        return 0;
    }
    nimbulon::ignore_sigpipe();
    using namespace vistaro::host;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const HostOptions options = parse_host_options(args);

    const ChromiumSetup setup = chromium_setup(gpu_available(), ::geteuid() == 0);
    if (!setup.flags.empty()) {
        std::string flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
        for (const std::string& f : setup.flags) {
            flags += (flags.empty() ? "" : " ") + f;
        }
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    }
    for (const std::string& note : setup.notes) {
        nimbulon::console_line("Host: " + note);
    }
    // WebEngine lists its start-up switches on every start; the lines above
    // say what matters.
    QLoggingCategory::setFilterRules("qt.webenginecontext.info=false");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The X class of the window (Qt takes the instance from RESOURCE_NAME),
    // so the desktop groups it under Vistaro's entry, not under this program.
    QCoreApplication::setApplicationName(QString::fromLatin1(kWindowClass));
    if (qEnvironmentVariableIsEmpty("RESOURCE_NAME")) {
        qputenv("RESOURCE_NAME", kWindowInstance);
    }
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);

    auto windows = nimbulon::platform::make_window_system();
    HostWindow window(options, *windows);
    window.show();
    return app.exec();
}
