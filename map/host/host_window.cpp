/*
 * Wraps the map page in a window and carries messages both ways. From the page, the injected
 * script sends text over the web channel to HostBridge, whose callback ends in set_always_on_top.
 * Towards the server, move and resize events restart a timer whose timeout posts the geometry,
 * while closing posts at once and waits briefly. The constructor connects all of this before
 * setUrl starts the load.
 */
#include "map/host/host_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>

#include "common/console.h"
#include "platform/process.h"

namespace vistaro::host {

namespace {

// Reports while the window is dragged or resized wait this long for calm.
constexpr int kReportDelayMs = 400;
// The report on close may hold the close this long at most.
constexpr int kCloseReportTimeoutMs = 2000;

// Empty arrays and objects count as false here, unlike in JavaScript. The text "false" is not
// empty and so counts as true; null and a missing key reach the default and give false.
bool truthy(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            return v.toBool();
        case QJsonValue::Double:
            return v.toDouble() != 0.0;
        case QJsonValue::String:
            return !v.toString().isEmpty();
        case QJsonValue::Array:
            return !v.toArray().isEmpty();
        case QJsonValue::Object:
            return !v.toObject().isEmpty();
        default:
            return false;
    }
}

}  // namespace

HostBridge::HostBridge(std::function<void(bool)> set_pinned, QObject* parent)
    : QObject(parent), set_pinned_(std::move(set_pinned)) {}

void HostBridge::postMessage(const QString& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // Malformed text gives a null document, so this test covers parse errors as well as arrays.
    if (!doc.isObject()) {
        return;
    }
    const QJsonObject message = doc.object();
    if (message.value("type").toString() == "window_pin" && set_pinned_) {
        set_pinned_(truthy(message.value("pinned")));
    }
}

QString bridge_script() {
    // The client has to come first in the script, because it defines the QWebChannel that the
    // block below constructs.
    QFile client(":/qtwebchannel/qwebchannel.js");
    QString script;
    if (client.open(QIODevice::ReadOnly)) {
        script = QString::fromUtf8(client.readAll());
    }
    // The channel connects asynchronously, so messages sent earlier wait in a list and go out in
    // their order once the host object is known. The listener functions do nothing, as this bridge
    // carries messages only from page to host.
    script += QStringLiteral(R"JS(
(function () {
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  var host = null;
  var waiting = [];
  var send = function (message) {
    var text = typeof message === 'string' ? message : JSON.stringify(message);
    if (host) host.postMessage(text); else waiting.push(text);
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: send,
    addEventListener: function () {},
    removeEventListener: function () {}
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.host;
    waiting.forEach(function (text) { host.postMessage(text); });
    waiting = [];
  });
})();
)JS");
    return script;
}

std::optional<std::string> browser_url(const QUrl& url) {
    // QUrl lower-cases the scheme when parsing, so these comparisons also accept "HTTP". A mailto
    // link has no host and gives nothing.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        return std::nullopt;
    }
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// The window system is kept by reference and must outlive the window; the network manager and the
// channel are children that Qt deletes with it.
HostWindow::HostWindow(const HostOptions& options, nimbulon::platform::WindowSystem& windows)
    : windows_(windows),
      network_(new QNetworkAccessManager(this)),
      channel_(new QWebChannel(this)) {
    setWindowTitle(QString::fromStdString(options.title));
    if (!options.icon.empty()) {
        setWindowIcon(QIcon(QString::fromStdString(options.icon)));
    }
    resize(options.width, options.height);
    if (options.x && options.y) {
        move(*options.x, *options.y);
    }

    const QUrl start_url(QString::fromStdString(options.url));
    if (start_url.scheme() == "http" || start_url.scheme() == "https") {
        // The absolute path replaces the page's path and query but keeps host and port: a start
        // page "/map?x=1" reports to "/window_geometry". With another scheme the address stays
        // empty and send_report does nothing.
        geometry_url_ = start_url.resolved(QUrl("/window_geometry"));
    }

    // The name must stay the one the script looks up as channel.objects.host.
    channel_->registerObject("host",
                             new HostBridge([this](bool on) { set_always_on_top(on); }, this));
    page()->setWebChannel(channel_);
    QWebEngineScript bridge;
    bridge.setName("nimbulon-bridge");
    bridge.setSourceCode(bridge_script());
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The page's own scripts run in the main world; from an isolated world they would not see
    // window.chrome.webview.
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    page()->scripts().insert(bridge);

    // The window shows one page: a link for a new window (a destination's
    // web link, the map credits) opens in the user's browser instead.
    connect(page(), &QWebEnginePage::newWindowRequested, this,
            [](QWebEngineNewWindowRequest& request) {
                // The request is not given a page to open in, so no second window appears, and an
                // address that browser_url refuses is dropped.
                if (const std::optional<std::string> url = browser_url(request.requestedUrl())) {
                    static_cast<void>(nimbulon::platform::open_with_default_app(*url));
                }
            });

    // Each start() begins the delay anew, so a drag with an event every 50 ms gives one report,
    // 400 ms after the last event.
    debounce_.setSingleShot(true);
    debounce_.setInterval(kReportDelayMs);
    connect(&debounce_, &QTimer::timeout, this, [this] { send_report(false); });

    setUrl(start_url);
}

void HostWindow::set_always_on_top(bool on) {
    if (!windows_.set_always_on_top(static_cast<std::uint64_t>(winId()), on)) {
        // No EWMH window manager to ask: let Qt try its own way.
        if (QWindow* w = windowHandle()) {
            w->setFlag(Qt::WindowStaysOnTopHint, on);
        }
    }
}

void HostWindow::moveEvent(QMoveEvent* event) {
    QWebEngineView::moveEvent(event);
    schedule_report();
}

void HostWindow::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    schedule_report();
}

void HostWindow::closeEvent(QCloseEvent* event) {
    // The wait in send_report runs an event loop in which a pending timer could fire and post a
    // second report.
    debounce_.stop();
    send_report(true);
    QWebEngineView::closeEvent(event);
    event->accept();
}

void HostWindow::schedule_report() {
    // Events before the window is shown, or in a maximized or full-screen state, do not start the
    // timer.
    if (isVisible() && !isMinimized() && !isMaximized() && !isFullScreen()) {
        debounce_.start();
    }
}

QByteArray HostWindow::geometry_json() const {
    // For a window, x and y include the frame while width and height do not, matching the move and
    // resize calls in the constructor.
    QJsonObject o;
    o["width"] = width();
    o["height"] = height();
    o["x"] = x();
    o["y"] = y();
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void HostWindow::send_report(bool wait) {
    if (!geometry_url_.isValid() || geometry_url_.isEmpty() || isMinimized()) {
        return;
    }
    QNetworkRequest request(geometry_url_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = network_->post(request, geometry_json());
    // Counts posts started, whether or not an answer arrives.
    ++reports_sent_;
    if (!wait) {
        // Without this, finished replies would stay with the network manager until the window
        // goes.
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return;
    }
    // The post needs a running event loop to proceed; the first of answer and timeout ends this
    // one.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timeout.start(kCloseReportTimeoutMs);
    loop.exec();
    reply->deleteLater();
}

}  // namespace vistaro::host
