#pragma once
// Test origins without session endpoints: requests carry no token, yet a
// token service is installed, as the composition root always has one.
#include <QCoroTask>

#include <memory>
#include <optional>

#include "net/session_http_client.h"
#include "net/shared_http_client.h"

namespace qv::app::testing {

struct NoSessionTokens : SessionTokens {
  QCoro::Task<QString> tokenFor(QUrl) override { co_return QString(); }
  QCoro::Task<std::optional<QString>> onUnauthorized(QUrl, QString) override {
    co_return std::nullopt;
  }
};

// Installs NoSessionTokens for the shared transport while it lives.
struct ScopedNoSessionTokens {
  ScopedNoSessionTokens() {
    SharedHttpClient::setSessionTokens(std::make_shared<NoSessionTokens>());
  }
  ~ScopedNoSessionTokens() { SharedHttpClient::setSessionTokens(nullptr); }
  ScopedNoSessionTokens(const ScopedNoSessionTokens&) = delete;
  ScopedNoSessionTokens& operator=(const ScopedNoSessionTokens&) = delete;
};

}  // namespace qv::app::testing
