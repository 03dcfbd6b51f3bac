/*
 * Opens a WebSocket by hand over TCP or TLS and then runs the client side of the protocol on it. A
 * connect first gets a session token, then lets an UpgradeJob send the request and collect the
 * reply head; the checked socket moves into a shared State, which a carrier object wraps. Socket
 * signals feed bytes to the State's parser, whose events become listener calls, pongs or the
 * closing handshake. Frames, an error or an end that come before listen() are held and replayed
 * there. Every way of ending runs through State::finish(), which acts once and wakes the
 * coroutines waiting in close().
 */
#include "v2_client/io_v2_socket.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/rand.h>

#include <coroutine>
#include <utility>
#include <vector>

#include "net/http_error.h"
#include "net/origin_policy.h"
#include "net/v2_pin.h"
#include "proto_v2/frame.h"
#include "v2_client/session_scope.h"
#include "v2_client/ws_codec.h"

namespace qv::v2 {

using app::HttpError;

namespace {

constexpr char kSubprotocol[] = "quorvanta.v2";

// Throws when OpenSSL cannot supply the bytes, so neither an upgrade key nor a mask is ever built
// from the zero-filled buffer.
std::string secureRandom(int n) {
  std::string out(static_cast<std::size_t>(n), '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1) {
    throw std::runtime_error("no secure random bytes");
  }
  return out;
}

// RFC 6455 requires a client to mask each frame with a fresh unpredictable key, so this is called
// once per frame written.
std::array<std::uint8_t, 4> maskKey() {
  const std::string r = secureRandom(4);
  return {static_cast<std::uint8_t>(r[0]), static_cast<std::uint8_t>(r[1]),
          static_cast<std::uint8_t>(r[2]), static_cast<std::uint8_t>(r[3])};
}

QByteArray toQt(const ws::Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// Knows only "https": connect() has already turned wss into https by the time a URL gets here.
bool secure(const QUrl& url) {
  return url.scheme().toLower() == "https";
}

// Resumes a coroutine from the event loop, never from inside a socket signal.
void resumeLater(QObject* context, std::coroutine_handle<> h) {
  // The queued call belongs to the context object. If that object is destroyed first, Qt drops the
  // call and the coroutine is not resumed, so whoever waits must keep the context's owner alive.
  QMetaObject::invokeMethod(
      context, [h] { h.resume(); }, Qt::QueuedConnection);
}

}  // namespace

std::size_t IoV2SocketConnector::maxMessageBytes() {
  return proto::kHeaderSize + proto::kMaxBodyLength;
}

// ---- the open carrier ----

struct IoV2Socket::State : std::enable_shared_from_this<IoV2Socket::State> {
  // Becomes null by itself once the socket is deleted, which is why users test it before each
  // access.
  QPointer<QTcpSocket> socket;
  ws::FrameParser parser{IoV2SocketConnector::maxMessageBytes(), false};
  std::optional<std::string> altSvc;
  // Empty until listen() and again once the carrier is being destroyed; while it is empty,
  // incoming frames go to the early list.
  std::optional<V2SocketEvents> events;
  std::vector<QByteArray> early;  // frames before listen()
  std::optional<std::string> earlyError;
  // The first code recorded wins; finish() fills in 1006 if none was.
  std::optional<int> code;
  // Set by whichever path sends the close frame first, our own close or the answer to the peer's,
  // so that only one goes out.
  bool closeSent = false;
  bool ended = false;
  std::vector<std::coroutine_handle<>> closeWaiters;
  // Receiver of the socket and timer connections. It dies with the State, which cuts them, so
  // their raw State pointers cannot be used afterwards.
  QObject context;

  void write(ws::Opcode op, std::string_view payload) {
    // Writing after the end is silently dropped; callers need not check first.
    if (!socket || ended) return;
    socket->write(toQt(ws::encodeFrame(op, payload, true, maskKey())));
  }

  // The closing handshake gets kCloseWaitMs; then the socket is dropped.
  void sendClose(int c, std::string_view reason) {
    if (closeSent || ended) return;
    // The code passed in is not stored here. closeCode() later reports what the peer answers, or
    // 1006 if the wait runs out without an answer.
    closeSent = true;
    write(ws::Opcode::close, ws::closePayload(c, reason));
    auto* wait = new QTimer(&context);
    wait->setSingleShot(true);
    QObject::connect(wait, &QTimer::timeout, &context, [this] {
      // The ended callback inside finish() may release the last outside owner, so this reference
      // holds the State until the handler returns.
      auto keep = shared_from_this();
      finish();
    });
    wait->start(IoV2SocketConnector::kCloseWaitMs);
  }

  // With a listener the text goes straight to its error callback, or is dropped if it has none.
  // Without one the latest text is kept for listen().
  void deliverError(const std::string& what) {
    if (events && events->error) {
      events->error(what);
    } else if (!events) {
      earlyError = what;
    }
  }

  void onData(std::string_view bytes) {
    for (auto& e : parser.feed(bytes)) {
      // Handling an earlier event of the same batch may have ended the connection, through a
      // listener that drops the carrier or through a disconnect. The remaining events are then
      // discarded.
      if (ended) return;
      switch (e.kind) {
        case ws::Event::Kind::binary: {
          QByteArray frame(e.payload.data(), static_cast<qsizetype>(e.payload.size()));
          if (events) {
            if (events->message) events->message(frame);
          } else {
            early.push_back(std::move(frame));
          }
          break;
        }
        case ws::Event::Kind::text:
          // Frames are binary only; the message is dropped.
          sendClose(4430, "text message in quorvanta.v2");
          break;
        case ws::Event::Kind::ping:
          write(ws::Opcode::pong, e.payload);
          break;
        case ws::Event::Kind::pong:
          break;
        case ws::Event::Kind::close:
          // Recorded even when this side started the handshake: after close(1000) and an echoed
          // 1000, closeCode() gives 1000.
          if (!code) code = e.code;
          // If our close frame is already out, the peer's is the answer to it and needs no reply.
          if (!closeSent) {
            closeSent = true;
            // 1005 stands for a close frame without a status and must not appear on the wire, so
            // it is answered with an empty payload. Any other code is echoed, 1000 for 1000.
            write(ws::Opcode::close, e.code == 1005 ? std::string() : ws::closePayload(e.code, ""));
          }
          // Unlike abort(), this lets Qt write out pending data first, so the close reply still
          // leaves.
          if (socket) socket->disconnectFromHost();
          break;
        case ws::Event::Kind::failure:
          deliverError(e.code == 1009 ? "message too large" : "protocol error");
          sendClose(e.code, e.code == 1009 ? "message too large" : "protocol error");
          // The peer's answer is not awaited after a parse failure, so the local reason becomes
          // the close code, for instance 1009 for a message over the limit.
          if (!code) code = e.code;
          if (socket) socket->disconnectFromHost();
          break;
      }
    }
  }

  // The single end of the connection, reached from the disconnect, error and time-out handlers and
  // from the destructor. Later calls return at the first line, so the listener hears of the end
  // once.
  void finish() {
    if (ended) return;
    ended = true;
    // 1006 means the connection ended without a close frame being received.
    if (!code) code = 1006;
    if (socket) {
      // Cut the signals before abort(), which would otherwise emit disconnected back into this
      // State.
      socket->disconnect(&context);
      socket->abort();
      // Deletion is deferred because finish() can be running inside one of this socket's own
      // signals.
      socket->deleteLater();
    }
    if (events && events->ended) events->ended();
    // The list is emptied before the handles are queued, so no handle can be resumed twice.
    for (auto h : std::exchange(closeWaiters, {})) resumeLater(&context, h);
  }
};

// Needs a State whose socket is already set. From here on the socket's signals drive the State;
// bytes that arrived earlier must be fed in by the caller, as upgrade() does.
IoV2Socket::IoV2Socket(std::shared_ptr<State> state) : state_(std::move(state)) {
  auto* s = state_->socket.data();
  State* st = state_.get();
  // Each handler keeps the state alive: a listener may drop the carrier.
  QObject::connect(s, &QIODevice::readyRead, &st->context, [st] {
    auto keep = st->shared_from_this();
    if (!st->socket) return;
    const QByteArray bytes = st->socket->readAll();
    st->onData(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  });
  QObject::connect(s, &QAbstractSocket::disconnected, &st->context, [st] {
    auto keep = st->shared_from_this();
    st->finish();
  });
  QObject::connect(s, &QAbstractSocket::errorOccurred, &st->context,
                   [st](QAbstractSocket::SocketError e) {
                     auto keep = st->shared_from_this();
                     // The peer hanging up is an ordinary end, not an error: the listener gets
                     // just the ended call, and the code shows whether a close frame came before
                     // it.
                     if (e != QAbstractSocket::RemoteHostClosedError && st->socket) {
                       st->deliverError(st->socket->errorString().toStdString());
                     }
                     st->finish();
                   });
}

IoV2Socket::~IoV2Socket() {
  // Clear the listener first, so that the finish() below cannot call back into an owner that is
  // letting go of the carrier.
  state_->events.reset();
  if (!state_->ended) {
    state_->sendClose(1001, "");
    // finish() aborts the socket and would discard buffered output, so push the 1001 close frame
    // to the system now, as far as it goes without blocking.
    if (state_->socket) state_->socket->flush();
    state_->finish();
  }
}

// Replays what happened before there was a listener in its natural order: frames, then the error,
// then the end.
void IoV2Socket::listen(V2SocketEvents events) {
  state_->events = std::move(events);
  // Taken out of the State before the callbacks run, so a later listen() does not deliver the same
  // frames again.
  auto early = std::exchange(state_->early, {});
  for (const auto& f : early) {
    if (state_->events->message) state_->events->message(f);
  }
  if (state_->earlyError && state_->events->error) state_->events->error(*state_->earlyError);
  // finish() found no listener to tell if the connection ended earlier, so the call is made up for
  // here.
  if (state_->ended && state_->events->ended) state_->events->ended();
}

void IoV2Socket::send(const QByteArray& frame) {
  state_->write(ws::Opcode::binary,
                std::string_view(frame.constData(), static_cast<std::size_t>(frame.size())));
}

namespace {
struct EndedWait {
  IoV2Socket::State* st;
  // The connection may already be over after sendClose(). Suspending then would wait forever,
  // since finish() has already emptied the waiter list.
  bool await_ready() const noexcept { return st->ended; }
  void await_suspend(std::coroutine_handle<> h) { st->closeWaiters.push_back(h); }
  void await_resume() const noexcept {}
};
}  // namespace

QCoro::Task<> IoV2Socket::close(int code, QString reason) {
  // The coroutine holds its own reference, so the carrier may be destroyed during the wait: the
  // destructor's finish() still finds the State and queues the resume.
  auto state = state_;
  if (state->ended) co_return;
  // Does nothing if a close is already under way; this call then just joins the wait for its end.
  state->sendClose(code, reason.toStdString());
  co_await EndedWait{state.get()};
}

std::optional<int> IoV2Socket::closeCode() const {
  // Withheld until the connection has ended, although the code may be recorded earlier, when the
  // peer's close frame arrives.
  return state_->ended ? state_->code : std::nullopt;
}

std::optional<std::string> IoV2Socket::altSvc() const {
  return state_->altSvc;
}

// ---- the upgrade ----

namespace {

// One upgrade request in flight: opens the socket, sends the request and
// collects the reply's header block (at most 16 KiB).
class UpgradeJob {
 public:
  enum class Failure { none, timeout, certificate, socket, closed, headersTooLarge, malformed };

  // Starts connecting at once. The outcome is stored in the job, so it does not matter whether it
  // arrives before or after the caller awaits finished().
  UpgradeJob(const QUrl& url, const std::optional<std::string>& pin, QByteArray request)
      : request_(std::move(request)) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &context_,
                     [this] { fail(Failure::timeout, "The upgrade timed out."); });
    const QString host = url.host();
    const quint16 port = static_cast<quint16>(url.port(secure(url) ? 443 : 80));
    if (secure(url)) {
      // Created without a parent: the job owns the socket until take() hands it over.
      auto* tls = new QSslSocket();
      socket_ = tls;
      QSslConfiguration config = QSslConfiguration::defaultConfiguration();
      if (pin) config.setCaCertificates({});  // nothing but the pin vouches
      tls->setSslConfiguration(config);
      // With the CA list emptied, a pinned server fails normal verification and lands here, and
      // the errors are waived only if its own certificate matches the pin. Without a pin nothing
      // is waived and Qt ends the handshake.
      QObject::connect(tls, &QSslSocket::sslErrors, &context_, [tls, pin] {
        if (!pin) return;
        const QByteArray der = tls->peerCertificate().toDer();
        const auto* d = reinterpret_cast<const std::uint8_t*>(der.constData());
        if (app::V2Pin::matches(*pin, std::span(d, static_cast<std::size_t>(der.size())))) {
          tls->ignoreSslErrors();
        }
      });
      // Socket options only take once the socket exists: set before the
      // connect, no-delay would be dropped.
      QObject::connect(tls, &QAbstractSocket::connected, &context_,
                       [tls] { tls->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
      // The request can carry the session token, so it waits for the finished TLS handshake and
      // not merely for the TCP connection.
      QObject::connect(tls, &QSslSocket::encrypted, &context_, [this] { sendRequest(); });
      timer_.start(IoV2SocketConnector::kOpenMs);
      tls->connectToHostEncrypted(host, port);
    } else {
      socket_ = new QTcpSocket();
      QObject::connect(socket_, &QAbstractSocket::connected, &context_, [this] {
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sendRequest();
      });
      timer_.start(IoV2SocketConnector::kOpenMs);
      socket_->connectToHost(host, port);
    }
    QObject::connect(socket_, &QIODevice::readyRead, &context_, [this] { onData(); });
    QObject::connect(socket_, &QAbstractSocket::errorOccurred, &context_,
                     [this](QAbstractSocket::SocketError e) { onError(e); });
  }

  // Covers every exit of upgrade() that did not take the socket, including its exceptions.
  ~UpgradeJob() {
    if (socket_) {
      socket_->disconnect(&context_);
      socket_->abort();
      socket_->deleteLater();
    }
  }

  struct Wait {
    UpgradeJob* job;
    bool await_ready() const noexcept { return job->done_; }
    // Room for one waiter only; a second co_await would replace the first handle.
    void await_suspend(std::coroutine_handle<> h) { job->waiter_ = h; }
    void await_resume() const noexcept {}
  };
  Wait finished() { return Wait{this}; }

  Failure failure() const { return failure_; }
  const std::string& message() const { return message_; }
  const ws::ReplyHead& head() const { return head_; }
  // Hands the socket over with the bytes that followed the header block.
  QTcpSocket* take(std::string& leftover) {
    // Detach the job's handlers so that they no longer consume bytes meant for the new owner.
    socket_->disconnect(&context_);
    // The server may send frames right behind its reply. With 200 bytes buffered and a head of
    // 180, the last 20 are passed on.
    leftover = buffer_.substr(consumed_);
    return std::exchange(socket_, nullptr);
  }

 private:
  void sendRequest() {
    if (done_) return;
    // Also set on a plain connection, where it has no effect because onError() reads it only for
    // TLS sockets.
    encrypted_ = true;
    socket_->write(request_);
    // Restarts the limit, so connecting and waiting for the reply get kOpenMs each.
    timer_.start(IoV2SocketConnector::kOpenMs);
  }

  void onData() {
    // Once the head is complete, further bytes stay in the socket's buffer, where upgrade() picks
    // them up.
    if (done_) return;
    const QByteArray bytes = socket_->readAll();
    buffer_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The whole buffer is parsed again on each arrival; a head that is still incomplete gives
    // neither an error nor a result, and the job keeps waiting.
    const ws::HeadResult r = ws::parseReplyHead(buffer_);
    if (r.tooLarge) return fail(Failure::headersTooLarge, "Upgrade reply headers too large.");
    if (r.malformed) return fail(Failure::malformed, "Malformed upgrade reply.");
    if (!r.head) return;
    head_ = *r.head;
    consumed_ = r.consumed;
    complete();
  }

  void onError(QAbstractSocket::SocketError e) {
    if (done_) return;
    // On a TLS socket, an internal TLS error before encryption is up counts as a certificate
    // failure too. After that point it is an ordinary socket error.
    if (e == QAbstractSocket::SslHandshakeFailedError ||
        (secure_socket() && !encrypted_ && e == QAbstractSocket::SslInternalError)) {
      return fail(Failure::certificate, socket_->errorString().toStdString());
    }
    if (e == QAbstractSocket::RemoteHostClosedError) {
      return fail(Failure::closed, "Connection closed before the upgrade reply.");
    }
    fail(Failure::socket, socket_->errorString().toStdString());
  }

  bool secure_socket() const { return qobject_cast<QSslSocket*>(socket_) != nullptr; }

  void fail(Failure f, std::string message) {
    // The first outcome stands; a time-out or error that follows it changes nothing.
    if (done_) return;
    failure_ = f;
    message_ = std::move(message);
    complete();
  }

  void complete() {
    done_ = true;
    timer_.stop();
    // The resume must be queued: the coroutine destroys this job when it leaves upgrade(), which
    // must not happen while one of the job's own handlers is still running.
    if (auto h = std::exchange(waiter_, {})) resumeLater(&context_, h);
  }

  QObject context_;
  QTcpSocket* socket_ = nullptr;
  QTimer timer_;
  QByteArray request_;
  std::string buffer_;
  std::size_t consumed_ = 0;
  ws::ReplyHead head_;
  Failure failure_ = Failure::none;
  std::string message_;
  bool encrypted_ = false;
  bool done_ = false;
  std::coroutine_handle<> waiter_;
};

// Builds the request with the path and query kept percent-encoded. An empty token leaves its
// header out.
QByteArray requestFor(const QUrl& url, const std::string& key, const QString& token) {
  QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toUtf8();
  const bool defaultPort = url.port(-1) == -1;
  QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  // QUrl returns an IPv6 host without brackets, but the Host header needs them: ::1 with port 8443
  // becomes [::1]:8443.
  if (host.contains(':')) host = "[" + host + "]";
  if (!defaultPort) host += ":" + QByteArray::number(url.port());
  QByteArray r = "GET " + target + " HTTP/1.1\r\n";
  r += "Host: " + host + "\r\n";
  r += "Connection: Upgrade\r\n";
  r += "Upgrade: websocket\r\n";
  r += "Sec-WebSocket-Key: " + QByteArray::fromStdString(key) + "\r\n";
  r += "Sec-WebSocket-Version: 13\r\n";
  r += QByteArray("Sec-WebSocket-Protocol: ") + kSubprotocol + "\r\n";
  if (!token.isEmpty()) r += "X-App-Session-Token: " + token.toUtf8() + "\r\n";
  r += "\r\n";
  return r;
}

// Reads what remains of a refused reply and lets the socket go.
void discardInBackground(QTcpSocket* socket) {
  QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
  QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
  auto* limit = new QTimer(socket);
  limit->setSingleShot(true);
  QObject::connect(limit, &QTimer::timeout, socket, [socket] { socket->abort(); });
  limit->start(IoV2SocketConnector::kOpenMs);
}

QCoro::Task<std::unique_ptr<IoV2Socket>> upgrade(QUrl url, std::optional<std::string> pin,
                                                 QString token) {
  // A new key for each attempt; the server's accept value is checked against it below.
  const std::string key = ws::base64(secureRandom(16));
  UpgradeJob job(url, pin, requestFor(url, key, token));
  co_await job.finished();
  switch (job.failure()) {
    case UpgradeJob::Failure::none:
      break;
    case UpgradeJob::Failure::certificate:
      // Carries no status, so connect() passes it on and does not retry with a new token.
      throw V2UpgradeRefused("certificate", std::nullopt);
    case UpgradeJob::Failure::timeout:
      throw HttpError(HttpError::Kind::timeout, job.message());
    case UpgradeJob::Failure::closed:
      throw HttpError(HttpError::Kind::closed, job.message());
    case UpgradeJob::Failure::headersTooLarge:
      throw HttpError(HttpError::Kind::tooLarge, job.message());
    case UpgradeJob::Failure::malformed:
    case UpgradeJob::Failure::socket:
      throw HttpError(HttpError::Kind::connection, job.message());
  }
  const ws::ReplyHead& head = job.head();
  std::string leftover;
  if (head.status != 101) {
    discardInBackground(job.take(leftover));
    throw V2UpgradeRefused("upgrade", head.status);
  }
  const auto accept = head.joined("sec-websocket-accept");
  auto upgradeHeader = head.joined("upgrade").value_or("");
  for (char& c : upgradeHeader) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The accept value proves that the server processed this very request. A missing header is an
  // empty optional and never equals the expected text.
  if (accept != ws::acceptFor(key) || upgradeHeader != "websocket") {
    throw V2UpgradeRefused("upgrade", std::nullopt);  // the job destroys the socket
  }
  // A server that leaves the subprotocol out is refused just like one that names another.
  if (head.joined("sec-websocket-protocol") != std::optional<std::string>(kSubprotocol)) {
    throw V2UpgradeRefused("subprotocol", std::nullopt);
  }
  auto state = std::make_shared<IoV2Socket::State>();
  state->altSvc = head.joined("alt-svc");
  state->socket = job.take(leftover);
  // The handlers are attached before any bytes are fed in. No listener exists yet, so frames
  // parsed below wait in the early list.
  auto socket = std::make_unique<IoV2Socket>(state);
  if (!leftover.empty()) state->onData(leftover);
  // Bytes that arrived between the end of the job and this point have had their readyRead already,
  // and no new signal would announce them.
  if (state->socket && state->socket->bytesAvailable() > 0) {
    const QByteArray more = state->socket->readAll();
    state->onData(std::string_view(more.constData(), static_cast<std::size_t>(more.size())));
  }
  co_return socket;
}

}  // namespace

QCoro::Task<std::unique_ptr<IoV2Socket>> IoV2SocketConnector::connect(
    QUrl url, std::optional<std::string> pin) {
  QUrl http = url;
  const QString scheme = url.scheme().toLower();
  http.setScheme(scheme == "wss" || scheme == "https" ? "https" : "http");
  auto service = SessionScope::current();
  // Checked before the token is requested, so a refused host costs no session traffic.
  if (http.scheme() == "http" && !app::allowsCleartextHost(http.host().toStdString())) {
    // No token goes out in the clear.
    throw HttpError(
        HttpError::Kind::cleartextRefused,
        "Plain ws is allowed only to loopback hosts; " + http.host().toStdString() + " needs wss.");
  }
  if (pin) {
    service->trustCertificate(http, [p = *pin](std::span<const std::uint8_t> der) {
      return app::V2Pin::matches(p, der);
    });
  }
  // Suspends until the token is there; the service pointer taken above is used again for the
  // retry.
  const QString token = co_await service->tokenFor(http);
  try {
    co_return co_await upgrade(http, pin, token);
  } catch (const V2UpgradeRefused& e) {
    // A refusal without a status, such as a wrong certificate or subprotocol, differs from both
    // numbers and is rethrown as well.
    if (e.status() != 401 && e.status() != 403) throw;
  }
  // Refused for the token: one more attempt with a fresh one is final.
  const QString fresh = co_await service->onUnauthorized(http, token);
  co_return co_await upgrade(http, pin, fresh);
}

}  // namespace qv::v2
