#pragma once
// A session-token service for tests against the fake server, whose origin
// issues no app session tokens: every upgrade goes without one.
#include <QCoroTask>

#include <memory>

#include "base/clock.h"
#include "base/scheduler.h"
#include "v2_client/handshake_transport.h"
#include "v2_client/session_scope.h"
#include "v2_client/session_token_service.h"

namespace qv::tools {

class NoTokens final : public v2::HandshakeTransport {
 public:
  QCoro::Task<v2::HandshakeReply> postJson(QUrl, QByteArray, base::Millis) override {
    co_return v2::HandshakeReply{404, "", {}};
  }
  void close() override {}
};

// Installs such a service while it lives.
class ScopedNoTokenService {
 public:
  ScopedNoTokenService(const base::Clock& clock, base::Scheduler& scheduler) {
    v2::SessionTokenService::Options o;
    o.transport = std::make_shared<NoTokens>();
    v2::SessionScope::install(v2::SessionTokenService::create(std::move(o), clock, scheduler));
  }
  ~ScopedNoTokenService() { v2::disposeAppSession(); }
  ScopedNoTokenService(const ScopedNoTokenService&) = delete;
  ScopedNoTokenService& operator=(const ScopedNoTokenService&) = delete;
};

}  // namespace qv::tools
