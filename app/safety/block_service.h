// The member's block list: kept on this device at once, so that isBlocked
// answers immediately, and pushed to the current server with retries. Lists
// from the server are merged with rules that keep a stale or partial list
// from wiping blocks.
#pragma once

#include <QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "safety/report_service.h"
#include "safety/safety_waiters.h"

namespace qv::persistence {
class AppPersistence;
}

namespace qv::v2 {

class V2SafetyApi;
class SafetyApiException;
class V2Port;

struct BlockedPerson {
  std::string id;
  // Shown in lists; the id itself when no name is known.
  std::string name;
  int64_t atMs = 0;  // when recorded here, ms since the Unix epoch
  // The server whose list is to hold the block; none: this device only.
  std::optional<std::string> server;
  bool synced = false;       // that server confirmed it
  bool awaitServer = false;  // meant for a server not known yet
  bool fromServer = false;   // learnt from a server list

  BlockedPerson copyWith() const {
    BlockedPerson p = *this;
    p.synced = true;
    return p;
  }
  bool operator==(const BlockedPerson&) const = default;
};

enum class BlockResult : uint8_t { blocked, blockedLocally, failed };
// "BlockResult." + the value's name.
std::string toString(BlockResult result);
// "_LoadState." + the value's name.
std::string toString(SafetyLoadState state);

class BlockService {
 public:
  static constexpr std::string_view kStoreKey = "safety.blocks.v1";
  static constexpr int kMaxRefusals = 5;
  static constexpr base::Millis kSyncProtection{30000};
  static constexpr int kMissesToRemove = 2;
  static constexpr size_t kMaxLocalIdUnits = 512;

  using CurrentServerId = std::function<std::optional<std::string>()>;

  BlockService(V2SafetyApi& api, persistence::AppPersistence& store,
               CurrentServerId currentServerId, base::Scheduler& scheduler,
               const base::Clock& clock);
  ~BlockService();
  BlockService(const BlockService&) = delete;
  BlockService& operator=(const BlockService&) = delete;

  // Told of every change of the list; nothing after dispose().
  base::Broadcast<>& changes() { return changes_; }

  QCoro::Task<> load();
  bool isBlocked(std::string_view id) const;
  // In list order.
  std::vector<std::string> ids() const;
  // Newest first.
  std::vector<BlockedPerson> people() const;

  // serverRoom: met in a room of a server with moderation; false keeps the
  // block on this device (friend and serverless calls).
  QCoro::Task<BlockResult> block(std::string id, std::string name, bool serverRoom);
  // False only when the server refused to lift a block it had confirmed.
  QCoro::Task<bool> unblock(std::string id);
  QCoro::Task<> syncFromServer();
  QCoro::Task<> applyServerList(std::vector<std::string> ids, bool authoritative = false,
                                std::optional<std::string> serverId = std::nullopt);

  // Display names by id, filled from room rosters.
  std::map<std::string, std::string>& knownNames() { return knownNames_; }

  void dispose();

  SafetyLoadState loadState() const noexcept { return loadState_; }
  // The wait before the n-th push retry in a row (from 0) without a server
  // wait: 15 s doubling to 480 s.
  static base::Millis pushRetryDelay(int n) noexcept;

 private:
  using Person = std::list<BlockedPerson>::iterator;

  BlockedPerson* find(std::string_view id);
  const BlockedPerson* find(std::string_view id) const;
  void add(BlockedPerson person);
  void remove(const std::string& id);
  void replace(const BlockedPerson& person);
  std::string nameFor(const std::string& id) const;

  QCoro::Task<> runLoad();
  QCoro::Task<> sendBlock(const std::string& id);
  bool retryable(const std::string& id, const SafetyApiException& error);
  QCoro::Task<bool> undoServerBlock(std::string id);
  QCoro::Task<> pushUnsynced(std::string serverId);
  void scheduleRetry(std::optional<std::string> serverId, std::optional<base::Millis> wait);
  void scheduleLoadRetry();
  QCoro::Task<bool> save();
  QCoro::Task<bool> writeOnce();
  void saveLater();
  void notify();
  std::optional<std::string> currentServer() const;

  V2SafetyApi& api_;
  persistence::AppPersistence& store_;
  CurrentServerId currentServerId_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;

  std::list<BlockedPerson> people_;
  std::unordered_map<std::string, Person> index_;
  std::vector<nlohmann::json> unreadable_;
  SafetyLoadState loadState_ = SafetyLoadState::unloaded;
  SingleFlight loadFlight_;
  int loadRetries_ = 0;
  std::map<std::string, std::string> knownNames_;
  std::set<std::string> pendingUnblocks_;
  std::map<std::string, int> inFlight_;
  std::map<std::string, int> refusals_;
  std::map<std::string, int> misses_;
  std::map<std::string, int64_t> syncedAt_;  // monotonic ms
  base::TimerHandle pushRetry_;
  int retriesInRow_ = 0;
  base::TimerHandle loadRetry_;
  bool disposed_ = false;
  bool dirty_ = false;
  bool writing_ = false;
  Waiters writeDone_;
  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;  // last: goes first
};

// Feeds the block-update events of a connection to the list as
// authoritative lists of the current server. Keep the subscription no longer
// than the list.
base::Subscription followBlockUpdates(V2Port& port, BlockService& blocks);

}  // namespace qv::v2
