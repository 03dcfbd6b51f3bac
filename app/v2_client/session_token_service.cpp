/*
 * Obtains and keeps a session token for each server origin by fetching a challenge, solving it and
 * sending the solution for verification. Callers enter through tokenFor or onUnauthorized, which
 * answer from the origin's cached state or go on to handshake; that joins the run in progress or
 * starts one, so concurrent callers share a single exchange. On success adopt stores the token and
 * arms a renewal timer; on failure fail sets the back-off and may arm a retry timer. Coroutines
 * check disposed_ again at several points after waiting, because dispose can be called while they
 * are suspended.
 */
#include "v2_client/session_token_service.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "base/detached_task.h"
#include "v2_client/pow.h"

namespace qv::v2 {

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kValidityMarginMs = 5000;
constexpr std::int64_t kNoSessionMs = 300'000;
constexpr std::int64_t kMaxBackoffMs = 60'000;
// While the live link is urgent (a signed-in user waits on it).
constexpr std::int64_t kUrgentBackoffMs = 5'000;
// A caller sits out a back-off of up to this long; with more left, handshake throws at once.
constexpr std::int64_t kMaxJoinWaitMs = 5000;
constexpr int kAttempts = 3;
constexpr auto kLimit = 10s;

QUrl withPath(const QUrl& origin, const char* path) {
  QUrl u = origin;
  u.setPath(QString::fromLatin1(path));
  return u;
}

std::optional<nlohmann::json> parseObject(const QString& body) {
  // With exceptions turned off, malformed text comes back as a discarded value, so bad JSON and
  // non-object JSON both end as nullopt.
  auto j = nlohmann::json::parse(body.toStdString(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Counts UTF-16 units, not bytes: a two-byte "é" counts as one, a character outside the basic
// plane as two.
std::size_t charCount(const std::string& utf8) {
  return static_cast<std::size_t>(QString::fromStdString(utf8).size());
}

}  // namespace

// Result of one run, shared by the callers waiting for it. A Join holds the flight itself, so the
// result stays readable after the origin has dropped its pointer.
struct SessionTokenService::Inflight {
  bool done = false;
  QString token;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;

  struct Join {
    std::shared_ptr<Inflight> flight;
    // A run may have finished before it is joined. Nothing would resume a handle added then, so
    // the join must not suspend.
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> h) { flight->waiters.push_back(h); }
    QString await_resume() const {
      if (flight->error) std::rethrow_exception(flight->error);
      return flight->token;
    }
  };
};

struct SessionTokenService::Origin {
  std::string key;
  QUrl url;
  std::optional<QString> token;
  // In clock_ milliseconds, like retryAt and noSessionUntil; meaningful only while token is held.
  std::int64_t expiresAt = 0;
  // Set by tokenFor and onUnauthorized, cleared by adopt. It decides whether renew and fail keep
  // the origin going in the background.
  bool used = false;
  int failures = 0;
  // Consulted only while failures is not zero.
  std::int64_t retryAt = 0;
  std::int64_t noSessionUntil = 0;
  std::shared_ptr<Inflight> inflight;
  base::TimerHandle renewTimer;
  base::TimerHandle retryTimer;
  SessionState state = SessionState::idle;

  // The token never appears in text.
  std::string text() const { return "_Origin(" + key + ", " + (token ? "held" : "none") + ")"; }
};

std::shared_ptr<SessionTokenService> SessionTokenService::create(Options options,
                                                                 const base::Clock& clock,
                                                                 base::Scheduler& scheduler) {
  std::shared_ptr<SessionTokenService> s(
      new SessionTokenService(std::move(options), clock, scheduler));
  if (!s->transport_) {
    // The service owns the transport, so a strong pointer in this callback would form a cycle and
    // neither would be freed.
    std::weak_ptr<SessionTokenService> weak = s;
    s->transport_ = std::make_shared<IoHandshakeTransport>(
        [weak](const QUrl& url) -> std::shared_ptr<const CertificateCheck> {
          auto self = weak.lock();
          if (!self) return nullptr;
          auto it = self->trust_.find(originKey(url));
          return it == self->trust_.end() ? nullptr : it->second;
        });
  }
  return s;
}

SessionTokenService::SessionTokenService(Options options, const base::Clock& clock,
                                         base::Scheduler& scheduler)
    : clientInfo_(std::move(options.clientInfo)),
      clock_(clock),
      scheduler_(scheduler),
      transport_(std::move(options.transport)),
      solver_(std::move(options.solver)),
      random_(options.seed) {
  if (!solver_) solver_ = solveOnWorker;
}

SessionTokenService::~SessionTokenService() {
  dispose();
}

std::string SessionTokenService::originKey(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const bool secure = scheme == "https" || scheme == "wss";
  // Writing the port out gives equivalent URLs one key: wss without a port and https with port 443
  // on the same host share an origin, whatever the letter case or path.
  const int port = url.port(secure ? 443 : 80);
  return std::string(secure ? "https" : "http") + "://" + url.host().toLower().toStdString() + ":" +
         std::to_string(port);
}

double SessionTokenService::uniform() {
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

std::shared_ptr<SessionTokenService::Origin> SessionTokenService::originOf(const QUrl& url) {
  const std::string key = originKey(url);
  auto& slot = origins_[key];
  if (!slot) {
    slot = std::make_shared<Origin>();
    slot->key = key;
    slot->url = QUrl(QString::fromStdString(key));
  }
  return slot;
}

QCoro::Task<QString> SessionTokenService::tokenFor(QUrl url) {
  auto self = shared_from_this();
  if (disposed_) throw SessionUnreachable("disposed");
  auto o = originOf(url);
  o->used = true;
  const std::int64_t now = clock_.nowMs();
  // The server recently answered that it has no session tokens, so callers get an empty token
  // without another challenge until this time passes.
  if (now < o->noSessionUntil) co_return QString();
  if (o->token && now < o->expiresAt - kValidityMarginMs) co_return QString(*o->token);
  co_return co_await self->handshake(o);
}

std::optional<QString> SessionTokenService::currentToken(const QUrl& url) const {
  // Looks up without originOf, so a peek neither creates an origin nor marks it used, and does not
  // by itself cause a renewal.
  auto it = origins_.find(originKey(url));
  if (it == origins_.end() || !it->second->token) return std::nullopt;
  if (it->second->expiresAt - clock_.nowMs() <= kValidityMarginMs) return std::nullopt;
  return *it->second->token;
}

QCoro::Task<QString> SessionTokenService::onUnauthorized(QUrl url, QString rejected) {
  auto self = shared_from_this();
  if (disposed_) throw SessionUnreachable("disposed");
  auto o = originOf(url);
  o->used = true;
  // Another caller may have replaced the rejected token already. Handing out the newer one avoids
  // a handshake for each request that failed with the old one.
  if (o->token && *o->token != rejected && o->expiresAt - clock_.nowMs() > kValidityMarginMs) {
    co_return QString(*o->token);
  }
  if (o->token && *o->token == rejected) o->token.reset();
  // A rejection shows that the server wants a token after all, so the no-session pause is lifted.
  // A back-off still applies in handshake.
  o->noSessionUntil = 0;
  co_return co_await self->handshake(o);
}

std::shared_ptr<const CertificateCheck> SessionTokenService::trustCertificate(
    const QUrl& url, CertificateCheck check) {
  auto registered = std::make_shared<const CertificateCheck>(std::move(check));
  trust_[originKey(url)] = registered;
  return registered;
}

void SessionTokenService::withdrawTrust(const QUrl& url,
                                        const std::shared_ptr<const CertificateCheck>& check) {
  const auto it = trust_.find(originKey(url));
  if (it != trust_.end() && it->second == check) trust_.erase(it);
}

SessionState SessionTokenService::stateOf(const QUrl& url) const {
  auto it = origins_.find(originKey(url));
  return it == origins_.end() ? SessionState::idle : it->second->state;
}

QCoro::Task<QString> SessionTokenService::handshake(std::shared_ptr<Origin> o) {
  auto self = shared_from_this();
  // Loops because things may change during the delay: another caller may have started a run to
  // join, or a further failure may have moved retryAt.
  for (;;) {
    if (o->inflight) {
      Inflight::Join join{o->inflight};
      co_return co_await join;
    }
    const std::int64_t wait = o->retryAt - clock_.nowMs();
    if (o->failures == 0 || wait < 1) {
      Inflight::Join join{startRun(o)};
      co_return co_await join;
    }
    if (wait > kMaxJoinWaitMs) throw SessionUnreachable("backing off");
    co_await scheduler_.delay(base::Millis(wait));
    if (disposed_) throw SessionUnreachable("disposed");
  }
}

std::shared_ptr<SessionTokenService::Inflight> SessionTokenService::startRun(
    const std::shared_ptr<Origin>& o) {
  auto flight = std::make_shared<Inflight>();
  // Stored before the run starts, so that a run finishing immediately finds its own flight here
  // and can clear it.
  o->inflight = flight;
  base::runDetached(run(o, flight), "app session handshake");
  return flight;
}

void SessionTokenService::backgroundHandshake(const std::shared_ptr<Origin>& o) {
  // Does not look at retryAt: the retry timer fires when the back-off ends, and renewal is due
  // regardless.
  if (disposed_ || o->inflight) return;
  // Its failure is recorded by the back-off rule; nobody else hears of it.
  startRun(o);
}

QCoro::Task<> SessionTokenService::run(std::shared_ptr<Origin> o,
                                       std::shared_ptr<Inflight> flight) {
  auto self = shared_from_this();
  // This run takes the place of the scheduled retry, which would otherwise start another one
  // later.
  o->retryTimer.cancel();
  set(*o, SessionState::renewing);
  std::optional<QString> token;
  std::exception_ptr error;
  try {
    // Only nullopt from once leads to another attempt, each with a new challenge. An exception
    // ends the run, and an empty token counts as success.
    for (int attempt = 0; attempt < kAttempts && !token; ++attempt) {
      token = co_await self->once(o);
    }
    if (!token) {
      fail(o, std::nullopt);
      error = std::make_exception_ptr(SessionUnreachable("rejected"));
    }
  } catch (const SessionUnreachable& e) {
    fail(o, e.retryAfter());
    error = std::current_exception();
  } catch (...) {
    fail(o, std::nullopt);
    error = std::make_exception_ptr(SessionUnreachable("network"));
  }
  // Cleared before the waiters resume, so one that asks again at once starts a new run instead of
  // joining this finished one.
  if (o->inflight == flight) o->inflight.reset();
  flight->done = true;
  flight->error = error;
  if (token) flight->token = *token;
  // The list is moved out first, and done, error and token are already set, because each resumed
  // waiter reads them and may call back into the service.
  for (auto h : std::exchange(flight->waiters, {})) h.resume();
}

QCoro::Task<std::optional<QString>> SessionTokenService::once(std::shared_ptr<Origin> o) {
  auto self = shared_from_this();
  if (disposed_) throw SessionUnreachable("disposed");
  nlohmann::json client = nlohmann::json::object();
  for (const auto& [k, v] : clientInfo_) client[k] = v;
  nlohmann::json challengeBody = {{"client", client}};
  const QByteArray challengeText = QByteArray::fromStdString(challengeBody.dump());
  auto transport = transport_;
  const HandshakeReply challenge = co_await transport->postJson(
      withPath(o->url, "/api/auth/session/challenge"), challengeText, kLimit);
  switch (challenge.status) {
    case 200:
      break;
    case 404:
    case 405:
    case 501:
      // A server without session tokens: asked again in five minutes.
      o->noSessionUntil = clock_.nowMs() + kNoSessionMs;
      // Having no tokens is a valid answer, not a failure, so earlier back-off is forgotten.
      o->failures = 0;
      set(*o, SessionState::ready);
      co_return QString();
    case 429:
      throw SessionUnreachable("rate limited", challenge.retryAfter);
    default:
      throw SessionUnreachable("challenge refused");
  }
  const auto c = parseObject(challenge.body);
  if (!c) throw SessionUnreachable("bad challenge");
  const auto nonce = c->find("nonce");
  const auto ts = c->find("ts");
  const auto difficulty = c->find("difficulty");
  const auto challengeToken = c->find("challenge_token");
  if (nonce == c->end() || !nonce->is_string() || ts == c->end() || !ts->is_number_integer() ||
      difficulty == c->end() || !difficulty->is_number_integer() || challengeToken == c->end() ||
      !challengeToken->is_string()) {
    throw SessionUnreachable("bad challenge");
  }
  const std::string nonceText = nonce->get<std::string>();
  // A large unsigned value becomes 9, which the range check below rejects, so it is never
  // converted to a signed number.
  const std::int64_t level =
      difficulty->is_number_unsigned() && difficulty->get<std::uint64_t>() > 8
          ? 9
          : difficulty->get<std::int64_t>();
  const std::size_t nonceChars = charCount(nonceText);
  if (nonceChars < 1 || nonceChars > 128 || level < 1 || level > 8 ||
      charCount(challengeToken->get<std::string>()) > 128) {
    throw SessionUnreachable("bad challenge");
  }
  // The challenge fields go back as the JSON values received, in this order; ordered_json keeps
  // insertion order.
  nlohmann::ordered_json verifyBody;
  verifyBody["nonce"] = *nonce;
  verifyBody["ts"] = *ts;
  verifyBody["difficulty"] = *difficulty;
  verifyBody["challenge_token"] = *challengeToken;

  auto solver = solver_;
  const std::optional<std::string> solution = co_await solver(nonceText, static_cast<int>(level));
  // No solution: run tries again with a new challenge.
  if (!solution) co_return std::nullopt;
  if (disposed_) throw SessionUnreachable("disposed");
  verifyBody["solution"] = *solution;
  const QByteArray verifyText = QByteArray::fromStdString(verifyBody.dump());
  const HandshakeReply verify = co_await transport->postJson(
      withPath(o->url, "/api/auth/session/verify"), verifyText, kLimit);
  switch (verify.status) {
    case 200:
      break;
    case 400:
    case 403:
      // The server turned this solution down, which a new challenge may cure, so this does not
      // throw and lets run use its remaining attempts.
      co_return std::nullopt;
    case 429:
      throw SessionUnreachable("rate limited", verify.retryAfter);
    default:
      throw SessionUnreachable("verify refused");
  }
  const auto v = parseObject(verify.body);
  if (!v) throw SessionUnreachable("bad token reply");
  const auto tok = v->find("session_token");
  if (tok == v->end() || !tok->is_string()) throw SessionUnreachable("bad token reply");
  const std::string tokenText = tok->get<std::string>();
  const std::size_t tokenChars = charCount(tokenText);
  if (tokenChars < 1 || tokenChars > 256) throw SessionUnreachable("bad token reply");
  // Seconds, used when expires_in is missing or not an integer.
  std::int64_t lifetime = 1800;
  const auto expires = v->find("expires_in");
  if (expires != v->end() && expires->is_number_integer()) {
    if (expires->is_number_unsigned()) {
      // Capped while still unsigned, since a huge value could turn negative in the conversion and
      // then be clamped to 30.
      lifetime =
          static_cast<std::int64_t>(std::min<std::uint64_t>(expires->get<std::uint64_t>(), 86'400));
    } else {
      lifetime = expires->get<std::int64_t>();
    }
    // For example, -5 and 10 become 30, and 100000 becomes 86400.
    lifetime = std::clamp<std::int64_t>(lifetime, 30, 86'400);
  }
  // dispose has already cancelled the timers and dropped the origins; adopting now would arm a new
  // renewal timer.
  if (disposed_) throw SessionUnreachable("disposed");
  const QString adopted = QString::fromStdString(tokenText);
  adopt(o, adopted, lifetime);
  co_return adopted;
}

void SessionTokenService::adopt(const std::shared_ptr<Origin>& o, QString token,
                                std::int64_t lifetimeS) {
  o->token = std::move(token);
  o->expiresAt = clock_.nowMs() + lifetimeS * 1000;
  o->failures = 0;
  // Starts a new period of use: unless the token is asked for again before the renewal timer
  // fires, renew drops it.
  o->used = false;
  o->retryTimer.cancel();
  o->renewTimer.cancel();
  // Renews after 75 to 85 percent of the lifetime, the random part spreading clients out. A
  // lifetime of 1800 s gives 1350 to 1530 s.
  const auto delay =
      static_cast<std::int64_t>(std::llround(lifetimeS * 1000.0 * (0.75 + 0.1 * uniform())));
  std::weak_ptr<SessionTokenService> weak = weak_from_this();
  std::weak_ptr<Origin> origin = o;
  o->renewTimer = scheduler_.after(base::Millis(delay), [weak, origin] {
    auto self = weak.lock();
    auto o = origin.lock();
    if (self && o) self->renew(o);
  });
  set(*o, SessionState::ready);
}

void SessionTokenService::renew(const std::shared_ptr<Origin>& o) {
  if (disposed_) return;
  if (o->used) {
    // The old token stays in place during the run, so tokenFor can keep serving it until its
    // validity margin.
    backgroundHandshake(o);
    return;
  }
  // Nobody asked since the token came: let the origin rest.
  o->token.reset();
  set(*o, SessionState::idle);
}

void SessionTokenService::fail(const std::shared_ptr<Origin>& o,
                               std::optional<base::Millis> serverDelay) {
  const int n = o->failures;
  o->failures = n + 1;
  // Doubles from 1 s with a random factor of 0.75 to 1.25. The fourth failure in a row (n = 3)
  // gives 8000 ms, so 6000 to 10000; from n = 6 the base stays at 60000. Limiting the shift to 10
  // keeps it from overflowing.
  const double base = static_cast<double>(
      std::min<std::int64_t>((std::int64_t{1} << std::min(n, 10)) * 1000, kMaxBackoffMs));
  std::int64_t delay = std::llround(base * (0.75 + 0.5 * uniform()));
  delay = std::clamp<std::int64_t>(delay, 1000, kMaxBackoffMs);
  // The server's wish can only lengthen the wait, up to one minute.
  if (serverDelay && serverDelay->count() > delay) {
    delay = std::min<std::int64_t>(serverDelay->count(), kMaxBackoffMs);
  }
  // Applied last, so urgency also shortens a delay the server asked for.
  if (urgent()) delay = std::min(delay, kUrgentBackoffMs);
  o->retryAt = clock_.nowMs() + delay;
  set(*o, SessionState::unreachable);
  // Without recent use no timer is armed, and the next caller triggers the retry.
  if (o->used && !disposed_) {
    std::weak_ptr<SessionTokenService> weak = weak_from_this();
    std::weak_ptr<Origin> origin = o;
    o->retryTimer = scheduler_.after(base::Millis(delay), [weak, origin] {
      auto self = weak.lock();
      auto o = origin.lock();
      if (self && o) self->backgroundHandshake(o);
    });
  }
}

bool SessionTokenService::urgent() const {
  if (!urgent_) return false;
  try {
    return urgent_();
  } catch (...) {
    return false;
  }
}

void SessionTokenService::set(Origin& o, SessionState s) {
  o.state = s;
  SessionState top = SessionState::idle;
  // Relies on the order of the enum values: with one origin ready and another unreachable, the
  // aggregate is unreachable. Listeners hear only of changes to it.
  for (const auto& [key, origin] : origins_) top = std::max(top, origin->state);
  if (top != aggregate_) {
    aggregate_ = top;
    states_.emit(top);
  }
}

void SessionTokenService::dispose() {
  if (disposed_) return;
  // Set first, so a suspended coroutine that checks it on resuming throws instead of carrying on.
  disposed_ = true;
  for (auto& [key, o] : origins_) {
    o->renewTimer.cancel();
    o->retryTimer.cancel();
    o->token.reset();
  }
  origins_.clear();
  if (transport_) transport_->close();
}

namespace {

// Resumes the awaiting coroutine on the main loop once the worker is done.
struct WorkerSolve {
  std::string nonce;
  int difficulty;
  std::shared_ptr<std::optional<std::string>> result =
      std::make_shared<std::optional<std::string>>();

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    QCoreApplication* app = QCoreApplication::instance();
    // The worker gets its own copies and never touches the awaiter, which lives in the coroutine
    // frame.
    std::thread([nonce = nonce, difficulty = difficulty, result = result, h, app] {
      auto solved = solvePow(nonce, difficulty);
      if (!app) return;
      QMetaObject::invokeMethod(
          app,
          [result, solved = std::move(solved), h]() mutable {
            *result = std::move(solved);
            h.resume();
          },
          Qt::QueuedConnection);
    }).detach();
  }
  std::optional<std::string> await_resume() { return std::move(*result); }
};

}  // namespace

QCoro::Task<std::optional<std::string>> solveOnWorker(std::string nonce, int difficulty) {
  WorkerSolve solve{std::move(nonce), difficulty};
  co_return co_await solve;
}

}  // namespace qv::v2
