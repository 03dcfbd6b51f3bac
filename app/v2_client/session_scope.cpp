/*
 * Keeps the one session token service of the process and connects it to the shared HTTP client.
 * Installing a service also hands the client an adapter, which refers to the service weakly and so
 * does not keep it alive. ensureAppSession() creates and installs a service when there is none,
 * and disposeAppSession() takes it out again before disposing it.
 */
#include "v2_client/session_scope.h"

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "net/session_http_client.h"
#include "net/shared_http_client.h"

namespace qv::v2 {

namespace {

// Returned by reference so that install() can assign to it; the static is built at first use,
// whatever the order of other static objects.
std::shared_ptr<SessionTokenService>& slot() {
  static std::shared_ptr<SessionTokenService> service;
  return service;
}

// The shared HTTP transport's view of the service: a failure to get a fresh
// token after a 401 or 403 leaves the first reply standing.
class TokensAdapter final : public app::SessionTokens {
 public:
  explicit TokensAdapter(std::weak_ptr<SessionTokenService> service)
      : service_(std::move(service)) {}

  QCoro::Task<QString> tokenFor(QUrl url) override {
    // The locked pointer stays in the coroutine, so the service cannot be destroyed while the
    // request is waiting.
    auto service = service_.lock();
    if (!service) throw SessionUnreachable("disposed");
    co_return co_await service->tokenFor(std::move(url));
  }

  QCoro::Task<std::optional<QString>> onUnauthorized(QUrl url, QString rejected) override {
    auto service = service_.lock();
    if (!service) co_return std::nullopt;
    // Only SessionUnreachable becomes an empty result; any other exception reaches the caller.
    try {
      QString fresh = co_await service->onUnauthorized(std::move(url), std::move(rejected));
      co_return fresh;
    } catch (const SessionUnreachable&) {
    }
    co_return std::nullopt;
  }

 private:
  std::weak_ptr<SessionTokenService> service_;
};

}  // namespace

std::shared_ptr<SessionTokenService> SessionScope::current() {
  if (!slot()) throw NoSessionService();
  return slot();
}

std::shared_ptr<SessionTokenService> SessionScope::installed() {
  return slot();
}

void SessionScope::install(std::shared_ptr<SessionTokenService> service) {
  slot() = std::move(service);
  app::SharedHttpClient::setSessionTokens(slot() ? std::make_shared<TokensAdapter>(slot())
                                                 : nullptr);
}

std::shared_ptr<SessionTokenService> ensureAppSession() {
  if (auto s = SessionScope::installed()) return s;
  // Clock and scheduler are made once and reused if a new service is created after a disposal.
  static base::RealClock clock;
  static base::QtScheduler* scheduler = new base::QtScheduler();  // lives with the process
  SessionTokenService::Options options;
  options.clientInfo = {{"app", "live"}, {"platform", "windows"}};
  auto service = SessionTokenService::create(std::move(options), clock, *scheduler);
  SessionScope::install(service);
  return service;
}

void disposeAppSession() {
  auto service = SessionScope::installed();
  if (!service) return;
  // Uninstalled first, so new callers no longer find the service; the local pointer keeps it alive
  // for dispose().
  SessionScope::install(nullptr);
  service->dispose();
}

}  // namespace qv::v2
