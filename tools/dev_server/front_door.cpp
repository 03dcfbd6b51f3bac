/*
 * Accepts loopback connections and relays each one to one of two local ports, chosen from its
 * first HTTP request head. Impl wraps the accepted descriptor in a plain or TLS socket and hands
 * it to a FrontPipe, which gathers the head, lets asksForWebSocket() pick the port, then copies in
 * both directions until either side closes. Signals drive all of it, so an event loop must be
 * running.
 */
#include "dev_server/front_door.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace qv::tools {

namespace {

// Bound on what is held while the blank line is still missing: 65536 bytes keep waiting, 65537 end
// the connection.
constexpr qsizetype kMaxHead = 64 * 1024;

// Pipes one accepted connection to a back end once its first request head
// has arrived; both ends close together.
class FrontPipe : public QObject {
 public:
  FrontPipe(QTcpSocket* client, quint16 httpPort, quint16 webSocketPort)
      : client_(client), httpPort_(httpPort), webSocketPort_(webSocketPort) {
    // Both sockets are children of the pipe, so deleting it frees them.
    client_->setParent(this);
    connect(client_, &QIODevice::readyRead, this, [this] { fromClient(); });
    connect(client_, &QAbstractSocket::disconnected, this, [this] { end(); });
    connect(client_, &QAbstractSocket::errorOccurred, this, [this] { end(); });
  }

 private:
  void fromClient() {
    const QByteArray bytes = client_->readAll();
    if (back_) {
      back_->write(bytes);
      return;
    }
    // A head may arrive in several reads, so the search runs over all bytes gathered so far.
    head_ += bytes;
    if (head_.indexOf("\r\n\r\n") < 0) {
      if (head_.size() > kMaxHead) end();
      return;
    }
    if (connecting_) return;
    connecting_ = true;
    back_ = new QTcpSocket(this);
    back_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(back_, &QAbstractSocket::connected, this, [this] {
      back_->write(head_);
      head_.clear();
    });
    connect(back_, &QIODevice::readyRead, this, [this] { client_->write(back_->readAll()); });
    connect(back_, &QAbstractSocket::disconnected, this, [this] { end(); });
    connect(back_, &QAbstractSocket::errorOccurred, this, [this] { end(); });
    // The route is fixed for the connection's life: later requests on a kept-alive connection go
    // to the same port without being looked at.
    back_->connectToHost(QHostAddress::LocalHost,
                         asksForWebSocket(head_) ? webSocketPort_ : httpPort_);
  }

  void end() {
    // Closing one socket raises signals that call end() again, so ended_ keeps the shutdown to one
    // pass, while later calls only check whether both sides are closed.
    if (!ended_) {
      ended_ = true;
      // What is still buffered goes out before the close.
      if (back_ && back_->bytesAvailable() > 0) client_->write(back_->readAll());
      if (back_) back_->disconnectFromHost();
      client_->disconnectFromHost();
    }
    // Gone once both sides have flushed and closed.
    const bool backDone = !back_ || back_->state() == QAbstractSocket::UnconnectedState;
    if (backDone && client_->state() == QAbstractSocket::UnconnectedState && !deleting_) {
      deleting_ = true;
      // Deferred, because end() runs inside a signal of a socket this object owns.
      deleteLater();
    }
  }

  QTcpSocket* client_;
  QTcpSocket* back_ = nullptr;
  quint16 httpPort_;
  quint16 webSocketPort_;
  QByteArray head_;
  bool connecting_ = false;
  bool ended_ = false;
  bool deleting_ = false;
};

}  // namespace

bool asksForWebSocket(const QByteArray& head) {
  const qsizetype end = head.indexOf("\r\n\r\n");
  const QList<QByteArray> lines = (end < 0 ? head : head.left(end)).split('\n');
  // Starts at 1 to skip the request line. "Upgrade: h2c, WebSocket" splits into "h2c" and
  // "websocket" and matches; trimming also drops the "\r" left by the split.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    if (line.left(colon).trimmed().toLower() != "upgrade") continue;
    for (const QByteArray& token : line.mid(colon + 1).split(','))
      if (token.trimmed().toLower() == "websocket") return true;
  }
  return false;
}

class FrontDoor::Impl : public QTcpServer {
 public:
  Impl(quint16 httpPort, quint16 webSocketPort) : httpPort_(httpPort), wsPort_(webSocketPort) {}
  std::optional<QSslConfiguration> tls;

 protected:
  void incomingConnection(qintptr descriptor) override {
    if (!tls) {
      auto* socket = new QTcpSocket;
      if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
      }
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      new FrontPipe(socket, httpPort_, wsPort_);
      return;
    }
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSslConfiguration(*tls);
    // Built before the handshake starts, so a TLS failure already reaches end(). The pipe has no
    // parent and deletes itself.
    new FrontPipe(socket, httpPort_, wsPort_);
    socket->startServerEncryption();
  }

 private:
  quint16 httpPort_;
  quint16 wsPort_;
};

FrontDoor::FrontDoor(quint16 httpPort, quint16 webSocketPort)
    : impl_(std::make_unique<Impl>(httpPort, webSocketPort)) {}

FrontDoor::~FrontDoor() = default;

bool FrontDoor::listen(quint16 port, const FrontIdentity* tls) {
  if (tls) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> chain = QSslCertificate::fromData(tls->certChainPem, QSsl::Pem);
    // Read as an EC key; a key of another type comes out null and listen() returns false.
    const QSslKey key(tls->keyPem, QSsl::Ec);
    if (chain.isEmpty() || key.isNull()) return false;
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    // Clients are not asked for a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    impl_->tls = config;
  }
  return impl_->listen(QHostAddress::LocalHost, port);
}

quint16 FrontDoor::port() const {
  return impl_->serverPort();
}

}  // namespace qv::tools
