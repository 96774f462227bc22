/*
 * Keeps Ledaro to one running instance and lets a later start call it to the front. The process
 * that claims the lock listens on a local socket; one that is refused connects to that socket and
 * exits. The connection itself is the signal, and accept_pending turns waiting connections into
 * one callback.
 */
#include "logbook/ui/logbook_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <system_error>

#include "logbook/ui/ledaro_style.h"

namespace ledaro {

namespace fs = std::filesystem;
using nimbulon::platform::InstanceLock;

namespace {
constexpr char kShowRequest[] = "SHOW\n";
}

fs::path activation_socket_path() {
    return nimbulon::platform::lock_dir() / "Ombrix_Nimbulon_Logbook.socket";
}

bool _claim_single_instance(std::unique_ptr<InstanceLock>* lock) {
    return InstanceLock::try_acquire(kLogbookMutexName, lock) !=
           InstanceLock::Result::kHeldElsewhere;
}

// The timeout applies to each wait separately, so the call can take up to about three times
// timeout_ms.
bool _activate_existing_logbook(const fs::path& socket, int timeout_ms) {
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(socket.string()));
    if (!client.waitForConnected(timeout_ms)) {
        return false;
    }
    // Five bytes, without the terminating zero.
    client.write(kShowRequest, sizeof kShowRequest - 1);
    const bool sent = client.waitForBytesWritten(timeout_ms);
    client.disconnectFromServer();
    if (client.state() != QLocalSocket::UnconnectedState) {
        client.waitForDisconnected(timeout_ms);
    }
    return sent;
}

ActivationServer::ActivationServer(std::function<void()> on_request, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), on_request_(std::move(on_request)) {
    // Access options take effect only when set before listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] { accept_pending(); });
}

ActivationServer::~ActivationServer() {
    server_->close();
}

bool ActivationServer::listen(const fs::path& socket) {
    std::error_code ec;
    fs::create_directories(socket.parent_path(), ec);
    const QString name = QString::fromStdString(socket.string());
    // A leftover socket file would make listen fail because the name is taken.
    QLocalServer::removeServer(name);
    return server_->listen(name);
}

void ActivationServer::accept_pending() {
    run_guarded("activation request", [this] {
        bool requested = false;
        // Drains the queue first, so three quick starts bring the window forward once.
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            // Whatever it sends, a connection is the request; nobody but the
            // user can reach this socket.
            peer->disconnectFromServer();
            peer->deleteLater();
            requested = true;
        }
        if (requested && on_request_) {
            on_request_();
        }
    });
}

}  // namespace ledaro
