/*
 * Runs a scriptable protocol server on the Qt event loop for tests. A Connection stands for one
 * client link, WebSocket or QUIC; it records what arrives, answers the hello and passes messages
 * to the registered handlers. A FakeSession holds what outlives a link: sequence numbers,
 * unacknowledged frames and held replies, so a client can resume by token on a new link. The hello
 * has to come first, because it binds the connection to a session. Replies return through
 * FakeServer::deliver, which handles delays and absent carriers. Tests inject faults at each of
 * these layers.
 */
#include "fake_server/fake_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <netinet/in.h>

#include <openssl/rand.h>

#ifdef __unix__
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

#include "fake_origin/test_identity.h"
#include "proto_v2/registry.h"
#include "quic_server.h"
#include "v2_client/quic/quic_datagram.h"
#include "v2_client/v2_channels.h"
#include "v2_client/ws_codec.h"

namespace qv::tools {

namespace ws = qv::v2::ws;

namespace {

// A channel is a message family. Loops over channels often start at 1, because channel 0 belongs
// to the carrier and is not resumed.
constexpr unsigned kChannels = proto::kFamilyCount;

QByteArray frame(ws::Opcode op, std::string_view payload, bool fin = true) {
  const ws::Bytes b = ws::encodeFrame(op, payload, fin, std::nullopt);
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

QByteArray toQt(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

proto::Bytes toBytes(const QByteArray& q) {
  return proto::Bytes::copyOf(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(q.constData()), static_cast<size_t>(q.size())));
}

QByteArray fromBytes(const proto::Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// Used as a resume token, which is the key of byToken_, so two sessions must not share one.
QByteArray randomToken() {
  QByteArray t(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(t.data()), static_cast<int>(t.size()));
  return t;
}

// The client numbers every frame except lossy ones and those of these
// families; channel 0 counts per carrier from the hello.
bool reliableFromClient(const proto::Header& h) {
  if (h.flags & proto::kFlagLossy) return false;
  // The range test also guards checkInbound, which uses the family as an index into rx_ once this
  // returned true.
  return h.family < kChannels && h.family != 3 && h.family != 10 && h.family != 11 &&
         h.family != 12;
}

// Builds the header by hand, so the family and type need not exist in the registry. The length
// field is that of the body given, even when the body itself is cut short.
QByteArray rawFrame(uint8_t family, uint8_t type, uint16_t flags, uint32_t seq,
                    const QByteArray& body) {
  proto::Header h{family, type, flags, static_cast<uint32_t>(body.size()), seq};
  std::vector<uint8_t> head(proto::kHeaderSize);
  h.encode(head);
  return toQt(head) + body;
}

// Sets a top-level `rid` field that is still 0.
class RidSetter final : public proto::FieldVisitor {
 public:
  explicit RidSetter(uint32_t rid) : rid_(rid) {}
  // A rid inside a list or a nested body is left alone, since the depth is then above 0. A rid
  // that the handler has already set is kept too.
  void unsignedField(const proto::FieldInfo& f, uint64_t& v) override {
    if (depth_ == 0 && f.name == "rid" && f.type == proto::FieldType::u32 && v == 0) v = rid_;
  }
  void signedField(const proto::FieldInfo&, int64_t&) override {}
  void floatField(const proto::FieldInfo&, double&) override {}
  void boolField(const proto::FieldInfo&, bool&) override {}
  void strField(const proto::FieldInfo&, proto::ProtoStr&) override {}
  void bytesField(const proto::FieldInfo&, proto::Bytes&) override {}
  bool optionalField(const proto::FieldInfo&, bool present) override { return present; }
  size_t beginList(const proto::FieldInfo&, size_t count) override {
    ++depth_;
    return count;
  }
  void endList() override { --depth_; }
  void beginBody(const proto::FieldInfo&) override { ++depth_; }
  void endBody() override { --depth_; }

 private:
  uint32_t rid_;
  int depth_ = 0;
};

// Ignores case, so resumeToken counts as secret. The log then shows just the length of such a
// string.
bool secretName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("token") != std::string::npos || lower.find("credential") != std::string::npos;
}

// name=value pairs; lists in [], bodies in {}.
class Describer final : public proto::FieldVisitor {
 public:
  // Traces the visited fields as text: a field a=1 followed by a list b of 2 and 3 gives a=1 b=[2
  // 3]. The flag first_ controls the spaces, and the stack lists_ tells whether the innermost
  // bracket is a list, whose items carry no names.
  std::string text() const { return out_.str(); }
  void unsignedField(const proto::FieldInfo& f, uint64_t& v) override {
    if (f.enumInfo) {
      // A value without a name in the enum is printed as its number.
      const auto* e = f.enumInfo->find(static_cast<uint8_t>(v));
      put(f, e ? std::string(e->name) : std::to_string(v));
    } else {
      put(f, std::to_string(v));
    }
  }
  void signedField(const proto::FieldInfo& f, int64_t& v) override { put(f, std::to_string(v)); }
  void floatField(const proto::FieldInfo& f, double& v) override { put(f, std::to_string(v)); }
  void boolField(const proto::FieldInfo& f, bool& v) override { put(f, v ? "true" : "false"); }
  void strField(const proto::FieldInfo& f, proto::ProtoStr& v) override {
    if (secretName(f.name)) return put(f, "<" + std::to_string(v.size()) + " bytes>");
    put(f, "\"" + v.toString() + "\"");
  }
  void bytesField(const proto::FieldInfo& f, proto::Bytes& v) override {
    put(f, "<" + std::to_string(v.size()) + " bytes>");
  }
  bool optionalField(const proto::FieldInfo&, bool present) override { return present; }
  size_t beginList(const proto::FieldInfo& f, size_t count) override {
    sep();
    out_ << f.name << "=[";
    // The first item after an opening bracket gets no space before it.
    first_ = true;
    lists_.push_back(true);
    return count;
  }
  void endList() override {
    out_ << "]";
    lists_.pop_back();
    // The enclosing level now holds at least this list, so its next field needs a space.
    first_ = false;
  }
  void beginBody(const proto::FieldInfo& f) override {
    sep();
    if (!inList()) out_ << f.name << "=";
    out_ << "{";
    first_ = true;
    lists_.push_back(false);
  }
  void endBody() override {
    out_ << "}";
    lists_.pop_back();
    first_ = false;
  }

 private:
  bool inList() const { return !lists_.empty() && lists_.back(); }
  void sep() {
    if (!first_) out_ << " ";
    first_ = false;
  }
  void put(const proto::FieldInfo& f, const std::string& value) {
    sep();
    if (!inList()) out_ << f.name << "=";
    out_ << value;
  }
  std::ostringstream out_;
  bool first_ = true;
  std::vector<bool> lists_;
};

}  // namespace

// Names are stored in lower case by Connection::upgrade, so the caller has to ask in lower case.
// An absent header and an empty one look the same.
QByteArray FakeUpgrade::header(const QByteArray& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  return it == headers.end() ? QByteArray() : it->second;
}

FakeReply FakeReply::error(uint16_t code, std::string key, std::string message,
                           uint32_t retryAfterMs) {
  FakeReply r;
  r.kind = Kind::error;
  r.err = FakeError{code, std::move(key), std::move(message), retryAfterMs};
  return r;
}

FakeReply FakeReply::message(proto::AnyMessage m) {
  FakeReply r;
  r.kind = Kind::message;
  r.msg = std::move(m);
  return r;
}

// Also what onV2Frame sends for a request that has no handler.
FakeReply FakeReply::unknownRequest() {
  return error(4400, "unknown_request", "The server does not handle this request.");
}

FakeReply FakeReply::none() {
  FakeReply r;
  r.kind = Kind::none;
  return r;
}

// Works on a temporary, so it can be chained to the factory calls. FakeServer::deliver consumes
// the delay.
FakeReply FakeReply::after(int ms) && {
  delayMs = ms;
  return std::move(*this);
}

// Without a mode, answerHello picks replay for a known resume token and fresh otherwise.
FakeHello FakeHello::welcome(std::optional<proto::ResumeMode> mode) {
  FakeHello h;
  h.mode = mode;
  return h;
}

FakeHello FakeHello::refuse(uint16_t code, std::string reason, bool sysClose) {
  FakeHello h;
  h.kind = Kind::refuse;
  h.close = FakeClose{code, std::move(reason), 0, sysClose};
  return h;
}

// On a WebSocket the client gets the sys.error frame and then a close with 4401, without a
// sys.close in between. Over QUIC answerHello leaves the error frame out.
FakeHello FakeHello::kicked(uint32_t retryAfterMs) {
  FakeHello h = refuse(4401, {}, false);
  h.error = FakeError{4401, "kicked", "You were removed from this server.", retryAfterMs};
  return h;
}

// The carrier stays open but is not welcomed, and a second hello on it is not answered either.
FakeHello FakeHello::ignore() {
  FakeHello h;
  h.kind = Kind::ignore;
  return h;
}

FakeHello FakeHello::after(int ms) && {
  delayMs = ms;
  return std::move(*this);
}

// Limits the entry to one kind of carrier. A client of the other kind skips it and takes the next
// entry that fits.
FakeHello FakeHello::onQuic() && {
  only = Carrier::quic;
  return std::move(*this);
}

FakeHello FakeHello::onWebSocket() && {
  only = Carrier::webSocket;
  return std::move(*this);
}

// Gives one log line per frame. An unreadable message is described from its header alone.
std::string describeFrame(const FakeFrame& f) {
  std::ostringstream out;
  out << "ch=" << int(f.header.family) << " seq=" << f.header.seq;
  if (f.header.flags) out << " flags=" << f.header.flags;
  if (f.duplicate) out << " duplicate";
  if (!f.message) {
    out << " unreadable type=" << int(f.header.type) << " bytes=" << f.header.bodyLength;
    return out.str();
  }
  // Visiting hands out references that can be written to, and the frame given is const, so a copy
  // is visited.
  proto::AnyMessage copy = f.message;
  Describer d;
  try {
    copy.get()->visitFields(d);
  } catch (const std::exception&) {
    // a value the view refuses; the name is enough then
  }
  out << " " << f.message.info().name << " {" << d.text() << "}";
  return out.str();
}

// One client connection: the upgrade, then an echo of binary messages or a
// v2 carrier.
class Connection : public QObject {
 public:
  Connection(FakeServer& owner, QTcpSocket* socket, bool tls, FakeServer::Fault fault)
      : owner_(owner), socket_(socket), tls_(tls), fault_(fault) {
    // The socket becomes a child, so deleting the connection deletes it too.
    socket_->setParent(this);
    FakeCarrier& rec = owner_.carriers_.emplace_back();
    rec.id = static_cast<int>(owner_.carriers_.size());
    // Points into carriers_ for the life of the connection, so a record has to keep its address
    // while further ones are added. The id is the new size, which makes the first carrier 1.
    record_ = &rec;
    connect(socket_, &QIODevice::readyRead, this, [this] { onData(); });
    connect(socket_, &QAbstractSocket::disconnected, this, [this] {
      // Nothing goes to the session through a carrier that ended, even
      // before the connection is deleted.
      open_ = false;
      record_->open = false;
      if (owner_.mode_ == FakeServer::Mode::v2) {
        owner_.emitLog("#" + std::to_string(id()) + " ended" +
                       (record_->clientCloseCode
                            ? ", client close " + std::to_string(*record_->clientCloseCode)
                            : std::string()));
      }
      // Comes before the deletion so that the owner's callback still finds the session bound to
      // this carrier.
      ended();
      // This runs inside a signal of the child socket, so the deletion has to wait for the event
      // loop.
      deleteLater();
    });
    heard_.start();
  }
  // A QUIC client: no upgrade, frames are the records of its streams.
  Connection(FakeServer& owner, corvel::quic::QuicServer::Session& quic,
             std::function<void()> written)
      : owner_(owner),
        socket_(nullptr),
        tls_(true),
        fault_(FakeServer::Fault::none),
        quic_(&quic),
        written_(std::move(written)) {
    FakeCarrier& rec = owner_.carriers_.emplace_back();
    rec.id = static_cast<int>(owner_.carriers_.size());
    rec.quic = true;
    record_ = &rec;
    // There is no upgrade to wait for, so the link counts as open from the start.
    open_ = true;
    heard_.start();
  }
  ~Connection() override {
    record_->open = false;
    // A newer connection may have taken the session over; its pointer must not be cleared here.
    if (session_ && session_->carrier_ == this) session_->carrier_ = nullptr;
  }
  void ping(const QByteArray& payload) {
    if (quic_) return;
    if (open_ && !silent_) socket_->write(frame(ws::Opcode::ping, payload.toStdString()));
  }
  // Splits by a rounded-down step, so there can be more frames than asked for: 10 bytes in 3
  // pieces go out as 3, 3, 3 and 1. The step is at least 1 so that the loop moves on, and pieces
  // must not be 0.
  void sendFragmented(const QByteArray& payload, int pieces) {
    if (!open_ || quic_) return;
    const qsizetype step = std::max<qsizetype>(1, payload.size() / pieces);
    for (qsizetype at = 0; at < payload.size(); at += step) {
      const bool last = at + step >= payload.size();
      socket_->write(frame(at == 0 ? ws::Opcode::binary : ws::Opcode::continuation,
                           payload.mid(at, step).toStdString(), last));
    }
  }
  // One binary message; false when nothing can go out.
  bool sendMessage(const QByteArray& payload, bool safety = false) {
    // A silent carrier drops the bytes here although usable() still holds, so replies are treated
    // as sent and are not held back.
    if (!open_ || closing_ || silent_) return false;
    if (quic_) {
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(payload.constData()),
                                           static_cast<size_t>(payload.size()));
      const bool ok = safety ? quic_->sendSafety(bytes) : quic_->sendFrame(bytes);
      // Queued data can change the QUIC server's next deadline; the callback sets the listener's
      // timer anew.
      written_();
      return ok;
    }
    socket_->write(
        frame(ws::Opcode::binary, std::string_view(payload.constData(), payload.size())));
    return true;
  }
  bool usable() const { return open_ && !closing_; }
  int id() const { return record_->id; }
  void setSilent(bool silent) { silent_ = silent; }
  // Called when the session moves to another connection or is destroyed. This connection then goes
  // on recording without handling messages.
  void unbind() { session_ = nullptr; }

  // ---- QUIC ----
  bool isQuic() const { return quic_ != nullptr; }
  void written() {
    if (written_) written_();
  }
  corvel::quic::QuicServer::Session* quic() const { return quic_; }
  void onQuicIntroduction(const corvel::quic::Introduction& intro) {
    // Recorded as an upgrade with the path quic, so tests and the token check treat both kinds of
    // carrier alike.
    FakeUpgrade up;
    up.tls = true;
    up.path = "quic";
    if (intro.sessionToken)
      up.headers["x-app-session-token"] = QByteArray::fromStdString(*intro.sessionToken);
    owner_.upgrades_.push_back(up);
    if (owner_.tokenCheck_ && !owner_.tokenCheck_(up.header("x-app-session-token"))) {
      owner_.emitLog("#" + std::to_string(id()) + " session token refused");
      closeWith(FakeClose{4401, "session token", 0, false});
      return;
    }
    // The introduction stands in for the hello frame. No resume request is set in it, so the
    // welcome opens a new session.
    proto::SysHello hello;
    hello.minVersion = 2;
    hello.maxVersion = 2;
    hello.appVersion = proto::ProtoStr::of(intro.appVersion);
    hello.authKind = static_cast<proto::AuthKind>(intro.authKind);
    hello.credential = proto::ProtoStr::of(intro.credential);
    if (intro.clientId) hello.clientId = proto::ProtoStr::of(*intro.clientId);
    helloSeen_ = true;
    FakeServer& owner = owner_;
    onHello(proto::Header{}, hello);
    // welcomed_ is set by answerHello, so a refused or ignored hello leaves the WebSocket upgrades
    // held.
    if (welcomed_) owner.releaseHeldUpgrades();
  }
  void onQuicFrame(std::span<const uint8_t> bytes) {
    if (owner_.keepHistory_) {
      owner_.received_.push_back(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size())));
    }
    // From here a QUIC record takes the same path as a WebSocket message.
    onV2Message(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void onQuicDatagram(std::span<const uint8_t> bytes) {
    // Datagrams that arrive before the welcome have no session to go to and are dropped.
    if (session_ && welcomed_) {
      session_->datagrams_.emplace_back(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qsizetype>(bytes.size()));
    }
  }
  void onQuicClosed(const corvel::quic::CloseInfo& info) {
    // The library's session is ending, so the pointer is dropped before the steps below can use
    // it.
    quic_ = nullptr;
    record_->open = false;
    // Just a code that the client itself chose is kept; transport errors and closes from this side
    // are not.
    if (info.by == corvel::quic::CloseInfo::By::peer && info.application)
      record_->clientCloseCode = static_cast<int>(info.code);
    owner_.emitLog("#" + std::to_string(id()) + " ended" +
                   (record_->clientCloseCode
                        ? ", client close " + std::to_string(*record_->clientCloseCode)
                        : std::string()));
    ended();
    deleteLater();
  }
  // Milliseconds since the client last sent a frame.
  qint64 silentForMs() const { return heard_.elapsed(); }
  // The session's own carrier went: its owner hears of it once.
  void ended() {
    // Both links between session and connection are cut before the callback runs, so the callback
    // sees a session without a carrier and a second call does nothing. Without a callback the
    // destructor cuts the link instead.
    FakeSession* s = session_;
    if (!s || s->carrier_ != this || !owner_.onCarrierEnded_) return;
    s->carrier_ = nullptr;
    session_ = nullptr;
    owner_.onCarrierEnded_(*s);
  }

  // The first close wins; later calls return at once.
  void closeWith(const FakeClose& c) {
    if (!open_ || closing_) return;
    // Over QUIC the first frame is the welcome: before it, a refusal is the
    // connection close alone.
    if (c.sysClose && !(quic_ && !welcomed_)) {
      proto::SysClose m;
      m.code = c.code;
      m.reason = proto::ProtoStr::of(c.reason);
      m.retryAfterMs = c.retryAfterMs;
      // Has to come before closing_ is set, because sendMessage refuses to write after that.
      sendMessage(toQt(proto::encodeFrame(m, 0)));
    }
    if (quic_) {
      // The code goes as the application error of the connection close.
      quic_->close(c.code, c.reason);
      closing_ = true;
      written_();
      return;
    }
    socket_->write(frame(ws::Opcode::close, ws::closePayload(c.code, c.reason)));
    // Pushes the close frame out now rather than on a later turn of the event loop.
    socket_->flush();
    closing_ = true;
    // A client that never answers the close loses the connection anyway.
    QTimer::singleShot(2000, this, [this] { socket_->abort(); });
  }

  // Ends the link without a close handshake. QUIC has no such reset here, so its connection close
  // carries 1006, the WebSocket code for an abnormal end.
  void abort() {
    if (quic_) {
      quic_->close(1006, "");
      closing_ = true;
      written_();
      return;
    }
#ifdef __unix__
    // A reset, not an orderly shutdown.
    const linger l{1, 0};
    const qintptr fd = socket_->socketDescriptor();
    // Lingering with a timeout of 0 makes closing the socket discard unsent data and send a TCP
    // reset.
    if (fd >= 0) setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
#endif
    socket_->abort();
  }

 private:
  void onData() {
    // Bytes pile up here until the blank line that ends the request has arrived, since a request
    // may come in several reads.
    buffer_ += socket_->readAll();
    if (!open_) {
      if (held_) return;
      const int end = static_cast<int>(buffer_.indexOf("\r\n\r\n"));
      if (end < 0) return;
      if (owner_.holdForQuic_) {
        // The request stays in the buffer and is read again on release.
        held_ = true;
        // The client may hang up while it is held, so the stored callback checks that the
        // connection still exists.
        owner_.heldUpgrades_.push_back([alive = QPointer<Connection>(this)] {
          if (!alive) return;
          alive->held_ = false;
          alive->onData();
        });
        return;
      }
      const QByteArray head = buffer_.left(end);
      // The 4 bytes are the blank line itself. What follows may already be the first frames, and
      // the block below handles them in this same call.
      buffer_.remove(0, end + 4);
      upgrade(head);
    }
    if (open_ && !buffer_.isEmpty()) {
      // Emptied before the events run, so bytes that arrive meanwhile start a fresh buffer.
      const QByteArray bytes = std::exchange(buffer_, {});
      QPointer<Connection> alive(this);
      for (auto& e : parser_.feed(std::string_view(bytes.constData(), bytes.size()))) {
        onEvent(e);
        // An event can lead to the deletion of this connection; after that no member may be
        // touched.
        if (!alive) return;
      }
    }
  }

  // Reads the request, records it and answers with a refusal or the switch to WebSocket. The
  // checks run in a fixed order, so a forced 403 comes before a refused token, and both come
  // before the test for a proper upgrade request.
  void upgrade(const QByteArray& head) {
    FakeUpgrade up;
    up.tls = tls_;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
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
    // Recorded before the checks, so a test also sees GET requests that are refused below.
    owner_.upgrades_.push_back(up);
    const QByteArray key = up.header("sec-websocket-key");
    const bool tokenOk =
        !owner_.tokenCheck_ || owner_.tokenCheck_(up.header("x-app-session-token"));
    if (fault_ == FakeServer::Fault::forbidden) {
      socket_->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      socket_->disconnectFromHost();
      return;
    }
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
    // The value does not match the client's key, so a client that verifies it has to give up on
    // the handshake.
    if (fault_ == FakeServer::Fault::wrongAccept) accept = "d3JvbmcgYWNjZXB0IHZhbHVlIQ==";
    QByteArray reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept + "\r\n";
    const bool offered = up.header("sec-websocket-protocol").split(',').contains("quorvanta.v2");
    // The subprotocol is confirmed only to a client that offered it, as the WebSocket standard
    // asks.
    if (fault_ != FakeServer::Fault::missingSubprotocol && offered) {
      reply += "Sec-WebSocket-Protocol: quorvanta.v2\r\n";
    }
    for (const auto& v : owner_.altSvc_) reply += "Alt-Svc: " + v + "\r\n";
    if (fault_ == FakeServer::Fault::hugeHeaders) {
      // Each line is 113 bytes with its line end, so this adds 22,600 bytes to the response head.
      for (int i = 0; i < 200; ++i) reply += "X-Padding: " + QByteArray(100, 'p') + "\r\n";
    }
    reply += "\r\n";
    socket_->write(reply);
    // From here incoming bytes are read as frames and sendMessage may write.
    open_ = true;
    if (fault_ == FakeServer::Fault::textFrame) {
      socket_->write(frame(ws::Opcode::text, "hello"));
    } else if (fault_ == FakeServer::Fault::oversizeMessage) {
      // One byte more than the size set in cap_, to test the client's own limit.
      socket_->write(frame(ws::Opcode::binary, std::string(owner_.cap_ + 1, 'x')));
    }
  }

  void onEvent(const ws::Event& e) {
    switch (e.kind) {
      case ws::Event::Kind::binary:
        if (owner_.keepHistory_) owner_.received_.push_back(QByteArray::fromStdString(e.payload));
        // In echo mode a message goes straight back and no session is involved.
        if (owner_.mode_ == FakeServer::Mode::echo) {
          socket_->write(frame(ws::Opcode::binary, e.payload));
        } else {
          onV2Message(e.payload);
        }
        break;
      case ws::Event::Kind::pong:
        ++owner_.pongs_;
        break;
      case ws::Event::Kind::ping:
        if (!silent_) socket_->write(frame(ws::Opcode::pong, e.payload));
        break;
      case ws::Event::Kind::close:
        owner_.closeCodes_.push_back(e.code);
        record_->clientCloseCode = e.code;
        // Leaves the client waiting for the close answer while the connection stays up.
        if (fault_ == FakeServer::Fault::closeWithoutAnswer) return;
        // If this side closed first, the client's frame is already the answer, and a second close
        // frame would be one too many.
        if (!closing_) socket_->write(frame(ws::Opcode::close, ws::closePayload(e.code, "")));
        closing_ = true;
        socket_->disconnectFromHost();
        break;
      case ws::Event::Kind::text:
      case ws::Event::Kind::failure:
        // Text frames have no place in this protocol, so they end the link just as a parse failure
        // does.
        socket_->abort();
        break;
    }
  }

  // ---- v2 ----

  void onV2Message(const std::string& payload) {
    // Measures binary messages and QUIC records; a WebSocket ping or pong does not reset it.
    heard_.restart();
    const proto::Bytes bytes = proto::Bytes::copyOf(std::string_view(payload));
    QPointer<Connection> alive(this);
    try {
      for (const proto::Frame& f : proto::frames(bytes)) {
        onV2Frame(f);
        // One message can hold several frames. Once a frame has closed or deleted the connection,
        // the rest of them are dropped.
        if (!alive || !usable()) return;
      }
    } catch (const proto::ProtoException& e) {
      // The damage is counted and logged, and the connection stays open for the next message.
      ++record_->undecodable;
      owner_.emitLog("#" + std::to_string(id()) + " undecodable: " + e.what());
    }
  }

  // Checks the sequence number, parses, records, and then either handles the frame itself or
  // passes it to a handler. The number is checked before parsing, so an unreadable frame still
  // counts and can be acknowledged.
  void onV2Frame(const proto::Frame& f) {
    FakeFrame rec;
    rec.header = f.header;
    if (welcomed_ && session_) {
      // Must run once per frame, because it moves the receive counter and may send an
      // acknowledgement.
      rec.duplicate = session_->checkInbound(f.header) == FakeSession::Verdict::duplicate;
    }
    try {
      rec.message = proto::parseFrame(f);
    } catch (const proto::ProtoException&) {
      rec.message.reset();
    }
    if (owner_.logging()) {  // the text costs more than the frame
      owner_.emitLog("#" + std::to_string(id()) +
                     (session_ ? " s" + std::to_string(session_->number()) : std::string()) + " " +
                     describeFrame(rec));
    }
    if (owner_.keepHistory_) record_->received.push_back(rec);
    // A duplicate shows up in the carrier's history but not in the session's, and its handler does
    // not run a second time.
    if (rec.duplicate) {
      ++session_->duplicates_;
      return;
    }
    if (session_ && welcomed_ && owner_.keepHistory_) session_->received_.push_back(rec);
    if (!rec.message) return;
    if (!welcomed_) {
      if (const auto* hello = rec.message.as<proto::SysHello>(); hello && !helloSeen_) {
        // Set before the answer, which may be delayed, so a second hello in the meantime is not
        // answered as well.
        helloSeen_ = true;
        onHello(f.header, *hello);
      }
      return;  // anything before the hello is only recorded
    }
    // A carrier whose session moved on to a newer one only records.
    if (!session_) return;
    if (rec.message.is<proto::SysHello>() || rec.message.is<proto::SysPong>()) return;
    if (const auto* ping = rec.message.as<proto::SysPing>()) {
      // Can be switched off to test how a client reacts to unanswered pings.
      if (owner_.answerPings_) {
        proto::SysPong pong;
        pong.value = ping->value;
        sendMessage(toQt(proto::encodeFrame(pong, 0)));
      }
      return;
    }
    if (const auto* ack = rec.message.as<proto::SysAck>()) {
      session_->onAck(ack->channel, ack->seq);
      return;
    }
    const uint32_t rid = rec.message->requestId().value_or(0);
    const proto::MsgMeta& meta = rec.message.info();
    // Family and type are packed into one key just as FakeServer::handle does it: family 2 with
    // type 5 gives 517.
    auto it = owner_.handlers_.find(static_cast<uint16_t>(meta.family << 8 | meta.type));
    if (it != owner_.handlers_.end()) {
      FakeRequest req{*session_, f.header, rec.message, rid};
      owner_.deliver(*session_, it->second(req), rid);
    } else if (meta.kind == proto::MsgKind::req && rec.message->requestId()) {
      // A request nobody serves is refused, as a real server refuses what it
      // does not know: a success here would hide a missing handler.
      owner_.deliver(*session_, FakeReply::unknownRequest(), rid);
    }
  }

  // Chooses how to answer: a scripted entry first, then the version check, then the credential
  // check. A scripted entry skips both checks.
  void onHello(const proto::Header& header, const proto::SysHello& hello) {
    record_->hello = hello;
    FakeHello script;
    const FakeHello::Carrier kind =
        quic_ ? FakeHello::Carrier::quic : FakeHello::Carrier::webSocket;
    // Takes the first entry that fits this kind of carrier and leaves the others in order. With a
    // QUIC entry followed by a WebSocket entry, a WebSocket client gets the second one.
    auto scripted = std::find_if(
        owner_.hellos_.begin(), owner_.hellos_.end(),
        [kind](const FakeHello& h) { return h.only == FakeHello::Carrier::any || h.only == kind; });
    if (scripted != owner_.hellos_.end()) {
      script = std::move(*scripted);
      // Used once; the next hello gets the entry after it.
      owner_.hellos_.erase(scripted);
    } else if (hello.minVersion > 2 || hello.maxVersion < 2) {
      // The client's range has to include version 2: 1 to 3 is accepted, 3 to 4 is refused.
      script = FakeHello::refuse(4426);
    } else if (owner_.credentialCheck_ &&
               !owner_.credentialCheck_(hello.authKind, hello.credential.toString())) {
      script = FakeHello::refuse(4401);
    }
    const uint32_t helloSeq = header.seq;
    // Captures copies, because a delayed answer runs after the script and the hello passed in are
    // gone. The timer is tied to this connection and is cancelled with it.
    auto answer = [this, script, hello, helloSeq] { answerHello(script, hello, helloSeq); };
    if (script.delayMs > 0) {
      QTimer::singleShot(script.delayMs, this, answer);
    } else {
      answer();
    }
  }

  // Carries out the script. For a welcome it finds or creates the session, brings its channels in
  // line with the resume mode, binds this carrier, sends the welcome and then replays what is
  // outstanding.
  void answerHello(const FakeHello& script, const proto::SysHello& hello, uint32_t helloSeq) {
    // The client may have gone during a scripted delay.
    if (!usable()) return;
    const std::string tag = "#" + std::to_string(id()) + " ";
    // Over QUIC the first frame has to be the welcome, so an error frame before it is left out.
    if (script.error && !quic_) {
      proto::SysError m;
      m.code = script.error->code;
      m.key = proto::ProtoStr::of(script.error->key);
      m.message = proto::ProtoStr::of(script.error->message);
      m.retryAfterMs = script.error->retryAfterMs;
      sendMessage(toQt(proto::encodeFrame(m, 0)));
    }
    if (script.kind == FakeHello::Kind::ignore) {
      owner_.emitLog(tag + "hello not answered");
      return;
    }
    if (script.kind == FakeHello::Kind::refuse) {
      owner_.emitLog(tag + "hello refused with " + std::to_string(script.close.code));
      closeWith(script.close);
      return;
    }
    FakeSession* known = nullptr;
    if (hello.resume) {
      auto it = owner_.byToken_.find(fromBytes(hello.resume->token));
      if (it != owner_.byToken_.end()) known = it->second;
    }
    // The script has the last word, even over a token that is known.
    const proto::ResumeMode mode =
        script.mode.value_or(known ? proto::ResumeMode::replay : proto::ResumeMode::fresh);
    FakeSession* s = known;
    if (!known || mode == proto::ResumeMode::fresh) {
      // A known client that is made to start afresh loses its old token, so the former session
      // cannot be resumed with it.
      if (known) owner_.byToken_.erase(known->token_);
      s = &owner_.newSession();
    } else if (mode == proto::ResumeMode::soft) {
      // Soft keeps the session and its number but starts the channels over and discards held
      // replies.
      s->resetChannels();
    } else {
      const auto& received = hello.resume->received;
      for (unsigned ch = 1; ch < kChannels && ch < received.size(); ++ch) {
        // The client reports the last number it received per channel; frames up to it need no
        // replay. The list may be shorter than the number of channels.
        s->pruneTo(ch, received[ch]);
      }
    }
    // The newest carrier wins. The old connection must lose its pointer, or it would go on
    // handling messages for this session.
    if (s->carrier_ && s->carrier_ != this) s->carrier_->unbind();
    s->carrier_ = this;
    session_ = s;
    record_->session = s;
    // Channel 0 starts anew with each carrier, so the number of the hello is the starting point
    // for the next frame on it.
    s->rx_[0] = FakeSession::Rx{helloSeq, 0};

    // A copy, so welcomeFor_ can change the settings for this client without touching the server's
    // own.
    FakeWelcome cfg = owner_.welcome_;
    if (owner_.welcomeFor_) owner_.welcomeFor_(hello, cfg);
    s->principal_ = cfg.principalId;
    s->serverId_ = cfg.serverId;
    proto::SysWelcome w;
    w.value1 = 2;
    w.sessionNumber = s->number_;
    w.principal = proto::PrincipalKind::member;
    w.principalId = proto::ProtoStr::of(cfg.principalId);
    // A scripted token is put in the welcome but not registered, so resuming with it finds this
    // session only if it equals the real one.
    w.resumeToken = toBytes(script.token.value_or(s->token_));
    w.resumeMode = mode;
    w.acked.push_back(0);  // channel 0 is never resumed
    for (unsigned ch = 1; ch < kChannels; ++ch) {
      w.acked.push_back(s->rx_[ch].seq);
      // The welcome itself acknowledges these numbers, so no separate sys.ack is owed for them.
      s->rx_[ch].due = 0;
    }
    w.keepAliveMs = cfg.keepAliveMs;
    w.serverId = proto::ProtoStr::of(cfg.serverId);
    w.features = cfg.features;
    if (cfg.primaryHost) w.primaryHost = proto::ProtoStr::of(*cfg.primaryHost);
    if (!cfg.hosts.empty()) {
      // The optional list is created only when there are hosts, so an empty configuration leaves
      // the field absent.
      w.hosts.emplace();
      for (const auto& h : cfg.hosts) w.hosts->push_back(proto::ProtoStr::of(h));
    }
    if (cfg.accountUsername) w.accountUsername = proto::ProtoStr::of(*cfg.accountUsername);
    sendMessage(toQt(proto::encodeFrame(w, 0)));
    // Set after the welcome is written; from now on incoming frames are checked for sequence and
    // reach the handlers.
    welcomed_ = true;
    record_->welcomed = true;
    owner_.emitLog(tag + "welcome s" + std::to_string(s->number_) + " mode " +
                   std::string(proto::valueName(mode)));
    if (mode == proto::ResumeMode::replay && known) {
      // The order matters: first the welcome, then frames the client lacks with their old numbers,
      // then replies that came due while it was away and take new numbers.
      s->resendUnacked();
      // The list is emptied first, because a reply puts itself back on it if the carrier fails
      // again.
      for (auto& reply : std::exchange(s->heldReplies_, {})) reply();
    }
    if (owner_.onWelcome_) owner_.onWelcome_(*s);
  }

  FakeServer& owner_;
  QTcpSocket* socket_;
  bool tls_;
  FakeServer::Fault fault_;
  FakeCarrier* record_;
  QByteArray buffer_;
  QElapsedTimer heard_;
  bool open_ = false;
  bool held_ = false;  // an upgrade waiting for holdUpgradesUntilQuic to let go
  bool closing_ = false;
  bool silent_ = false;
  bool helloSeen_ = false;
  bool welcomed_ = false;
  // Null before the welcome and again once the session has moved to another connection.
  FakeSession* session_ = nullptr;
  ws::FrameParser parser_{1 << 20, true};
  corvel::quic::QuicServer::Session* quic_ = nullptr;
  std::function<void()> written_;
};

// ---- FakeSession ----

FakeSession::FakeSession(FakeServer& owner, uint64_t number, QByteArray token)
    : owner_(owner),
      number_(number),
      token_(std::move(token)),
      tx_(kChannels),
      rx_(kChannels),
      ackTimer_(std::make_unique<QTimer>()) {
  // Fires once per start; checkInbound starts it when an acknowledgement is owed.
  ackTimer_->setSingleShot(true);
  QObject::connect(ackTimer_.get(), &QTimer::timeout, [this] { ackNow(); });
}

FakeSession::~FakeSession() {
  // The connection may live longer than the session and must not keep a pointer to it.
  if (carrier_) carrier_->unbind();
}

bool FakeSession::connected() const {
  return carrier_ && carrier_->usable();
}

// Gives -1 without a carrier, so it cannot be confused with a carrier that was heard just now.
int64_t FakeSession::silentForMs() const {
  return carrier_ ? carrier_->silentForMs() : -1;
}

// Gives 0 without a carrier; real ids start at 1.
int FakeSession::carrierId() const {
  return carrier_ ? carrier_->id() : 0;
}

bool FakeSession::write(const QByteArray& bytes) {
  return carrier_ && carrier_->sendMessage(bytes, toSafety_);
}

// The number goes into the header, so it is drawn before encoding. The encoded bytes are kept
// until acknowledged, even if the write fails, and a later replay sends exactly the same bytes.
void FakeSession::sendSequenced(unsigned channel,
                                const std::function<QByteArray(uint32_t)>& encode) {
  Tx& tx = tx_[channel];
  tx.seq = v2::nextSeq(tx.seq);
  const QByteArray bytes = encode(tx.seq);
  tx.unacked.push_back(Unacked{tx.seq, bytes});
  tx.last = bytes;
  write(bytes);
}

// Unsequenced messages go out with number 0 and return whether they were written. Sequenced ones
// return true even without a carrier, since they wait in the unacknowledged list for a resume.
bool FakeSession::send(const proto::Message& msg, uint16_t extraFlags) {
  const proto::MsgMeta& meta = msg.info();
  // Flags given by the caller count too, so a lossy flag in extraFlags can take a message out of
  // the numbering.
  const uint16_t flags = (meta.lossy ? proto::kFlagLossy : 0) | extraFlags;
  if (!v2::v2IsSequenced(meta.family, flags))
    return write(toQt(proto::encodeFrame(msg, 0, extraFlags)));
  sendSequenced(meta.family,
                [&](uint32_t seq) { return toQt(proto::encodeFrame(msg, seq, extraFlags)); });
  return true;
}

// Takes part in numbering and replay just like send, so the odd body is the only thing unusual
// about the frame.
void FakeSession::sendRawFrame(uint8_t family, uint8_t type, const QByteArray& body,
                               uint16_t flags) {
  if (!v2::v2IsSequenced(family, flags)) {
    write(rawFrame(family, type, flags, 0, body));
    return;
  }
  sendSequenced(family, [&](uint32_t seq) { return rawFrame(family, type, flags, seq, body); });
}

void FakeSession::ping(uint64_t value) {
  proto::SysPing m;
  m.value = value;
  send(m);
}

void FakeSession::close(FakeClose c) {
  if (carrier_) carrier_->closeWith(c);
}

void FakeSession::draining(uint32_t ms, bool resumeOk) {
  proto::SysDraining m;
  m.reconnectInMs = ms;
  m.resumeOk = resumeOk;
  send(m);
}

void FakeSession::flow(uint8_t channel, bool pause) {
  proto::SysFlow m;
  m.channel = channel;
  m.state = pause ? proto::FlowState::pause : proto::FlowState::resume;
  send(m);
}

QByteArray FakeSession::rotateToken() {
  owner_.byToken_.erase(token_);
  token_ = randomToken();
  // Registered before the message goes out, so a client that resumes with the new token right away
  // is found. The old token stops working at the same time.
  owner_.byToken_[token_] = this;
  proto::SysToken m;
  m.resumeToken = toBytes(token_);
  send(m);
  return token_;
}

// A rid of 0 means that the error belongs to no request.
void FakeSession::error(const FakeError& e, uint32_t rid) {
  proto::SysError m;
  m.rid = rid;
  m.code = e.code;
  m.retryAfterMs = e.retryAfterMs;
  m.key = proto::ProtoStr::of(e.key);
  m.message = proto::ProtoStr::of(e.message);
  send(m);
}

// Advances the counter without sending, so the client sees a gap: after number 4, skipping 2 makes
// the next frame number 7.
void FakeSession::skipSeq(unsigned channel, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) tx_.at(channel).seq = v2::nextSeq(tx_[channel].seq);
}

// Repeats the last sequenced frame of the channel with the same number and does not queue it for
// replay. False if there was none or nothing could be written.
bool FakeSession::duplicateLast(unsigned channel) {
  const QByteArray& last = tx_.at(channel).last;
  return !last.isEmpty() && write(last);
}

void FakeSession::sendUnknown(uint8_t family, uint8_t type) {
  sendRawFrame(family, type, QByteArray());
}

// Encodes a default message, takes off the header and cuts the last byte. sendRawFrame then writes
// a header that fits the shorter body, so the frame arrives whole and only the message in it fails
// to decode. The message's body must encode to at least one byte.
void FakeSession::sendMalformed(const proto::MsgMeta& meta) {
  const proto::AnyMessage m = proto::makeMessage(meta);
  const std::vector<uint8_t> whole = proto::encodeFrame(*m, 0);
  QByteArray body = toQt(whole).mid(proto::kHeaderSize);
  body.chop(1);  // the last field is cut short
  const uint16_t flags = meta.lossy ? proto::kFlagLossy : 0;
  sendRawFrame(meta.family, meta.type, body, flags);
}

// Writes the bytes as they are: no header, no number and no copy for a replay.
void FakeSession::sendBytes(const QByteArray& bytes) {
  write(bytes);
}

bool FakeSession::sendSafety(const proto::Message& msg, uint16_t extraFlags) {
  if (!safetyOpen()) return false;
  // Read by write(), which send reaches before it returns, so just this message takes the safety
  // stream. A later replay runs with the flag off and uses the ordinary one.
  toSafety_ = true;
  const bool ok = send(msg, extraFlags);
  toSafety_ = false;
  return ok;
}

bool FakeSession::sendDatagram(const QByteArray& bytes) {
  if (!carrier_ || !carrier_->quic() || !owner_.quicDatagrams_) return false;
  const bool ok = carrier_->quic()->sendDatagram(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
  // Sets the QUIC timer anew after the library was given something to send.
  carrier_->written();
  return ok;
}

bool FakeSession::sendAudioDatagram(const proto::AudioFrame& frame, bool withAnchor) {
  std::array<uint8_t, v2::kMaxAudioDatagram> buffer{};
  const int n = v2::compactAudioDatagramInto(frame, buffer, buffer.size(), withAnchor);
  // A negative length means that the frame could not be packed into the buffer.
  if (n < 0) return false;
  const bool ok = sendDatagram(QByteArray(reinterpret_cast<const char*>(buffer.data()), n));
  if (ok) ++audioSent_;
  return ok;
}

// Sends a fixed tiny payload on a timer until stopAudio or the next call. The interval sets the
// real pace, while the time stamps advance by 20 ms per frame whatever the interval is.
void FakeSession::streamAudio(int everyMs, uint64_t firstFrame, std::optional<uint16_t> announce) {
  if (announce) {
    proto::AudioListening m;
    m.roomRef = *announce;
    m.value3 = proto::ProtoStr::of("datagrams");
    send(m);
  }
  nextAudioFrame_ = firstFrame;
  // Replacing the timer ends a stream that is still running.
  audioTimer_ = std::make_unique<QTimer>();
  QObject::connect(audioTimer_.get(), &QTimer::timeout, [this] {
    proto::AudioFrame f;
    f.source = 1;
    f.codec = proto::Codec::opusCelt;
    f.channels = 1;
    f.position = nextAudioFrame_ * v2::kSamplesPerFrame;
    f.timeMs = 1'700'000'000'000 + nextAudioFrame_ * 20;
    const uint8_t opus[] = {0x78, 0x01, 0x02};
    f.payload = proto::Bytes::copyOf(std::span<const uint8_t>(opus));
    // Frames whose number divides by 50 carry an anchor, one per second of audio. A stream that
    // starts at frame 10 has its first at frame 50.
    sendAudioDatagram(f, nextAudioFrame_ % 50 == 0);
    ++nextAudioFrame_;
  });
  audioTimer_->start(everyMs);
}

void FakeSession::stopAudio() {
  audioTimer_.reset();
}

bool FakeSession::safetyOpen() const {
  return carrier_ && carrier_->quic() && carrier_->quic()->safetyOpen();
}

void FakeSession::resetSafety() {
  if (carrier_ && carrier_->quic()) carrier_->quic()->resetSafety(4400);
}

// Cuts an encoded record in half, sends that part and closes, so the client is left with a frame
// that cannot be completed.
void FakeSession::closeMidFrame(const proto::Message& msg, uint16_t code) {
  if (!carrier_ || !carrier_->quic()) return;
  const std::vector<uint8_t> whole = proto::encodeFrame(msg, 0);
  std::vector<uint8_t> record;
  corvel::quic::appendRecord(record, whole);
  record.resize(record.size() / 2);
  carrier_->quic()->sendRaw(record);
  carrier_->closeWith(FakeClose{code, "mid-frame", 0, false});
}

// Applies to the present carrier; the next one starts out talking again.
void FakeSession::setSilent(bool silent) {
  if (carrier_) carrier_->setSilent(silent);
}

void FakeSession::drop() {
  if (carrier_) carrier_->abort();
}

// Decides whether a client frame is new, and keeps the receive counter and the acknowledgements.
// Gaps are noted for the test but do not stop the frame from being handled.
FakeSession::Verdict FakeSession::checkInbound(const proto::Header& h) {
  if (!reliableFromClient(h)) return Verdict::process;
  Rx& rx = rx_[h.family];
  if (h.seq == 0) {
    // A frame that should be numbered but carries 0 is noted as a gap and leaves the counter as it
    // was.
    gaps_.push_back(FakeGap{h.family, v2::nextSeq(rx.seq), 0});
    return Verdict::process;
  }
  // While the counter is 0 nothing has been received, so the first number cannot be a duplicate.
  if (rx.seq != 0 && v2::seqAtOrBefore(h.seq, rx.seq)) return Verdict::duplicate;
  // With 5 received, frame 8 records that 6 was expected and moves the counter to 8; a late 6 then
  // counts as a duplicate.
  if (h.seq != v2::nextSeq(rx.seq)) gaps_.push_back(FakeGap{h.family, v2::nextSeq(rx.seq), h.seq});
  rx.seq = h.seq;
  ++rx.due;
  const FakeAcks& acks = owner_.acks_;
  // An acknowledgement goes out at once on the client's flag or after the set number of frames; an
  // every of 0 turns the count off. Otherwise the timer collects them.
  if (((h.flags & proto::kFlagAckNow) && acks.onAckNow) || (acks.every && rx.due >= acks.every)) {
    sendAck(h.family);
  } else if (acks.delayMs > 0 && !ackTimer_->isActive()) {
    // A running timer is not restarted, so the delay counts from the first frame waiting and
    // steady traffic cannot put it off.
    ackTimer_->start(acks.delayMs);
  }
  return Verdict::process;
}

void FakeSession::sendAck(unsigned channel) {
  // Without a carrier the count of frames due is kept; the next welcome reports the number
  // instead.
  if (!connected()) return;
  rx_[channel].due = 0;
  proto::SysAck m;
  m.channel = static_cast<uint8_t>(channel);
  // Naming the latest number covers the earlier ones too, so one message settles the whole
  // channel.
  m.seq = rx_[channel].seq;
  write(toQt(proto::encodeFrame(m, 0)));
}

void FakeSession::ackNow() {
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (rx_[ch].due > 0) sendAck(ch);
  }
}

void FakeSession::onAck(unsigned channel, uint32_t seq) {
  // The channel comes from the client, and pruneTo uses it as an index without checking.
  if (channel < kChannels) pruneTo(channel, seq);
}

void FakeSession::pruneTo(unsigned channel, uint32_t seq) {
  // The list is in sending order, so it is enough to remove from the front. With 4, 5 and 6
  // waiting, an acknowledgement of 5 leaves 6.
  auto& unacked = tx_[channel].unacked;
  while (!unacked.empty() && v2::seqAtOrBefore(unacked.front().seq, seq)) unacked.pop_front();
}

// Both directions start again from 0, except channel 0, which answerHello sets from the hello.
void FakeSession::resetChannels() {
  for (unsigned ch = 1; ch < kChannels; ++ch) {
    tx_[ch] = Tx{};
    rx_[ch] = Rx{};
  }
  heldReplies_.clear();
}

// Goes channel by channel and keeps the original order within each. Frames stay listed until the
// client acknowledges them, so another break replays them again.
void FakeSession::resendUnacked() {
  for (unsigned ch = 1; ch < kChannels; ++ch) {
    for (const auto& u : tx_[ch].unacked) write(u.bytes);
  }
}

// ---- FakeServer ----

class FakeServer::Impl {
 public:
  class Listener : public QTcpServer {
   public:
    Listener(FakeServer& owner, bool tls) : owner_(owner), tls_(tls) {}

   protected:
    // Each new TCP connection uses up one queued fault. Both listeners draw from the same queue,
    // so the order of connecting decides who gets which.
    void incomingConnection(qintptr descriptor) override {
      FakeServer::Fault fault = FakeServer::Fault::none;
      if (!owner_.faults_.empty()) {
        fault = owner_.faults_.front();
        owner_.faults_.pop_front();
      }
      if (!tls_) {
        auto* socket = new QTcpSocket;
        socket->setSocketDescriptor(descriptor);
        // Small answers go at once, as a real server's would (latency benches).
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        owner_.impl_->track(new Connection(owner_, socket, false, fault), this);
        return;
      }
      auto* socket = new QSslSocket;
      if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
      }
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      socket->setLocalCertificate(QSslCertificate(owner_.impl_->id.certPem));
      socket->setPrivateKey(QSslKey(owner_.impl_->id.keyPem, QSsl::Ec));
      // Clients are not asked for a certificate.
      socket->setPeerVerifyMode(QSslSocket::VerifyNone);
      // The connection attaches its slots before encryption starts, so it misses no data or
      // disconnect.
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
    // Keeps the list free of dead pointers, whichever way a connection comes to be deleted.
    QObject::connect(c, &QObject::destroyed, parent, [this, c] { std::erase(connections, c); });
  }

  // QUIC clients over corvel's server half, on the loop's thread.
  class QuicListener final : public corvel::quic::QuicServer::Handler {
   public:
    explicit QuicListener(FakeServer& owner) : owner_(owner) {}
    ~QuicListener() override {
      server_.reset();  // sessions first; their connections are deleted by the server
    }

    // Binds the UDP socket first, since the QUIC server needs the real port. False if the port is
    // taken or the QUIC server did not come up.
    bool listen(quint16 port) {
      if (!socket_.bind(QHostAddress::LocalHost, port)) return false;
      corvel::quic::Address local = addressOf(socket_.localAddress(), socket_.localPort());
      corvel::quic::QuicServer::Options options{owner_.impl_->id.certPem.toStdString(),
                                                owner_.impl_->id.keyPem.toStdString(),
                                                owner_.quicAlpn_};
      server_ = std::make_unique<corvel::quic::QuicServer>(
          options, *this, local,
          [this](const corvel::quic::Address& to, std::span<const uint8_t> p) {
            // Reading the address as IPv4 fits because addressOf builds no other kind.
            const auto* in = reinterpret_cast<const sockaddr_in*>(&to.storage);
            socket_.writeDatagram(reinterpret_cast<const char*>(p.data()),
                                  static_cast<qint64>(p.size()),
                                  QHostAddress(ntohl(in->sin_addr.s_addr)), ntohs(in->sin_port));
          });
      if (!server_->ok()) return false;
      timer_.setSingleShot(true);
      QObject::connect(&timer_, &QTimer::timeout, &socket_, [this] {
        // Handling a deadline usually leads to a later one, so the timer is set again afterwards.
        server_->handleExpiry();
        arm();
      });
      QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] { read(); });
      return true;
    }
    quint16 port() const { return socket_.localPort(); }
    void arm() {
      if (!server_) return;
      const uint64_t at = server_->nextExpiry();
      // The largest value means that no deadline is pending.
      if (at == UINT64_MAX) {
        timer_.stop();
        return;
      }
      const uint64_t now = corvel::quic::nowNs();
      // Rounds up to whole milliseconds, so that the timer does not fire before the deadline:
      // 1,000,001 ns becomes 2 ms. A deadline already past fires on the next turn of the loop.
      timer_.start(at <= now ? 0 : static_cast<int>((at - now + 999999) / 1000000));
    }

   private:
    static corvel::quic::Address addressOf(const QHostAddress& host, quint16 port) {
      corvel::quic::Address a;
      auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(host.toIPv4Address());
      in->sin_port = htons(port);
      a.len = sizeof(sockaddr_in);
      return a;
    }
    void read() {
      // One readyRead can stand for several datagrams, so the queue is read until it is empty.
      while (socket_.hasPendingDatagrams()) {
        QByteArray buf(static_cast<qsizetype>(socket_.pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 n = socket_.readDatagram(buf.data(), buf.size(), &from, &fromPort);
        if (n < 0) break;
        server_->receive(addressOf(from, fromPort),
                         std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()),
                                                  static_cast<size_t>(n)));
      }
      arm();
    }
    // Creates the connection on the session's first event and returns the same one afterwards. It
    // passes arm() along so that writes can reset the timer.
    Connection* connectionOf(corvel::quic::QuicServer::Session& s) {
      auto it = connections_.find(&s);
      if (it != connections_.end()) return it->second;
      auto* c = new Connection(owner_, s, [this] { arm(); });
      owner_.impl_->track(c, &socket_);
      connections_[&s] = c;
      return c;
    }
    void onIntroduction(corvel::quic::QuicServer::Session& s,
                        const corvel::quic::Introduction& intro) override {
      connectionOf(s)->onQuicIntroduction(intro);
    }
    void onFrame(corvel::quic::QuicServer::Session& s, bool,
                 std::span<const uint8_t> frame) override {
      connectionOf(s)->onQuicFrame(frame);
    }
    void onDatagram(corvel::quic::QuicServer::Session& s, std::span<const uint8_t> bytes) override {
      if (owner_.quicDatagrams_) connectionOf(s)->onQuicDatagram(bytes);
    }
    void onClosed(corvel::quic::QuicServer::Session& s,
                  const corvel::quic::CloseInfo& info) override {
      auto it = connections_.find(&s);
      if (it == connections_.end()) return;
      Connection* c = it->second;
      // Removed before the connection hears of it, so a later session at the same address gets a
      // connection of its own.
      connections_.erase(it);
      c->onQuicClosed(info);
    }

    FakeServer& owner_;
    QUdpSocket socket_;
    QTimer timer_;
    std::unique_ptr<corvel::quic::QuicServer> server_;
    std::map<corvel::quic::QuicServer::Session*, Connection*> connections_;
  };

  // An empty pin means that no identity has been made yet; both start functions test for that.
  TestIdentity id;
  QObject context;  // delayed answers die with the server
  std::unique_ptr<QuicListener> quic;
  std::unique_ptr<Listener> tls;
  std::unique_ptr<Listener> plain;
  // Does not own them; the Qt parent or the server's destructor deletes them.
  std::vector<Connection*> connections;
};

FakeServer::FakeServer(Mode mode) : impl_(std::make_unique<Impl>()), mode_(mode) {}

FakeServer::~FakeServer() {
  // Works on a copy, because each deletion removes an entry from the original list. The
  // connections go while the carrier records and sessions they touch still exist.
  const auto open = impl_->connections;
  for (auto* c : open) delete c;
  impl_->quic.reset();
  impl_.reset();
}

bool FakeServer::startQuic(quint16 port) {
  // The identity is shared with the TLS listener, so one pin fits both, whichever is started
  // first.
  if (impl_->id.pin.isEmpty()) impl_->id = makeTestIdentity();
  impl_->quic = std::make_unique<Impl::QuicListener>(*this);
  return impl_->quic->listen(port);
}

quint16 FakeServer::quicPort() const {
  return impl_->quic ? impl_->quic->port() : 0;
}

// For port 4433 the text is qv-v2q/1=":4433"; ma=86400, which a client may remember for a day.
QByteArray FakeServer::quicAltSvc() const {
  return "qv-v2q/1=\":" + QByteArray::number(quicPort()) + "\"; ma=86400";
}

// A port of 0 lets the system choose; wssUrl and wsUrl then read the real one. False if no
// identity could be made or a port is taken.
bool FakeServer::start(quint16 plainPort, quint16 tlsPort) {
  if (impl_->id.pin.isEmpty()) impl_->id = makeTestIdentity();
  if (impl_->id.pin.isEmpty()) return false;
  impl_->tls = std::make_unique<Impl::Listener>(*this, true);
  impl_->plain = std::make_unique<Impl::Listener>(*this, false);
  return impl_->tls->listen(QHostAddress::LocalHost, tlsPort) &&
         impl_->plain->listen(QHostAddress::LocalHost, plainPort);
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

void FakeServer::holdUpgradesUntilQuic(bool on) {
  holdForQuic_ = on;
  if (!on) releaseHeldUpgrades();
}

void FakeServer::releaseHeldUpgrades() {
  // Cleared first, because a released connection runs onData again and would otherwise be held
  // once more.
  holdForQuic_ = false;
  for (auto& release : std::exchange(heldUpgrades_, {})) release();
}

void FakeServer::pingAll(const QByteArray& payload) {
  for (auto* c : impl_->connections) c->ping(payload);
}

void FakeServer::sendFragmented(const QByteArray& payload, int pieces) {
  for (auto* c : impl_->connections) c->sendFragmented(payload, pieces);
}

void FakeServer::handle(const proto::MsgMeta& meta, FakeHandler handler) {
  handle(meta.family, meta.type, std::move(handler));
}

void FakeServer::handle(uint8_t family, uint8_t type, FakeHandler handler) {
  // A later handler for the same message replaces the earlier one.
  handlers_[static_cast<uint16_t>(family << 8 | type)] = std::move(handler);
}

// Sessions are held by pointer, so references to them stay valid while the list grows. The session
// can be resumed by its token from here on.
FakeSession& FakeServer::newSession() {
  auto& s =
      sessions_.emplace_back(std::make_unique<FakeSession>(*this, nextSession_++, randomToken()));
  byToken_[s->token()] = s.get();
  return *s;
}

// Sends a handler's reply now, after its delay, or once the session has a carrier again.
// Connection state is checked when the reply is due, not when the request came in.
void FakeServer::deliver(FakeSession& session, FakeReply reply, uint32_t rid) {
  if (reply.delayMs > 0) {
    // The delay is set to 0 before the reply is copied into the timer, so the second pass goes on
    // to send instead of waiting again.
    const int ms = std::exchange(reply.delayMs, 0);
    QTimer::singleShot(ms, &impl_->context,
                       [this, s = &session, reply, rid] { deliver(*s, reply, rid); });
    return;
  }
  // An answer due while the session has no carrier waits for the next one:
  // a replayed session gets it after the welcome, a new or soft one never.
  if (!session.connected()) {
    session.heldReplies_.push_back([this, s = &session, reply, rid] { deliver(*s, reply, rid); });
    return;
  }
  switch (reply.kind) {
    case FakeReply::Kind::ok: {
      proto::SysOk m;
      m.rid = rid;
      session.send(m);
      break;
    }
    case FakeReply::Kind::error:
      session.error(reply.err, rid);
      break;
    case FakeReply::Kind::message: {
      if (!reply.msg) break;
      // Puts the request's id into the answer, so handlers need not copy it themselves.
      RidSetter set(rid);
      reply.msg.get()->visitFields(set);
      session.send(*reply.msg);
      break;
    }
    case FakeReply::Kind::none:
      break;
  }
}

bool FakeServer::waitUntilAllClosed(int ms) const {
  const bool closed = waitUntil(
      [this] {
        for (const auto& c : carriers_) {
          if (c.open) return false;
        }
        return true;
      },
      ms);
  // Runs the event loop for another 20 ms, so that deletions and late events queued by the closing
  // are carried out.
  waitUntil([] { return false; }, 20);
  return closed;
}

// Keeps the event loop running while it waits, since the server and clients on this thread need
// it. The condition is evaluated once more at the end, so it should have no side effects.
bool FakeServer::waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

}  // namespace qv::tools
