// A QApplication for the window tests on an offscreen screen of a known
// size, helpers to wait on the event loop, and entries written as files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "tests/logbook/logbook_test_support.h"

namespace ledaro_test {

// The offscreen screen of the tests: large enough for the window, so
// placement and maximising can be checked against it.
inline constexpr int kScreenWidth = 1600;
inline constexpr int kScreenHeight = 1000;

inline void ensure_qapplication() {
    if (QApplication::instance()) {
        return;
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const fs::path config = fs::temp_directory_path() /
                                ("ledaro_ui_screen_" + std::to_string(::getpid()) + ".json");
        write_text(config, "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " +
                               std::to_string(kScreenWidth) +
                               ", \"height\": " + std::to_string(kScreenHeight) +
                               ", \"logicalDpi\": 96}], \"windowFrameMargins\": false}");
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
    }
    static int argc = 1;
    static char name[] = "ledaro_ui_tests";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    (void)app;
}

// Ends the QApplication after the last test: its font caches hold
// fontconfig objects that only its destruction gives back, which the leak
// checker would otherwise report.
class QtApplicationEnvironment final : public ::testing::Environment {
  public:
    void TearDown() override { delete QApplication::instance(); }
};

inline void wait_ms(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

template <typename Pred>
bool wait_until(Pred pred, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return pred();
}

// A logbook entry as the store writes it, with the fields the list shows.
inline nimbulon::Json logbook_entry(const std::string& id, const std::string& date,
                                    const std::string& sim, const std::string& from,
                                    const std::string& to, const std::string& aircraft,
                                    nimbulon::Json distance, int minutes = 60) {
    nimbulon::Json e = nimbulon::Json::object();
    e["format"] = "OMBRIX_LOG";
    e["format_version"] = 1;
    e["id"] = "ombrixlog_" + id;
    e["sim"] = sim;
    e["date"] = date;
    e["depart"] = from;
    e["arrival"] = to;
    e["registration"] = "";
    e["aircraft"] = aircraft;
    e["landings"] = 1;
    e["flight_minutes"] = minutes;
    e["distance_nm"] = distance;
    e["import_source"] = "Ombrix Flight Track";
    return e;
}

}  // namespace ledaro_test
