/*
 * Runs one client session: JSON lines from stdin go out over a v2 connection, and frames and
 * connection events come back as JSON lines on stdout. CliSession::run sets up tokens, link policy
 * and connection in that order, connects, starts reading input and then waits on State::done.
 * Input passes from readInput through handleLine into a queue, which pump empties while the
 * connection is ready. The session ends either through maybeEnd, when input and requests are used
 * up, or through finish, when the connection stops for good. A Tap shared with every carrier
 * counts those still open, so that run can wait for them at the end.
 */
#include "v2cli/cli_session.h"

#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "base/completer.h"
#include "base/detached_task.h"
#include "base/lifetime_guard.h"
#include "base/qt_poster.h"
#include "lean/lean_library.h"
#include "lean/quic/lean_quic_client.h"
#include "lean/quic/lean_quic_config.h"
#include "net/member_credentials.h"
#include "proto_v2/proto_exception.h"
#include "v2_client/handshake_transport.h"
#include "v2_client/session_scope.h"
#include "v2_client/session_token_service.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"
#include "v2cli/cli_store.h"
#include "v2cli/json_lines.h"

namespace qv::v2cli {

namespace {

using namespace std::chrono_literals;

// Completes State::done when the input has run out. It is negative so that it cannot be mistaken
// for an exit status; run turns it into 0 or 3.
constexpr int kUserEnd = -1;
// The longest run waits for open carriers to go away after the connection has closed.
constexpr int64_t kCarrierCloseWaitMs = 3000;
// 1 << 20 is 1048576 bytes. The limit is applied to the unfinished line left in the buffer after
// each read.
constexpr size_t kMaxLineBytes = 1 << 20;

// Flushed line by line, since stdout to a pipe is otherwise block-buffered and a reader would get
// the events late.
void printLine(const Json& line) {
  std::string text = dumpLine(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Goes to stderr so that stdout carries nothing but JSON lines.
void diag(const std::string& text) {
  std::fprintf(stderr, "v2cli: %s\n", text.c_str());
  std::fflush(stderr);
}

// "code" is present even without a value, as null, while "reason" is left out when empty. onState
// reuses this object for a failed attempt and overwrites "event".
Json closedEvent(const v2::V2Failure& failure) {
  Json line = Json::object();
  line["event"] = "closed";
  line["failure"] = std::string(v2::toString(failure.kind));
  line["code"] = failure.code ? Json(*failure.code) : Json(nullptr);
  if (!failure.reason.empty()) line["reason"] = failure.reason;
  return line;
}

// Hands the connection the one credential found at startup. It is complete from the beginning, so
// whenSettled has nothing to wait for.
class FixedCredential final : public app::MemberCredentials {
 public:
  explicit FixedCredential(QString token) : token_(std::move(token)) {}
  QCoro::Task<> whenSettled() override { co_return; }
  QString requireToken() override { return token_; }
  // Nothing can renew a credential given on the command line.
  QCoro::Task<bool> handleUnauthorized() override { co_return false; }

 private:
  QString token_;
};

// The token service asks the server's own origin; this sends its handshake
// to the origin the user named instead. Platform trust applies there.
class RedirectedHandshake final : public v2::HandshakeTransport {
 public:
  explicit RedirectedHandshake(QUrl origin)
      : origin_(std::move(origin)), inner_(std::make_shared<v2::IoHandshakeTransport>(nullptr)) {}

  QCoro::Task<v2::HandshakeReply> postJson(QUrl url, QByteArray json, base::Millis limit) override {
    url.setScheme(origin_.scheme());
    url.setHost(origin_.host());
    url.setPort(origin_.port());
    // The copy lives in the coroutine, so the transport outlasts the request even if this object
    // is destroyed meanwhile.
    auto inner = inner_;
    co_return co_await inner->postJson(std::move(url), std::move(json), limit);
  }
  void close() override { inner_->close(); }

 private:
  QUrl origin_;
  std::shared_ptr<v2::IoHandshakeTransport> inner_;
};

// Counts the carriers still open and, with --raw, prints what each one
// delivers before the connection checks it.
struct Tap {
  // Raised and lowered by the constructors and destructors of TeeSocket and CountedQuicClient; run
  // waits for it to reach 0.
  int liveCarriers = 0;
  // Only goes up, so each socket gets a carrier number of its own, starting at 1.
  int opened = 0;
  bool raw = false;
  // Cleared by State::finish together with State::printing. It is kept here as well because the
  // socket callbacks hold the Tap and not the State.
  bool printing = true;

  void inbound(int carrier, const QByteArray& bytes) const {
    if (!raw || !printing) return;
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size()));
    // One delivery can give more than one line; each is marked with the carrier it came from.
    for (Json& line : inboundLines(span)) {
      line["raw"] = true;
      line["carrier"] = carrier;
      printLine(line);
    }
  }
};

// Wraps a WebSocket carrier to watch what it delivers; apart from listen, calls go straight to the
// inner socket. Its lifetime is what the carrier count measures, so closing the socket does not
// lower the count, destroying it does.
class TeeSocket final : public v2::V2Socket {
 public:
  // id_ is read through the member tap_, as the parameter has been moved from by then. This relies
  // on tap_ being declared before id_.
  TeeSocket(std::unique_ptr<v2::V2Socket> inner, std::shared_ptr<Tap> tap)
      : inner_(std::move(inner)), tap_(std::move(tap)), id_(++tap_->opened) {
    ++tap_->liveCarriers;
  }
  ~TeeSocket() override { --tap_->liveCarriers; }

  void listen(v2::V2SocketEvents events) override {
    // The raw line is printed before the frame is passed on, so it comes ahead of anything the
    // connection prints for the same bytes. The callbacks capture the Tap and the number rather
    // than this, and so do not depend on the wrapper.
    events.message = [tap = tap_, id = id_,
                      next = std::move(events.message)](const QByteArray& bytes) {
      tap->inbound(id, bytes);
      if (next) next(bytes);
    };
    events.error = [tap = tap_, next = std::move(events.error)](const std::string& error) {
      if (tap->printing) diag("carrier: " + error);
      if (next) next(error);
    };
    inner_->listen(std::move(events));
  }
  void send(const QByteArray& frame) override { inner_->send(frame); }
  QCoro::Task<> close(int code, QString reason) override {
    return inner_->close(code, std::move(reason));
  }
  std::optional<int> closeCode() const override { return inner_->closeCode(); }

 private:
  std::unique_ptr<v2::V2Socket> inner_;
  std::shared_ptr<Tap> tap_;
  int id_;
};

// Takes everything by value because the coroutine is suspended while the carrier opens, after the
// connector that started it has returned. If opening throws, no TeeSocket is made and nothing is
// counted.
QCoro::Task<v2::V2OpenedCarrier> openTeed(v2::V2CarrierConnector inner, std::shared_ptr<Tap> tap,
                                          QUrl url, std::optional<std::string> pin) {
  v2::V2OpenedCarrier opened = co_await inner(std::move(url), std::move(pin));
  opened.socket = std::make_unique<TeeSocket>(std::move(opened.socket), std::move(tap));
  co_return opened;
}

// A QUIC client counted among the carriers still open until it is released.
class CountedQuicClient final : public lean::QuicClientPort {
 public:
  CountedQuicClient(std::unique_ptr<lean::QuicClientPort> inner, std::shared_ptr<Tap> tap,
                    std::shared_ptr<base::ThreadSafePoster> poster)
      : poster_(std::move(poster)), inner_(std::move(inner)), tap_(std::move(tap)) {
    ++tap_->liveCarriers;
  }
  // The count falls on destruction only; close and dispose leave it as it is.
  ~CountedQuicClient() override { --tap_->liveCarriers; }

  lean::LeanEventStream<lean::LeanQuicEvent>& events() noexcept override {
    return inner_->events();
  }
  base::Broadcast<lean::LeanBytes>& datagrams() noexcept override { return inner_->datagrams(); }
  void setOnDatagramView(std::function<void(std::span<const uint8_t>)> view) override {
    inner_->setOnDatagramView(std::move(view));
  }
  void sendMain(std::span<const uint8_t> frame) override { inner_->sendMain(frame); }
  void sendSafety(std::span<const uint8_t> frame) override { inner_->sendSafety(frame); }
  bool sendDatagram(std::span<const uint8_t> bytes) override { return inner_->sendDatagram(bytes); }
  lean::LeanQuicStats stats() override { return inner_->stats(); }
  bool isClosed() override { return inner_->isClosed(); }
  void close(uint32_t code, std::chrono::milliseconds linger, std::string_view reason) override {
    inner_->close(code, linger, reason);
  }
  void dispose() override { inner_->dispose(); }
  bool disposed() const noexcept override { return inner_->disposed(); }

 private:
  // Members are destroyed in reverse order of declaration, so this one must stay above inner_.
  std::shared_ptr<base::ThreadSafePoster> poster_;  // outlives the client
  std::unique_ptr<lean::QuicClientPort> inner_;
  std::shared_ptr<Tap> tap_;
};

// Lines read while the connection is away wait for it; beyond this many,
// reading pauses until they have gone out or expired.
constexpr size_t kMaxHeldLines = 4096;

}  // namespace

// Everything one session owns, with the callbacks that move it along. done.pending() means the
// session is still running, and most handlers test it or printing before they report anything.
// Members are declared so that those used by others come first.
struct CliSession::State {
  State(CliOptions o, base::Scheduler& s, base::Clock& c)
      : options(std::move(o)),
        scheduler(s),
        clock(c),
        credentials(options.credential),
        tap(std::make_shared<Tap>()),
        done(s) {
    tap->raw = options.raw;
  }

  // Taken down by hand, users before what they use: first the source of input, then the
  // connection, its policy, and last the token session. The installed scope is cleared before the
  // service is disposed, so the scope does not go on naming a disposed service.
  ~State() {
    input.reset();
    connection.reset();
    policy.reset();
    if (tokens) {
      v2::SessionScope::install(nullptr);
      tokens->dispose();
    }
    noTokens.reset();
  }

  // Must run before makePolicy, which picks up the token service or the installed tokenless
  // session.
  void installTokens() {
    if (!options.sessionOrigin) {
      noTokens = std::make_unique<v2::ScopedTokenlessSession>(clock, scheduler);
      return;
    }
    v2::SessionTokenService::Options o;
    // The application's own client description, so servers treat us alike.
    o.clientInfo = {{"app", "live"}, {"platform", "windows"}};
    QUrl serverHttp = options.url;
    serverHttp.setScheme(options.url.scheme() == "wss" ? "https" : "http");
    if (v2::SessionTokenService::originKey(serverHttp) !=
        v2::SessionTokenService::originKey(*options.sessionOrigin)) {
      o.transport = std::make_shared<RedirectedHandshake>(*options.sessionOrigin);
    }
    tokens = v2::SessionTokenService::create(std::move(o), clock, scheduler);
    v2::SessionScope::install(tokens);
  }

  // With the transport library beside the program, QUIC is raced where
  // servers offer it; without it, or with --websocket-only, WebSocket only.
  std::shared_ptr<v2::V2QuicPolicy> makePolicy() {
    v2::V2QuicPolicy::Options o;
    o.clock = &clock;
    o.store = std::make_shared<CliStore>(CliStore::defaultFolder());
    o.networkName = [] { return std::string("unknown"); };
    o.tokenService = tokens ? tokens : v2::SessionScope::installed();
    if (!options.websocketOnly) {
      try {
        std::shared_ptr<lean::LeanLibrary> lib = lean::LeanLibrary::open();
        // Only the low 16 bits count here: 0x10002 gives 2 and passes, 0x10001 gives 1 and leaves
        // quicFactory unset, so the session runs without QUIC.
        if ((lib->abiVersion() & 0xFFFF) >= 2) {
          // The factory holds the library and the poster, so both last as long as the policy can
          // still ask for clients.
          o.quicFactory =
              [lib, tap = tap, poster = poster](
                  const lean::LeanQuicConfig& config) -> std::unique_ptr<lean::QuicClientPort> {
            return std::make_unique<CountedQuicClient>(lib->createQuicClient(config, *poster), tap,
                                                       poster);
          };
        }
      } catch (const std::exception& e) {
        // A library that cannot be opened costs only QUIC; the session carries on over WebSocket.
        diag(std::string("QUIC off: ") + e.what());
      }
    }
    return std::make_shared<v2::V2QuicPolicy>(std::move(o));
  }

  // Everything is subscribed before the first connect, so no state or frame
  // of the first carrier is missed.
  void makeConnection() {
    v2::V2ConnectionConfig config;
    // The connection gets plain pointers to the credentials, scheduler and clock, and so has to be
    // gone before they are; the destructor sees to that.
    config.credentials = &credentials;
    config.clientId = [id = options.clientId] { return id; };
    config.endpoint = [o = options] {
      v2::V2Endpoint e;
      e.url = o.url;
      e.serverSlug = o.slug;
      e.pin = o.pin;
      return e;
    };
    config.connector = [inner = v2::ioV2CarrierConnector(), tap = tap](
                           QUrl url, std::optional<std::string> pin) {
      return openTeed(inner, tap, std::move(url), std::move(pin));
    };
    config.linkPolicy = policy;
    config.scheduler = &scheduler;
    config.clock = &clock;
    connection = std::make_unique<v2::V2Connection>(std::move(config));
    inboundSub = connection->inbound().subscribe([this](const v2::V2InboundFrame& f) {
      if (!printing) return;
      // A frame that could not be parsed is still printed, with its header and the error.
      printLine(f.message ? messageLine(f.header, f.message) : unreadableLine(f.header, f.error));
    });
    stateSub = connection->states().subscribe([this](const v2::V2State& s) { onState(s); });
    refusalSub = connection->refusals().subscribe([this](const v2::V2Refusal& r) {
      if (!printing) return;
      Json line = Json::object();
      line["event"] = "refused";
      line["reason"] = r.reason;
      if (r.untilMs) line["until_ms"] = *r.untilMs;
      printLine(line);
    });
  }

  void onState(const v2::V2State& s) {
    // Once the outcome is decided, state changes are no longer reported. Inbound frames are, until
    // finish clears printing.
    if (!done.pending()) return;
    if (const auto* ready = std::get_if<v2::V2Ready>(&s)) {
      printLine(Json{
          {"event", "ready"}, {"first", ready->first}, {"carrier", connection->carrierKind()}});
      // Sends what was read while the connection was away.
      pump();
    } else if (const auto* again = std::get_if<v2::V2Reconnecting>(&s)) {
      Json line{{"event", "reconnecting"},
                {"attempt", again->attempt},
                {"delay_ms", again->delay.count()}};
      if (again->draining) line["draining"] = true;
      printLine(line);
    } else if (const auto* closed = std::get_if<v2::V2Closed>(&s)) {
      // run prints the final line for this case itself, once the close is complete.
      if (closed->failure.kind == v2::V2FailureKind::closed) return;  // our own close
      if (closed->failure.terminal() || !connection->running()) {
        // Stopped for good (a refusal, or too many protocol failures): the
        // latest failure is the one to report.
        const auto* now = std::get_if<v2::V2Closed>(&connection->state());
        finish(1, now ? now->failure : closed->failure);
      } else {
        // One attempt failed; the connection tries again.
        Json line = closedEvent(closed->failure);
        line["event"] = "attempt_failed";
        printLine(line);
      }
    }
  }

  // Prints the final "closed" line once; nothing is printed after it.
  void finish(int code, const v2::V2Failure& failure) {
    // A second call does nothing. That matters when onState has already reported the failure that
    // connect() then throws to run. done may be complete already too, when the input ended first,
    // hence the check below.
    if (!printing) return;
    printLine(closedEvent(failure));
    printing = false;
    tap->printing = false;
    if (done.pending()) done.complete(code);
  }

  // The notifier is made on the first call that turns reading on, so stdin is left alone until the
  // first connect has succeeded. After end of input the call has no effect, as the notifier has
  // been given up.
  void setReading(bool on) {
    if (eof) return;
    if (!input) {
      if (!on) return;
      input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
      QObject::connect(input.get(), &QSocketNotifier::activated, [this] { readInput(); });
    }
    input->setEnabled(on);
  }

  // Takes at most one chunk per signal, which lets the event loop serve the connection between
  // chunks. A read of 0 bytes is the end of input, and a lasting read error is treated the same
  // way after a message.
  void readInput() {
    char chunk[65536];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      if (n < 0) diag("reading stdin failed");
      endOfInput();
      return;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    // Lines are handled as views into the buffer, which is trimmed once after the loop. With
    // "a\nb\nc" start moves from 0 to 2 to 4, and "c" stays for the next read.
    for (size_t nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', start)) {
      // The first line break after an overlong line only ends that line; what follows it is
      // handled as usual.
      if (overlong) {
        dropOverlong();
      } else {
        handleLine(std::string_view(buffer).substr(start, nl - start));
      }
      start = nl + 1;
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxLineBytes) {
      // A whole frame in hex is far shorter; the rest of this line is dropped.
      overlong = true;
      buffer.clear();
    }
    // Looked at once per chunk, so the queue can pass the limit by the lines of that chunk.
    // heldFull tells expireHeld that it has to switch reading on again.
    if (held.size() >= kMaxHeldLines) {
      heldFull = true;
      setReading(false);
    }
  }

  // The dropped line is counted as well, so later messages still name the right line.
  void dropOverlong() {
    overlong = false;
    ++lineNo;
    diag("line " + std::to_string(lineNo) + ": longer than " + std::to_string(kMaxLineBytes) +
         " bytes");
    lineFailed = true;
  }

  void endOfInput() {
    // Set first, because maybeEnd does not end the session without it.
    eof = true;
    // Deleting the notifier from its own signal is not allowed; later is.
    if (input) {
      input->setEnabled(false);
      input.release()->deleteLater();
    }
    if (overlong) {
      dropOverlong();
    } else if (!buffer.empty()) {
      // The last line may come without a line break. The exchange empties the buffer, and the
      // temporary string lasts until handleLine returns.
      handleLine(std::exchange(buffer, {}));
    }
    // Needed even after handleLine, which returns without reaching maybeEnd when the line is blank
    // or refused.
    maybeEnd();
  }

  // Parses a line as soon as it is read, even while the connection is away, so mistakes show up at
  // once. Blank lines are skipped but counted. A refused line sets lineFailed and the session goes
  // on.
  void handleLine(std::string_view text) {
    ++lineNo;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_not_of(" \t") == std::string_view::npos) return;
    std::string at = "line " + std::to_string(lineNo) + ": ";
    OutgoingLine line;
    try {
      line = parseOutgoingLine(text);
      // Refused here rather than when the line's turn comes.
      v2::v2CheckExtraFlags(*line.meta, line.flags);
    } catch (const Json::parse_error& e) {
      // The parser's message quotes the input, which may hold a secret.
      diag(at + "not valid JSON (at byte " + std::to_string(e.byte) + ")");
      lineFailed = true;
      return;
    } catch (const std::exception& e) {
      // Field and encoding errors name fields, not their values.
      diag(at + e.what());
      lineFailed = true;
      return;
    }
    // Every line gets the same time limit from the moment it is read, so deadlines rise along the
    // queue and expireHeld need only look at the front.
    held.push_back(Held{std::make_shared<const OutgoingLine>(std::move(line)), std::move(at),
                        clock.monotonicMs() + options.timeoutMs});
    pump();
  }

  // Sends the held lines in order while the connection is ready; lines that
  // waited longer than the request time limit fail.
  void pump() {
    // Readiness is checked again for each line, since it can change between two sends. The line
    // leaves the queue before it is sent, so a nested pump could not send it twice.
    while (!held.empty() && connection->isReady()) {
      Held next = std::move(held.front());
      held.pop_front();
      dispatchLine(next);
    }
    // Expiry comes after sending, so a line that has reached its deadline still goes out if the
    // connection is ready.
    expireHeld();
  }

  void expireHeld() {
    heldTimer.cancel();
    const int64_t now = clock.monotonicMs();
    while (!held.empty() && held.front().deadlineMs <= now) {
      diag(held.front().at + "not sent: the connection did not come back within " +
           std::to_string(options.timeoutMs) + " ms");
      lineFailed = true;
      held.pop_front();
    }
    if (!held.empty()) {
      // Armed for the oldest line only: with a deadline of 15000 and the clock at 12000 it fires
      // in 3000 ms. It calls pump, which sends if it can and then sets the timer for the next
      // line.
      heldTimer = scheduler.after(base::Millis(held.front().deadlineMs - now), [this] { pump(); });
    }
    if (heldFull && held.size() < kMaxHeldLines) {
      heldFull = false;
      setReading(true);
    }
    // The queue may have been the last thing the end was waiting for.
    maybeEnd();
  }

  // A line waiting to be sent, with the prefix for its messages and its deadline on the monotonic
  // clock. The line is shared because a request goes on using it after it has left the queue.
  struct Held {
    std::shared_ptr<const OutgoingLine> line;
    std::string at;
    int64_t deadlineMs;
  };

  void dispatchLine(const Held& h) {
    if (h.line->numbered) {
      // Counted before the task starts, since the task lowers the count itself and may finish at
      // once.
      ++pending;
      base::runDetached(request(h.line, h.at), "v2cli request");
      return;
    }
    bool sent = false;
    try {
      // Sent without waiting for an answer, so pending is not touched. An exception or a refusal
      // by the channel fails this line only.
      sent = connection->send(h.line->build(0), h.line->flags);
    } catch (const std::exception& e) {
      diag(h.at + e.what());
      lineFailed = true;
      return;
    }
    if (!sent) {
      diag(h.at + "not sent: the channel's backlog is full");
      lineFailed = true;
    }
  }

  // Waits for the answer to one request. The answer itself is printed by the inbound subscription;
  // only failures are reported here.
  QCoro::Task<> request(std::shared_ptr<const OutgoingLine> line, std::string at) {
    auto alive = guard.token();
    std::optional<std::string> failure;
    v2::V2Requests::Build build = [line](uint32_t rid) { return line->build(rid); };
    try {
      co_await connection->call(std::move(build), base::Millis(options.timeoutMs));
    } catch (const v2::V2RequestError& e) {
      failure = e.toString();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // The State may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!alive) co_return;
    // When the session has already ended, requests still open fail as a result; that is neither
    // reported nor counted against the line.
    if (failure && done.pending()) {
      diag(at + "request failed: " + *failure);
      lineFailed = true;
    }
    --pending;
    maybeEnd();
  }

  // Called wherever one of its conditions may have become true. The end comes when input is
  // finished, no request is open, no line is held, the session still runs and no linger has begun;
  // the last condition keeps a repeated call from starting the linger again.
  void maybeEnd() {
    if (!eof || pending > 0 || !held.empty() || !done.pending() || lingerTimer.active()) return;
    if (options.lingerMs == 0) {
      done.complete(kUserEnd);
      return;
    }
    lingerTimer = scheduler.after(base::Millis(options.lingerMs), [this] {
      // The connection may have stopped for good during the linger, and finish has then completed
      // done with 1.
      if (done.pending()) done.complete(kUserEnd);
    });
  }

  CliOptions options;
  base::Scheduler& scheduler;
  base::Clock& clock;
  FixedCredential credentials;
  std::shared_ptr<Tap> tap;
  std::unique_ptr<v2::ScopedTokenlessSession> noTokens;
  std::shared_ptr<v2::SessionTokenService> tokens;
  // The QUIC clients' notifications post here; it outlives every client.
  std::shared_ptr<base::QtPoster> poster = std::make_shared<base::QtPoster>();
  std::shared_ptr<v2::V2QuicPolicy> policy;
  std::unique_ptr<v2::V2Connection> connection;
  base::Subscription inboundSub;
  base::Subscription stateSub;
  base::Subscription refusalSub;
  std::unique_ptr<QSocketNotifier> input;
  // Input after the last line break, waiting for the rest of its line.
  std::string buffer;
  bool overlong = false;  // dropping the rest of a line over the limit
  size_t lineNo = 0;
  bool eof = false;
  std::deque<Held> held;
  base::TimerHandle heldTimer;
  bool heldFull = false;  // reading paused until held lines go
  int pending = 0;
  // Set by any refused, expired or failed line; it turns the exit status 0 into 3.
  bool lineFailed = false;
  bool printing = true;
  base::Completer<int> done;
  base::TimerHandle lingerTimer;
  base::LifetimeGuard guard;  // last: goes first
};

CliSession::CliSession(CliOptions options, base::Scheduler& scheduler, base::Clock& clock)
    : state_(std::make_shared<State>(std::move(options), scheduler, clock)) {}

CliSession::~CliSession() = default;

QCoro::Task<int> CliSession::run() {
  // The coroutine holds its own share, so the State stays while run is suspended even if the
  // CliSession is destroyed.
  std::shared_ptr<State> s = state_;
  s->installTokens();
  s->policy = s->makePolicy();
  co_await s->policy->load();
  s->makeConnection();
  std::optional<v2::V2Failure> failure;
  try {
    co_await s->connection->connect();
  } catch (const v2::V2Failure& f) {
    failure = f;
  }
  if (failure) {
    // Completes done as well, so the wait below returns at once and both outcomes share the same
    // closing steps.
    s->finish(1, *failure);
  } else {
    s->setReading(true);
  }
  int code = co_await s->done;
  co_await s->connection->close();
  // done is complete by now, so finish only prints the closing line and stops the output. After a
  // failure it has already run, and code stays 1.
  if (code == kUserEnd) {
    // What the connection delivered before the close is printed by now.
    s->finish(0, v2::V2Failure{});
    code = s->lineFailed ? 3 : 0;
  }
  // Let the carrier's closing handshake finish before the process ends.
  const int64_t until = s->clock.monotonicMs() + kCarrierCloseWaitMs;
  // Checked every 20 ms for at most 3 seconds. A carrier still open after that does not change the
  // exit status.
  while (s->tap->liveCarriers > 0 && s->clock.monotonicMs() < until) {
    co_await s->scheduler.delay(20ms);
  }
  co_return code;
}

}  // namespace qv::v2cli
