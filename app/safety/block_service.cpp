/*
 * Keeps a list of blocked people in memory, in a local store and in step with the current server.
 * A new block enters memory first and is then sent; a failed request may be tried again by a timer
 * that runs pushUnsynced. Lists from the server are merged by applyServerList, which ends with the
 * same push. Coroutines take a token from guard_ and check it after an await before they touch
 * members again. Nothing is written until the stored list has been read, or the write would
 * replace entries not yet seen.
 */
#include "safety/block_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "base/bounded_json.h"
#include "base/detached_task.h"
#include "persistence/app_persistence.h"
#include "proto_v2/families/safety.h"
#include "safety/safety_api.h"
#include "safety/safety_api_exception.h"
#include "safety/safety_types.h"
#include "v2_client/v2_port.h"
#include "v2_client/v2_text.h"

namespace qv::v2 {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The range of a date-time: 100,000,000 days either side of the epoch.
constexpr int64_t kMaxAtMs = 8'640'000'000'000'000;

// A missing field, a null, the number 1 and the string "true" all read as false.
bool exactlyTrue(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Gives nothing for an entry without a string id, with a date out of range or with a server that
// is not a string; runLoad keeps such entries in raw form. A name or date of the wrong type is no
// refusal: the field just keeps its default.
std::optional<BlockedPerson> personFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  BlockedPerson p;
  p.id = id->get<std::string>();
  if (auto name = value.find("name"); name != value.end() && name->is_string()) {
    p.name = name->get<std::string>();
  }
  if (auto at = value.find("at"); at != value.end() && at->is_number_integer()) {
    // Compared before the cast, because a huge unsigned value would wrap: 2^64 - 1 would become -1
    // and pass as a valid date.
    if (at->is_number_unsigned()) {
      const auto v = at->get<uint64_t>();
      if (v > static_cast<uint64_t>(kMaxAtMs)) return std::nullopt;
      p.atMs = static_cast<int64_t>(v);
    } else {
      p.atMs = at->get<int64_t>();
      if (p.atMs > kMaxAtMs || p.atMs < -kMaxAtMs) return std::nullopt;
    }
  }
  if (auto server = value.find("server"); server != value.end() && !server->is_null()) {
    if (!server->is_string()) return std::nullopt;
    p.server = server->get<std::string>();
  }
  p.synced = exactlyTrue(value, "synced");
  p.awaitServer = exactlyTrue(value, "awaitServer");
  p.fromServer = exactlyTrue(value, "fromServer");
  return p;
}

ordered_json personToJson(const BlockedPerson& p) {
  ordered_json out = ordered_json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["at"] = p.atMs;
  if (p.server) out["server"] = *p.server;
  out["synced"] = p.synced;
  // Written only when true, which matches the reader: an absent flag reads as false.
  if (p.awaitServer) out["awaitServer"] = true;
  if (p.fromServer) out["fromServer"] = true;
  return out;
}

}  // namespace

std::string toString(BlockResult result) {
  switch (result) {
    case BlockResult::blocked:
      return "BlockResult.blocked";
    case BlockResult::blockedLocally:
      return "BlockResult.blockedLocally";
    case BlockResult::failed:
      return "BlockResult.failed";
  }
  return "BlockResult.failed";
}

std::string toString(SafetyLoadState state) {
  switch (state) {
    case SafetyLoadState::unloaded:
      return "_LoadState.unloaded";
    case SafetyLoadState::loaded:
      return "_LoadState.loaded";
    case SafetyLoadState::failed:
      return "_LoadState.failed";
  }
  return "_LoadState.unloaded";
}

// Doubles from 15 s: n = 0 gives 15 s, 1 gives 30 s, 5 and above give 480 s. The clamp also keeps
// the shift valid for a negative or large n.
base::Millis BlockService::pushRetryDelay(int n) noexcept {
  const int exponent = std::clamp(n, 0, 5);
  return std::min(base::Millis(15000) * (1 << exponent), base::Millis(600000));
}

BlockService::BlockService(V2SafetyApi& api, persistence::AppPersistence& store,
                           CurrentServerId currentServerId, base::Scheduler& scheduler,
                           const base::Clock& clock)
    : api_(api),
      store_(store),
      currentServerId_(std::move(currentServerId)),
      scheduler_(scheduler),
      clock_(clock) {}

BlockService::~BlockService() {
  dispose();
}

// Stops the timers but not coroutines already under way; those find out from disposed_ or their
// token. It can be called again, as the destructor does.
void BlockService::dispose() {
  disposed_ = true;
  pushRetry_.cancel();
  loadRetry_.cancel();
}

void BlockService::notify() {
  if (!disposed_) changes_.emit();
}

std::optional<std::string> BlockService::currentServer() const {
  return currentServerId_ ? currentServerId_() : std::nullopt;
}

// ---- the list -----------------------------------------------------------------

BlockedPerson* BlockService::find(std::string_view id) {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &*it->second;
}

const BlockedPerson* BlockService::find(std::string_view id) const {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &*it->second;
}

// The id must not be listed yet, or the older entry would stay in people_ with no index to it.
// index_ stores iterators, so people_ must be a container whose iterators survive inserts and
// erases elsewhere. The id is copied first because the person is moved away.
void BlockService::add(BlockedPerson person) {
  const std::string id = person.id;
  people_.push_back(std::move(person));
  index_[id] = std::prev(people_.end());
}

void BlockService::remove(const std::string& id) {
  auto it = index_.find(id);
  if (it == index_.end()) return;
  // Both erases go by iterator, so id is not read once the entry is gone, even if it refers to
  // that entry's own field.
  people_.erase(it->second);
  index_.erase(it);
}

std::string BlockService::nameFor(const std::string& id) const {
  auto it = knownNames_.find(id);
  return it != knownNames_.end() && !it->second.empty() ? it->second : id;
}

bool BlockService::isBlocked(std::string_view id) const {
  return find(id) != nullptr;
}

std::vector<std::string> BlockService::ids() const {
  std::vector<std::string> out;
  out.reserve(people_.size());
  for (const auto& p : people_) out.push_back(p.id);
  return out;
}

std::vector<BlockedPerson> BlockService::people() const {
  std::vector<BlockedPerson> out(people_.begin(), people_.end());
  // Newest first; people blocked at the same millisecond keep their order in the list.
  std::stable_sort(out.begin(), out.end(),
                   [](const BlockedPerson& a, const BlockedPerson& b) { return a.atMs > b.atMs; });
  return out;
}

// ---- loading and saving ---------------------------------------------------------

QCoro::Task<> BlockService::load() {
  // A finished load is not repeated, but after a failed one the next call tries again.
  if (loadState_ == SafetyLoadState::loaded) co_return;
  co_await loadFlight_.run([this] { return runLoad(); });
}

QCoro::Task<> BlockService::runLoad() {
  auto alive = guard_.token();
  std::optional<std::string> stored;
  bool failed = false;
  try {
    stored = co_await store_.read(std::string(kStoreKey));
  } catch (...) {
    failed = true;
  }
  if (!alive) co_return;
  if (failed) {
    loadState_ = SafetyLoadState::failed;
    scheduleLoadRetry();
    co_return;
  }
  std::vector<BlockedPerson> read;
  std::vector<json> unreadable;
  if (stored) {
    const auto doc = app::parseJsonBounded(*stored);
    if (!doc || !doc->is_array()) {
      // Text that is not a JSON array is kept whole as one string. The next save puts that string
      // inside the array, and a later load finds an element that is no object and keeps it again,
      // so the content survives.
      unreadable.emplace_back(*stored);
    } else {
      for (const auto& element : *doc) {
        if (auto p = personFromJson(element)) {
          read.push_back(std::move(*p));
        } else {
          unreadable.push_back(element);
        }
      }
    }
  }
  // Blocks made before the load ended win and stay first.
  const bool hadMemory = !people_.empty();
  bool added = false;
  for (auto& p : read) {
    // This also settles duplicates within the stored list: the first entry with an id stays.
    if (find(p.id)) continue;
    add(std::move(p));
    added = true;
  }
  // Compared by their dumped text, so an element that is already held is not stored twice.
  for (auto& u : unreadable) {
    const std::string text = dumpJson(u);
    const bool known = std::any_of(unreadable_.begin(), unreadable_.end(),
                                   [&](const json& k) { return dumpJson(k) == text; });
    if (!known) unreadable_.push_back(std::move(u));
  }
  loadState_ = SafetyLoadState::loaded;
  loadRetries_ = 0;
  loadRetry_.cancel();
  if (added) notify();
  // Saves asked for before this point wrote nothing, since writeOnce refuses until the list is
  // loaded. Blocks made in that time reach the store through this save.
  if (hadMemory) saveLater();
}

void BlockService::scheduleLoadRetry() {
  if (disposed_ || loadRetry_.active()) return;
  // The ladder counts retries in a row, not the loads that failed meanwhile.
  loadRetry_ = scheduler_.after(safetyLoadRetryDelay(loadRetries_++), [this] {
    if (!disposed_) base::runDetached(load(), "block list load");
  });
}

QCoro::Task<bool> BlockService::writeOnce() {
  if (loadState_ != SafetyLoadState::loaded) co_return false;
  try {
    ordered_json doc = ordered_json::array();
    for (const auto& p : people_) doc.push_back(personToJson(p));
    for (const auto& u : unreadable_) doc.push_back(ordered_json(u));
    co_await store_.write(std::string(kStoreKey), dumpJson(doc));
    co_return true;
  } catch (...) {
  }
  co_return false;
}

QCoro::Task<bool> BlockService::save() {
  auto alive = guard_.token();
  // Callers that arrive during a write only mark the list dirty and wait; the caller already
  // writing goes round again for them, so two writes never overlap.
  dirty_ = true;
  if (writing_) {
    co_await writeDone_.wait();
    co_return alive.valid();
  }
  writing_ = true;
  bool ok = true;
  while (dirty_) {
    // Cleared before the write: a change made while it runs sets the flag again and gets another
    // round. Clearing it afterwards would lose that change.
    dirty_ = false;
    ok = co_await writeOnce();
    if (!alive) co_return false;
  }
  writing_ = false;
  writeDone_.wakeAll();
  co_return ok;
}

void BlockService::saveLater() {
  base::runDetached(save(), "block list save");
}

// ---- pushing --------------------------------------------------------------------

QCoro::Task<> BlockService::sendBlock(const std::string& id) {
  auto alive = guard_.token();
  // A coroutine does not copy what a reference parameter refers to, so the id is copied into the
  // frame to last across the await.
  const std::string key = id;
  // A count rather than a flag, because block and pushUnsynced can both have a request under way
  // for one id. The entry is erased at zero, so others can test for it with count().
  ++inFlight_[key];
  auto lower = [this, &key] {
    if (--inFlight_[key] <= 0) inFlight_.erase(key);
  };
  try {
    co_await api_.blockUser(key);
  } catch (...) {
    if (alive) lower();
    throw;
  }
  if (alive) lower();
}

bool BlockService::retryable(const std::string& id, const SafetyApiException& error) {
  const int s = error.status();
  // These refusals are counted for each id and end the retries when the count reaches
  // kMaxRefusals; other failures are retried without limit. The call itself counts, so make it
  // once per failure. A successful block clears the count.
  if (s == 403 || s == 404 || (s >= 4000 && s <= 4499)) return ++refusals_[id] < kMaxRefusals;
  return true;
}

QCoro::Task<bool> BlockService::undoServerBlock(std::string id) {
  // True means nothing is left to undo. A person who has been blocked again must stay blocked on
  // the server, so the waiting unblock is dropped without a request.
  if (find(id)) {
    pendingUnblocks_.erase(id);
    co_return true;
  }
  auto alive = guard_.token();
  bool refused = false;
  try {
    co_await api_.unblockUser(id);
  } catch (const SafetyApiException&) {
    refused = true;
  }
  if (!alive) co_return false;
  if (refused) {
    // Remembered so that the next pushUnsynced tries it again and a server list in the meantime
    // cannot bring the person back.
    pendingUnblocks_.insert(id);
    co_return false;
  }
  pendingUnblocks_.erase(id);
  co_return true;
}

QCoro::Task<BlockResult> BlockService::block(std::string id, std::string name, bool serverRoom) {
  const bool valid =
      serverRoom ? isValidParticipantId(id) : !id.empty() && utf16Length(id) <= kMaxLocalIdUnits;
  if (!valid) co_return BlockResult::failed;
  // Returns before anything is sent, even if the existing entry is still unsynced; sending that
  // one is left to pushUnsynced.
  if (find(id)) co_return BlockResult::blocked;
  const std::optional<std::string> server = serverRoom ? currentServer() : std::nullopt;
  // Marks a block made in a server room while no current server is known. pushUnsynced later gives
  // it the server it runs for.
  const bool awaitServer = serverRoom && !server;
  if (name.empty()) name = nameFor(id);
  // Added and announced before the first await, so isBlocked is true at once, whatever the load or
  // the request does later.
  add(BlockedPerson{id, name, clock_.nowMs(), server, false, awaitServer, false});
  pendingUnblocks_.erase(id);
  notify();

  auto alive = guard_.token();
  if (loadState_ != SafetyLoadState::loaded) {
    co_await load();
    if (!alive) co_return BlockResult::blockedLocally;
  }
  if (!server) {
    saveLater();
    // No server is named, so the timer asks for the current one when it fires.
    if (awaitServer) scheduleRetry(std::nullopt, std::nullopt);
    co_return BlockResult::blockedLocally;
  }

  std::optional<SafetyApiException> failure;
  try {
    co_await sendBlock(id);
  } catch (const SafetyApiException& e) {
    failure = e;
  }
  if (!alive) co_return failure ? BlockResult::blockedLocally : BlockResult::blocked;
  if (!failure) {
    // Looked up again after the await, since the entry may have been removed and an earlier
    // pointer would dangle.
    BlockedPerson* present = find(id);
    if (!present) {
      // Unblocked while the request was on its way.
      const bool undone = co_await undoServerBlock(id);
      if (!alive) co_return BlockResult::blocked;
      if (!undone) scheduleRetry(server, std::nullopt);
      co_return BlockResult::blocked;
    }
    refusals_.erase(id);
    // applyServerList reads this time to spare a freshly confirmed entry that a list does not
    // contain yet.
    syncedAt_[id] = clock_.monotonicMs();
    present->synced = true;
    saveLater();
    notify();
    co_return BlockResult::blocked;
  }
  // A 400 is final and gets no retry. Blocking oneself withdraws the entry; another 400 leaves it
  // in force on this device.
  if (failure->status() == 400) {
    if (failure->error() == "cannot_block_self") {
      remove(id);
      notify();
      saveLater();
      co_return BlockResult::failed;
    }
    saveLater();
    co_return BlockResult::blockedLocally;
  }
  saveLater();
  if (retryable(id, *failure)) scheduleRetry(server, failure->retryAfter());
  co_return BlockResult::blockedLocally;
}

QCoro::Task<bool> BlockService::unblock(std::string id) {
  auto alive = guard_.token();
  // The stored list must be in memory first, or a block still waiting to be read would return with
  // the load after its removal.
  if (loadState_ != SafetyLoadState::loaded) {
    co_await load();
    if (!alive) co_return false;
  }
  const BlockedPerson* p = find(id);
  if (!p) co_return true;
  // A copy, because the entry can be changed or removed during the awaits below.
  const BlockedPerson before = *p;
  // The requests reach the current server only: a block kept by another
  // server cannot be lifted from here.
  if (before.server && before.server != currentServer()) co_return false;
  const bool flying = inFlight_.count(id) != 0;
  // The block was never confirmed, so a failed request does not stop the local unblock; it is only
  // remembered for later.
  if (before.server && !before.synced && !flying) {
    // An earlier request may have reached the server.
    bool refused = false;
    try {
      co_await api_.unblockUser(id);
    } catch (const SafetyApiException&) {
      refused = true;
    }
    if (!alive) co_return false;
    if (refused) pendingUnblocks_.insert(id);
  } else if (before.server && before.synced) {
    bool refused = false;
    try {
      co_await api_.unblockUser(id);
    } catch (const SafetyApiException&) {
      refused = true;
    }
    // The server is known to hold this block, so it stays listed here too unless the server lifts
    // it.
    if (!alive || refused) co_return false;
  }
  // Checked anew because a push may have started a request during the awaits above. When that
  // request succeeds, its sender finds the person gone and undoes the block on the server.
  if (inFlight_.count(id) != 0) pendingUnblocks_.insert(id);
  remove(id);
  notify();
  saveLater();
  co_return true;
}

QCoro::Task<> BlockService::pushUnsynced(std::string serverId) {
  // Requests go to the current server: blocks of another one wait for it.
  if (disposed_ || currentServer() != serverId) co_return;
  auto alive = guard_.token();
  bool adopted = false;
  for (auto& p : people_) {
    if (!p.awaitServer) continue;
    p.server = serverId;
    p.synced = false;
    p.awaitServer = false;
    adopted = true;
  }
  if (adopted) saveLater();

  bool needRetry = false;
  std::optional<base::Millis> wait;
  // A copy, since undoServerBlock inserts into and erases from the set while this loop runs.
  const std::set<std::string> unblocks = pendingUnblocks_;
  for (const auto& id : unblocks) {
    const bool undone = co_await undoServerBlock(id);
    if (!alive || disposed_) co_return;
    if (!undone) needRetry = true;
  }

  // Also a copy: the list can change at each await, so a success is applied to the entry found
  // afresh by id.
  const std::vector<BlockedPerson> snapshot(people_.begin(), people_.end());
  for (const auto& p : snapshot) {
    if (currentServer() != serverId) break;  // switched meanwhile
    if (p.synced || p.server != serverId) continue;
    std::optional<SafetyApiException> failure;
    try {
      co_await sendBlock(p.id);
    } catch (const SafetyApiException& e) {
      failure = e;
    }
    if (!alive || disposed_) co_return;
    if (!failure) {
      if (BlockedPerson* present = find(p.id)) {
        syncedAt_[p.id] = clock_.monotonicMs();
        refusals_.erase(p.id);
        // The person may have been unblocked and blocked again for another server during the
        // request, and this answer says nothing about that one.
        if (present->server == serverId) present->synced = true;
      } else {
        const bool undone = co_await undoServerBlock(p.id);
        if (!alive || disposed_) co_return;
        if (!undone) needRetry = true;
      }
      continue;
    }
    // The status is tested first, so a 400 neither counts as a refusal nor causes a retry.
    if (failure->status() != 400 && retryable(p.id, *failure)) {
      needRetry = true;
      if (failure->retryAfter()) wait = failure->retryAfter();
    }
    if (failure->status() == 0) break;  // unreachable: the rest would fail too
  }
  saveLater();
  notify();
  if (needRetry) {
    scheduleRetry(serverId, wait);
  } else {
    retriesInRow_ = 0;
  }
}

void BlockService::scheduleRetry(std::optional<std::string> serverId,
                                 std::optional<base::Millis> wait) {
  // At most one timer waits. A request made while it is active is dropped together with its wait
  // and does not raise the count, so only timers really set lengthen the delay.
  if (disposed_ || pushRetry_.active()) return;
  const base::Millis delay = wait ? *wait : pushRetryDelay(retriesInRow_);
  ++retriesInRow_;
  pushRetry_ = scheduler_.after(delay, [this, serverId] {
    if (disposed_) return;
    const std::optional<std::string> target = serverId ? serverId : currentServer();
    if (target) base::runDetached(pushUnsynced(*target), "block list push");
  });
}

// ---- server lists ---------------------------------------------------------------

QCoro::Task<> BlockService::applyServerList(std::vector<std::string> ids, bool authoritative,
                                            std::optional<std::string> serverId) {
  const std::optional<std::string> server = serverId ? serverId : currentServer();
  if (!server) co_return;
  auto alive = guard_.token();
  std::vector<std::string> listed;
  std::set<std::string> listedSet;
  std::vector<std::string> toUndo;
  for (auto& id : ids) {
    // Ids with an invalid form and repeats are dropped, so the counts below work on distinct
    // people.
    if (!isValidParticipantId(id) || listedSet.count(id)) continue;
    if (pendingUnblocks_.count(id)) {
      // Unblocked here but not yet on the server: the list must not bring it back.
      if (std::find(toUndo.begin(), toUndo.end(), id) == toUndo.end()) toUndo.push_back(id);
      continue;
    }
    listedSet.insert(id);
    listed.push_back(std::move(id));
  }

  bool changed = false;
  const int64_t now = clock_.nowMs();
  for (const auto& id : listed) {
    BlockedPerson* p = find(id);
    if (!p) {
      // Marked as synced and as coming from the server, which is what allows a later list to
      // remove it. The entry adopted below keeps its own fromServer value.
      add(BlockedPerson{id, nameFor(id), now, server, true, false, true});
      changed = true;
    } else if (p->awaitServer) {
      p->server = server;
      p->synced = true;
      p->awaitServer = false;
      changed = true;
    } else if (!p->synced && p->server == server) {
      *p = p->copyWith();
      changed = true;
    }
  }
  // Being listed once resets the count, so the misses that lead to removal must come in a row.
  for (const auto& id : listed) misses_.erase(id);

  // Only mirrored entries may go: a block made on this device, confirmed or
  // not, is never removed by a list, and neither is one whose block request
  // is still on its way.
  const int64_t mono = clock_.monotonicMs();
  std::vector<std::string> gone;
  size_t mirrored = 0;
  for (const auto& p : people_) {
    if (!p.fromServer || !p.synced || p.server != server) continue;
    ++mirrored;
    if (listedSet.count(p.id) || inFlight_.count(p.id)) continue;
    auto confirmed = syncedAt_.find(p.id);
    if (confirmed != syncedAt_.end() && mono - confirmed->second < kSyncProtection.count()) {
      continue;
    }
    gone.push_back(p.id);
  }
  // A list that lacks more than half of at least three mirrored people is doubted: 2 gone of 3
  // gives 4 > 3 and is suspect, 2 of 4 gives 4 > 4 and is not.
  const bool suspect = mirrored >= 3 && 2 * gone.size() > mirrored;
  // A list with no usable ids removes nobody, even when authoritative. A suspect one that is not
  // authoritative does not count as a miss either.
  if (loadState_ == SafetyLoadState::loaded && !listed.empty() && !gone.empty() &&
      (authoritative || !suspect)) {
    for (const auto& id : gone) {
      const int misses = ++misses_[id];
      if (authoritative || misses >= kMissesToRemove) {
        remove(id);
        misses_.erase(id);
        changed = true;
      }
    }
  }
  if (changed) {
    notify();
    saveLater();
  }

  for (const auto& id : toUndo) {
    const bool undone = co_await undoServerBlock(id);
    if (!alive) co_return;
    if (!undone) scheduleRetry(server, std::nullopt);
  }
  // Runs even when the list changed nothing, so an arriving list also gives unsent blocks another
  // try.
  co_await pushUnsynced(*server);
}

QCoro::Task<> BlockService::syncFromServer() {
  const std::optional<std::string> server = currentServer();
  if (!server) co_return;
  auto alive = guard_.token();
  std::optional<std::vector<std::string>> listed;
  try {
    listed = co_await api_.listBlocks();
  } catch (const SafetyApiException&) {
  }
  if (!alive || !listed) co_return;
  // Passed as not authoritative, so one fetched list lacking a person is only a miss. A failed
  // fetch leaves everything as it was.
  co_await applyServerList(std::move(*listed), false, server);
}

// The handler holds blocks by reference, so the service must outlive the subscription. These lists
// are authoritative: a mirrored person can go at the first list that lacks them.
base::Subscription followBlockUpdates(V2Port& port, BlockService& blocks) {
  return onMessage<proto::SafetyBlockUpdate>(port, [&blocks](const proto::SafetyBlockUpdate& m) {
    std::vector<std::string> ids;
    ids.reserve(m.blocked.size());
    for (const auto& id : m.blocked) {
      if (id.isUtf8()) ids.emplace_back(id.text());
    }
    base::runDetached(blocks.applyServerList(std::move(ids), true), "block list update");
  });
}

}  // namespace qv::v2
