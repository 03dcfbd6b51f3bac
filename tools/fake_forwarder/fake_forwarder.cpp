/*
 * Plays the forwarder's side of the group wire on localhost, with UDP datagrams and TLS stream
 * frames ending in one handler. The readers pair each datagram with a Peer that tells send() which
 * way to answer. A seat must be added before a bind to it can succeed, and a slot's data is passed
 * on only once its sender is bound. Results land in the owner's counters and lists, and its faults
 * are read again for each datagram, so a test can change them midway. There are no locks: all of
 * it relies on one event-loop thread.
 */
#include "fake_forwarder/fake_forwarder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QUdpSocket>

#include <algorithm>
#include <random>

#include "fake_origin/test_identity.h"

namespace qv::tools {

namespace {

// The group is little-endian in bytes 1 to 3: 56 34 12 gives 0x123456. The caller must have
// checked for at least 4 bytes.
uint32_t idOf(const QByteArray& d) {
  return uint8_t(d[1]) | uint32_t(uint8_t(d[2])) << 8 | uint32_t(uint8_t(d[3])) << 16;
}

// Writes what idOf() reads. Bits above the low 24 are cut off, so a group has to fit in 24 bits to
// match its seat.
QByteArray header(uint8_t kind, uint32_t group) {
  QByteArray out(4, '\0');
  out[0] = static_cast<char>(kind);
  out[1] = static_cast<char>(group);
  out[2] = static_cast<char>(group >> 8);
  out[3] = static_cast<char>(group >> 16);
  return out;
}

// The length is big-endian, unlike the group number, and leaves out its own two bytes: a 64-byte
// datagram is preceded by 00 40.
QByteArray streamFrame(const QByteArray& d) {
  QByteArray out;
  out.append(static_cast<char>(d.size() >> 8));
  out.append(static_cast<char>(d.size()));
  out.append(d);
  return out;
}

// The explicit size keeps the final zero byte, which is part of the frame.
const QByteArray kPreface("LNS1\0", 5);

}  // namespace

class FakeForwarder::Impl {
 public:
  // Where one client is reached: a UDP address and port, or a stream.
  struct Peer {
    QHostAddress address;
    quint16 port = 0;
    QPointer<QSslSocket> stream;
    QByteArray cookie;
    // Two UDP peers both have a null stream and so compare by address and port. The cookie is left
    // out because a peer just read from the wire has none yet.
    bool operator==(const Peer& o) const {
      return stream == o.stream && (stream || (address == o.address && port == o.port));
    }
  };
  struct Seat {
    SeatToken token{};
    std::optional<Peer> bound;
  };
  struct StreamState {
    QByteArray buffer;
    bool prefaceSeen = false;
  };

  explicit Impl(FakeForwarder& owner) : owner_(owner), rng_(std::random_device{}()) {}

  bool start(quint16 udpPort, quint16 streamPort) {
    // Must come before listen(), as each new connection loads the certificate and key from id_.
    if (id_.certPem.isEmpty()) id_ = makeTestIdentity();
    if (!udp_.bind(QHostAddress::LocalHost, udpPort)) return false;
    QObject::connect(&udp_, &QUdpSocket::readyRead, &udp_, [this] { readUdp(); });
    other_.bind(QHostAddress::LocalHost, 0);
    server_ = std::make_unique<Server>(*this);
    return server_->listen(QHostAddress::LocalHost, streamPort);
  }

  void readUdp() {
    // Read until empty: readyRead is not emitted again while a datagram is left waiting.
    while (udp_.hasPendingDatagrams()) {
      const QNetworkDatagram d = udp_.receiveDatagram();
      Peer from;
      from.address = d.senderAddress();
      from.port = static_cast<quint16>(d.senderPort());
      onDatagram(from, d.data());
    }
  }

  void send(const Peer& to, const QByteArray& datagram) {
    if (to.stream) {
      to.stream->write(streamFrame(datagram));
    } else {
      udp_.writeDatagram(datagram, to.address, to.port);
    }
  }

  // Finds the peer or adds it with a random cookie, which it then keeps for later binds. The
  // pointer holds only until the next peer is added, since peers_ may reallocate.
  Peer* known(const Peer& p) {
    for (auto& k : peers_) {
      if (k == p) return &k;
    }
    peers_.push_back(p);
    QByteArray cookie(16, '\0');
    for (auto& c : cookie) c = static_cast<char>(rng_());
    peers_.back().cookie = cookie;
    return &peers_.back();
  }

  void onDatagram(const Peer& from, const QByteArray& d) {
    ForwarderFaults& faults = owner_.faults_;
    if (d.size() < 4) return;
    const uint8_t kind = uint8_t(d[0]);
    const uint32_t group = idOf(d);
    // A bind has the slot in byte 4, the token in bytes 5 to 20 and the cookie in bytes 21 to 36;
    // the rest is not read. It is counted before any fault or check, so unanswered binds show up
    // too.
    if (kind == 0x4A && d.size() == 64) {
      (from.stream ? owner_.streamBinds_ : owner_.udpBinds_) += 1;
      if (faults.silent || (!from.stream && faults.ignoreUdpBinds)) return;
      auto seat = seats_.find({group, uint8_t(d[4])});
      // An unknown seat or wrong token gets no answer. The cast matters where char is signed: a
      // token byte 0x80 would otherwise compare as 128 against -128.
      if (seat == seats_.end() ||
          !std::equal(seat->second.token.begin(), seat->second.token.end(), d.begin() + 5,
                      [](uint8_t want, char got) { return want == static_cast<uint8_t>(got); })) {
        return;
      }
      Peer* peer = known(from);
      const QByteArray cookie = d.mid(21, 16);
      const bool noCookie = cookie == QByteArray(16, '\0');
      // Touches only seats already bound, so a first handshake still works. With ignoreProbes at
      // 2, two such binds go unanswered and the third is challenged.
      if (noCookie && seat->second.bound && faults.ignoreProbes > 0) {
        --faults.ignoreProbes;
        return;
      }
      // The cookie belongs to one address or stream, so one learnt elsewhere only earns a new
      // challenge.
      if (cookie != peer->cookie) {
        send(from, header(0x44, group) + peer->cookie);
        return;
      }
      // Replaces any earlier peer, which is how a seat moves to a new port or from UDP to the
      // stream.
      seat->second.bound = *peer;
      send(from, header(0x46, group));
      return;
    }
    if (faults.silent) return;
    // The 5-byte form leaves pins empty, which differs from the 9-byte form with pins of 0. No
    // seat or binding is required.
    if (kind == 0x4E && (d.size() == 5 || d.size() == 9)) {
      ForwarderKeepAlive k{group, uint8_t(d[4]), std::nullopt};
      if (d.size() == 9) {
        k.pins = uint8_t(d[5]) | uint32_t(uint8_t(d[6])) << 8 | uint32_t(uint8_t(d[7])) << 16 |
                 uint32_t(uint8_t(d[8])) << 24;
      }
      owner_.keepAlives_.push_back(k);
      return;
    }
    if (kind == 0x4C && d.size() >= 5) {
      const uint8_t slot = uint8_t(d[4]);
      auto sender = seats_.find({group, slot});
      if (sender == seats_.end() || !sender->second.bound || !(*sender->second.bound == from)) {
        return;
      }
      // Recorded before tampering, so data() shows what the sender sent.
      owner_.data_.push_back({group, slot, d.mid(5)});
      QByteArray out = d;
      // Index 8 is payload byte 3, after 5 bytes of kind, group and slot. Shorter datagrams do not
      // use up the count.
      if (faults.tamperData > 0 && out.size() > 8) {
        --faults.tamperData;
        out[8] = char(uint8_t(out[8]) ^ 0x01);  // the sealed frame's level byte
      }
      // forwarded_ counts copies: three other bound seats with duplicateData on add 6.
      for (auto& [key, seat] : seats_) {
        if (key.first != group || key.second == slot || !seat.bound) continue;
        for (int copy = 0; copy < (faults.duplicateData ? 2 : 1); ++copy) {
          send(*seat.bound, out);
          ++owner_.forwarded_;
        }
      }
    }
  }

  // ---- The TLS stream ----

  class Server : public QTcpServer {
   public:
    explicit Server(Impl& impl) : impl_(impl) {}

   protected:
    void incomingConnection(qintptr descriptor) override {
      auto* socket = new QSslSocket(this);
      if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
      }
      socket->setLocalCertificate(QSslCertificate(impl_.id_.certPem));
      // The key is parsed as an elliptic-curve key, so setIdentity() needs one of that kind.
      socket->setPrivateKey(QSslKey(impl_.id_.keyPem, QSsl::Ec));
      socket->setPeerVerifyMode(QSslSocket::VerifyNone);
      // The state and the signal handlers must be in place before encryption starts, or
      // readStream() would ignore the socket.
      impl_.streams_[socket] = StreamState{};
      QObject::connect(socket, &QSslSocket::encrypted, socket, [this, socket] {
        const ForwarderFaults& f = impl_.owner_.faults_;
        socket->write(streamFrame(f.wrongPreface ? QByteArray("LNS2\0", 5) : kPreface));
        // Big-endian 06 01 is 1537, one more than the limit readStream() itself applies; no body
        // follows.
        if (f.oversizedFrame) socket->write(QByteArray("\x06\x01", 2));
      });
      QObject::connect(socket, &QSslSocket::readyRead, socket,
                       [this, socket] { impl_.readStream(socket); });
      QObject::connect(socket, &QSslSocket::disconnected, socket, [this, socket] {
        impl_.streams_.erase(socket);
        socket->deleteLater();
      });
      socket->startServerEncryption();
    }

   private:
    Impl& impl_;
  };

  void readStream(QSslSocket* socket) {
    auto it = streams_.find(socket);
    if (it == streams_.end()) return;
    StreamState& s = it->second;
    s.buffer += socket->readAll();
    while (s.buffer.size() >= 2) {
      const int length = uint8_t(s.buffer[0]) << 8 | uint8_t(s.buffer[1]);
      // abort() can run the disconnected handler at once, which erases the state behind s, so
      // return without touching it.
      if (length > 1536) {
        socket->abort();
        return;
      }
      // An incomplete frame stays in the buffer until more bytes arrive.
      if (s.buffer.size() < 2 + length) return;
      const QByteArray frame = s.buffer.mid(2, length);
      s.buffer.remove(0, 2 + length);
      if (length == 0) continue;
      if (!s.prefaceSeen) {
        if (frame != kPreface) {
          socket->abort();
          return;
        }
        s.prefaceSeen = true;
        continue;
      }
      Peer from;
      from.stream = socket;
      onDatagram(from, frame);
      // Answering may have closed this socket and erased its state; s would then dangle.
      if (!streams_.count(socket)) return;
    }
  }

  FakeForwarder& owner_;
  TestIdentity id_;
  QUdpSocket udp_;
  QUdpSocket other_;
  std::unique_ptr<Server> server_;
  std::map<std::pair<uint32_t, uint8_t>, Seat> seats_;
  std::vector<Peer> peers_;
  std::map<QSslSocket*, StreamState> streams_;
  std::mt19937 rng_;
};

FakeForwarder::FakeForwarder() : impl_(std::make_unique<Impl>(*this)) {}
FakeForwarder::~FakeForwarder() = default;

bool FakeForwarder::start(quint16 udpPort, quint16 streamPort) {
  return impl_->start(udpPort, streamPort);
}

void FakeForwarder::setIdentity(QByteArray certPem, QByteArray keyPem) {
  impl_->id_ = TestIdentity{std::move(certPem), std::move(keyPem), QString()};
}

quint16 FakeForwarder::udpPort() const {
  return impl_->udp_.localPort();
}

quint16 FakeForwarder::streamPort() const {
  return impl_->server_ ? impl_->server_->serverPort() : 0;
}

QSslCertificate FakeForwarder::certificate() const {
  return QSslCertificate(impl_->id_.certPem);
}

QString FakeForwarder::pin() const {
  return impl_->id_.pin;
}

// Adding a seat again changes its token but keeps its bound peer.
void FakeForwarder::addSeat(uint32_t group, uint8_t slot, const SeatToken& token) {
  impl_->seats_[{group, slot}].token = token;
}

void FakeForwarder::dropStreams() {
  // Iterates over a copy because abort() leads to an erase from streams_ during the loop.
  const auto streams = impl_->streams_;
  for (const auto& [socket, state] : streams) socket->abort();
}

// The datagram carries the receiver's own slot as the sender byte. True means only that the whole
// datagram was handed to the system, not that it arrived.
bool FakeForwarder::sendFromOtherPort(uint32_t group, uint8_t slot, const QByteArray& payload) {
  auto seat = impl_->seats_.find({group, slot});
  if (seat == impl_->seats_.end() || !seat->second.bound || seat->second.bound->stream) {
    return false;
  }
  QByteArray d = header(0x4C, group);
  d.append(static_cast<char>(slot));
  d.append(payload);
  const Impl::Peer& to = *seat->second.bound;
  return impl_->other_.writeDatagram(d, to.address, to.port) == d.size();
}

bool FakeForwarder::isBound(uint32_t group, uint8_t slot) const {
  auto seat = impl_->seats_.find({group, slot});
  return seat != impl_->seats_.end() && seat->second.bound.has_value();
}

bool FakeForwarder::boundOverStream(uint32_t group, uint8_t slot) const {
  auto seat = impl_->seats_.find({group, slot});
  return seat != impl_->seats_.end() && seat->second.bound && seat->second.bound->stream;
}

// done() is tested before the clock, so a condition that already holds succeeds even with ms at 0.
// A slow event handler can overrun the limit.
bool FakeForwarder::waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace qv::tools
