#pragma once
// App session tokens, one per server origin: challenge, proof of work and
// verification, cached, renewed before expiry and re-obtained after a 401 or
// 403, with back-off after failures. Main thread only, except the proof of
// work, which runs on a short-lived worker per solve.
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/scheduler.h"
#include "v2_client/handshake_transport.h"
#include "v2_client/session_unreachable.h"

namespace qv::v2 {

// idle is the lowest; the aggregate over origins is the highest.
enum class SessionState { idle = 0, ready = 1, renewing = 2, unreachable = 3 };

class SessionTokenService : public std::enable_shared_from_this<SessionTokenService> {
 public:
  // nonce, difficulty -> solution or none.
  using PowSolver =
      std::function<QCoro::Task<std::optional<std::string>>(std::string nonce, int difficulty)>;

  struct Options {
    std::map<std::string, std::string> clientInfo;
    // None: an IoHandshakeTransport reading this service's trust table.
    std::shared_ptr<HandshakeTransport> transport;
    // None: solvePow on a worker thread of its own.
    PowSolver solver;
    std::uint32_t seed = std::random_device{}();
  };

  // clock and scheduler must outlive the service.
  static std::shared_ptr<SessionTokenService> create(Options options, const base::Clock& clock,
                                                     base::Scheduler& scheduler);
  ~SessionTokenService();
  SessionTokenService(const SessionTokenService&) = delete;
  SessionTokenService& operator=(const SessionTokenService&) = delete;

  // "" means: send no token. Throws SessionUnreachable.
  QCoro::Task<QString> tokenFor(QUrl url);
  // A token valid for more than 5 s, without any network activity.
  std::optional<QString> currentToken(const QUrl& url) const;
  QCoro::Task<QString> onUnauthorized(QUrl url, QString rejected);
  // Replaces the check used for the origin's own handshake requests; gives
  // back the one now registered (for withdrawTrust).
  std::shared_ptr<const CertificateCheck> trustCertificate(const QUrl& url, CertificateCheck check);
  // Whether a check is registered for the URL's origin.
  bool trusts(const QUrl& url) const { return trust_.count(originKey(url)) != 0; }
  // Removes the origin's check when it is still `check` (a provisional one
  // that nothing has replaced since).
  void withdrawTrust(const QUrl& url, const std::shared_ptr<const CertificateCheck>& check);
  // Asked on every back-off: while it answers true the wait before the next
  // attempt is at most 5 s. None, or a query that throws, means not urgent.
  void setUrgency(std::function<bool()> urgent) { urgent_ = std::move(urgent); }
  void dispose();
  bool disposed() const { return disposed_; }

  SessionState state() const { return aggregate_; }
  SessionState stateOf(const QUrl& url) const;
  base::Broadcast<SessionState>& states() { return states_; }

  // "https://host:443" form; wss maps to https, anything else to http.
  static std::string originKey(const QUrl& url);

  // Runs op with the token; after a 401 or 403 once more with a fresh one.
  template <typename R>
  QCoro::Task<R> withRetry(QUrl url, std::function<QCoro::Task<R>(QString)> op,
                           std::function<int(const R&)> statusOf) {
    auto self = shared_from_this();
    QString token = co_await self->tokenFor(url);
    R first = co_await op(token);
    const int status = statusOf(first);
    if (status != 401 && status != 403) co_return first;
    QString fresh;
    try {
      fresh = co_await self->onUnauthorized(url, token);
    } catch (const SessionUnreachable&) {
      co_return first;
    }
    co_return co_await op(fresh);
  }

  struct Origin;
  struct Inflight;

 private:
  SessionTokenService(Options options, const base::Clock& clock, base::Scheduler& scheduler);

  std::shared_ptr<Origin> originOf(const QUrl& url);
  QCoro::Task<QString> handshake(std::shared_ptr<Origin> o);
  std::shared_ptr<Inflight> startRun(const std::shared_ptr<Origin>& o);
  QCoro::Task<> run(std::shared_ptr<Origin> o, std::shared_ptr<Inflight> flight);
  QCoro::Task<std::optional<QString>> once(std::shared_ptr<Origin> o);
  void adopt(const std::shared_ptr<Origin>& o, QString token, std::int64_t lifetimeS);
  void renew(const std::shared_ptr<Origin>& o);
  void fail(const std::shared_ptr<Origin>& o, std::optional<base::Millis> serverDelay);
  void set(Origin& o, SessionState s);
  void backgroundHandshake(const std::shared_ptr<Origin>& o);
  double uniform();
  bool urgent() const;

  std::map<std::string, std::string> clientInfo_;
  const base::Clock& clock_;
  base::Scheduler& scheduler_;
  std::shared_ptr<HandshakeTransport> transport_;
  PowSolver solver_;
  std::map<std::string, std::shared_ptr<Origin>> origins_;
  std::map<std::string, std::shared_ptr<const CertificateCheck>> trust_;
  std::mt19937 random_;
  SessionState aggregate_ = SessionState::idle;
  base::Broadcast<SessionState> states_;
  bool disposed_ = false;
  std::function<bool()> urgent_;
};

// solvePow on a short-lived worker thread; resumes on the main loop.
QCoro::Task<std::optional<std::string>> solveOnWorker(std::string nonce, int difficulty);

}  // namespace qv::v2
