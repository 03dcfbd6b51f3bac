/*
 * Hands out member tokens from plain fields that a test sets directly: whenSettled moves
 * `pendingToken` into `token` after a short wait, requireToken returns `token`, and
 * handleUnauthorized replaces it with `refreshedToken`. The counters record the calls.
 */
#pragma once
// Member credentials for tests: a token that a refresh may replace.
#include <QCoroTask>
#include <QCoroTimer>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "net/http_error.h"
#include "net/member_credentials.h"

namespace qv::app::testing {

class FakeCredentials : public MemberCredentials {
 public:
  QCoro::Task<> whenSettled() override {
    ++settledWaits;
    if (pendingToken) {
      // A refresh in flight finishes a little later.
      co_await QCoro::sleepFor(std::chrono::milliseconds(20));
      // The exchange empties pendingToken, so a later wait returns at once.
      token = *std::exchange(pendingToken, std::nullopt);
    }
  }
  QString requireToken() override {
    ++tokenReads;
    if (token.isEmpty()) throw MissingMemberTokenError(serverId);
    return token;
  }
  QCoro::Task<bool> handleUnauthorized() override {
    ++refreshes;
    // Yielding the token already in use counts as a failed refresh.
    if (!refreshedToken || *refreshedToken == token) co_return false;
    token = *refreshedToken;
    co_return true;
  }

  std::string serverId = "srv-1";
  QString token = "old";
  std::optional<QString> pendingToken;
  std::optional<QString> refreshedToken;
  int settledWaits = 0;
  int tokenReads = 0;
  int refreshes = 0;
};

}  // namespace qv::app::testing
