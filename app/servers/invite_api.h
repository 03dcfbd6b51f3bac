#pragma once
// A server's invite endpoints: what an invite is for, and redeeming it for
// a membership. Every reply is checked field by field before use.
#include <QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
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
  // The server's address is a host another saved server already uses.
  hostInUse,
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

  // Whether the server list holds an entry on the host (lower case). A
  // link's pin is used only for a host that has no trust of its own yet.
  void setSavedHostQuery(std::function<bool(const std::string& host)> saved) {
    savedHost_ = std::move(saved);
  }

 private:
  struct Pins;
  class ProvisionalPin;
  // What a link's pin may do: nothing (none, or ignored for a host whose
  // trust is decided otherwise), confirm the decision already made
  // (trusted), or trust a host seen for the first time (fresh).
  enum class LinkPin { none, ignored, trusted, fresh };
  LinkPin linkPin(const InviteLink& link) const;
  QCoro::Task<nlohmann::json> send(QByteArray method, ServerOrigin origin, std::string path,
                                   std::optional<QByteArray> body);

  std::function<bool(const std::string&)> savedHost_;
  std::string builtInHost_;
  base::Millis timeout_;
  std::shared_ptr<Pins> pins_;
  QNetworkAccessManager* network_;  // owned; deleted with the API
  std::unique_ptr<app::SessionHttpClient> client_;
};

}  // namespace qv::servers
