// The host's one window: a web view of the map page that reports its size
// and position to the map server, and a bridge through which the page asks
// for always-on-top (window.chrome.webview.postMessage).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "map/host/host_options.h"
#include "platform/window_system.h"

class QNetworkAccessManager;
class QWebChannel;

namespace vistaro::host {

// What the page's postMessage calls reach.
class HostBridge : public QObject {
    Q_OBJECT
  public:
    explicit HostBridge(std::function<void(bool)> set_pinned, QObject* parent = nullptr);
    // A JSON text; {"type": "window_pin", "pinned": <truth>} switches
    // always-on-top. Anything else is ignored.
    Q_INVOKABLE void postMessage(const QString& json);

  private:
    std::function<void(bool)> set_pinned_;
};

class HostWindow : public QWebEngineView {
    Q_OBJECT
  public:
    HostWindow(const HostOptions& options, nimbulon::platform::WindowSystem& windows);

    void set_always_on_top(bool on);
    // The last geometry sent, for tests.
    int reports_sent() const { return reports_sent_; }

  protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void schedule_report();
    QByteArray geometry_json() const;
    // Posts to "/window_geometry"; waits for the answer when `wait`.
    void send_report(bool wait);

    nimbulon::platform::WindowSystem& windows_;
    QUrl geometry_url_;
    QNetworkAccessManager* network_;
    QWebChannel* channel_;
    QTimer debounce_;
    int reports_sent_ = 0;
};

// The page-side half of the bridge, run in every page before its own
// scripts: the web channel's client and window.chrome.webview on top of it.
QString bridge_script();

// The address a link that asks for a new window (target=_blank,
// window.open) is handed to the user's browser with: http and https
// addresses with a host, fully encoded; nothing for anything else.
std::optional<std::string> browser_url(const QUrl& url);

// The window's X class and instance, the same as the StartupWMClass of
// Vistaro's desktop entry, so the desktop shows the window under its entry.
inline constexpr const char* kWindowClass = "Vistaro";
inline constexpr const char* kWindowInstance = "vistaro";

}  // namespace vistaro::host
