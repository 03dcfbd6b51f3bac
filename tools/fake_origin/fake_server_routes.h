#pragma once
// Invite and member routes of a community server on a FakeOrigin:
// "/api/invites/<code>" (preview), "/api/invites/<code>/redeem",
// "/api/servers/<id>/join" and "/api/members/refresh". Member tokens carry
// their expiry as the application reads it (base64url of "m|id|expiresMs",
// a dot, a random tail). Scripted statuses go through FakeOrigin::script.
#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_origin/fake_origin.h"

namespace qv::tools {

struct FakeInvite {
  std::string code;
  std::string serverId;
  std::string serverName;
  // Preview answers "valid": false with this reason when set.
  std::optional<std::string> invalidReason;
  // None: the origin the request came in on.
  std::optional<std::string> endpoint;
  std::optional<std::string> tlsPin;
};

class FakeServerRoutes {
 public:
  // Installs the routes; the origin must outlive them.
  explicit FakeServerRoutes(FakeOrigin& origin);

  void addInvite(FakeInvite invite) { invites_[invite.code] = std::move(invite); }
  // Servers that answer joins (any device may join a known server).
  void addServer(const std::string& id, std::string name) { servers_[id] = std::move(name); }
  // The lifetime written into new tokens, in milliseconds from now
  // (wall clock); none: tokens carry no expiry and replies no "expiresAt".
  void setTokenLifetimeMs(std::optional<std::int64_t> ms) { lifetimeMs_ = ms; }
  // Announced in redeem, join and refresh replies when set.
  void setPrimaryHost(std::string primary, std::vector<std::string> hosts) {
    primary_ = std::move(primary);
    hosts_ = std::move(hosts);
  }
  // A wire id other than the server's id in join and refresh replies.
  void setReplyServerId(std::optional<std::string> id) { replyServerId_ = std::move(id); }

  // Tokens refused from now on: a refresh with one answers 401.
  void revoke(const std::string& token) { live_.erase(token); }
  void revokeAll() { live_.clear(); }
  bool isLive(const std::string& token) const { return live_.count(token) != 0; }
  // A token as the server would issue it, already live.
  std::string issue(const std::string& serverId);

  int joins() const { return joins_; }
  int refreshes() const { return refreshes_; }
  int redemptions() const { return redemptions_; }
  // The last join or redemption body.
  const nlohmann::json& lastBody() const { return lastBody_; }

 private:
  FakeResponse invite(const FakeHttpRequest& request);
  FakeResponse join(const FakeHttpRequest& request);
  FakeResponse refresh(const FakeHttpRequest& request);
  nlohmann::json grant(const std::string& serverId, const std::string& name);
  std::string originOf(const FakeHttpRequest& request) const;

  FakeOrigin& origin_;
  std::map<std::string, FakeInvite> invites_;
  std::map<std::string, std::string> servers_;
  std::map<std::string, std::string> tokenServer_;
  std::set<std::string> live_;
  std::optional<std::int64_t> lifetimeMs_ = 30LL * 24 * 3600 * 1000;
  std::optional<std::string> primary_;
  std::vector<std::string> hosts_;
  std::optional<std::string> replyServerId_;
  nlohmann::json lastBody_;
  int joins_ = 0;
  int refreshes_ = 0;
  int redemptions_ = 0;
};

}  // namespace qv::tools
