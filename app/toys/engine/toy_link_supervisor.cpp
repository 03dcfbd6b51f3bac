/*
 * Brings lost toys back, moving each tracked toy between connected, reconnecting, failed and
 * stopped. A loss schedules attempts with growing delays; an attempt rescans and connects, but the
 * link counts as healthy again only when a DeviceAdded event leads to restore. Backoff, adapter
 * wait and slow retry share the entry's one timer, so arming one replaces another. The state is
 * shown to others by writing it into the registry. Timers and coroutines may finish late, so they
 * check that their entry is still the tracked one before they act on it.
 */
#include "toys/engine/toy_link_supervisor.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "base/detached_task.h"

namespace qv::toys {

namespace {

QCoro::Task<> stopScanQuietly(ToyBackend& backend) {
  try {
    co_await backend.stopScan();
  } catch (...) {
    // A scan that cannot be stopped ends on its own.
  }
}

}  // namespace

std::string ToyLinkInfo::toString() const {
  return "ToyLinkInfo(" + std::string(nameOf(state)) + " " + std::to_string(attempt) + "/" +
         std::to_string(maxAttempts) + ")";
}

// Doubles the base delay per attempt up to the maximum, then spreads it by the jitter. With a base
// of 1 s, a maximum of 30 s and jitter 0.2, attempt 4 has a nominal 8 s, and r from 0 to 1 moves
// it from 6.4 s to 9.6 s. Attempt 6 is cut from 32 s to 30 s, and the last clamp keeps jitter from
// lifting it above that.
Micros ToyReconnectPolicy::delayFor(int attempt, double r) const {
  // Attempts below 1 count as the first, and the limit of 30 keeps the shift within 64 bits.
  const int k = std::clamp(attempt - 1, 0, 30);
  const double nominal =
      std::min(static_cast<double>(baseDelay.count()) * static_cast<double>(std::int64_t{1} << k),
               static_cast<double>(maxDelay.count()));
  // NaN would pass through clamp, so it is taken as 0.5, which gives a factor of exactly 1.
  const double f = 1.0 + (2.0 * std::clamp(std::isnan(r) ? 0.5 : r, 0.0, 1.0) - 1.0) * jitter;
  const auto us = static_cast<std::int64_t>(std::llround(nominal * f));
  return Micros(std::clamp<std::int64_t>(us, 0, maxDelay.count()));
}

ToyLinkSupervisor::ToyLinkSupervisor(ToyBackend& backend, ToyReconnectPolicy policy,
                                     ToyDeviceRegistry& registry, SafetyController& safety,
                                     ToyScheduler& scheduler, RandomSource random)
    : backend_(backend),
      policy_(policy),
      registry_(registry),
      safety_(safety),
      scheduler_(scheduler),
      random_(std::move(random)) {
  registry_.setHoldFor([this](const std::string& id) { return holdFor(id); });
  backendSubscription_ = backend_.events().listen([this](const ToyBackendEvent& e) { onEvent(e); });
  // These three reasons end running attempts; a stop for another reason leaves them going.
  safetySubscription_ = safety_.events().subscribe([this](const SafetyEvent& e) {
    if (e.reason == StopReason::userStopAll || e.reason == StopReason::appBackground ||
        e.reason == StopReason::callEnded) {
      cancelAll();
    }
  });
}

ToyLinkSupervisor::~ToyLinkSupervisor() {
  // The registry may outlive us; its hook must not call back into a gone
  // supervisor.
  if (!disposed_) registry_.setHoldFor({});
}

double ToyLinkSupervisor::draw() const {
  return random_ ? random_() : 0.5;
}

// Compares pointers, not ids, so a late callback for a toy that was untracked and tracked again
// does not touch the new entry.
bool ToyLinkSupervisor::current(const std::string& id, const Entry& entry) const {
  const Entry* now = tracked_.find(id);
  return now && *now == entry;
}

// Only a toy the registry knows can be tracked, and tracking it twice keeps the first entry with
// its state. The device is copied because the registry may drop it while the link is down.
void ToyLinkSupervisor::track(const std::string& deviceId) {
  if (disposed_ || tracked_.contains(deviceId)) return;
  const ToyDevice* device = registry_.find(deviceId);
  if (!device) return;
  auto entry = std::make_shared<Tracked>();
  entry->device = *device;
  entry->info = ToyLinkInfo::healthy();
  tracked_.put(deviceId, std::move(entry));
}

void ToyLinkSupervisor::untrack(const std::string& deviceId) {
  Entry* slot = tracked_.find(deviceId);
  if (!slot) return;
  // The copy keeps the entry alive after the erase below.
  Entry entry = *slot;
  tracked_.erase(deviceId);
  entry->timer.reset();
  stopScanIfOurs(*entry);
  // A toy whose link is down leaves the registry as well; a connected one stays listed.
  if (entry->info.state != ToyLinkState::connected) registry_.remove(deviceId);
  notify();
}

// An id that is not tracked reads as healthy.
ToyLinkInfo ToyLinkSupervisor::info(const std::string& deviceId) const {
  const Entry* entry = tracked_.find(deviceId);
  return entry ? (*entry)->info : ToyLinkInfo::healthy();
}

std::vector<std::string> ToyLinkSupervisor::unhealthy() const {
  std::vector<std::string> out;
  for (const auto& [id, entry] : tracked_) {
    if (entry->info.state != ToyLinkState::connected) out.push_back(id);
  }
  return out;
}

// Answers only while the link still counts as connected, so the registry must see a loss before
// onLost changes that state. In the other order the registry would follow its own rule and erase a
// removed toy. During a halt no attempts will start, hence disconnected.
std::optional<ToyConnectionState> ToyLinkSupervisor::holdFor(const std::string& deviceId) const {
  const Entry* entry = tracked_.find(deviceId);
  if (!entry || (*entry)->info.state != ToyLinkState::connected) return std::nullopt;
  return safety_.anyHalt() ? ToyConnectionState::disconnected : ToyConnectionState::reconnecting;
}

void ToyLinkSupervisor::onEvent(const ToyBackendEvent& event) {
  if (disposed_) return;
  if (const auto* d = std::get_if<DeviceDisconnected>(&event)) {
    onLost(d->deviceId);
  } else if (const auto* r = std::get_if<DeviceRemoved>(&event)) {
    onLost(r->deviceId);
  } else if (const auto* a = std::get_if<DeviceAdded>(&event)) {
    onAdded(a->device);
  } else if (const auto* adapter = std::get_if<AdapterState>(&event)) {
    onAdapter(*adapter);
  }
}

bool ToyLinkSupervisor::waitingForAdapter(const std::string& deviceId) const {
  const Entry* entry = tracked_.find(deviceId);
  return entry && (*entry)->waitingForAdapter;
}

void ToyLinkSupervisor::waitForAdapter(const std::string& id, const Entry& entry,
                                       const ToyError& error) {
  // Nothing can reconnect now: the attempts start again once it is back.
  // Meanwhile a look now and then, which counts no attempt, finds a back
  // end that does not tell the adapter's state.
  entry->timer.reset();
  entry->waitingForAdapter = true;
  entry->info = ToyLinkInfo{ToyLinkState::reconnecting, 0, policy_.maxAttempts, std::nullopt,
                            error.forDevice(id)};
  show(id, *entry, ToyConnectionState::reconnecting);
  const auto alive = guard_.token();
  // The entry owns the timer, so a strong pointer in its callback would form a cycle and keep the
  // entry alive.
  std::weak_ptr<Tracked> weak = entry;
  entry->timer = scheduler_.schedule(kAdapterProbe, [this, alive, id, weak] {
    if (!alive || disposed_) return;
    auto e = weak.lock();
    if (!e || !current(id, e) || !e->waitingForAdapter) return;
    // Moving the timer out keeps it alive until this callback returns, although the calls below
    // replace the entry's timer.
    auto firing = std::move(e->timer);
    if (const auto& adapter = registry_.adapterError()) {
      waitForAdapter(id, e, *adapter);
    } else {
      // No timer is armed here: while the entry still waits, rediscover ends in waitForAdapter or
      // scheduleFirst, and either one arms the next.
      base::runDetached(rediscover(id, e), "toy rediscovery");
    }
  });
  notify();
}

void ToyLinkSupervisor::onAdapter(const AdapterState& state) {
  // The handlers notify listeners, who may track or untrack toys, so the loop walks a copy and
  // checks each entry again.
  std::vector<std::pair<std::string, Entry>> snapshot(tracked_.begin(), tracked_.end());
  for (const auto& [id, entry] : snapshot) {
    if (!current(id, entry) || entry->info.state != ToyLinkState::reconnecting) continue;
    if (state.error) {
      waitForAdapter(id, entry, *state.error);
    } else if (entry->waitingForAdapter) {
      // The count starts over at the first attempt, and the adapter error gives way to a plain
      // connection loss.
      entry->waitingForAdapter = false;
      entry->info.lastError = ToyConnectionLost(std::nullopt, id);
      scheduleFirst(id, entry);
    }
  }
}

// Only the first loss of a connected toy counts, so a DeviceRemoved that follows a
// DeviceDisconnected changes nothing here.
void ToyLinkSupervisor::onLost(const std::string& id) {
  Entry* slot = tracked_.find(id);
  if (!slot || (*slot)->info.state != ToyLinkState::connected) return;
  Entry entry = *slot;
  // Noted at the moment of loss; restore uses it later to decide whether output may resume.
  entry->enabledWhenLost = safety_.lostWhileEnabled(id);
  if (const ToyDevice* known = registry_.find(id)) entry->device = *known;
  ToyError lost = ToyConnectionLost(std::nullopt, id);
  // During a halt the link goes straight to stopped, and it then takes a retry or the toy's own
  // return to bring it back.
  if (safety_.anyHalt()) {
    setState(id, entry, ToyLinkState::stopped, lost);
    return;
  }
  entry->info = ToyLinkInfo{ToyLinkState::reconnecting, 0, policy_.maxAttempts, std::nullopt, lost};
  if (const auto& adapter = registry_.adapterError()) {
    waitForAdapter(id, entry, *adapter);
    return;
  }
  show(id, *entry, ToyConnectionState::reconnecting);
  scheduleFirst(id, entry);
}

// The info shows attempt 0 with the delay until attempt 1, so even the first attempt waits and
// does not start at the loss.
void ToyLinkSupervisor::scheduleFirst(const std::string& id, const Entry& entry) {
  entry->timer.reset();
  const Micros delay = delayFor(1, draw());
  entry->info =
      ToyLinkInfo{ToyLinkState::reconnecting, 0, policy_.maxAttempts, delay, entry->info.lastError};
  const auto alive = guard_.token();
  std::weak_ptr<Tracked> weak = entry;
  entry->timer = scheduler_.schedule(delay, [this, alive, id, weak] {
    if (!alive) return;
    if (auto e = weak.lock()) attempt(id, e, 1);
  });
  notify();
}

// Starts attempt n, counted from 1, and arms the next step without waiting for the result. With
// three attempts, a base of 1 s and no jitter, they run 1, 3 and 7 s after the loss, and giveUp
// follows at 11 s.
void ToyLinkSupervisor::attempt(const std::string& id, const Entry& entry, int n) {
  if (disposed_ || !current(id, entry) || entry->info.state != ToyLinkState::reconnecting ||
      entry->waitingForAdapter)
    return;
  auto firing = std::move(entry->timer);
  if (const auto& adapter = registry_.adapterError()) {
    waitForAdapter(id, entry, *adapter);
    return;
  }
  entry->info = ToyLinkInfo{ToyLinkState::reconnecting, n, policy_.maxAttempts, std::nullopt,
                            entry->info.lastError};
  show(id, *entry, ToyConnectionState::reconnecting);
  base::runDetached(rediscover(id, entry), "toy rediscovery");
  // A back end that answers at once may already have restored or failed it,
  // or found Bluetooth off.
  if (disposed_ || !current(id, entry) || entry->info.state != ToyLinkState::reconnecting ||
      entry->waitingForAdapter)
    return;
  const auto alive = guard_.token();
  std::weak_ptr<Tracked> weak = entry;
  if (n < policy_.maxAttempts) {
    const Micros delay = delayFor(n + 1, draw());
    entry->info.nextDelay = delay;
    entry->timer = scheduler_.schedule(delay, [this, alive, id, weak, n] {
      if (!alive) return;
      if (auto e = weak.lock()) attempt(id, e, n + 1);
    });
  } else {
    // The last attempt gets one more delay in which to succeed before the link is declared failed.
    entry->timer =
        scheduler_.schedule(delayFor(policy_.maxAttempts, draw()), [this, alive, id, weak] {
          if (!alive) return;
          if (auto e = weak.lock()) giveUp(id, e);
        });
  }
  notify();
}

// Takes id and entry by value because the coroutine can outlive the caller's references. Success
// alone changes nothing outside an adapter wait, since the DeviceAdded event does the restoring.
QCoro::Task<> ToyLinkSupervisor::rediscover(std::string id, Entry entry) {
  const auto alive = guard_.token();
  // Read before the rescan, so a scan that was already running is not marked as ours and later
  // stopped.
  const bool wasScanning = registry_.scanning();
  std::exception_ptr failure;
  try {
    co_await backend_.rescan();
    // The supervisor may be gone after an await, so the token is checked before a member is
    // touched.
    if (!alive) co_return;
    if (!wasScanning) entry->scanStarted = true;
    co_await backend_.connect(id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || disposed_ || !current(id, entry)) co_return;
  if (!failure) {
    // A look while waiting went through: the adapter is back.
    if (entry->waitingForAdapter && entry->info.state == ToyLinkState::reconnecting) {
      entry->waitingForAdapter = false;
      scheduleFirst(id, entry);
    }
    co_return;
  }
  ToyError error = ToyError::classify(failure, id);
  if (error.kind() == ToyErrorKind::adapterOff ||
      error.kind() == ToyErrorKind::adapterUnavailable) {
    if (entry->info.state == ToyLinkState::reconnecting) waitForAdapter(id, entry, error);
    co_return;
  }
  if (entry->waitingForAdapter && entry->info.state == ToyLinkState::reconnecting) {
    // A look while waiting that failed otherwise: the adapter is back.
    entry->waitingForAdapter = false;
    scheduleFirst(id, entry);
    co_return;
  }
  entry->info.lastError = error;
  // A retryable error is only recorded and the timer armed by attempt carries on. Another kind
  // fails the link at once, without using up the remaining attempts.
  if (!error.retryable()) {
    setState(id, entry, ToyLinkState::failed, error);
  } else {
    notify();
  }
}

void ToyLinkSupervisor::giveUp(const std::string& id, const Entry& entry) {
  if (disposed_ || !current(id, entry) || entry->info.state != ToyLinkState::reconnecting) return;
  setState(id, entry, ToyLinkState::failed, entry->info.lastError);
}

// Ends a series in failed or stopped. The info is written before show, so registry listeners who
// ask for it see the new state, and the attempt count is kept. Only failed arms the slow retry;
// stopped stays until something else restarts it.
void ToyLinkSupervisor::setState(const std::string& id, const Entry& entry, ToyLinkState state,
                                 std::optional<ToyError> error) {
  entry->timer.reset();
  entry->waitingForAdapter = false;
  stopScanIfOurs(*entry);
  entry->info =
      ToyLinkInfo{state, entry->info.attempt, policy_.maxAttempts, std::nullopt, std::move(error)};
  show(id, *entry,
       state == ToyLinkState::failed ? ToyConnectionState::failed
                                     : ToyConnectionState::disconnected);
  if (state == ToyLinkState::failed) armSlowRetry(id, entry);
  notify();
}

void ToyLinkSupervisor::armSlowRetry(const std::string& id, const Entry& entry) {
  if (disposed_) return;
  entry->timer.reset();
  const auto alive = guard_.token();
  std::weak_ptr<Tracked> weak = entry;
  entry->timer = scheduler_.schedule(policy_.slowRetryEvery, [this, alive, id, weak] {
    if (!alive || disposed_) return;
    auto e = weak.lock();
    if (!e || !current(id, e) || e->info.state != ToyLinkState::failed) return;
    auto firing = std::move(e->timer);
    // Once retry succeeds, the new series owns the timer. Otherwise, as during a halt, the slow
    // timer is armed again, so the chain does not break.
    if (!safety_.anyHalt() && retry(id)) return;
    armSlowRetry(id, e);
  });
}

// Starts a new series from failed or stopped and returns whether it did; an adapter wait counts as
// started. A halt blocks it unless the user asked.
bool ToyLinkSupervisor::retry(const std::string& deviceId, bool userInitiated) {
  Entry* slot = tracked_.find(deviceId);
  if (!slot) return false;
  if (safety_.anyHalt() && !userInitiated) return false;
  Entry entry = *slot;
  const auto state = entry->info.state;
  if (state == ToyLinkState::connected || state == ToyLinkState::reconnecting) return false;
  entry->info = ToyLinkInfo{ToyLinkState::reconnecting, 0, policy_.maxAttempts, std::nullopt,
                            entry->info.lastError};
  if (const auto& adapter = registry_.adapterError()) {
    waitForAdapter(deviceId, entry, *adapter);
    return true;
  }
  show(deviceId, *entry, ToyConnectionState::reconnecting);
  scheduleFirst(deviceId, entry);
  return true;
}

int ToyLinkSupervisor::retryAll(bool userInitiated) {
  int started = 0;
  for (const auto& id : tracked_.keys()) {
    if (retry(id, userInitiated)) ++started;
  }
  return started;
}

// Leaves failed toys alone: their slow retry goes on but holds back during a halt. The copy is
// needed because setState notifies listeners, who may change the map.
void ToyLinkSupervisor::cancelAll() {
  std::vector<std::pair<std::string, Entry>> snapshot(tracked_.begin(), tracked_.end());
  for (const auto& [id, entry] : snapshot) {
    if (current(id, entry) && entry->info.state == ToyLinkState::reconnecting) {
      setState(id, entry, ToyLinkState::stopped, entry->info.lastError);
    }
  }
}

void ToyLinkSupervisor::stopScanIfOurs(Tracked& entry) {
  if (!entry.scanStarted) return;
  // Cleared before the loop, so the entry does not count itself. If two toys carry the mark, the
  // first to finish leaves the scan running for the other and the second stops it.
  entry.scanStarted = false;
  for (const auto& [id, other] : tracked_) {
    if (other->scanStarted) return;
  }
  // The user's own scan goes on.
  if (scanHeld_ && scanHeld_()) return;
  base::runDetached(stopScanQuietly(backend_), "toy scan stop");
}

// Rebuilds the toy from the entry's own copy, because the registry may have erased it on removal.
// A state already shown is not written again, which spares listeners a notification.
void ToyLinkSupervisor::show(const std::string& id, const Tracked& entry,
                             ToyConnectionState state) {
  const ToyDevice* now = registry_.find(id);
  if (now && now->state == state) return;
  ToyDevice shown = entry.device;
  shown.id = id;
  shown.state = state;
  registry_.setDevice(std::move(shown));
}

// Matches a returning toy by id, then by hardware id, then by name, as the back end may give it a
// new id. Names are compared only when one side lacks a hardware id, and the first such match
// waits until the loop has found no hardware match. Two toys can share a name, so that match never
// resumes output.
void ToyLinkSupervisor::onAdded(const ToyDevice& device) {
  const std::string& id = device.id;
  if (Entry* slot = tracked_.find(id)) {
    Entry entry = *slot;
    entry->device = device;
    if (entry->info.state != ToyLinkState::connected && device.connected()) {
      restore(id, id, device);
    }
    return;
  }
  if (!device.connected()) return;
  std::optional<std::string> byName;
  for (const auto& [trackedId, entry] : tracked_) {
    if (entry->info.state == ToyLinkState::connected) continue;
    const ToyDevice& lost = entry->device;
    if (!lost.hardwareId.empty() && !device.hardwareId.empty()) {
      if (lost.hardwareId == device.hardwareId) {
        // restore erases the entry this key belongs to, so the key is copied and the loop is left
        // right after.
        const std::string previous = trackedId;
        restore(previous, id, device);
        return;
      }
    } else if (!byName && lost.name == device.name) {
      byName = trackedId;
    }
  }
  if (byName) restore(*byName, id, device, false);
}

// Moves the same entry to the new id if it changed, marks it healthy and only then tells others.
// Output resumes only if the caller and the policy allow it, the toy was enabled when lost and the
// safety controller agrees.
void ToyLinkSupervisor::restore(const std::string& previousId, const std::string& deviceId,
                                const ToyDevice& device, bool mayResume) {
  Entry* slot = tracked_.find(previousId);
  if (!slot) return;
  Entry entry = *slot;
  if (previousId != deviceId) tracked_.erase(previousId);
  entry->timer.reset();
  stopScanIfOurs(*entry);
  entry->waitingForAdapter = false;
  entry->device = device;
  entry->info = ToyLinkInfo::healthy();
  tracked_.put(deviceId, entry);
  if (previousId != deviceId) registry_.remove(previousId);
  const bool resumed = mayResume && policy_.resumeOutput && entry->enabledWhenLost &&
                       safety_.resumeAfterReconnect(previousId, deviceId);
  // Cleared whether or not output resumed, so an old loss cannot influence a later restore.
  entry->enabledWhenLost = false;
  if (onRestored_) onRestored_(previousId, deviceId, resumed);
  // The callback may have disposed the supervisor, and its streams are then closed.
  if (disposed_) return;
  restored_.emit(ToyRestored{previousId, deviceId});
  notify();
}

void ToyLinkSupervisor::notify() {
  if (!disposed_) changes_.emit();
}

// The flag goes first, so notify and late callbacks do nothing from here on. The registry must
// still exist, since the hook is cleared in it.
void ToyLinkSupervisor::dispose() {
  disposed_ = true;
  for (auto& [id, entry] : tracked_) entry->timer.reset();
  backendSubscription_.cancel();
  safetySubscription_.cancel();
  registry_.setHoldFor({});
  changes_.close();
  restored_.close();
}

}  // namespace qv::toys
