/*
 * A local socket named after the application id decides which process is the running instance. The
 * later launch connects, sends one line and waits for a short acknowledgement; the listening side
 * answers, runs its callback and disconnects. Both sides build the path with the same function, so
 * they meet only if the id and XDG_RUNTIME_DIR agree.
 */
#include "desktop_calls/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include "desktop_calls/app_identity.h"

namespace qv::desktop_calls {

namespace {
constexpr char kShowRequest[] = "show\n";
constexpr char kAcknowledge[] = "ok\n";
}  // namespace

QString singleInstanceSocketPath(const QString& appUserModelId) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QDir(runtime).exists()) return {};
  return QDir(runtime).filePath(QStringLiteral("QuorvantaCalls:") +
                                sanitizeIdentifier(appUserModelId));
}

bool forwardToRunningInstance(const QString& appUserModelId, int timeoutMs) {
  const QString path = singleInstanceSocketPath(appUserModelId);
  if (path.isEmpty()) return false;
  QElapsedTimer clock;
  clock.start();
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kShowRequest);
  while (socket.bytesAvailable() < 3) {
    // Connecting has used up part of the limit, so only the rest is waited for: after 120 ms of a
    // 500 ms limit, 380 ms are left. The loop is needed because the three bytes of the answer may
    // arrive in pieces.
    const int left = timeoutMs - static_cast<int>(clock.elapsed());
    if (left <= 0 || !socket.waitForReadyRead(left)) break;
  }
  const bool acknowledged = socket.read(3) == kAcknowledge;
  socket.abort();
  return acknowledged;
}

SingleInstanceServer::SingleInstanceServer(std::function<void()> onShow)
    : onShow_(std::move(onShow)) {}

SingleInstanceServer::~SingleInstanceServer() {
  if (server_) server_->close();
}

bool SingleInstanceServer::listening() const {
  return server_ && server_->isListening();
}

bool SingleInstanceServer::setListening(bool listening, const QString& appUserModelId) {
  if (!listening) {
    if (server_) {
      // Closing the server also removes its socket file, so a later launch finds nothing to
      // connect to.
      server_->close();
      server_.reset();
    }
    return true;
  }
  if (this->listening()) return true;
  const QString path = singleInstanceSocketPath(appUserModelId);
  if (path.isEmpty()) return false;
  if (QFileInfo::exists(path)) {
    // Only a socket nobody answers on is stale; a live instance keeps it
    // (listening with access options would replace it).
    QLocalSocket probe;
    probe.connectToServer(path);
    // A probe that connects means another process is serving this id, so its socket file stays and
    // the caller gets false. If nobody answers within 100 ms, the leftover file is removed,
    // because listening on an existing path fails.
    const bool alive = probe.waitForConnected(100);
    probe.abort();
    if (alive || !QLocalServer::removeServer(path)) return false;
  }
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_.get(), &QLocalServer::newConnection, this, [this] { onConnection(); });
  if (server_->listen(path)) return true;
  server_.reset();
  return false;
}

void SingleInstanceServer::onConnection() {
  while (QLocalSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine()) {
        // A partial line may still be completed, so it is waited for, but only up to 64 bytes; a
        // client that sends more without a newline is cut off.
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
      if (line == kShowRequest) {
        // The answer is flushed before the callback runs, so the time it takes to show the window
        // does not count against the other process's time limit.
        socket->write(kAcknowledge);
        socket->flush();
        if (onShow_) onShow_();
      }
      socket->disconnectFromServer();
    });
  }
}

}  // namespace qv::desktop_calls
