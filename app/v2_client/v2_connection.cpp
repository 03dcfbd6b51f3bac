/*
 * Keeps one logical server connection going over a series of carriers. A connect cycle, shared by
 * everyone who waits for it, tries the endpoint's candidates through openOne until a hello is
 * answered by a welcome. Inbound bytes then run from onData through onFrame and the sequence check
 * to dispatch, which feeds requests and event streams. When a carrier ends, failOpening handles it
 * before the welcome and handleClosed after it; the latter retries, refreshes the credential or
 * gives up. Code that resumes later checks a guard token before touching the object, and
 * carrierId_ filters out callbacks of replaced carriers.
 */
#include "v2_client/v2_connection.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <typeinfo>
#include <utility>
#include <variant>

#include "base/detached_task.h"
#include "lean/quic/datagram_watchdog.h"
#include "net/http_error.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/proto_exception.h"
#include "proto_v2/registry.h"
#include "v2_client/io_v2_socket.h"
#include "v2_client/quic/quic_v2_socket.h"
#include "v2_client/v2_connection_internal.h"
#include "v2_client/v2_hello.h"

namespace qv::v2 {

// The shared record of one connect attempt. It is held by shared pointer and carries its own
// scheduler pointer, so waiters can read the outcome without going through the connection. Once
// done is set, either welcome or error holds the result.
struct V2Connection::Cycle {
  base::Scheduler* scheduler = nullptr;
  bool done = false;
  std::optional<proto::SysWelcome> welcome;
  std::exception_ptr error;
  // A failed cycle: the longest wait that a server asked for before its welcome.
  std::optional<int64_t> retryAfterMs;
  std::vector<std::function<void()>> listeners;

  void finish() {
    // done is set and the list moved out before any listener runs: a listener that asks again sees
    // a finished cycle, and nothing can change the list while it is walked.
    done = true;
    auto ls = std::move(listeners);
    for (auto& l : ls) l();
  }
};

// One caller of waitReady. Its timer, the cycle and a state change compete to answer it; finished
// lets the first one win, so done runs once.
struct V2Connection::ReadyWaiter {
  std::function<void(ReadyOutcome)> done;
  bool onCycle = false;  // waits for the cycle in flight rather than for states
  base::TimerHandle timer;
  bool finished = false;
};

namespace {

constexpr size_t kMaxCredentialBytes = 1024;
constexpr size_t kMaxClientIdBytes = 128;
constexpr int64_t kMalformedWindowMs = 60000;
constexpr int64_t kResyncSpacingMs = 300000;

// untilMs is left out on purpose of the comparison's result: closed states that differ only there
// count as the same failure, and setState then stores the new one without announcing it.
bool sameFailure(const V2Failure& a, const V2Failure& b) {
  return a.kind == b.kind && a.code == b.code && a.reason == b.reason;
}

bool isRefusalKey(std::string_view key) {
  static constexpr std::array<std::string_view, 5> keys{"account_required", "banned", "kicked",
                                                        "revoked", "dev_only_account"};
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::vector<uint8_t> copyBytes(const proto::Bytes& bytes) {
  auto span = bytes.span();
  return {span.begin(), span.end()};
}

}  // namespace

namespace detail {

// The unqualified name of the exception being handled.
std::string currentExceptionTypeName() {
  // Null when no exception is being handled, hence the fallback. The call belongs inside a catch
  // block.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type->name();
  // __cxa_demangle returns malloc memory, so it is freed here, after name has taken its copy; free
  // accepts the null of a failed call.
  std::free(demangled);
  // "std::runtime_error" becomes "runtime_error".
  const auto cut = name.rfind("::");
  return cut == std::string::npos ? name : name.substr(cut + 2);
}

std::string currentExceptionText() {
  try {
    // A bare throw rethrows the exception being handled; outside a catch block it would end the
    // program. Exceptions not derived from std::exception give an empty text.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

// Every run of white space becomes one blank; at most `limit` characters.
std::string collapseSpace(std::string_view text, size_t limit) {
  std::string out;
  bool inSpace = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (space) {
      inSpace = true;
      continue;
    }
    // The blank is written only when another character follows, and not at the start, so "  a \n b
    // " becomes "a b" with neither end padded. The limit is applied afterwards, to the collapsed
    // text.
    if (inSpace && !out.empty()) out += ' ';
    inSpace = false;
    out += c;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Sorts a failed connect into a V2Failure. A refused upgrade keeps its status, with certificate
// trouble as a kind of its own. Anything else counts as unreachable with a short diagnostic: a
// std::runtime_error saying "no route" gives "ws:runtime_error:no route".
V2Failure upgradeFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const V2UpgradeRefused& refused) {
    const auto kind = refused.reason() == "certificate" ? V2FailureKind::certificate
                                                        : V2FailureKind::upgradeRefused;
    return V2Failure{kind, refused.status(), {}, std::nullopt};
  } catch (...) {
    return V2Failure{
        V2FailureKind::unreachable, std::nullopt,
        "ws:" + currentExceptionTypeName() + ":" + collapseSpace(currentExceptionText(), 80),
        std::nullopt};
  }
}

// Closes a carrier that is no longer current, a turn later so that it is
// never destroyed inside one of its own callbacks; errors are ignored.
QCoro::Task<> closeAndRelease(base::Scheduler& scheduler, std::unique_ptr<V2Socket> socket,
                              std::optional<int> code, QString reason) {
  co_await scheduler.delay(base::Millis(0));
  try {
    if (code) {
      co_await socket->close(v2WireCloseCode(*code), reason);
    } else {
      co_await socket->close();
    }
  } catch (...) {
  }
}

}  // namespace detail

V2CarrierConnector ioV2CarrierConnector() {
  return [](QUrl url, std::optional<std::string> pin) -> QCoro::Task<V2OpenedCarrier> {
    std::unique_ptr<IoV2Socket> socket =
        co_await IoV2SocketConnector::connect(std::move(url), std::move(pin));
    V2OpenedCarrier opened;
    // Read while the local pointer still owns the socket; the next statement moves it away.
    opened.altSvc = socket->altSvc();
    opened.socket = std::move(socket);
    co_return opened;
  };
}

// Only fills in defaults and subscribes to account changes; no carrier is opened before start,
// connect or a wait for readiness. A given jitterSeed makes the reconnect plan start from a known
// seed, otherwise random_device supplies one.
V2Connection::V2Connection(V2ConnectionConfig config)
    : config_(std::move(config)),
      scheduler_(*config_.scheduler),
      clock_(*config_.clock),
      channels_(scheduler_),
      requests_(scheduler_),
      plan_(config_.jitterSeed ? *config_.jitterSeed : std::random_device{}()) {
  if (!config_.linkPolicy) config_.linkPolicy = std::make_shared<V2QuicPolicy>();
  if (!config_.connector) config_.connector = ioV2CarrierConnector();
  if (config_.followAccount && config_.accountAuth) {
    accountSubscription_ = config_.accountAuth->changes().subscribe([this] { accountChanged(); });
  }
}

V2Connection::~V2Connection() {
  // Whatever still waits learns that the connection is gone; nothing that
  // resumes later touches this object (the guard goes first).
  guard_.invalidate();
  closed_ = true;
  running_ = false;
  streamsClosed_ = true;
  accountSubscription_ = {};
  stopTimers();
  reconnectTimer_.cancel();
  requests_.failAll();
  if (helloCompleter_) {
    auto hello = *helloCompleter_;
    helloCompleter_.reset();
    hello.failWith(V2Failure{});
  }
  // Moved out first, so the callbacks run over a list that nothing else can reach. Each waiter is
  // marked finished before its callback, as finishWaiter would do.
  auto waiters = std::move(readyWaiters_);
  for (auto& w : waiters) {
    if (w->finished) continue;
    w->finished = true;
    w->timer.cancel();
    w->done(V2Failure{});
  }
  // A connect still under way ends later, maybe after the scheduler: its
  // waiters hear of the failure now.
  if (auto cycle = std::move(connecting_); cycle && !cycle->done) {
    cycle->error = std::make_exception_ptr(V2Failure{});
    cycle->finish();
  }
  if (socket_) {
    channels_.detach();
    detachDatagrams();
    base::runDetached(detail::closeAndRelease(scheduler_, std::move(socket_), std::nullopt, {}),
                      "server carrier close");
  }
  config_.linkPolicy->linkStatus().disconnected(this);
}

// ---- Public operations ----------------------------------------------------

bool V2Connection::isReady() const {
  // Both parts are needed: when a carrier is dropped, socket_ empties at once while state_ can
  // still say V2Ready until the reconnect is scheduled.
  return socket_ != nullptr && std::holds_alternative<V2Ready>(state_);
}

std::optional<std::string> V2Connection::accountUsername() const {
  if (!lastWelcome_ || !lastWelcome_->accountUsername) return std::nullopt;
  return std::string(lastWelcome_->accountUsername->text());
}

void V2Connection::addStateReplay(std::function<void(const proto::SysWelcome&)> hook) {
  if (hook) stateReplays_.push_back(std::move(hook));
}

// Answers from the kept welcome when ready; otherwise it joins the cycle in flight or starts one
// in the foreground. The failure of a foreground cycle goes to the caller, and by itself does not
// switch on automatic retries.
QCoro::Task<proto::SysWelcome> V2Connection::connect() {
  if (closed_) throw V2Failure{};
  // Copies: co_return of an lvalue would move the kept welcome out.
  if (isReady() && lastWelcome_) co_return proto::SysWelcome(*lastWelcome_);
  auto cycle = ensureCycle(false);
  co_return co_await awaitCycle(std::move(cycle));
}

// Turns on automatic reconnection. It starts an attempt only when there is no ready carrier, no
// cycle in flight and no reconnect timer, so repeated calls do not stack attempts. running_ has to
// be set first, because reconnectInternal returns at once without it.
void V2Connection::start() {
  if (closed_) return;
  if (const auto* c = std::get_if<V2Closed>(&state_);
      c && c->failure.terminal() && c->failure.kind != V2FailureKind::closed) {
    return;  // a refusal stays until restartFresh
  }
  running_ = true;
  const bool inFlight = connecting_ && !connecting_->done;
  if (!isReady() && !inFlight && !reconnectTimer_.active()) {
    base::runDetached(reconnectInternal(), "server reconnect");
  }
}

// Turns the callback form of waitReady into a coroutine: a ready outcome returns normally, and a
// connection failure, a timeout or another exception is thrown with its own type.
QCoro::Task<> V2Connection::whenReady(base::Millis timeout) {
  base::Completer<ReadyOutcome> result(scheduler_);
  waitReady(timeout,
            [result](ReadyOutcome outcome) mutable { result.complete(std::move(outcome)); });
  ReadyOutcome outcome = co_await result;
  if (auto* failure = std::get_if<V2Failure>(&outcome)) throw *failure;
  if (auto* late = std::get_if<V2ReadyTimeout>(&outcome)) throw *late;
  if (auto* other = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*other);
}

bool V2Connection::send(const proto::AnyMessage& msg, uint16_t extraFlags) {
  if (msg) v2CheckExtraFlags(msg->info(), extraFlags);  // refused whether ready or not
  if (!isReady()) return false;
  // On a QUIC carrier audio may leave as a datagram. An empty result from audioDatagram means that
  // it did not decide the matter, and the frame goes through the channels like other messages.
  if (quicSocket_) {
    if (const auto* audio = msg.as<proto::AudioFrame>()) {
      if (const auto sent = audioDatagram(*audio)) return *sent;
    }
  }
  return channels_.transmit(msg, extraFlags);
}

// Hands the request table three callbacks: one to wait for readiness, one to send, and one to
// deliver the outcome. They can run after this object is gone, so the first two test the token
// before using it. Connection failures while waiting become connectionLost and a late connection
// becomes timeout, so callers see request errors rather than connection types.
QCoro::Task<proto::AnyMessage> V2Connection::call(V2Requests::Build build, base::Millis timeout,
                                                  bool retryOnce) {
  base::Completer<V2Outcome> done(scheduler_);
  auto alive = guard_.token();
  requests_.call(
      std::move(build), timeout, retryOnce,
      [this, alive](base::Millis limit, V2Requests::ReadyDone ready) {
        if (!alive) {
          ready(V2RequestError::connectionLost());
          return;
        }
        waitReady(limit, [ready = std::move(ready)](ReadyOutcome outcome) {
          if (std::holds_alternative<std::monostate>(outcome)) {
            ready(std::nullopt);
          } else if (std::holds_alternative<V2ReadyTimeout>(outcome)) {
            ready(V2RequestError::timeout());
          } else if (auto* other = std::get_if<std::exception_ptr>(&outcome)) {
            ready(*other);  // neither a connection failure nor a time-out: as it is
          } else {
            ready(V2RequestError::connectionLost());
          }
        });
      },
      [this, alive](const proto::AnyMessage& request) { return alive && send(request); },
      [done](V2Outcome outcome) mutable { done.complete(std::move(outcome)); });
  V2Outcome outcome = co_await done;
  if (auto* error = std::get_if<V2RequestError>(&outcome)) throw *error;
  if (auto* other = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*other);
  co_return std::get<proto::AnyMessage>(std::move(outcome));
}

QCoro::Task<> V2Connection::close() {
  if (closed_) co_return;
  // Set before anything is failed or detached, so a callback that tries to connect, start or
  // reconnect during the shutdown is turned away.
  closed_ = true;
  accountSubscription_ = {};
  running_ = false;
  reconnectTimer_.cancel();
  stopTimers();
  failAllPending();
  if (helloCompleter_ && helloCompleter_->pending()) {
    // Failed here and removed, so that detach does not find it pending and report it as an
    // unreachable server.
    auto hello = *helloCompleter_;
    helloCompleter_.reset();
    hello.failWith(V2Failure{});
  }
  detach();
  setState(V2Closed{});
  // What was emitted before the close still reaches its listeners; nothing after.
  flushPosted();
  streamsClosed_ = true;
}

// Drops the carrier and its resume token and connects again as a new session. Requests still
// pending are failed rather than carried over. The outcome is handled here as in
// reconnectInternal: a terminal failure stops the connection, another one schedules a retry.
QCoro::Task<> V2Connection::restartFresh() {
  if (closed_) co_return;
  auto alive = guard_.token();
  // A candidate loop already under way compares this number and stops before its next host.
  generation_ += 1;
  resumeToken_.reset();
  plan_.resetProtocolErrors();
  authRetried_ = false;
  failAllPending();
  stopTimers();
  detach();
  running_ = true;
  plan_.resetAttempt();
  auto cycle = ensureCycle(true);
  std::optional<V2Failure> failure;
  try {
    co_await awaitCycle(cycle);
  } catch (const V2Failure& f) {
    failure = f;
  }
  if (!alive || !failure) co_return;
  if (failure->terminal()) {
    terminal(*failure);
  } else {
    scheduleReconnect(cycle->retryAfterMs);
  }
}

// Shortens whatever wait is in progress. Without a carrier it connects now instead of at the end
// of the backoff; with a ready one it replaces it on request, or else pings it with the short
// probe wait. A connection that is not running is started only after a failure that was not
// terminal.
QCoro::Task<> V2Connection::reconnectNow(bool replaceSocket) {
  if (closed_) co_return;
  if (running_) {
    plan_.resetAttempt();
    if (!socket_) {
      co_await reconnectInternal();
    } else if (replaceSocket && std::holds_alternative<V2Ready>(state_)) {
      dropSocket(close_codes::kDropped, "network_changed");
    } else {
      probeLiveness();
    }
    co_return;
  }
  if (const auto* c = std::get_if<V2Closed>(&state_); c && !c->failure.terminal()) start();
}

void V2Connection::probeLiveness() {
  if (!closed_ && isReady()) pingAndWatch(kProbePongWaitMs);
}

// ---- Connect cycle ----------------------------------------------------------

std::shared_ptr<V2Connection::Cycle> V2Connection::ensureCycle(bool background) {
  // At most one cycle runs at a time. A caller that finds one in flight joins it, and its own
  // background argument then has no effect.
  if (connecting_ && !connecting_->done) return connecting_;
  auto cycle = std::make_shared<Cycle>();
  cycle->scheduler = &scheduler_;
  // Stored before the coroutine is started, because it runs up to its first suspension right away
  // and, if it ends there, clears connecting_ itself. Stored afterwards, a finished cycle would
  // stay behind.
  connecting_ = cycle;
  base::runDetached(runCycle(cycle, background), "server connect cycle");
  return cycle;
}

QCoro::Task<> V2Connection::runCycle(std::shared_ptr<Cycle> cycle, bool background) {
  auto alive = guard_.token();
  try {
    cycle->welcome = co_await connectCycle(background);
  } catch (...) {
    cycle->error = std::current_exception();
  }
  if (alive) {
    // Taken out whether or not the cycle failed, so that a wait asked for during this cycle cannot
    // leak into a later one; only a failed cycle keeps it.
    std::optional<int64_t> asked = std::exchange(openingRetryAfter_, std::nullopt);
    if (cycle->error) cycle->retryAfterMs = asked;
    // Cleared before finish runs the listeners, so that one of them may begin a new cycle.
    if (connecting_ == cycle) connecting_.reset();
  }
  // A connection that went first finished its cycle then, while the
  // scheduler its waiters resume on was still there.
  if (!cycle->done) cycle->finish();
}

// Waits for the shared cycle and hands its result to one caller. A cycle that is already done is
// answered without suspending, and its error is rethrown for each waiter.
QCoro::Task<proto::SysWelcome> V2Connection::awaitCycle(std::shared_ptr<Cycle> cycle) {
  if (!cycle->done) {
    // Finished by the connection's end at the latest, so the scheduler is
    // still there.
    base::Completer<bool> finished(*cycle->scheduler);
    cycle->listeners.push_back([finished]() mutable { finished.complete(true); });
    co_await finished;
  }
  if (cycle->error) std::rethrow_exception(cycle->error);
  co_return proto::SysWelcome(*cycle->welcome);  // every waiter of the cycle gets it
}

// Tries the candidates in order and returns the first welcome. A failure moves on to the next host
// unless it is terminal, or a background cycle was stopped meanwhile. Only V2Failure is treated as
// a host's failure; another exception ends the whole cycle.
QCoro::Task<proto::SysWelcome> V2Connection::connectCycle(bool background) {
  auto alive = guard_.token();
  reconnectTimer_.cancel();
  openingRetryAfter_.reset();
  setState(V2Connecting{});
  const V2Endpoint endpoint = config_.endpoint();
  // Noted at the start so that a restartFresh during one of the waits below ends this loop.
  const uint64_t generation = generation_;
  std::optional<V2Failure> failure;
  for (const QUrl& candidate : endpoint.candidates()) {
    if (generation_ != generation) break;
    std::optional<proto::SysWelcome> welcome;
    try {
      welcome = co_await openOne(endpoint, candidate);
    } catch (const V2Failure& f) {
      failure = f;
    }
    if (!alive) throw V2Failure{};
    // failure is set whenever welcome is empty, so reading it here is valid. An account refusal is
    // excluded, since a fresher token would not change that answer.
    if (!welcome && failure->kind == V2FailureKind::unauthorized && usingAccount_ &&
        !failure->isAccountRefusal() && config_.accountAuth) {
      // The account token may be stale: refresh it and try the same host once more.
      try {
        // An error from the refresh is ignored: the second try goes ahead with whatever credential
        // openOne then finds.
        co_await config_.accountAuth->rejected();
      } catch (...) {
      }
      if (!alive) throw V2Failure{};
      try {
        welcome = co_await openOne(endpoint, candidate);
      } catch (const V2Failure& f) {
        failure = f;
      }
      if (!alive) throw V2Failure{};
    }
    if (welcome) {
      // A welcome turns on automatic reconnection even when the cycle came from connect rather
      // than start.
      running_ = true;
      plan_.onConnected();
      authRetried_ = false;
      // The carrier may have ended between its welcome and this point, while
      // nothing was running yet to notice.
      if (!socket_) scheduleReconnect(std::nullopt);
      // An account that signed in or out while this hello was under way was
      // not noticed then: the connection would go on as the wrong principal.
      if (config_.followAccount)
        post([this, alive] {
          if (alive) accountChanged();
        });
      co_return *welcome;
    }
    if (failure->terminal() || (background && !running_)) break;  // ended meanwhile
  }
  // With no candidate tried there is no failure to report, so a plain unreachable stands in.
  const V2Failure last = failure.value_or(V2Failure{V2FailureKind::unreachable, {}, {}, {}});
  // A background cycle that will be retried does not announce a closed state; its caller moves on
  // to V2Reconnecting instead. In the other cases the failure becomes the state.
  if (!(background && running_ && !last.terminal())) setState(V2Closed{last});
  throw last;
}

// Chooses the credential for one host, clears what the last carrier left behind and opens a
// carrier. A non-empty account credential goes before the member token, and without either the
// failure is noCredential.
QCoro::Task<proto::SysWelcome> V2Connection::openOne(const V2Endpoint& endpoint,
                                                     const QUrl& candidate) {
  auto alive = guard_.token();
  QString credential;
  bool account = false;
  if (config_.accountAuth) {
    if (auto auth = config_.accountAuth->current(candidate); auth && !auth->credential.isEmpty()) {
      credential = auth->credential;
      account = true;
    }
  }
  if (!account) {
    if (!config_.credentials) throw V2Failure{V2FailureKind::noCredential, {}, {}, {}};
    co_await config_.credentials->whenSettled();
    // The object may be gone or closed after the wait, so this comes before the next use of
    // config_.
    if (!alive || closed_) throw V2Failure{};
    try {
      credential = config_.credentials->requireToken();
    } catch (const app::MissingMemberTokenError&) {
      throw V2Failure{V2FailureKind::noCredential, {}, {}, {}};
    }
  }
  // The hello cannot carry it; no server would accept it cut.
  if (static_cast<size_t>(credential.toUtf8().size()) > kMaxCredentialBytes) {
    throw V2Failure{V2FailureKind::noCredential, {}, "credential_too_long", {}};
  }
  // Remembered for later decisions: connectCycle and refreshCredential look at usingAccount_ to
  // pick the way to refresh, and accountChanged compares accountCredential_ with the current one.
  usingAccount_ = account;
  accountCredential_ = account ? std::optional<QString>(credential) : std::nullopt;
  // These describe a single carrier. Left standing, the close reason or error key of the previous
  // host would be blamed on this one.
  welcomed_ = false;
  lastErrorKey_.clear();
  closeReason_.clear();
  closeCode_.reset();
  closeRetryAfter_.reset();
  lastErrorRetryMs_ = 0;
  const auto authKind = account ? proto::AuthKind::account : proto::AuthKind::member;
  V2LinkPlan plan = config_.linkPolicy->plan(candidate, authKind, endpoint.serverSlug);
  // Racing carriers is left to builds other than development ones; there a race plan falls back to
  // the WebSocket path below.
  if (plan.kind == V2PlanKind::race && !isDevBuild()) {
    auto raced = openRaced(endpoint, candidate, credential, authKind, std::move(plan));
    co_return co_await std::move(raced);
  }
  auto opened = openWebSocket(endpoint, candidate, credential, authKind, plan.serverKey);
  co_return co_await std::move(opened);
}

// Opens a WebSocket carrier, makes it the current one, sends the hello and waits for onWelcome to
// complete it. The wait also ends through the deadline, through the end of the carrier, or through
// detach.
QCoro::Task<proto::SysWelcome> V2Connection::openWebSocket(const V2Endpoint& endpoint,
                                                           const QUrl& candidate,
                                                           QString credential,
                                                           proto::AuthKind authKind,
                                                           std::string serverKey) {
  auto alive = guard_.token();
  V2OpenedCarrier opened;
  std::exception_ptr error;
  try {
    std::optional<std::string> pin;
    if (endpoint.pin) pin = endpoint.pin->toStdString();
    opened = co_await config_.connector(endpoint.wsUrl(candidate), std::move(pin));
  } catch (...) {
    error = std::current_exception();
  }
  if (!alive) throw V2Failure{};
  if (error) throw detail::upgradeFailure(error);
  // The connection was closed while the carrier was being opened. Nobody owns the new socket yet,
  // so it is closed here instead of being installed.
  if (closed_) {
    base::runDetached(
        detail::closeAndRelease(scheduler_, std::move(opened.socket), std::nullopt, {}),
        "server carrier close");
    throw V2Failure{};
  }
  config_.linkPolicy->noteAltSvc(serverKey, opened.altSvc);
  serverKey_ = serverKey;
  linkInfo_ = true;
  // Must come before the new completer is created: detach fails a hello that is still pending, and
  // would otherwise fail the new one.
  detach();

  socket_ = std::move(opened.socket);
  // Every callback below carries this number. Once the carrier is replaced or dropped, carrierId_
  // no longer matches and late events are ignored.
  const uint64_t id = nextCarrierId_++;
  carrierId_ = id;
  uri_ = candidate;
  helloCompleter_.emplace(scheduler_);
  base::Completer<proto::SysWelcome> hello = *helloCompleter_;

  V2Socket* raw = socket_.get();
  // The writer holds a plain pointer, so wherever socket_ is given up the writer has to be
  // detached as well; it must not outlive the socket.
  channels_.attach([raw](std::span<const uint8_t> bytes) {
    raw->send(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<qsizetype>(bytes.size())));
  });
  raw->listen(V2SocketEvents{
      [this, alive, id](const QByteArray& bytes) {
        if (alive) onData(id, bytes);
      },
      [this, alive, id](const std::string&) {
        if (alive) onSocketDone(id);
      },
      [this, alive, id] {
        if (alive) onSocketDone(id);
      },
  });
  // listen may report the end of the carrier at once, in which case carrierId_ has changed and no
  // hello is written.
  if (carrierId_ == id) {
    // Numbering on channel 0 starts over with each carrier; the other channels keep theirs for a
    // possible replay.
    channels_.setTxSeq(0, 0);
    writeHello(credential, authKind);
  }

  base::TimerHandle deadline = scheduler_.after(kHelloTimeout, [this, alive, id, hello]() mutable {
    if (!alive || !hello.pending()) return;
    const V2Failure late{V2FailureKind::unreachable, {}, "hello", {}};
    // While this carrier is current it is taken down here, and failOpening reports the time-out in
    // place of the failure derived from the close code. If another carrier has taken over, only
    // this hello fails and the newer carrier is left alone.
    if (carrierId_ == id) {
      channels_.detach();
      carrierId_ = 0;
      base::runDetached(
          detail::closeAndRelease(scheduler_, std::move(socket_), close_codes::kNoWelcome, {}),
          "server carrier close");
      failOpening(close_codes::kNoWelcome, late);
    } else {
      hello.failWith(late);
    }
  });
  proto::SysWelcome welcome = co_await hello;
  co_return welcome;
}

void V2Connection::writeHello(const QString& credential, proto::AuthKind authKind) {
  channels_.writeRaw(helloMessage(credential, authKind));
}

// Builds the hello from the credential, the optional client id, the resume token and the last
// number received on every channel, which tells the server where a resumed session stands.
proto::SysHello V2Connection::helloMessage(const QString& credential,
                                           proto::AuthKind authKind) const {
  const std::string credentialText = credential.toStdString();
  std::string clientId = config_.clientId ? config_.clientId().toStdString() : std::string();
  if (clientId.size() > kMaxClientIdBytes) clientId.clear();  // optional: left out rather than cut
  const std::vector<uint32_t> received = channels_.rxSeqs();
  V2HelloParams params;
  params.authKind = authKind;
  params.credential = credentialText;
  params.clientId = clientId;
  params.resumeToken = &resumeToken_;
  params.received = received;
  return v2BuildHello(params);
}

// Gives up the current carrier without treating it as a lost connection: no reconnect is
// scheduled, and the caller decides what comes next. With no carrier it still fails an opening in
// flight.
void V2Connection::detach() {
  if (helloCompleter_ && helloCompleter_->pending()) {
    // The opening in flight (a race has no carrier yet) cannot finish any more.
    auto hello = *helloCompleter_;
    helloCompleter_.reset();
    hello.failWith(V2Failure{V2FailureKind::unreachable, {}, "hello", {}});
  }
  if (!socket_) return;
  detachDatagrams();
  auto old = std::move(socket_);
  carrierId_ = 0;
  channels_.detach();
  base::runDetached(detail::closeAndRelease(scheduler_, std::move(old), std::nullopt, {}),
                    "server carrier close");
}

// Single place where the state changes. Closing again with the same failure replaces the stored
// value but announces nothing. Otherwise the change is posted to listeners, and a ready or closed
// state also posts settleWaiters, which looks at the state as it is by then.
void V2Connection::setState(V2State next) {
  if (const auto* now = std::get_if<V2Closed>(&state_)) {
    if (const auto* then = std::get_if<V2Closed>(&next);
        then && sameFailure(now->failure, then->failure)) {
      state_ = std::move(next);
      return;
    }
  }
  state_ = std::move(next);
  if (const auto* closed = std::get_if<V2Closed>(&state_)) {
    const V2Failure& f = closed->failure;
    if (f.isAccountRefusal() || f.reason == "revoked") emitRefusal(V2Refusal{f.reason, f.untilMs});
  }
  if (!std::holds_alternative<V2Ready>(state_)) {
    config_.linkPolicy->linkStatus().disconnected(this);
  }
  if (!streamsClosed_) {
    // The state is copied into the event, so listeners see each step even if state_ has moved on
    // before the queue is flushed.
    post([this, s = state_] {
      if (!streamsClosed_) states_.emit(s);
    });
  }
  if (std::holds_alternative<V2Ready>(state_) || std::holds_alternative<V2Closed>(state_)) {
    post([this] { settleWaiters(); });
  }
}

// Compares the credential in use with the current one and restarts as a new session when they
// differ. A signed-out account and a member connection both have an empty optional, so they
// compare equal and nothing happens. A connection closed as unauthorized is tried again even with
// an unchanged credential.
void V2Connection::accountChanged() {
  if (closed_ || !config_.accountAuth) return;
  const QUrl url = uri_ ? *uri_ : config_.endpoint().url;
  std::optional<QString> credential;
  if (auto auth = config_.accountAuth->current(url)) credential = auth->credential;
  const bool active = socket_ != nullptr || running_;
  const auto* closed = std::get_if<V2Closed>(&state_);
  const bool refused = closed && closed->failure.kind == V2FailureKind::unauthorized;
  if (active && credential == accountCredential_) return;
  // A connect under way checks again once welcomed (a restart now would
  // only join it, over a carrier it had dropped).
  if (connecting_) return;
  if (active || refused) base::runDetached(restartFresh(), "server restart after account change");
}

// ---- Inbound ------------------------------------------------------------------

void V2Connection::onData(uint64_t carrier, const QByteArray& bytes) {
  if (carrier == 0 || carrier != carrierId_) return;
  const proto::Bytes received = proto::Bytes::copyOf(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
  try {
    for (const proto::Frame& frame : proto::frames(received)) {
      // Handling one frame may drop the carrier, for instance on a gap; the rest of the batch then
      // belongs to a dead carrier and is skipped.
      if (carrierId_ != carrier) return;
      onFrame(carrier, frame);
    }
  } catch (const proto::ProtoException&) {
    // The bytes do not split into frames: nothing after this point can be trusted.
    if (carrierId_ == carrier) protocolError(close_codes::kUndecodable);
  }
}

void V2Connection::onFrame(uint64_t carrier, const proto::Frame& frame) {
  // Noted before any check, so duplicates and frames that cannot be parsed still prove to
  // watchPongs that the server is there.
  lastFrameMs_ = clock_.monotonicMs();
  switch (channels_.checkInbound(frame.header)) {
    case InboundVerdict::duplicate:
      return;
    case InboundVerdict::gap:
      // Resuming would carry on from a sequence known to be broken. Without the token the next
      // hello cannot ask for a resume.
      resumeToken_.reset();
      dropSocket(close_codes::kSequenceGap);
      return;
    case InboundVerdict::unsequenced:
    case InboundVerdict::accepted:
      break;
  }
  proto::AnyMessage msg;
  try {
    // The sequence number was accepted before parsing, so an unreadable frame does not make the
    // next one look like a gap.
    msg = proto::parseFrame(frame);
  } catch (const proto::ProtoException& e) {
    trace(frame.header, {}, e.toString());
    onUnreadable(carrier, frame.header, e.kind() == proto::ProtoErrorKind::unknownType);
    return;
  }
  trace(frame.header, msg);
  observe(msg);
  dispatch(std::move(msg), frame.header);
}

// Counts the frame; for channels 1, 5 and 6 it also tells the owner and watches for repeated
// malformed frames. An unknown type is reported but does not count towards a resync.
void V2Connection::onUnreadable(uint64_t carrier, const proto::Header& header, bool unknown) {
  const unsigned channel = header.family;
  counters_.unreadable[channel] += 1;
  (unknown ? counters_.unknownFrames : counters_.malformedFrames) += 1;
  if (channel != 1 && channel != 5 && channel != 6) return;
  if (config_.onUnreadable) {
    try {
      config_.onUnreadable(V2UnreadableFrame{channel, header.type, unknown});
    } catch (...) {
    }
  }
  if (unknown) return;
  const int64_t now = clock_.monotonicMs();
  // With malformed frames at 0, 20000 and 50000 ms, the third finds two earlier ones inside the
  // 60000 ms window and triggers a resync. After that, at least 300000 ms must pass before
  // another.
  std::erase_if(recentMalformed_, [now](int64_t t) { return now - t > kMalformedWindowMs; });
  const size_t remained = recentMalformed_.size();
  recentMalformed_.push_back(now);
  if (remained >= 2 && (!lastResyncAt_ || now - *lastResyncAt_ >= kResyncSpacingMs)) {
    // Control frames we cannot read may hide state we need: start a fresh session.
    recentMalformed_.clear();
    lastResyncAt_ = now;
    counters_.resyncs += 1;
    resumeToken_.reset();
    if (carrier == carrierId_) dropSocket(close_codes::kRestart, "safety_frames_unreadable");
  }
}

// Picks up side effects before a message is dispatched: the current room number, and whether
// datagram audio is expected. Leaving or stopping disarms the watchdog, because silence is then
// normal.
void V2Connection::observe(const proto::AnyMessage& msg) {
  if (msg.is<proto::CtlLeave>() || msg.is<proto::AudioStop>()) {
    if (watchdog_) watchdog_->disarm();
  } else if (const auto* joined = msg.as<proto::CtlJoined>()) {
    roomSlot_ = joined->roomRef;
  } else if (const auto* listening = msg.as<proto::AudioListening>()) {
    roomSlot_ = listening->roomRef;
    // The server sends this room's audio as datagrams from now on.
    if (watchdog_ && listening->value3 && carrierId_ != 0) {
      watchdog_->arm();
      // Repeated listening messages arm the watchdog again but share one poll timer. The timer
      // passes on the carrier number, so a check can tell whether it still concerns the current
      // carrier.
      if (!watchdogPoll_.active()) {
        const uint64_t id = carrierId_;
        watchdogPoll_ = scheduler_.every(kWatchdogPoll, [this, id] { checkWatchdog(id); });
      }
    }
  }
}

// Routes one parsed message. Session control is handled on the spot, replies complete their
// request, and most messages are also published as events. Publishing only queues the event, so
// the request table is served before any listener runs.
void V2Connection::dispatch(proto::AnyMessage msg, const proto::Header& header) {
  if (const auto* welcome = msg.as<proto::SysWelcome>()) {
    onWelcome(*welcome);
  } else if (const auto* ack = msg.as<proto::SysAck>()) {
    channels_.onAck(ack->channel, ack->seq);
  } else if (const auto* ping = msg.as<proto::SysPing>()) {
    proto::SysPong pong;
    pong.value = ping->value;
    channels_.writeRaw(pong);
  } else if (msg.is<proto::SysPong>()) {
    // Its arrival already counted for liveness.
  } else if (const auto* token = msg.as<proto::SysToken>()) {
    // Replaces the token from the welcome; the next hello offers the latest one.
    resumeToken_ = copyBytes(token->resumeToken);
  } else if (const auto* ok = msg.as<proto::SysOk>()) {
    requests_.complete(ok->rid, msg);
  } else if (const auto* member = msg.as<proto::SysMemberToken>()) {
    std::optional<std::string> primary;
    if (member->primaryHost) primary = std::string(member->primaryHost->text());
    std::vector<std::string> hosts;
    if (member->hosts) {
      for (const auto& h : *member->hosts) hosts.emplace_back(h.text());
    }
    announcePrimary(primary, hosts);
    const uint32_t rid = member->rid;
    publish(msg);
    requests_.complete(rid, msg);
  } else if (const auto* draining = msg.as<proto::SysDraining>()) {
    // Read before msg is moved away, since draining points into it.
    const int64_t ms = draining->reconnectInMs;
    publish(std::move(msg));
    onDraining(ms);
  } else if (const auto* flow = msg.as<proto::SysFlow>()) {
    if (flow->channel < v2ChannelCount) {
      channels_.setFlowPaused(flow->channel, flow->state == proto::FlowState::pause);
    }
    publish(std::move(msg));
  } else if (const auto* close = msg.as<proto::SysClose>()) {
    // Only noted here. The carrier is still open, and failOpening or handleClosed uses these
    // values when it ends.
    closeReason_ = std::string(close->reason.text());
    closeRetryAfter_ =
        close->retryAfterMs > 0 ? std::optional<int64_t>(close->retryAfterMs) : std::nullopt;
    closeCode_ = close->code;
    publish(std::move(msg));
  } else if (const auto* error = msg.as<proto::SysError>()) {
    onSysError(*error, msg);
  } else if (const auto* audio = msg.as<proto::AudioFrame>()) {
    // Emitted directly instead of through the posted queue, so audio does not wait a turn like the
    // other events.
    if (!streamsClosed_) audioFrames_.emit(V2InboundAudio{*audio, header.seq});
  } else {
    publish(msg);
    requests_.answerPending(msg);
  }
}

void V2Connection::onSysError(const proto::SysError& error, const proto::AnyMessage& msg) {
  const std::string key(error.key.text());
  // Before the welcome, an error without a request id becomes the close reason, and setState
  // reports the refusal from there; emitting it here too could announce it twice.
  if (isRefusalKey(key) && (error.rid != 0 || welcomed_)) emitRefusal(V2Refusal{key, std::nullopt});
  // An error that answers a pending request goes to that request alone and is not published.
  if (error.rid != 0 && requests_.isPending(error.rid)) {
    requests_.onSysError(error);
    return;
  }
  if (error.rid == 0 && !welcomed_) {
    // The server is about to close this carrier; its key becomes the reason.
    lastErrorKey_ = key;
    lastErrorRetryMs_ = error.retryAfterMs;
  }
  publish(msg);
}

// Turns a carrier into a ready connection. The order matters: sequencing is settled first, then
// the state and keep-alive, then the replay hooks and pending requests, and the hello is completed
// last, so that a waiting connect resumes with all of this in place.
void V2Connection::onWelcome(const proto::SysWelcome& welcome) {
  std::optional<base::Completer<proto::SysWelcome>> hello = std::move(helloCompleter_);
  helloCompleter_.reset();
  const bool first = !everWelcomed_;
  lastWelcome_ = welcome;
  plan_.onWelcome(clock_.monotonicMs());
  resumeToken_ = copyBytes(welcome.resumeToken);
  const bool replay = welcome.resumeMode == proto::ResumeMode::replay;
  // A replay continues the old numbering and resends what the server lacks; in the other modes
  // both sides start from zero, so the kept frames are discarded.
  if (replay) {
    std::vector<uint32_t> acked;
    for (uint32_t seq : welcome.acked) acked.push_back(seq);
    channels_.applyReplay(acked);
  } else {
    channels_.resetSession();
  }
  everWelcomed_ = true;
  welcomed_ = true;
  channels_.clearFlowPaused();
  // A soft resume keeps the room number; only a fresh session forgets it.
  if (welcome.resumeMode == proto::ResumeMode::fresh) roomSlot_ = 0;
  if (serverKey_) {
    config_.linkPolicy->noteWelcome(*serverKey_, welcome.features);
    if (linkInfo_) config_.linkPolicy->linkStatus().connected(this);
  }
  setState(V2Ready{welcome, first});
  startKeepAlive(welcome.keepAliveMs);
  std::optional<std::string> primary;
  if (welcome.primaryHost) primary = std::string(welcome.primaryHost->text());
  std::vector<std::string> hosts;
  if (welcome.hosts) {
    for (const auto& h : *welcome.hosts) hosts.emplace_back(h.text());
  }
  announcePrimary(primary, hosts);
  // After a replay, unacknowledged requests have already gone out as frames. In the other modes
  // they were discarded with the channels, so the hooks restore the owner's state first and the
  // pending requests are then sent under new numbers.
  if (!replay) {
    auto alive = guard_.token();
    // A copy, so that a hook may register another one without disturbing the loop.
    const auto hooks = stateReplays_;
    for (const auto& hook : hooks) {
      try {
        hook(welcome);
      } catch (...) {
      }
      if (!alive) return;
    }
    requests_.resendPending([this](const proto::AnyMessage& request) {
      return socket_ != nullptr && channels_.transmit(request);
    });
  }
  if (hello) hello->complete(welcome);
}

void V2Connection::publish(proto::AnyMessage msg) {
  if (streamsClosed_) return;
  post([this, m = std::move(msg)] {
    if (!streamsClosed_) messages_.emit(m);
  });
}

void V2Connection::trace(const proto::Header& header, const proto::AnyMessage& msg,
                         std::string error) {
  // With no listener on the trace stream, the copy of header and message is spared.
  if (streamsClosed_ || inbound_.listenerCount() == 0) return;
  post([this, f = V2InboundFrame{header, msg, std::move(error)}] {
    if (!streamsClosed_) inbound_.emit(f);
  });
}

void V2Connection::emitRefusal(V2Refusal refusal) {
  if (streamsClosed_) return;
  post([this, r = std::move(refusal)] {
    if (!streamsClosed_) refusals_.emit(r);
  });
}

void V2Connection::announcePrimary(const std::optional<std::string>& primary,
                                   const std::vector<std::string>& hosts) {
  if (!primary || !uri_ || !config_.onPrimaryHost) return;
  try {
    config_.onPrimaryHost(PrimaryHostNotice{*primary, hosts});
  } catch (...) {
  }
}

// Queues an event for a later turn, so listeners do not run inside the carrier callback or
// half-done step that caused it. One timer serves the whole queue, which keeps the events in
// order.
void V2Connection::post(std::function<void()> fn) {
  posted_.push_back(std::move(fn));
  if (!postTimer_.active())
    postTimer_ = scheduler_.after(base::Millis(0), [this] { flushPosted(); });
}

void V2Connection::flushPosted() {
  postTimer_.cancel();
  auto alive = guard_.token();
  while (!posted_.empty() && alive) {
    // Events posted while this batch runs land in the emptied queue and are taken by the next
    // round, after those already waiting.
    auto batch = std::move(posted_);
    posted_.clear();
    for (auto& fn : batch) {
      if (!alive) return;
      fn();
    }
  }
}

// ---- Liveness and reconnection ------------------------------------------------

void V2Connection::startKeepAlive(uint32_t welcomeMs) {
  // Each welcome brings its own interval, so the previous timer is replaced. A tick without a
  // ready carrier sends nothing.
  keepAliveTimer_.cancel();
  const int64_t interval = v2KeepAliveIntervalMs(welcomeMs, fastKeepAlive);
  keepAliveTimer_ = scheduler_.every(base::Millis(interval), [this] {
    if (isReady()) pingAndWatch(v2PongWaitMs(fastKeepAlive));
  });
}

// Sends a ping and records when it must be answered. The ping carries the wall clock, but the
// deadline uses the monotonic clock, so a clock change cannot make it expire early or late.
void V2Connection::pingAndWatch(int64_t waitMs) {
  const int64_t sentAt = clock_.monotonicMs();
  proto::SysPing ping;
  ping.value = static_cast<uint64_t>(clock_.nowMs());
  channels_.writeRaw(ping);
  // Pings left from an earlier carrier must not count against this one.
  if (pingCarrier_ != carrierId_) {
    unansweredPings_.clear();
    pingCarrier_ = carrierId_;
  }
  // Each ping keeps its own deadline: a later ping must not push back the
  // wait of an earlier one that is still unanswered, or a keep-alive no
  // longer than the pong wait would never notice a silent server.
  unansweredPings_.push_back(UnansweredPing{sentAt, sentAt + waitMs});
  watchPongs();
}

void V2Connection::watchPongs() {
  pongTimer_.cancel();
  // Anything received since a ping counts as its answer.
  std::erase_if(unansweredPings_,
                [this](const UnansweredPing& p) { return lastFrameMs_ >= p.sentAt; });
  if (closed_ || carrierId_ == 0 || pingCarrier_ != carrierId_ || unansweredPings_.empty()) {
    unansweredPings_.clear();
    return;
  }
  const int64_t now = clock_.monotonicMs();
  int64_t due = unansweredPings_.front().deadline;
  // The deadlines need not be in order, because a probe waits for a different time than a
  // keep-alive. If one ping is due at 10000 and a later probe at 5000, the timer is set for 5000.
  for (const UnansweredPing& p : unansweredPings_) due = std::min(due, p.deadline);
  if (due <= now) {
    unansweredPings_.clear();
    // The server was reached before, so the reconnect after a silent carrier begins from the first
    // attempt again.
    plan_.resetAttempt();
    dropSocket(close_codes::kDropped, "no_pong");
    return;
  }
  pongTimer_ = scheduler_.after(base::Millis(due - now), [this] { watchPongs(); });
}

// Ends the current carrier from this side and then treats it as closed with code. wire is what the
// peer is told when that should differ; the local handling goes by code in either case. Without a
// carrier it does nothing.
void V2Connection::dropSocket(int code, std::string reason, std::optional<int> wire) {
  if (!socket_) return;
  detachDatagrams();
  auto old = std::move(socket_);
  carrierId_ = 0;
  channels_.detach();
  base::runDetached(detail::closeAndRelease(scheduler_, std::move(old), wire.value_or(code),
                                            QString::fromStdString(reason)),
                    "server carrier close");
  if (helloCompleter_ && helloCompleter_->pending()) {
    // Before its welcome the carrier is still being opened.
    failOpening(code);
    return;
  }
  handleClosed(code);
}

// Both the error and the done callback of a carrier end here. The first one clears carrierId_, so
// a second call for the same carrier returns at once.
void V2Connection::onSocketDone(uint64_t carrier) {
  if (carrier == 0 || carrier != carrierId_) return;
  const bool quic = quicSocket_ != nullptr;
  detachDatagrams();
  // Shared rather than unique because the posted std::function needs a copyable capture.
  std::shared_ptr<V2Socket> old(std::move(socket_));
  carrierId_ = 0;
  channels_.detach();
  // The code from a sys.close goes before the carrier's own close code.
  const std::optional<int> code = closeCode_ ? closeCode_ : old->closeCode();
  if (quic && code &&
      (*code == close_codes::kQuicFailed || *code == close_codes::kUndecodable ||
       *code == close_codes::kSequenceGap)) {
    // QUIC is not to be trusted on this network for a while.
    config_.linkPolicy->cache().recordQuicFailure(config_.linkPolicy->networkKey());
  }
  post([old] {});  // released a turn later, outside its own callback
  if (helloCompleter_ && helloCompleter_->pending()) {
    failOpening(code);
    return;
  }
  handleClosed(code);
}

// Ends an opening that got no welcome and must be called with helloCompleter_ set. It fails the
// hello, which lets connectCycle go on to the next host, and gives instead priority over the
// failure derived from the close code.
void V2Connection::failOpening(std::optional<int> code, std::optional<V2Failure> instead) {
  auto hello = *helloCompleter_;
  helloCompleter_.reset();
  stopTimers();
  const std::string reason = closeReason();
  // What a sys.close said belongs to this carrier only, except its wait:
  // when the whole cycle fails, the next attempt honours it.
  if (closeRetryAfter_ && (!openingRetryAfter_ || *closeRetryAfter_ > *openingRetryAfter_)) {
    openingRetryAfter_ = closeRetryAfter_;
  }
  closeCode_.reset();
  closeRetryAfter_.reset();
  closeReason_.clear();
  V2Failure failure = failureForClose(code, reason);
  if (v2IsProtocolFailure(failure)) {
    // As after a welcome: no resume token again, and five in a row end it.
    resumeToken_.reset();
    if (plan_.onProtocolFailure(clock_.monotonicMs())) {
      running_ = false;
      failAllPending();
      hello.failWith(V2Failure{V2FailureKind::protocol, code, "repeated_protocol_errors", {}});
      return;
    }
  }
  hello.failWith(instead.value_or(failure));
}

// Decides what follows the end of a welcomed carrier: a refresh of the credential, a terminal
// state or a scheduled reconnect. On the reconnect path, pending requests are left in place, and
// onWelcome can send them again.
void V2Connection::handleClosed(std::optional<int> code) {
  stopTimers();
  // Copied before the fields are cleared; they belong to the carrier that just ended and must not
  // colour the next failure.
  const std::optional<int64_t> retryAfter = closeRetryAfter_;
  const std::string reason = closeReason();
  closeRetryAfter_.reset();
  closeCode_.reset();
  closeReason_.clear();
  if (closed_ || !running_) {
    failAllPending();
    return;
  }
  const V2Failure failure = failureForClose(code, reason);
  if (v2IsProtocolFailure(failure)) {
    resumeToken_.reset();
    if (plan_.onProtocolFailure(clock_.monotonicMs())) {
      terminal(V2Failure{V2FailureKind::protocol, code, "repeated_protocol_errors", {}});
      return;
    }
  }
  // One refresh is allowed until connectCycle succeeds or restartFresh runs, since both clear
  // authRetried_. This keeps a credential that is refused every time from looping.
  if (failure.kind == V2FailureKind::unauthorized && !failure.isAccountRefusal() && !authRetried_) {
    authRetried_ = true;
    base::runDetached(refreshCredential(), "server credential refresh");
    return;
  }
  if (failure.terminal()) {
    terminal(failure);
  } else {
    scheduleReconnect(retryAfter);
  }
}

V2Failure V2Connection::failureForClose(std::optional<int> code, std::string_view reason) const {
  return v2FailureForClose(code, reason, lastErrorRetryMs_, clock_.nowMs());
}

std::string V2Connection::closeReason() const {
  return v2CloseReason(closeReason_, lastErrorKey_);
}

// Stops automatic reconnection, fails the pending requests and publishes the failure. running_ is
// cleared first, so nothing called from here schedules another attempt.
void V2Connection::terminal(const V2Failure& failure) {
  running_ = false;
  failAllPending();
  setState(V2Closed{failure});
}

// Arms the single reconnect timer; a call while it is active changes nothing, so the delay already
// announced stands. The plan weighs the server's requested wait when it picks the attempt and
// delay.
void V2Connection::scheduleReconnect(std::optional<int64_t> retryAfterMs) {
  if (closed_ || !running_ || reconnectTimer_.active()) return;
  const auto next = plan_.next(retryAfterMs, clock_.monotonicMs());
  setState(V2Reconnecting{next.attempt, base::Millis(next.delayMs), next.draining});
  reconnectTimer_ = scheduler_.after(base::Millis(next.delayMs), [this] {
    base::runDetached(reconnectInternal(), "server reconnect");
  });
}

// Runs or joins a background cycle and acts on its failure. It returns without doing anything when
// stopped or when a carrier exists, so a timer that fires late cannot open a second one.
QCoro::Task<> V2Connection::reconnectInternal() {
  if (closed_ || !running_) co_return;
  auto alive = guard_.token();
  reconnectTimer_.cancel();
  if (socket_) co_return;
  auto cycle = ensureCycle(true);
  std::optional<V2Failure> failure;
  std::optional<std::string> internal;
  try {
    co_await awaitCycle(cycle);
  } catch (const V2Failure& f) {
    failure = f;
  } catch (...) {
    internal = detail::currentExceptionTypeName();
  }
  if (!alive) co_return;
  if (failure) {
    if (failure->terminal()) {
      terminal(*failure);
    } else {
      scheduleReconnect(cycle->retryAfterMs);
    }
  } else if (internal) {
    // Not a connection failure, so connectCycle has published no closed state for it. The error
    // type is announced here, and the retry follows all the same.
    setState(V2Closed{V2Failure{V2FailureKind::unreachable, {}, "internal:" + *internal, {}}});
    scheduleReconnect(std::nullopt);
  }
}

QCoro::Task<> V2Connection::refreshCredential() {
  auto alive = guard_.token();
  bool ok = false;
  if (usingAccount_ && config_.accountAuth) {
    try {
      co_await config_.accountAuth->rejected();
    } catch (...) {
    }
    // Set even when rejected threw: the account path gets its one new attempt regardless, while
    // the member path below depends on what handleUnauthorized returns.
    ok = true;
  } else if (config_.credentials) {
    try {
      ok = co_await config_.credentials->handleUnauthorized();
    } catch (...) {
      ok = false;
    }
  }
  // The refresh may take a while; a connection closed or stopped meanwhile must neither reconnect
  // nor publish a failure.
  if (!alive || closed_ || !running_) co_return;
  if (ok) {
    co_await reconnectInternal();
  } else {
    terminal(V2Failure{V2FailureKind::unauthorized, close_codes::kUnauthorized, {}, {}});
  }
}

// Stops the timers tied to the current carrier. The reconnect timer is not among them, so callers
// that end the connection cancel it themselves.
void V2Connection::stopTimers() {
  channels_.stopAckTimer();
  keepAliveTimer_.cancel();
  pongTimer_.cancel();
  unansweredPings_.clear();
  drainTimer_.cancel();
}

void V2Connection::onDraining(int64_t ms) {
  plan_.onDrainNotice(ms, clock_.monotonicMs());
  const uint64_t id = carrierId_;
  // The carrier number is captured because the connection may have moved to a new carrier before
  // the delay is over; that one must not be dropped for an old notice. The attempt count is reset
  // since this close was planned.
  drainTimer_ = scheduler_.after(base::Millis(ms), [this, id] {
    if (id == 0 || id != carrierId_ || !running_) return;
    plan_.resetAttempt();
    dropSocket(close_codes::kRestart);
  });
}

// The token goes before the drop, because dropSocket may schedule a reconnect whose hello would
// otherwise offer to resume.
void V2Connection::protocolError(int code) {
  resumeToken_.reset();
  dropSocket(code);
}

// ---- Readiness ------------------------------------------------------------------

void V2Connection::waitReady(base::Millis limit, std::function<void(ReadyOutcome)> done) {
  // A ready or closed connection answers inside this call, so done can run before waitReady
  // returns. Otherwise a waiter is registered, and the cycle, a state change or the timer answers
  // it later.
  if (isReady()) {
    done(std::monostate{});
    return;
  }
  if (closed_) {
    done(V2Failure{});
    return;
  }
  auto waiter = std::make_shared<ReadyWaiter>();
  waiter->done = std::move(done);
  const bool inFlight = connecting_ && !connecting_->done;
  std::shared_ptr<Cycle> cycle;
  // If the connection is running but only waiting for its reconnect timer, no cycle is started:
  // the waiter stays through the backoff until a ready or closed state, or its own limit.
  if (inFlight || !running_) {
    // Not running, or a cycle decides: its outcome is the answer.
    waiter->onCycle = true;
    cycle = inFlight ? connecting_ : ensureCycle(false);
  }
  readyWaiters_.push_back(waiter);
  auto alive = guard_.token();
  waiter->timer = scheduler_.after(limit, [this, alive, waiter, limit] {
    if (alive) finishWaiter(waiter, V2ReadyTimeout{limit});
  });
  if (cycle) {
    auto onDone = [this, alive, waiter, cycle] {
      if (!alive) return;
      if (cycle->error) {
        try {
          std::rethrow_exception(cycle->error);
        } catch (const V2Failure& f) {
          finishWaiter(waiter, f);
        } catch (...) {
          finishWaiter(waiter, std::current_exception());
        }
      } else {
        finishWaiter(waiter, std::monostate{});
      }
    };
    // A cycle started just above may already be finished, as the coroutine runs at once until it
    // first suspends; its listeners have then been called and would miss this one.
    if (cycle->done) {
      onDone();
    } else {
      cycle->listeners.push_back(std::move(onDone));
    }
  }
}

// The normal way to answer a waiter. It is marked, its timer stopped and its entry removed before
// the callback runs, so the callback may call waitReady again without meeting its old entry.
void V2Connection::finishWaiter(const std::shared_ptr<ReadyWaiter>& waiter, ReadyOutcome outcome) {
  if (waiter->finished) return;
  waiter->finished = true;
  waiter->timer.cancel();
  std::erase(readyWaiters_, waiter);
  waiter->done(std::move(outcome));
}

// Runs from the posted queue after a ready or closed state. If the state has moved on to something
// else by then, the waiters stay. The list is copied because finishWaiter erases from the
// original.
void V2Connection::settleWaiters() {
  if (isReady()) {
    auto waiters = readyWaiters_;
    for (auto& w : waiters) finishWaiter(w, std::monostate{});
    return;
  }
  const auto* closed = std::get_if<V2Closed>(&state_);
  if (!closed) return;
  auto waiters = readyWaiters_;
  for (auto& w : waiters) {
    // A cycle's own waiters hear from the cycle, unless the connection is gone.
    if (!w->onCycle || closed_) finishWaiter(w, closed->failure);
  }
}

void V2Connection::failAllPending() {
  requests_.failAll();
}

}  // namespace qv::v2
