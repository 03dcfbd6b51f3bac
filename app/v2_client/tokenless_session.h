#pragma once
// A session-token service for a server origin that issues no app session
// tokens (test servers, a local server under debugging): every upgrade goes
// without one.
#include <QCoroTask>

#include <memory>

#include "base/clock.h"
#include "base/scheduler.h"
#include "v2_client/handshake_transport.h"
#include "v2_client/session_scope.h"
#include "v2_client/session_token_service.h"

namespace qv::v2 {

class TokenlessTransport final : public HandshakeTransport {
 public:
  QCoro::Task<HandshakeReply> postJson(QUrl, QByteArray, base::Millis) override {
    co_return HandshakeReply{404, "", {}};
  }
  void close() override {}
};

// Installs such a service while it lives.
class ScopedTokenlessSession {
 public:
  ScopedTokenlessSession(const base::Clock& clock, base::Scheduler& scheduler) {
    SessionTokenService::Options o;
    o.transport = std::make_shared<TokenlessTransport>();
    SessionScope::install(SessionTokenService::create(std::move(o), clock, scheduler));
  }
  ~ScopedTokenlessSession() { disposeAppSession(); }
  ScopedTokenlessSession(const ScopedTokenlessSession&) = delete;
  ScopedTokenlessSession& operator=(const ScopedTokenlessSession&) = delete;
};

}  // namespace qv::v2
