/*
 * Listens on one TLS and one plain port and answers HTTP/1.1 requests with scripted, routed or
 * built-in replies. Each accepted socket gets a Connection, which buffers bytes, cuts out one
 * request at a time, has the origin record and answer it, and then writes the reply with the
 * framing, pace and faults it asks for. All connections share the origin's scripts, routes,
 * allocations and groups through a plain reference. The origin therefore owns the servers, which
 * own the connections, and tears them down before its own state. The work runs on Qt signals and
 * timers, so an event loop must be running.
 */
#include "fake_origin/fake_origin.h"
#include "fake_origin/test_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include <QHostAddress>
#include <QPointer>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>

namespace qv::tools {

namespace {

constexpr qint64 kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kMaxRequestBody = 1024 * 1024;
// Body bytes are queued only while fewer than this many are unsent. One more piece may follow, so
// the backlog stays below 256 + 64 = 320 KiB however large the generated body is.
constexpr qint64 kWriteAhead = 256 * 1024;
constexpr qint64 kPiece = 64 * 1024;

// Codes outside the list, such as the 405 of the relay and report routes, get the neutral text
// "Status".
QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

QByteArray jsonText(const nlohmann::json& value) {
  return QByteArray::fromStdString(value.dump());
}

// The body has the form {"error":{"code":"not_found"}}, shared by all built-in failures.
FakeResponse errorReply(int status, const char* code) {
  return FakeResponse::json(status, jsonText({{"error", {{"code", code}}}}));
}

// One client connection: reads requests one after another and writes each
// reply as its script says.
class Connection : public QObject {
 public:
  // The connection takes ownership of the socket, and its own parent is the server, so deleting
  // the server frees both. For TLS, encryptedBytesWritten also drives pump(), because pending()
  // counts encrypted bytes and room can appear when only those drain.
  Connection(FakeOrigin& origin, QTcpSocket* socket, bool tls)
      : origin_(origin), socket_(socket), tls_(tls) {
    socket_->setParent(this);
    connect(socket_, &QIODevice::readyRead, this, [this] { onData(); });
    connect(socket_, &QIODevice::bytesWritten, this, [this] { pump(); });
    if (auto* ssl = qobject_cast<QSslSocket*>(socket_)) {
      connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { pump(); });
    }
    // Deletion is deferred because this runs inside a signal of the socket, which is a child of
    // this object. Until then closed_ keeps late timers and held replies from writing.
    connect(socket_, &QAbstractSocket::disconnected, this, [this] {
      closed_ = true;
      deleteLater();
    });
    connect(&drip_, &QTimer::timeout, this, [this] { pump(true); });
  }

 private:
  // Bytes that arrive during a reply are only buffered; pump() takes them up once that reply is
  // finished.
  void onData() {
    if (closed_) return;
    buffer_.append(socket_->readAll());
    if (!busy_) parseNext();
  }

  // Handles buffered requests in order, so pipelined ones are answered one by one. It returns
  // without consuming anything while a request is incomplete, and the next readyRead parses it
  // again from the start.
  void parseNext() {
    while (!busy_ && !closed_) {
      const qsizetype end = buffer_.indexOf("\r\n\r\n");
      if (end < 0) {
        // The limit applies while the blank line that ends the headers has not arrived, so an
        // endless header cannot grow the buffer.
        if (buffer_.size() > kMaxHeaderBytes) drop();
        return;
      }
      FakeHttpRequest request;
      request.tls = tls_;
      // Splitting at "\n" leaves a "\r" on each line, which trimmed() removes.
      const QList<QByteArray> lines = buffer_.left(end).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      if (first.size() < 3) return drop();
      request.method = first[0];
      const QByteArray target = first[1];
      const qsizetype q = target.indexOf('?');
      request.path = q < 0 ? target : target.left(q);
      request.query = q < 0 ? QByteArray() : target.mid(q + 1);
      for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        // Names are lowered here because header() looks them up exactly. When a name is repeated,
        // the last value stays.
        request.headers[line.left(colon).trimmed().toLower()] = line.mid(colon + 1).trimmed();
      }
      // A missing or unreadable length becomes 0, meaning no body.
      const qint64 length = request.header("content-length").toLongLong();
      if (length < 0 || length > kMaxRequestBody) return drop();
      // With the blank line at offset 50 and a length of 10, the request needs 50 + 4 + 10 = 64
      // bytes. Anything beyond that stays in the buffer as the start of the next request.
      if (buffer_.size() < end + 4 + length) return;  // the rest of the body is on its way
      request.body = buffer_.mid(end + 4, length);
      buffer_.remove(0, end + 4 + length);
      keepAlive_ = request.header("connection").toLower() != "close";
      head_ = request.method == "HEAD";
      // The record is shared with the origin's list, so writeBody() can update its byte count
      // while the test looks on, and it survives clearRequests().
      current_ = origin_.record(std::move(request));
      FakeResponse reply = origin_.answer(*current_);
      origin_.noteReply(*current_, reply.status);
      respond(std::move(reply));
    }
  }

  // Starts a reply, either straight from parseNext() or later through a held callback. busy_ is
  // set first so that no other request is parsed until pump() has finished this one.
  void respond(FakeResponse response) {
    busy_ = true;
    if (response.hold) {
      auto hold = std::move(response.hold);
      // The callback may outlive the client, so it holds a guarded pointer that becomes null when
      // the connection is deleted.
      QPointer<Connection> self(this);
      hold([self](FakeResponse later) {
        if (self && !self->closed_) self->respond(std::move(later));
      });
      return;
    }
    out_ = std::move(response);
    total_ = out_.generatedBytes >= 0 ? out_.generatedBytes : out_.body.size();
    // total_ is what the headers announce and limit_ is what is really sent. A body of 1000 bytes
    // with dropAfterBytes 300 announces 1000, sends 300 and closes, so the client sees a truncated
    // body.
    limit_ = out_.dropAfterBytes >= 0 ? std::min<qint64>(out_.dropAfterBytes, total_) : total_;
    sent_ = 0;
    if (out_.headerDelayMs > 0) {
      QTimer::singleShot(out_.headerDelayMs, this, [this] { writeHead(); });
    } else {
      writeHead();
    }
  }

  void writeHead() {
    if (closed_) return;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(out_.status) + ' ' + reasonOf(out_.status) + "\r\n";
    // The framing headers are added below, so a reply's own list should not carry Content-Length
    // or Transfer-Encoding.
    for (const auto& [name, value] : out_.headers) head += name + ": " + value + "\r\n";
    switch (out_.framing) {
      case FakeResponse::Framing::contentLength:
        head += "Content-Length: " + QByteArray::number(total_) + "\r\n";
        break;
      case FakeResponse::Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      case FakeResponse::Framing::closeDelimited:
        head += "Connection: close\r\n";
        // Without a length or chunks, only the closing of the connection tells the client that the
        // body has ended.
        keepAlive_ = false;
        break;
    }
    // The close-delimited case has already written this header.
    if (!keepAlive_ && out_.framing != FakeResponse::Framing::closeDelimited) {
      head += "Connection: close\r\n";
    }
    head += "\r\n";
    socket_->write(head);
    headSent_ = true;
    // A HEAD reply keeps the Content-Length computed above but sends no body. Zeroing total_ as
    // well keeps pump() from taking it for a body to be cut short.
    if (head_) limit_ = total_ = 0;
    // The timer must run before pump() is called, otherwise pump() would send the body at full
    // speed.
    if (out_.dripBytes > 0 && out_.dripIntervalMs > 0) drip_.start(out_.dripIntervalMs);
    pump();
  }

  // Under TLS, data waits in two places, as plain bytes and as encrypted ones, and both count
  // towards the write-ahead limit.
  qint64 pending() const {
    qint64 n = socket_->bytesToWrite();
    if (auto* ssl = qobject_cast<QSslSocket*>(socket_)) n += ssl->encryptedBytesToWrite();
    return n;
  }

  // Sends the next n body bytes from offset sent_. As a chunk, a full piece of 65536 bytes is
  // preceded by its size in hexadecimal, "10000".
  void writeBody(qint64 n) {
    QByteArray piece = out_.generatedBytes >= 0 ? QByteArray(n, 'x') : out_.body.mid(sent_, n);
    if (out_.framing == FakeResponse::Framing::chunked) {
      socket_->write(QByteArray::number(n, 16) + "\r\n" + piece + "\r\n");
    } else {
      socket_->write(piece);
    }
    sent_ += n;
    if (current_) current_->replyBodyBytesSent = sent_;
  }

  // Moves the current reply forward and completes it when limit_ is reached. It is called after
  // the head, whenever the socket drains and on each drip tick; only the last passes tick, so a
  // draining socket cannot speed up a drip.
  void pump(bool tick = false) {
    // headSent_ holds the body back during a header delay, when bytes of an earlier reply may
    // still drain. pumping_ stops a signal raised by a write from entering the loop again.
    if (closed_ || !busy_ || !headSent_ || pumping_) return;
    pumping_ = true;
    if (drip_.isActive()) {
      // One piece per tick of the drip timer.
      if (tick && sent_ < limit_) {
        writeBody(std::min<qint64>(out_.dripBytes, limit_ - sent_));
      }
    } else {
      while (sent_ < limit_ && pending() < kWriteAhead) {
        writeBody(std::min<qint64>(kPiece, limit_ - sent_));
      }
    }
    pumping_ = false;
    if (sent_ < limit_) return;
    drip_.stop();
    // Checked before the final chunk is written, so a cut chunked body lacks its terminator and
    // the client can tell it is incomplete.
    if (out_.dropAfterBytes >= 0 && out_.dropAfterBytes < total_) return drop();
    if (out_.framing == FakeResponse::Framing::chunked && !head_) socket_->write("0\r\n\r\n");
    // The state is cleared before parseNext(), which does nothing while busy_ is set. This call is
    // what starts a request that was buffered during the reply.
    busy_ = false;
    headSent_ = false;
    current_ = nullptr;
    if (!keepAlive_) return drop();
    parseNext();
  }

  // Closes after what is already written has gone out.
  void drop() {
    // Staying busy keeps requests that are already buffered from being answered on a closing
    // connection.
    busy_ = true;
    drip_.stop();
    socket_->disconnectFromHost();
  }

  FakeOrigin& origin_;
  QTcpSocket* socket_;
  bool tls_;
  // Received bytes not yet consumed by a request.
  QByteArray buffer_;
  FakeResponse out_;
  std::shared_ptr<FakeHttpRequest> current_;
  qint64 total_ = 0;
  qint64 limit_ = 0;
  qint64 sent_ = 0;
  // Set from the start of a reply, held ones included, until its last byte has been queued.
  bool busy_ = false;
  bool headSent_ = false;
  bool keepAlive_ = true;
  bool head_ = false;
  bool closed_ = false;
  bool pumping_ = false;
  QTimer drip_;
};

}  // namespace

QByteArray randomHex(int bytes) {
  QByteArray raw(bytes, 0);
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes);
  return raw.toHex();
}

// Turns accepted descriptors into connections; the tls flag decides between a plain socket and one
// that starts a server handshake.
class FakeOrigin::Server : public QTcpServer {
 public:
  Server(FakeOrigin& origin, bool tls) : origin_(origin), tls_(tls) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    if (!tls_) {
      auto* socket = new QTcpSocket;
      socket->setSocketDescriptor(descriptor);
      (new Connection(origin_, socket, false))->setParent(this);
      return;
    }
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    socket->setLocalCertificate(origin_.certificate_);
    // The key is read as an elliptic-curve key in PEM form, so the test identity has to supply
    // that type.
    socket->setPrivateKey(QSslKey(origin_.keyPem_, QSsl::Ec));
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    (new Connection(origin_, socket, true))->setParent(this);
    // Started after the Connection has connected its signals, so it sees everything the socket
    // reports from the handshake on.
    socket->startServerEncryption();
  }

 private:
  FakeOrigin& origin_;
  bool tls_;
};

QByteArray FakeHttpRequest::header(const QByteArray& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  return it == headers.end() ? QByteArray() : it->second;
}

FakeResponse FakeResponse::json(int status, QByteArray text) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(text);
  return r;
}

FakeResponse FakeResponse::redirect(int status, QByteArray location) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  r.body = "moved";
  return r;
}

FakeResponse FakeResponse::tooManyRequests(int retryAfterSeconds) {
  FakeResponse r = errorReply(429, "rate_limited");
  r.headers.emplace_back("Retry-After", QByteArray::number(retryAfterSeconds));
  return r;
}

// Only the size is stored; writeBody() makes the bytes as they are sent.
FakeResponse FakeResponse::ofSize(std::int64_t bytes, Framing framing) {
  FakeResponse r;
  r.generatedBytes = bytes;
  r.framing = framing;
  return r;
}

FakeOrigin::FakeOrigin() = default;
FakeOrigin::~FakeOrigin() {
  // Connections go with their server, before the state they use.
  https_.reset();
  http_.reset();
}

// Identity, key and pin are set before listening because each incoming TLS connection reads them.
// An address outside loopback is refused before any port opens, and port 0 lets the system choose
// free ones.
bool FakeOrigin::start(const QString& address) {
  address_ = address;
  const TestIdentity id = makeTestIdentity();
  if (id.certPem.isEmpty() || id.keyPem.isEmpty() || id.pin.isEmpty()) return false;
  certificate_ = QSslCertificate(id.certPem, QSsl::Pem);
  keyPem_ = id.keyPem;
  pin_ = id.pin;
  https_ = std::make_unique<Server>(*this, true);
  http_ = std::make_unique<Server>(*this, false);
  const QHostAddress at(address_);
  if (!at.isLoopback()) return false;
  return https_->listen(at, 0) && http_->listen(at, 0);
}

quint16 FakeOrigin::httpsPort() const {
  return https_ ? https_->serverPort() : 0;
}
quint16 FakeOrigin::httpPort() const {
  return http_ ? http_->serverPort() : 0;
}

QUrl FakeOrigin::httpsUrl(const QString& path) const {
  return QUrl(QString("https://%1:%2%3").arg(address_).arg(httpsPort()).arg(path));
}

QUrl FakeOrigin::httpUrl(const QString& path) const {
  return QUrl(QString("http://%1:%2%3").arg(address_).arg(httpPort()).arg(path));
}

void FakeOrigin::script(const QByteArray& path, FakeResponse response) {
  scripts_[path].push_back(std::move(response));
}

void FakeOrigin::setHandler(const QByteArray& path, Handler handler) {
  handlers_[path] = std::move(handler);
}

void FakeOrigin::setPrefixHandler(const QByteArray& prefix, Handler handler) {
  prefixHandlers_[prefix] = std::move(handler);
}

// Counts recorded requests only, so it gives 0 with recording off and starts again after
// clearRequests(). The query is not part of the compared path.
int FakeOrigin::countFor(const QByteArray& path) const {
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const auto& r) { return r->path == path; }));
}

// Copies the records, so a returned byte count no longer moves while its reply continues.
std::vector<FakeHttpRequest> FakeOrigin::requests() const {
  std::vector<FakeHttpRequest> out;
  for (const auto& r : requests_) out.push_back(*r);
  return out;
}

// The request is handed back even when it is not kept, since the connection needs it until the
// reply ends.
std::shared_ptr<FakeHttpRequest> FakeOrigin::record(FakeHttpRequest request) {
  auto kept = std::make_shared<FakeHttpRequest>(std::move(request));
  if (recording_) requests_.push_back(kept);
  return kept;
}

// "Bearer " has 7 characters, so "Bearer abc" yields "abc" and an empty token fails. With no
// accepted list, any other token passes.
bool FakeOrigin::authorized(const FakeHttpRequest& request) const {
  const QByteArray auth = request.header("authorization");
  if (!auth.startsWith("Bearer ") || auth.size() <= 7) return false;
  return acceptedBearers_.empty() || acceptedBearers_.count(auth.mid(7)) > 0;
}

// Looks in turn at scripts, exact routes, prefix routes and the built-in API. A used-up script
// queue stays in the map but is skipped, so the path falls back to its normal route.
FakeResponse FakeOrigin::answer(FakeHttpRequest& request) {
  if (auto it = scripts_.find(request.path); it != scripts_.end() && !it->second.empty()) {
    FakeResponse r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
  if (auto it = handlers_.find(request.path); it != handlers_.end()) return it->second(request);
  // A longer prefix sorts after the shorter one it begins with, so walking backwards tries
  // "/api/accounts/" before "/api/".
  for (auto it = prefixHandlers_.rbegin(); it != prefixHandlers_.rend(); ++it) {
    if (request.path.startsWith(it->first)) return it->second(request);
  }
  if (request.path == "/api/terms") {
    // Unlike the relay routes, the terms are open to requests without a bearer as long as no
    // accepted list is set.
    if (!acceptedBearers_.empty() && !authorized(request)) return errorReply(401, "unauthorized");
    return FakeResponse::json(200,
                              jsonText({{"version", termsVersion_.toStdString()},
                                        {"url", httpsUrl("/terms").toString().toStdString()}}));
  }
  if (request.path.startsWith("/api/relay/")) return relay(request);
  if (request.path == "/api/reports") return report(request);
  return errorReply(404, "not_found");
}

FakeResponse FakeOrigin::report(const FakeHttpRequest& request) {
  if (request.method != "POST") return errorReply(405, "method_not_allowed");
  if (!authorized(request)) return errorReply(401, "unauthorized");
  // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and so
  // ends in the 400 below.
  const auto body = nlohmann::json::parse(
      request.body.constData(), request.body.constData() + request.body.size(), nullptr, false);
  if (!body.is_object()) return errorReply(400, "bad_request");
  // Stored before the reply is built, so the first report is "r1".
  reports_.push_back(request.body);
  return FakeResponse::json(
      200, jsonText({{"report", {{"id", "r" + std::to_string(reports_.size())}}}}));
}

// Plays the relay API: pair allocations and their release, group seats and leaving. Method, bearer
// and JSON object are checked once for all of these paths, so even an unknown relay path answers
// 405, 401 or 400 before 404.
FakeResponse FakeOrigin::relay(const FakeHttpRequest& request) {
  if (request.method != "POST") return errorReply(405, "method_not_allowed");
  if (!authorized(request)) return errorReply(401, "unauthorized");
  const auto body = nlohmann::json::parse(
      request.body.constData(), request.body.constData() + request.body.size(), nullptr, false);
  if (!body.is_object()) return errorReply(400, "bad_request");
  const std::string relayAddr = address_.toStdString() + ":" + std::to_string(httpsPort());
  if (request.path == "/api/relay/allocate") {
    if (!body.contains("peerFingerprint")) return errorReply(400, "bad_request");
    const std::int64_t id = nextAllocId_++;
    allocations_.insert(id);
    const std::string leg0 = randomHex(16).toStdString(), leg1 = randomHex(16).toStdString();
    // The sink hears of the leg tokens before the client does, so the test's relay can know them
    // by the time the client connects.
    if (onAllocate_) onAllocate_(id, leg0, leg1);
    nlohmann::json grant{
        {"relayAddr", pairRelay_.empty() ? relayAddr : pairRelay_},
        {"allocId", id},
        {"legToken", {leg0, leg1}},
        {"expiry", 600},
        {"forwarder", {{"available", true}, {"meshMax", 4}, {"maxMembers", 25}, {"loudest", 3}}}};
    // Without a stream address the member is an empty object, which still advertises the carrier
    // but names no endpoint.
    if (allocationStream_)
      grant["stream"] = pairStream_.empty() ? nlohmann::json::object()
                                            : nlohmann::json{{"endpoint", pairStream_}};
    return FakeResponse::json(200, jsonText(grant));
  }
  if (request.path == "/api/relay/release") {
    // Ids start at 1, so a missing id becomes 0 and matches nothing. The request is recorded
    // either way, and a second release of the same id answers false.
    const auto id = body.value("allocId", std::int64_t{0});
    releaseRequests_.push_back(id);
    return FakeResponse::json(200, jsonText({{"released", allocations_.erase(id) > 0}}));
  }
  if (request.path == "/api/relay/group") {
    const std::string call = body.value("call", std::string());
    if (call.empty()) return errorReply(400, "bad_request");
    // The first seat of a call creates its group; later seats reuse the id and report "created" as
    // false.
    const bool created = groups_.count(call) == 0;
    if (created) groups_[call] = nextGroupId_++;
    // The counter runs across all groups and wraps after slot 31, so the 33rd seat handed out gets
    // slot 0 again.
    const int slot = nextSlot_++ % 32;
    const std::string token = randomHex(16).toStdString();
    if (onSeat_) onSeat_(groups_[call], slot, token);
    nlohmann::json forwarder{{"relayAddr", groupUdp_.empty() ? relayAddr : groupUdp_},
                             {"groupId", groups_[call]},
                             {"slot", slot},
                             {"token", token},
                             {"expiry", 600},
                             {"maxMembers", 25},
                             {"created", created},
                             {"rejoined", false}};
    if (groupClass_) forwarder["audioClass"] = *groupClass_;
    if (groupSelection_) forwarder["selection"] = *groupSelection_;
    return FakeResponse::json(
        200,
        jsonText({{"forwarder", forwarder},
                  {"stream", {{"endpoint", groupStream_.empty() ? relayAddr : groupStream_}}}}));
  }
  if (request.path == "/api/relay/group/leave") {
    const auto id = body.value("groupId", std::int64_t{0});
    leaveRequests_.push_back(id);
    const auto it =
        std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.second == id; });
    const bool left = it != groups_.end();
    // One leave removes the whole group entry, so the next seat for that call gets a new group id
    // with "created" true.
    if (left) groups_.erase(it);
    return FakeResponse::json(200, jsonText({{"left", left}}));
  }
  return errorReply(404, "not_found");
}

}  // namespace qv::tools
