/*
 * Obtains and renews one member token per server by calling MemberApi and saving the grant through
 * ServerController, while phases_ records how each server stands and events_ reports changes.
 * Periodic checks, ensureReady() and forced renewals all pass through single(), so overlapping
 * requests for one server share one run. Within a run, ensure() chooses between keeping the token,
 * refreshing it and joining; both network paths wrap viaEndpoints() in retrying() and end in
 * store(). AuthorityCredentials is what a connection holds: it waits for a running operation,
 * reads the token from the controller and passes refusals back here.
 */
#include "servers/member_authority.h"

#include <vector>

#include "base/clock.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "net/http_error.h"
#include "servers/server_controller.h"
#include "servers/server_text.h"

namespace qv::servers {

std::string_view memberAuthPhaseName(MemberAuthPhase phase) {
  switch (phase) {
    case MemberAuthPhase::ready:
      return "ready";
    case MemberAuthPhase::joining:
      return "joining";
    case MemberAuthPhase::inviteRequired:
      return "inviteRequired";
    case MemberAuthPhase::removed:
      return "removed";
    case MemberAuthPhase::unreachable:
      return "unreachable";
    case MemberAuthPhase::storageFailed:
      return "storageFailed";
  }
  return "unknown";
}

// A grant that could not be stored.
struct MemberStorageFailure {};

// One running operation of a server and whoever joined it.
struct MemberAuthority::Flight {
  std::vector<std::shared_ptr<base::Completer<MemberAuthPhase>>> waiters;
};

MemberAuthority::MemberAuthority(std::shared_ptr<MemberApi> api,
                                 std::function<std::string()> deviceId,
                                 std::function<std::string()> displayName,
                                 std::shared_ptr<ServerController> controller,
                                 base::Scheduler& scheduler, const base::Clock& clock)
    : api_(std::move(api)),
      deviceId_(std::move(deviceId)),
      displayName_(std::move(displayName)),
      controller_(std::move(controller)),
      scheduler_(scheduler),
      clock_(clock) {}

MemberAuthority::~MemberAuthority() = default;

void MemberAuthority::start() {
  if (disposed_) return;
  // The timer callback holds only a weak pointer, so a scheduled check does not keep the authority
  // alive. The object must already be owned by a shared_ptr here, or the lock in the callback
  // finds nothing.
  std::weak_ptr<MemberAuthority> weak = weak_from_this();
  auto check = [weak] {
    if (auto self = weak.lock(); self && !self->disposed_) {
      base::runDetached(self->checkAll(), "member token check");
    }
  };
  timer_ = scheduler_.every(kCheckInterval, check);
  check();
}

void MemberAuthority::dispose() {
  disposed_ = true;
  timer_.cancel();
}

// Setting the phase a server already has is silent, so listeners hear changes only. After
// dispose() the map is still updated for phaseOf(), but nothing is emitted.
void MemberAuthority::set(const std::string& id, MemberAuthPhase phase) {
  const auto it = phases_.find(id);
  if (it != phases_.end() && it->second == phase) return;
  phases_[id] = phase;
  if (!disposed_) events_.emit(MemberAuthEvent{id, phase});
}

std::optional<MemberAuthPhase> MemberAuthority::phaseOf(const std::string& id) const {
  const auto it = phases_.find(id);
  if (it == phases_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MemberAuthority::storageErrorOf(const std::string& id) const {
  const auto it = storageErrors_.find(id);
  if (it == storageErrors_.end()) return std::nullopt;
  return it->second;
}

// Dropping the phase also lifts a removed verdict, which otherwise stops ensure() and
// handleUnauthorized() early. Dropping the time lets the next refusal force a renewal at once. A
// running flight goes on and may set a phase again when it ends.
void MemberAuthority::forget(const std::string& id) {
  phases_.erase(id);
  lastForcedMs_.erase(id);
}

// The first caller for an id runs its operation. A later one leaves a waiter and receives the
// first one's result, and its own operation is dropped without being run.
QCoro::Task<MemberAuthPhase> MemberAuthority::single(std::string id, Operation operation) {
  auto self = shared_from_this();
  if (const auto it = inFlight_.find(id); it != inFlight_.end()) {
    auto waiter = std::make_shared<base::Completer<MemberAuthPhase>>(scheduler_);
    it->second->waiters.push_back(waiter);
    co_return co_await *waiter;
  }
  auto flight = std::make_shared<Flight>();
  // Nothing suspends between the lookup above and this insertion, so a second caller on the same
  // thread cannot slip in and start a parallel run.
  inFlight_[id] = flight;
  MemberAuthPhase phase = MemberAuthPhase::unreachable;
  try {
    auto running = operation();
    phase = co_await std::move(running);
  } catch (...) {
    // An escaping exception would skip the cleanup below: the id would stay in inFlight_ and its
    // waiters would never be completed.
    phase = MemberAuthPhase::unreachable;
  }
  if (auto it = inFlight_.find(id); it != inFlight_.end() && it->second == flight) {
    // The flight leaves the map before its waiters are completed, so a waiter that asks again
    // starts a new run instead of joining this finished one.
    inFlight_.erase(it);
  }
  for (const auto& waiter : flight->waiters) waiter->complete(phase);
  co_return phase;
}

QCoro::Task<MemberAuthPhase> MemberAuthority::ensureReady(std::string id) {
  auto self = shared_from_this();
  // Named first: g++ 12 and temporaries inside co_await.
  Operation operation = [self, id] { return self->ensure(id); };
  auto running = single(id, std::move(operation));
  co_return co_await std::move(running);
}

// Waits without starting anything: with no flight it returns at once. The resulting phase is
// dropped, because requireToken() reads the token from the controller.
QCoro::Task<> MemberAuthority::settled(std::string id) {
  auto self = shared_from_this();
  const auto it = inFlight_.find(id);
  if (it == inFlight_.end()) co_return;
  auto waiter = std::make_shared<base::Completer<MemberAuthPhase>>(scheduler_);
  it->second->waiters.push_back(waiter);
  try {
    co_await *waiter;
  } catch (...) {
  }
}

// Decides by the token's remaining life. With the 7-day window, a token with 10 days left is ready
// without a request, one with 3 days left gets a soft refresh, and one already expired gets a hard
// one. An unknown expiry is treated like a near one.
QCoro::Task<MemberAuthPhase> MemberAuthority::ensure(std::string id) {
  auto self = shared_from_this();
  const auto entry = controller_->byId(id);
  if (!entry) {
    set(id, MemberAuthPhase::inviteRequired);
    co_return MemberAuthPhase::inviteRequired;
  }
  // No request is made for the server while this phase stands.
  if (phaseOf(id) == MemberAuthPhase::removed) co_return MemberAuthPhase::removed;
  if (!entry->hasToken()) co_return co_await join(id);
  const auto expiry = entry->memberTokenExpiresAtMs ? entry->memberTokenExpiresAtMs
                                                    : memberTokenExpiry(*entry->memberToken);
  const std::int64_t now = clock_.nowMs();
  if (expiry && *expiry <= now) co_return co_await refresh(id, false);
  if (!expiry || *expiry - now < kRefreshWindowMs) co_return co_await refresh(id, true);
  set(id, MemberAuthPhase::ready);
  co_return MemberAuthPhase::ready;
}

// Makes at most three attempts, waiting 1 s after the first failure and 4 s after the second.
// Revoked, unauthorized and notFound are answers rather than glitches, so they leave at once.
QCoro::Task<MemberGrant> MemberAuthority::retrying(
    std::function<QCoro::Task<MemberGrant>()> attempt) {
  auto self = shared_from_this();
  const base::Millis waits[] = {kFirstRetry, kSecondRetry};
  for (int tried = 0;; ++tried) {
    // The failure is carried out of the handler because co_await is not allowed inside a catch
    // block, and the delay has to come after it.
    std::exception_ptr failure;
    try {
      auto running = attempt();
      co_return co_await std::move(running);
    } catch (const MemberFailure& f) {
      if (f.kind() != MemberFailureKind::unreachable &&
          f.kind() != MemberFailureKind::invalidResponse) {
        throw;
      }
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    // The limit also keeps waits[tried] within its two elements: only 0 and 1 reach the delay.
    if (tried >= 2 || disposed_) std::rethrow_exception(failure);
    co_await scheduler_.delay(waits[tried]);
  }
}

// Tries the candidate addresses in their order. Only unreachable moves on to the next one; another
// failure, an invalid response included, ends the loop. When every address is unreachable, the
// last failure goes up to retrying(), which starts the whole round again.
QCoro::Task<MemberGrant> MemberAuthority::viaEndpoints(
    ServerEntry entry, std::function<QCoro::Task<MemberGrant>(ServerOrigin)> call) {
  auto self = shared_from_this();
  std::exception_ptr last;
  for (const ServerOrigin& origin : entry.candidateEndpoints(clock_.nowMs())) {
    try {
      auto running = call(origin);
      co_return co_await std::move(running);
    } catch (const MemberFailure& f) {
      if (f.kind() != MemberFailureKind::unreachable) throw;
      last = std::current_exception();
    }
  }
  std::rethrow_exception(last);
}

// Turns a failed write into MemberStorageFailure, so that join() and refresh() can tell it from a
// network failure, and keeps its text for storageErrorOf(). updateToken() answers false when the
// entry is no longer listed, which gives inviteRequired.
QCoro::Task<MemberAuthPhase> MemberAuthority::store(std::string id, MemberGrant grant) {
  auto self = shared_from_this();
  bool stored = false;
  try {
    auto updating = controller_->updateToken(id, grant.token, grant.expiresAtMs, grant.primaryHost,
                                             grant.serverId, grant.serverName);
    stored = co_await std::move(updating);
  } catch (const std::exception& e) {
    storageErrors_[id] = e.what();
    throw MemberStorageFailure{};
  } catch (...) {
    storageErrors_[id] = "unknown";
    throw MemberStorageFailure{};
  }
  storageErrors_.erase(id);
  co_return stored ? MemberAuthPhase::ready : MemberAuthPhase::inviteRequired;
}

QCoro::Task<MemberAuthPhase> MemberAuthority::join(std::string id) {
  auto self = shared_from_this();
  set(id, MemberAuthPhase::joining);
  MemberAuthPhase phase = MemberAuthPhase::unreachable;
  const auto entry = controller_->byId(id);
  if (!entry) {
    set(id, MemberAuthPhase::inviteRequired);
    co_return MemberAuthPhase::inviteRequired;
  }
  const std::string wireId = entry->wireServerId();
  std::string name;
  if (const auto points = decodeUtf8(displayName_ ? displayName_() : std::string())) {
    name = encodeUtf8(trimSpace(*points));
  }
  // Covers a name that does not decode as well as one that is blank after trimming.
  if (name.empty()) name = "Guest";
  const std::string device = deviceId_ ? deviceId_() : std::string();
  try {
    auto api = api_;
    std::function<QCoro::Task<MemberGrant>()> attempt = [self, entry, api, wireId, device, name] {
      return self->viaEndpoints(*entry, [api, wireId, device, name](ServerOrigin origin) {
        return api->join(std::move(origin), wireId, device, name);
      });
    };
    auto joining = retrying(std::move(attempt));
    MemberGrant grant = co_await std::move(joining);
    phase = co_await store(id, std::move(grant));
  } catch (const MemberStorageFailure&) {
    phase = MemberAuthPhase::storageFailed;
  } catch (const MemberFailure& f) {
    if (f.kind() == MemberFailureKind::revoked) {
      phase = MemberAuthPhase::removed;
    } else if (f.kind() == MemberFailureKind::unauthorized ||
               f.kind() == MemberFailureKind::notFound) {
      // For the built-in entry a refusal counts as unreachable instead of asking for an invite.
      // checkAll() also tries that entry again without a token, unlike saved ones.
      phase = entry->builtIn ? MemberAuthPhase::unreachable : MemberAuthPhase::inviteRequired;
    } else {
      phase = MemberAuthPhase::unreachable;
    }
  } catch (...) {
    phase = MemberAuthPhase::unreachable;
  }
  set(id, phase);
  co_return phase;
}

// With soft set, the current token is still worth using, so a network or storage failure leaves
// the phase ready; otherwise it shows as unreachable or storageFailed. Either way revoked gives
// removed, and unauthorized or notFound falls back to join().
QCoro::Task<MemberAuthPhase> MemberAuthority::refresh(std::string id, bool soft) {
  auto self = shared_from_this();
  set(id, MemberAuthPhase::joining);
  const auto entry = controller_->byId(id);
  if (!entry || !entry->hasToken()) co_return co_await join(id);
  const std::string token = *entry->memberToken;
  MemberAuthPhase phase = MemberAuthPhase::unreachable;
  bool rejoin = false;
  try {
    auto api = api_;
    std::function<QCoro::Task<MemberGrant>()> attempt = [self, entry, api, token] {
      return self->viaEndpoints(*entry, [api, token](ServerOrigin origin) {
        return api->refresh(std::move(origin), token);
      });
    };
    auto refreshing = retrying(std::move(attempt));
    MemberGrant grant = co_await std::move(refreshing);
    phase = co_await store(id, std::move(grant));
  } catch (const MemberStorageFailure&) {
    phase = soft ? MemberAuthPhase::ready : MemberAuthPhase::storageFailed;
  } catch (const MemberFailure& f) {
    if (f.kind() == MemberFailureKind::revoked) {
      phase = MemberAuthPhase::removed;
    } else if (f.kind() == MemberFailureKind::unauthorized ||
               f.kind() == MemberFailureKind::notFound) {
      rejoin = true;
    } else {
      phase = soft ? MemberAuthPhase::ready : MemberAuthPhase::unreachable;
    }
  } catch (...) {
    phase = soft ? MemberAuthPhase::ready : MemberAuthPhase::unreachable;
  }
  // Done outside the handlers, where co_await is allowed. join() sets the final phase itself.
  if (rejoin) co_return co_await join(id);
  set(id, phase);
  co_return phase;
}

// Tells the caller whether repeating the refused request makes sense, by comparing the tokens
// before and after. A renewal that brings back the same token gives false, since that one was just
// refused.
QCoro::Task<bool> MemberAuthority::handleUnauthorized(std::string id) {
  auto self = shared_from_this();
  if (phaseOf(id) == MemberAuthPhase::removed) co_return false;
  const auto before = controller_->byId(id);
  const std::optional<std::string> rejected = before ? before->memberToken : std::nullopt;
  MemberAuthPhase phase;
  if (inFlight_.count(id) != 0) {
    // The running operation may already bring a new token, so it is joined without touching the
    // cooldown.
    auto joined = ensureReady(id);
    phase = co_await std::move(joined);
  } else {
    const std::int64_t now = clock_.monotonicMs();
    // Limits forced renewals to one per 30 s and server. After one at 100,000 ms, a refusal at
    // 120,000 is turned away, while one at 130,000 forces again. Monotonic time keeps clock
    // changes out of this.
    if (const auto it = lastForcedMs_.find(id);
        it != lastForcedMs_.end() && now - it->second < kRefusalCooldownMs) {
      co_return false;
    }
    // Noted before the run, so a failed renewal starts the cooldown too.
    lastForcedMs_[id] = now;
    // Bypasses ensure(), which would call a token with a distant expiry ready although the server
    // has just refused it.
    Operation forced = [self, id]() -> QCoro::Task<MemberAuthPhase> {
      const auto entry = self->controller_->byId(id);
      if (!entry || !entry->hasToken()) return self->join(id);
      return self->refresh(id, false);
    };
    auto running = single(id, std::move(forced));
    phase = co_await std::move(running);
  }
  const auto after = controller_->byId(id);
  co_return phase == MemberAuthPhase::ready&& after && after->hasToken() &&
      after->memberToken != rejected;
}

QCoro::Task<> MemberAuthority::checkAll() {
  auto self = shared_from_this();
  // A copy, because the controller's list may change while each server is awaited.
  const std::vector<ServerEntry> servers = controller_->servers();
  for (const auto& entry : servers) {
    if (disposed_) co_return;
    if (phaseOf(entry.id) == MemberAuthPhase::removed) continue;
    if (!entry.builtIn && !entry.hasToken()) continue;
    co_await ensureReady(entry.id);
  }
}

std::shared_ptr<app::MemberCredentials> MemberAuthority::credentials(
    std::function<std::string()> serverId) {
  // The weak pointer keeps a connection's credentials from prolonging the authority's life. Once
  // it is gone, requireToken() still works through the controller, whenSettled() returns at once
  // and handleUnauthorized() gives false.
  return std::make_shared<AuthorityCredentials>(weak_from_this(), controller_, std::move(serverId));
}

AuthorityCredentials::AuthorityCredentials(std::weak_ptr<MemberAuthority> authority,
                                           std::shared_ptr<ServerController> controller,
                                           std::function<std::string()> serverId)
    : authority_(std::move(authority)),
      controller_(std::move(controller)),
      serverId_(std::move(serverId)) {}

QCoro::Task<> AuthorityCredentials::whenSettled() {
  if (auto authority = authority_.lock()) co_await authority->settled(serverId_());
}

QString AuthorityCredentials::requireToken() {
  // The id is asked for on each call, so the credentials follow whatever server the function names
  // at that moment.
  const std::string id = serverId_();
  const auto entry = controller_->byId(id);
  if (!entry || !entry->hasToken()) throw app::MissingMemberTokenError(id);
  return QString::fromStdString(*entry->memberToken);
}

QCoro::Task<bool> AuthorityCredentials::handleUnauthorized() {
  auto authority = authority_.lock();
  if (!authority) co_return false;
  co_return co_await authority->handleUnauthorized(serverId_());
}

}  // namespace qv::servers
