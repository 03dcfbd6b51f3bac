#include "fake_server/fake_server.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include "fake_origin/test_identity.h"
#include "v2_client/ws_codec.h"

namespace qv::tools {

namespace ws = qv::v2::ws;

namespace {

QByteArray frame(ws::Opcode op, std::string_view payload, bool fin = true) {
  const ws::Bytes b = ws::encodeFrame(op, payload, fin, std::nullopt);
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

}  // namespace

QByteArray FakeUpgrade::header(const QByteArray& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  return it == headers.end() ? QByteArray() : it->second;
}

// One client connection: the upgrade, then an echo of binary messages.
class Connection : public QObject {
 public:
  Connection(FakeServer& owner, QTcpSocket* socket, bool tls, FakeServer::Fault fault)
      : owner_(owner), socket_(socket), tls_(tls), fault_(fault) {
    socket_->setParent(this);
    connect(socket_, &QIODevice::readyRead, this, [this] { onData(); });
    connect(socket_, &QAbstractSocket::disconnected, this, [this] { deleteLater(); });
  }
  void ping(const QByteArray& payload) {
    if (open_) socket_->write(frame(ws::Opcode::ping, payload.toStdString()));
  }
  void sendFragmented(const QByteArray& payload, int pieces) {
    if (!open_) return;
    const qsizetype step = std::max<qsizetype>(1, payload.size() / pieces);
    for (qsizetype at = 0; at < payload.size(); at += step) {
      const bool last = at + step >= payload.size();
      socket_->write(frame(at == 0 ? ws::Opcode::binary : ws::Opcode::continuation,
                           payload.mid(at, step).toStdString(), last));
    }
  }

 private:
  void onData() {
    buffer_ += socket_->readAll();
    if (!open_) {
      const int end = static_cast<int>(buffer_.indexOf("\r\n\r\n"));
      if (end < 0) return;
      const QByteArray head = buffer_.left(end);
      buffer_.remove(0, end + 4);
      upgrade(head);
    }
    if (open_ && !buffer_.isEmpty()) {
      const QByteArray bytes = std::exchange(buffer_, {});
      for (auto& e : parser_.feed(std::string_view(bytes.constData(), bytes.size()))) onEvent(e);
    }
  }

  void upgrade(const QByteArray& head) {
    FakeUpgrade up;
    up.tls = tls_;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    up.path = request.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const int colon = static_cast<int>(lines[i].indexOf(':'));
      if (colon <= 0) continue;
      up.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    if (request.value(0) != "GET") {  // no session endpoints here
      socket_->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      socket_->disconnectFromHost();
      return;
    }
    owner_.upgrades_.push_back(up);
    const QByteArray key = up.header("sec-websocket-key");
    const bool tokenOk =
        !owner_.tokenCheck_ || owner_.tokenCheck_(up.header("x-app-session-token"));
    if (fault_ == FakeServer::Fault::unauthorized || !tokenOk) {
      socket_->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
      socket_->disconnectFromHost();
      return;
    }
    if (fault_ == FakeServer::Fault::plainOk || up.header("upgrade").toLower() != "websocket" ||
        key.isEmpty()) {
      socket_->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
      socket_->disconnectFromHost();
      return;
    }
    QByteArray accept = QByteArray::fromStdString(ws::acceptFor(key.toStdString()));
    if (fault_ == FakeServer::Fault::wrongAccept) accept = "d3JvbmcgYWNjZXB0IHZhbHVlIQ==";
    QByteArray reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept + "\r\n";
    const bool offered = up.header("sec-websocket-protocol").split(',').contains("quorvanta.v2");
    if (fault_ != FakeServer::Fault::missingSubprotocol && offered) {
      reply += "Sec-WebSocket-Protocol: quorvanta.v2\r\n";
    }
    for (const auto& v : owner_.altSvc_) reply += "Alt-Svc: " + v + "\r\n";
    if (fault_ == FakeServer::Fault::hugeHeaders) {
      for (int i = 0; i < 200; ++i) reply += "X-Padding: " + QByteArray(100, 'p') + "\r\n";
    }
    reply += "\r\n";
    socket_->write(reply);
    open_ = true;
    if (fault_ == FakeServer::Fault::textFrame) {
      socket_->write(frame(ws::Opcode::text, "hello"));
    } else if (fault_ == FakeServer::Fault::oversizeMessage) {
      socket_->write(frame(ws::Opcode::binary, std::string(owner_.cap_ + 1, 'x')));
    }
  }

  void onEvent(const ws::Event& e) {
    switch (e.kind) {
      case ws::Event::Kind::binary:
        owner_.received_.push_back(QByteArray::fromStdString(e.payload));
        socket_->write(frame(ws::Opcode::binary, e.payload));  // echo
        break;
      case ws::Event::Kind::pong:
        ++owner_.pongs_;
        break;
      case ws::Event::Kind::ping:
        socket_->write(frame(ws::Opcode::pong, e.payload));
        break;
      case ws::Event::Kind::close:
        owner_.closeCodes_.push_back(e.code);
        if (fault_ == FakeServer::Fault::closeWithoutAnswer) return;
        socket_->write(frame(ws::Opcode::close, ws::closePayload(e.code, "")));
        socket_->disconnectFromHost();
        break;
      case ws::Event::Kind::text:
      case ws::Event::Kind::failure:
        socket_->abort();
        break;
    }
  }

  FakeServer& owner_;
  QTcpSocket* socket_;
  bool tls_;
  FakeServer::Fault fault_;
  QByteArray buffer_;
  bool open_ = false;
  ws::FrameParser parser_{1 << 20, true};
};

class FakeServer::Impl {
 public:
  class Listener : public QTcpServer {
   public:
    Listener(FakeServer& owner, bool tls) : owner_(owner), tls_(tls) {}

   protected:
    void incomingConnection(qintptr descriptor) override {
      FakeServer::Fault fault = FakeServer::Fault::none;
      if (!owner_.faults_.empty()) {
        fault = owner_.faults_.front();
        owner_.faults_.pop_front();
      }
      if (!tls_) {
        auto* socket = new QTcpSocket;
        socket->setSocketDescriptor(descriptor);
        owner_.impl_->track(new Connection(owner_, socket, false, fault), this);
        return;
      }
      auto* socket = new QSslSocket;
      if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
      }
      socket->setLocalCertificate(QSslCertificate(owner_.impl_->id.certPem));
      socket->setPrivateKey(QSslKey(owner_.impl_->id.keyPem, QSsl::Ec));
      socket->setPeerVerifyMode(QSslSocket::VerifyNone);
      owner_.impl_->track(new Connection(owner_, socket, true, fault), this);
      socket->startServerEncryption();
    }

   private:
    FakeServer& owner_;
    bool tls_;
  };

  void track(Connection* c, QObject* parent) {
    c->setParent(parent);
    connections.push_back(c);
    QObject::connect(c, &QObject::destroyed, parent, [this, c] { std::erase(connections, c); });
  }

  TestIdentity id;
  std::unique_ptr<Listener> tls;
  std::unique_ptr<Listener> plain;
  std::vector<Connection*> connections;
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {}

FakeServer::~FakeServer() {
  impl_->tls.reset();
  impl_->plain.reset();
}

bool FakeServer::start() {
  impl_->id = makeTestIdentity();
  if (impl_->id.pin.isEmpty()) return false;
  impl_->tls = std::make_unique<Impl::Listener>(*this, true);
  impl_->plain = std::make_unique<Impl::Listener>(*this, false);
  return impl_->tls->listen(QHostAddress::LocalHost) &&
         impl_->plain->listen(QHostAddress::LocalHost);
}

QUrl FakeServer::wssUrl(const QString& path) const {
  return QUrl(QString("wss://127.0.0.1:%1%2").arg(impl_->tls->serverPort()).arg(path));
}

QUrl FakeServer::wsUrl(const QString& path) const {
  return QUrl(QString("ws://127.0.0.1:%1%2").arg(impl_->plain->serverPort()).arg(path));
}

QString FakeServer::pin() const {
  return impl_->id.pin;
}

void FakeServer::pingAll(const QByteArray& payload) {
  for (auto* c : impl_->connections) c->ping(payload);
}

void FakeServer::sendFragmented(const QByteArray& payload, int pieces) {
  for (auto* c : impl_->connections) c->sendFragmented(payload, pieces);
}

}  // namespace qv::tools
