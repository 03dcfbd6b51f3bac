#pragma once
// The one owner of the server list and the selection: loads and selects,
// adds servers from invites (asking before a saved one is replaced),
// removes them, stores new member tokens, moves servers to their announced
// primary host and keeps the connection's pin table in step with the list.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "servers/invite_api.h"
#include "servers/server_entry.h"

namespace qv::base {
class Clock;
}
namespace qv::app {
class PinnedHosts;
}

namespace qv::servers {

class ServerListStore;

struct ServerAdoption {
  std::string serverId;
  ServerOrigin from;
  ServerOrigin to;
  // "ServerAdoption(id, from host -> to host)".
  std::string toString() const;
  bool operator==(const ServerAdoption&) const = default;
};

// The user declined replacing a saved server.
class ServerReplaceDeclined : public std::runtime_error {
 public:
  explicit ServerReplaceDeclined(ServerEntry existing)
      : std::runtime_error("ServerReplaceDeclined(" + existing.id + ")"),
        existing_(std::move(existing)) {}
  const ServerEntry& existing() const { return existing_; }

 private:
  ServerEntry existing_;
};

class ServerController : public std::enable_shared_from_this<ServerController> {
 public:
  using ConfirmReplace = std::function<QCoro::Task<bool>(ServerEntry existing)>;
  struct RedeemOptions {
    bool select = true;
    ConfirmReplace confirmReplace;                // required unless localKey is given
    std::optional<std::string> localKey;          // local test-server offers only
    std::optional<ServerOrigin> previewEndpoint;  // of an earlier preview of the link
    // Kept as the entry's memberName (none keeps a replaced entry's).
    std::optional<std::string> memberName;
  };

  // `standardOrigin`: the built-in server's standard origin (adoption never
  // moves a server that lives there). The clock outlives the controller.
  ServerController(std::shared_ptr<ServerListStore> store, std::shared_ptr<InviteApi> invites,
                   const base::Clock& clock, ServerOrigin standardOrigin,
                   app::PinnedHosts* pins = nullptr);

  QCoro::Task<> load();
  const std::vector<ServerEntry>& servers() const { return servers_; }
  const ServerEntry& selected() const;
  const std::string& selectedId() const { return selectedId_; }
  std::optional<ServerEntry> byId(const std::string& id) const;
  // Whether a saved server lives (or lived just before a move) on the host.
  bool hasSavedHost(const std::string& host) const;

  QCoro::Task<bool> select(std::string id);
  // Puts the selection back on the server in use, lock or not: a server
  // change that slipped in before a call started is undone this way.
  QCoro::Task<bool> restoreSelection(std::string id);
  QCoro::Task<InvitePreview> preview(std::string linkText);
  QCoro::Task<ServerEntry> redeem(std::string linkText, std::string deviceId,
                                  std::string displayName, RedeemOptions options);
  std::optional<ServerEntry> savedForInvite(const InviteLink& link,
                                            const InvitePreview& preview) const;
  std::optional<ServerEntry> savedServerAt(const std::string& serverId,
                                           const ServerOrigin& endpoint) const;
  QCoro::Task<> remove(std::string id);
  QCoro::Task<bool> updateToken(std::string id, std::string token,
                                std::optional<std::int64_t> expiresAtMs,
                                std::optional<PrimaryHostInfo> primaryHost,
                                std::optional<std::string> wireId,
                                std::optional<std::string> serverName);
  QCoro::Task<std::optional<ServerAdoption>> adoptPrimaryHost(std::string id,
                                                              PrimaryHostInfo primaryHost);
  QCoro::Task<> markLocalOffered(std::string key);
  QCoro::Task<bool> localOffered(std::string key);

  // True while a call or room runs: the selection then stays.
  void setLockPredicate(std::function<bool()> locked) { isLocked_ = std::move(locked); }
  bool locked() const { return isLocked_ && isLocked_(); }

  base::Broadcast<ServerAdoption>& adoptions() { return adoptions_; }
  // After every change of the list or the selection.
  base::Broadcast<>& changes() { return changes_; }
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  void syncPins();
  void notify();
  bool mayAdopt(const ServerEntry& entry) const;
  // The built-in or standard host, or one another entry holds (or held
  // just before a move).
  bool hostTaken(const std::string& host, const std::string& byOtherThan,
                 bool builtInCounts = true) const;
  QCoro::Task<> storeSelection(std::string id);

  std::shared_ptr<ServerListStore> store_;
  std::shared_ptr<InviteApi> invites_;
  const base::Clock& clock_;
  ServerOrigin standardOrigin_;
  app::PinnedHosts& pins_;
  std::vector<ServerEntry> servers_;
  std::string selectedId_{kBuiltInServerId};
  std::function<bool()> isLocked_;
  base::Broadcast<ServerAdoption> adoptions_;
  base::Broadcast<> changes_;
  bool disposed_ = false;
};

}  // namespace qv::servers
