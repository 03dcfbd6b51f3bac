#pragma once
// A server's member endpoints: joining for a first token and refreshing a
// token, over the shared HTTP transport.
#include <QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "servers/server_entry.h"

namespace qv::servers {

enum class MemberFailureKind { unreachable, revoked, unauthorized, notFound, invalidResponse };

std::string_view memberFailureKindName(MemberFailureKind kind);

class MemberFailure : public std::runtime_error {
 public:
  explicit MemberFailure(MemberFailureKind kind)
      : std::runtime_error("MemberFailure(" + std::string(memberFailureKindName(kind)) + ")"),
        kind_(kind) {}
  MemberFailureKind kind() const { return kind_; }

 private:
  MemberFailureKind kind_;
};

struct MemberGrant {
  std::string token;
  std::optional<PrimaryHostInfo> primaryHost;
  std::optional<std::string> serverName;  // cleaned
  std::optional<std::int64_t> expiresAtMs;
  std::optional<std::string> serverId;  // the server's wire id
};

class MemberApi {
 public:
  virtual ~MemberApi() = default;
  // Both raise MemberFailure.
  virtual QCoro::Task<MemberGrant> join(ServerOrigin origin, std::string serverId,
                                        std::string deviceId, std::string displayName) = 0;
  virtual QCoro::Task<MemberGrant> refresh(ServerOrigin origin, std::string token) = 0;
};

MemberFailureKind memberFailureKindFor(int status, const std::optional<nlohmann::json>& json);
// The grant of a 2xx reply; MemberFailure(invalidResponse) when it has no
// usable token or an expiry out of range.
MemberGrant memberGrantOf(const std::optional<nlohmann::json>& json);

class IoMemberApi final : public MemberApi {
 public:
  QCoro::Task<MemberGrant> join(ServerOrigin origin, std::string serverId, std::string deviceId,
                                std::string displayName) override;
  QCoro::Task<MemberGrant> refresh(ServerOrigin origin, std::string token) override;
};

}  // namespace qv::servers
