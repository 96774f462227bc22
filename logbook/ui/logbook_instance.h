// One Ledaro per user: the lock that stands in for the named mutex, and the
// local socket through which a second start asks the running Ledaro to bring
// its window to the front before it exits.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/single_instance.h"

class QLocalServer;

namespace ledaro {

inline constexpr const char* kLogbookMutexName = "Ombrix_Nimbulon_Logbook_SingleInstance";

// The activation socket, beside the lock files of the user.
std::filesystem::path activation_socket_path();

// True when this process may run; then `lock` holds the lock for the life
// of the process. A lock that cannot be had at all counts as the only
// instance.
bool _claim_single_instance(std::unique_ptr<nimbulon::platform::InstanceLock>* lock);

// Asks the running Ledaro to come to the front; true when the request was
// delivered. Needs a QCoreApplication.
bool _activate_existing_logbook(const std::filesystem::path& socket = activation_socket_path(),
                                int timeout_ms = 1000);

// Listens on the activation socket of the running Ledaro and calls back on
// every request.
class ActivationServer final : public QObject {
    Q_OBJECT
  public:
    explicit ActivationServer(std::function<void()> on_request, QObject* parent = nullptr);
    ~ActivationServer() override;

    // Only the holder of the lock may call this: a socket file left behind
    // by an ended Ledaro is replaced. False when it cannot listen, in which
    // case a second start simply exits.
    bool listen(const std::filesystem::path& socket = activation_socket_path());

  private:
    void accept_pending();

    QLocalServer* server_;
    std::function<void()> on_request_;
};

}  // namespace ledaro
