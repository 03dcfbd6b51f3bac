#pragma once
// The signed-in account's live credential, as the server connections use it.
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <string>

#include "base/broadcast.h"

namespace qv::app {

// A hello credential offered by the signed-in account. Its text form never
// holds the credential.
struct LiveHelloAuth {
  QString credential;
  std::string toString() const { return "LiveHelloAuth(account)"; }
  bool operator==(const LiveHelloAuth&) const = default;
};

class AccountLiveAuth {
 public:
  virtual ~AccountLiveAuth() = default;
  // The account's credential when `url`'s host is the account's host (in
  // lower case) and its token is not empty.
  virtual std::optional<LiveHelloAuth> current(const QUrl& url) const = 0;
  // Refreshes the account after the server refused its credential; account
  // errors are swallowed.
  virtual QCoro::Task<> rejected() = 0;
  // One event per sign-in, sign-out or token change.
  virtual base::Broadcast<>& changes() = 0;
};

}  // namespace qv::app
