#pragma once
// A server's invite endpoints: what an invite is for, and redeeming it for
// a membership. Every reply is checked field by field before use.
#include <QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/scheduler.h"
#include "servers/invite_link.h"
#include "servers/server_entry.h"

class QNetworkAccessManager;

namespace qv::app {
class SessionHttpClient;
}

namespace qv::servers {

enum class InviteFailureKind {
  malformedLink,
  notFound,
  expired,
  usedUp,
  revoked,
  rejected,
  unreachable,
  invalidResponse,
  reservedName,
};

std::string_view inviteFailureKindName(InviteFailureKind kind);

class InviteFailure : public std::runtime_error {
 public:
  explicit InviteFailure(InviteFailureKind kind)
      : std::runtime_error("InviteFailure(" + std::string(inviteFailureKindName(kind)) + ")"),
        kind_(kind) {}
  InviteFailureKind kind() const { return kind_; }

 private:
  InviteFailureKind kind_;
};

struct InvitePreview {
  std::string serverName;
  ServerOrigin endpoint;
  std::optional<std::string> serverId;
  bool operator==(const InvitePreview&) const = default;
};

struct InviteRedemption {
  std::optional<PrimaryHostInfo> primaryHost;
  std::optional<std::string> tlsPin;
  std::string serverId;
  std::string serverName;
  ServerOrigin endpoint;
  std::string memberToken;
  std::optional<std::int64_t> expiresAtMs;
};

class InviteApi {
 public:
  virtual ~InviteApi() = default;
  // Both raise InviteFailure.
  virtual QCoro::Task<InvitePreview> preview(InviteLink link) = 0;
  virtual QCoro::Task<InviteRedemption> redeem(InviteLink link, std::string deviceId,
                                               std::string displayName) = 0;
};

// From a refused reply's status and body ("error" -> "code").
InviteFailureKind inviteFailureKindFor(int status, const std::optional<nlohmann::json>& json);
// InviteFailure(reservedName) for a name that reads as the brand.
void checkRedeemedName(std::string_view name);

class IoInviteApi final : public InviteApi {
 public:
  static constexpr std::int64_t kMaxBodyBytes = 1024 * 1024;
  static constexpr base::Millis kTimeout{10'000};

  // `builtInHost`: the built-in server's host, which no link may pin.
  explicit IoInviteApi(std::string builtInHost, base::Millis timeout = kTimeout);
  ~IoInviteApi() override;
  IoInviteApi(const IoInviteApi&) = delete;
  IoInviteApi& operator=(const IoInviteApi&) = delete;

  QCoro::Task<InvitePreview> preview(InviteLink link) override;
  QCoro::Task<InviteRedemption> redeem(InviteLink link, std::string deviceId,
                                       std::string displayName) override;

  // The pin remembered for a host from a link, if any.
  std::optional<std::string> rememberedPin(const std::string& host) const;

 private:
  struct Pins;
  void rememberPin(const InviteLink& link);
  QCoro::Task<nlohmann::json> send(QByteArray method, ServerOrigin origin, std::string path,
                                   std::optional<QByteArray> body);

  std::string builtInHost_;
  base::Millis timeout_;
  std::shared_ptr<Pins> pins_;
  QNetworkAccessManager* network_;  // owned; deleted with the API
  std::unique_ptr<app::SessionHttpClient> client_;
};

}  // namespace qv::servers
