#pragma once
// Keeps one usable member token per server: joins when there is none,
// refreshes ahead of expiry and after refusals, tells each server's phase,
// and gives server connections credentials that supply and renew tokens.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "net/member_credentials.h"
#include "servers/member_api.h"

namespace qv::base {
class Clock;
}

namespace qv::servers {

class ServerController;
struct ServerEntry;

enum class MemberAuthPhase { ready, joining, inviteRequired, removed, unreachable, storageFailed };

std::string_view memberAuthPhaseName(MemberAuthPhase phase);

struct MemberAuthEvent {
  std::string serverId;
  MemberAuthPhase phase;
  bool operator==(const MemberAuthEvent&) const = default;
};

class MemberAuthority : public std::enable_shared_from_this<MemberAuthority> {
 public:
  static constexpr std::int64_t kRefreshWindowMs = 7LL * 24 * 3600 * 1000;
  static constexpr base::Millis kCheckInterval{6LL * 3600 * 1000};
  static constexpr std::int64_t kRefusalCooldownMs = 30'000;
  static constexpr base::Millis kFirstRetry{1000};
  static constexpr base::Millis kSecondRetry{4000};

  // The scheduler and clock outlive the authority.
  MemberAuthority(std::shared_ptr<MemberApi> api, std::function<std::string()> deviceId,
                  std::function<std::string()> displayName,
                  std::shared_ptr<ServerController> controller, base::Scheduler& scheduler,
                  const base::Clock& clock);
  ~MemberAuthority();

  // Checks every server now and every 6 hours; again restarts the timer.
  void start();
  QCoro::Task<> checkAll();
  // Joins a running operation of the server.
  QCoro::Task<MemberAuthPhase> ensureReady(std::string id);
  QCoro::Task<> settled(std::string id);
  // True when a different, usable token came of it.
  QCoro::Task<bool> handleUnauthorized(std::string id);
  // For the server connection and the authorized HTTP client of the server
  // whose id `serverId` gives when asked.
  std::shared_ptr<app::MemberCredentials> credentials(std::function<std::string()> serverId);
  void forget(const std::string& id);
  std::optional<std::string> storageErrorOf(const std::string& id) const;
  std::optional<MemberAuthPhase> phaseOf(const std::string& id) const;
  base::Broadcast<MemberAuthEvent>& events() { return events_; }
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  struct Flight;
  using Operation = std::function<QCoro::Task<MemberAuthPhase>()>;
  QCoro::Task<MemberAuthPhase> single(std::string id, Operation operation);
  QCoro::Task<MemberAuthPhase> ensure(std::string id);
  QCoro::Task<MemberAuthPhase> join(std::string id);
  QCoro::Task<MemberAuthPhase> refresh(std::string id, bool soft);
  QCoro::Task<MemberGrant> retrying(std::function<QCoro::Task<MemberGrant>()> attempt);
  QCoro::Task<MemberGrant> viaEndpoints(ServerEntry entry,
                                        std::function<QCoro::Task<MemberGrant>(ServerOrigin)> call);
  QCoro::Task<MemberAuthPhase> store(std::string id, MemberGrant grant);
  void set(const std::string& id, MemberAuthPhase phase);

  std::shared_ptr<MemberApi> api_;
  std::function<std::string()> deviceId_;
  std::function<std::string()> displayName_;
  std::shared_ptr<ServerController> controller_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  std::map<std::string, MemberAuthPhase> phases_;
  std::map<std::string, std::string> storageErrors_;
  std::map<std::string, std::shared_ptr<Flight>> inFlight_;
  std::map<std::string, std::int64_t> lastForcedMs_;
  base::Broadcast<MemberAuthEvent> events_;
  base::TimerHandle timer_;
  bool disposed_ = false;
};

}  // namespace qv::servers

namespace qv::servers {

// The member credentials of one server (the one `serverId` names when
// asked), as the server connection and AuthorizedHttp use them.
class AuthorityCredentials final : public app::MemberCredentials {
 public:
  AuthorityCredentials(std::weak_ptr<MemberAuthority> authority,
                       std::shared_ptr<ServerController> controller,
                       std::function<std::string()> serverId);
  QCoro::Task<> whenSettled() override;
  // Throws MissingMemberTokenError.
  QString requireToken() override;
  QCoro::Task<bool> handleUnauthorized() override;

 private:
  std::weak_ptr<MemberAuthority> authority_;
  std::shared_ptr<ServerController> controller_;
  std::function<std::string()> serverId_;
};

}  // namespace qv::servers
