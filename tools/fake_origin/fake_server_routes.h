#pragma once
// Invite and member routes of a community server on a FakeOrigin:
// "/api/invites/<code>" (preview), "/api/invites/<code>/redeem",
// "/api/servers/<id>/join" and "/api/members/refresh". Member tokens carry
// their expiry as the application reads it (base64url of "m|id|expiresMs",
// a dot, a random tail). Scripted statuses go through FakeOrigin::script.
#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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
  // By the request's Host header, before `endpoint`: a server known by more
  // than one name answers by the name it was asked by.
  std::map<std::string, std::string> endpointByHost;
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
  void revoke(const std::string& token) { live_.erase(digest(token)); }
  void revokeAll() { live_.clear(); }
  bool isLive(const std::string& token) const { return live_.count(digest(token)) != 0; }
  // A token as the server would issue it, already live.
  std::string issue(const std::string& serverId);

  // Who a live token was issued to: the device id of the redemption or
  // join (a new "member-<n>" when it sent none) and its display name; a
  // refresh passes both on to the new token.
  struct Member {
    std::string serverId;
    std::string memberId;
    std::string displayName;
  };
  std::optional<Member> memberOf(const std::string& token) const;
  // Called after every request that issued or revoked tokens.
  void setOnChange(std::function<void()> hook) { onChange_ = std::move(hook); }
  // The servers and live tokens (as SHA-256 digests with their members),
  // for a server that keeps them across restarts; restore() is false and
  // changes nothing for anything but such a state.
  nlohmann::json state() const;
  bool restore(const nlohmann::json& state);

  int joins() const { return joins_; }
  int refreshes() const { return refreshes_; }
  int redemptions() const { return redemptions_; }
  // The last join or redemption body.
  const nlohmann::json& lastBody() const { return lastBody_; }

 private:
  FakeResponse invite(const FakeHttpRequest& request);
  FakeResponse join(const FakeHttpRequest& request);
  FakeResponse refresh(const FakeHttpRequest& request);
  nlohmann::json grant(const std::string& serverId, const std::string& name, Member member);
  Member memberFor(const std::string& serverId, const nlohmann::json& body);
  void changed() {
    if (onChange_) onChange_();
  }
  std::string originOf(const FakeHttpRequest& request) const;
  static std::string digest(const std::string& token);

  FakeOrigin& origin_;
  std::map<std::string, FakeInvite> invites_;
  std::map<std::string, std::string> servers_;
  std::map<std::string, Member> members_;  // by token digest
  std::set<std::string> live_;             // token digests
  std::function<void()> onChange_;
  std::uint64_t nextMember_ = 1;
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
