#pragma once
#include <nlohmann/json_fwd.hpp>

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "net/member_credentials.h"
#include "net/relay_types.h"

namespace qv::app {

// The relay service of the applied server over HTTP: relay allocations for
// peer links and seats in server-forwarded groups. Never throws: a failure
// gives none or false, and lastErrorCode() tells why ("network", the
// server's error code, or "http_" + status). Main thread only.
class HttpLeanRelayApi {
 public:
  using OriginFn = std::function<QUrl()>;
  using CredentialsFn = std::function<std::shared_ptr<MemberCredentials>()>;
  // The signed-in account's token when the URI's host is the accounts host.
  using AccountBearerFn = std::function<std::optional<QString>(const QUrl&)>;
  // Where diagnostic lines go (the call diagnostic log, key "lean").
  using DiagnosticFn = std::function<void(std::string_view line)>;

  static constexpr base::Millis kRequestTimeout{6000};

  HttpLeanRelayApi(OriginFn origin, CredentialsFn credentials, AccountBearerFn accountBearer,
                   DiagnosticFn diagnostics = {});

  QCoro::Task<std::optional<LeanRelayGrant>> allocate(QString peerFingerprint);
  QCoro::Task<bool> release(std::int64_t allocId);
  QCoro::Task<std::optional<GroupSeat>> joinGroup(QString call);
  QCoro::Task<bool> leaveGroup(std::int64_t groupId);
  // The hint of the last allocation that carried one; sends nothing.
  QCoro::Task<std::optional<ForwarderHint>> forwarderHint();

  // The error code of the request that finished last; none after a success.
  const std::optional<std::string>& lastErrorCode() const { return lastErrorCode_; }

 private:
  // Sends one operation's body and records lastErrorCode; gives the JSON
  // object of a 2xx reply. Gives none without touching this client when it
  // was destroyed meanwhile.
  QCoro::Task<std::optional<nlohmann::json>> post(std::string path, nlohmann::json body);

  OriginFn origin_;
  CredentialsFn credentials_;
  AccountBearerFn accountBearer_;
  DiagnosticFn diagnostics_;
  std::optional<std::string> lastErrorCode_;
  std::optional<ForwarderHint> forwarderHint_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app
