/*
 * Keeps the conditions for output (enabled toys, grants, two halt flags) and carries out stops
 * through two paths, stopEverything() and stopOne(). Both clear the watchdog, call the back end,
 * run the hooks and then emit a SafetyEvent; only the first can latch a halt and schedules a
 * repetition. epoch_ ties these together: enabling, granting, clearing a halt or resuming raises
 * it, which voids a repetition still waiting. emergencyStop() builds on stopAll() and then waits
 * for time-limited disconnects.
 */
#include "toys/engine/safety_controller.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "base/callback_error.h"

namespace qv::toys {

// A user stop of all toys reads "SafetyEvent(userStopAll, null, latched=true)".
std::string SafetyEvent::toString() const {
  return "SafetyEvent(" + std::string(nameOf(reason)) + ", " + (deviceId ? *deviceId : "null") +
         ", latched=" + (latched ? "true" : "false") + ")";
}

void Watchdog::feed(const std::string& deviceId, bool active) {
  if (active) {
    lastFeed_.put(deviceId, clock_());
  } else {
    lastFeed_.erase(deviceId);
  }
}

std::vector<std::string> Watchdog::expired() const {
  std::vector<std::string> out;
  const Micros now = clock_();
  for (const auto& [id, at] : lastFeed_) {
    // A toy fed at 1.0 s is still fine at exactly 3.0 s and expires just after. Entries are not
    // removed here; checkWatchdog() does that by stopping the toy.
    if (now - at > kTimeout) out.push_back(id);
  }
  return out;
}

// clock_ is declared before watchdog_, so the copy is made before the parameter is moved from.
// Reordering those members would break this.
SafetyController::SafetyController(ToyBackend& backend, Clock clock, ToyScheduler& scheduler)
    : backend_(backend), clock_(clock), scheduler_(scheduler), watchdog_(std::move(clock)) {}

SafetyController::~SafetyController() = default;

bool SafetyController::canSend(const std::string& deviceId) const {
  return !halted_ && !backgroundHalted_ && !grants_.empty() && enabled_.contains(deviceId);
}

void SafetyController::enableDevice(const std::string& deviceId) {
  lostWhileEnabled_.erase(deviceId);
  // Without the new epoch, the repetition of an earlier stop could halt the toy just after it was
  // enabled.
  ++epoch_;
  enabled_.put(deviceId, true);
}

void SafetyController::disableDevice(const std::string& deviceId) {
  lostWhileEnabled_.erase(deviceId);
  if (enabled_.erase(deviceId)) stopOne(deviceId, StopReason::deviceDisabled);
}

void SafetyController::authorizeLocal() {
  addGrant("local");
}

void SafetyController::addGrant(const std::string& grant) {
  ++epoch_;
  grants_.insert(grant);
}

// Losing one grant stops every toy even if others remain. Nothing is latched, so output may start
// again under a remaining grant; a grant that was not held causes no stop.
void SafetyController::removeGrant(const std::string& grant) {
  if (grants_.erase(grant)) stopEverything(StopReason::grantRevoked, false);
}

// Forgetting the lost toys keeps a later reconnect from re-enabling them after the user stopped
// everything. remoteStop() keeps them and latches nothing.
void SafetyController::stopAll() {
  lostWhileEnabled_.clear();
  stopEverything(StopReason::userStopAll, true);
}

void SafetyController::remoteStop() {
  stopEverything(StopReason::remoteStop, false);
}

void SafetyController::stopOutputNow() {
  removeGrantsButLocal();
  stopEverything(StopReason::grantRevoked, false);
}

void SafetyController::onCallEnded() {
  lostWhileEnabled_.clear();
  removeGrantsButLocal();
  stopEverything(StopReason::callEnded, false);
}

void SafetyController::onBackground() {
  lostWhileEnabled_.clear();
  stopEverything(StopReason::appBackground, true);
}

bool SafetyController::clearBackgroundHalt() {
  if (halted_) return false;
  return std::exchange(backgroundHalted_, false);
}

// Stops leave enabled_ and grants_ in place, so toys still enabled with a grant may receive output
// again right after this.
void SafetyController::clearHalt() {
  ++epoch_;
  halted_ = false;
  backgroundHalted_ = false;
}

bool SafetyController::resumeAfterReconnect(const std::string& previousId,
                                            const std::string& newId) {
  // Checked before the lost mark is consumed, so an attempt refused for a halt or a missing grant
  // can succeed later. A successful one uses the mark up.
  if (anyHalt() || grants_.empty()) return false;
  if (lostWhileEnabled_.erase(previousId) == 0) return false;
  ++epoch_;
  enabled_.put(newId, true);
  return true;
}

void SafetyController::onDeviceDisconnected(const std::string& deviceId) {
  // Only a toy that was enabled is marked for resuming; the stop below is issued either way.
  if (enabled_.erase(deviceId)) lostWhileEnabled_.insert(deviceId);
  stopOne(deviceId, StopReason::disconnect);
}

std::vector<std::string> SafetyController::checkWatchdog() {
  auto ids = watchdog_.expired();
  // stopOne() clears the toy's watchdog entry, so the next check does not report it again unless
  // it was fed in between.
  for (const auto& id : ids) stopOne(id, StopReason::watchdogTimeout);
  return ids;
}

void SafetyController::setStopRepeat(std::optional<Micros> repeat) {
  stopRepeat_ = repeat;
  // Switching off also cancels a waiting repetition; a new interval applies from the next stop on.
  if (!repeat) repeatTimer_.reset();
}

void SafetyController::removeGrantsButLocal() {
  const bool local = grants_.count("local") != 0;
  grants_.clear();
  if (local) grants_.insert("local");
}

void SafetyController::runHooks(const std::optional<std::string>& deviceId) {
  // A hook may register another; this stop runs the ones there now.
  const auto hooks = stopHooks_;
  for (const auto& hook : hooks) {
    base::guardedCall("toy stop hook", [&] { hook(deviceId); });
  }
}

// The halt is latched before anything else runs, so canSend() is already false while the back end,
// hooks and listeners react to the stop.
void SafetyController::stopEverything(StopReason reason, bool latched) {
  if (latched) {
    if (reason == StopReason::appBackground) {
      backgroundHalted_ = true;
    } else {
      halted_ = true;
    }
  }
  watchdog_.clearAll();
  backend_.stopAll();
  runHooks(std::nullopt);
  events_.emit(SafetyEvent{reason, std::nullopt, latched});
  scheduleRepeat();
}

// Replaces a waiting repetition, so several stops in quick succession yield one, counted from the
// last. The callback calls the back end directly: no hooks, no event and no further repetition.
void SafetyController::scheduleRepeat() {
  repeatTimer_.reset();
  if (!stopRepeat_) return;
  const int remembered = epoch_;
  const auto alive = guard_.token();
  repeatTimer_ = scheduler_.schedule(*stopRepeat_, [this, alive, remembered] {
    if (!alive) return;
    auto self = std::move(repeatTimer_);
    if (epoch_ != remembered) return;
    try {
      backend_.stopAll();
    } catch (...) {
      // The first stop reported its own failures; the repetition is extra.
    }
  });
}

void SafetyController::stopOne(const std::string& deviceId, StopReason reason) {
  watchdog_.clear(deviceId);
  backend_.stopDevice(deviceId);
  runHooks(deviceId);
  events_.emit(SafetyEvent{reason, deviceId, false});
}

namespace emergency_detail {

// The disconnects of one emergency stop; shared by the disconnect tasks and
// their time limits, which may outlive the controller.
struct EmergencyRun {
  std::size_t remaining = 0;
  std::vector<std::string> failed;
  ToyGate done;
};

// One toy's disconnect. Its result and its time limit race, and finished lets the first of them
// count.
struct EmergencySlot {
  std::string id;
  bool finished = false;
  ToyTimerPtr limit;
};

// The early return matters for the count: a second finish of the same slot would lower remaining
// twice and open the gate while another toy is still pending.
void finishSlot(EmergencyRun& run, EmergencySlot& slot, bool ok) {
  if (slot.finished) return;
  slot.finished = true;
  slot.limit.reset();
  if (!ok) run.failed.push_back(slot.id);
  if (--run.remaining == 0) run.done.open();
}

// The shared pointers live in the coroutine frame, so a disconnect that ends after its limit still
// finds its run and slot. Exceptions end here because nobody awaits this task.
QCoro::Task<> disconnectWithin(ToyBackend& backend, std::shared_ptr<EmergencyRun> run,
                               std::shared_ptr<EmergencySlot> slot) {
  bool ok = true;
  try {
    co_await backend.disconnect(slot->id);
  } catch (...) {
    ok = false;
  }
  finishSlot(*run, *slot, ok);
}

}  // namespace emergency_detail

using emergency_detail::EmergencyRun;
using emergency_detail::EmergencySlot;

QCoro::Task<std::vector<std::string>> SafetyController::emergencyStop(
    std::vector<std::string> extraIds, std::function<void()> onStopped) {
  // Taken before stopAll(), since hooks and the callback may change which toys are enabled. Extra
  // ids already listed are skipped, so each toy gets one slot.
  std::vector<std::string> ids = enabled_.keys();
  for (auto& id : extraIds) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  stopAll();
  if (onStopped) base::guardedCall("emergency stop callback", onStopped);
  for (const auto& id : ids) {
    // Removed before disconnecting, so that the resulting disconnect events do not mark these toys
    // as lost while enabled and open to resuming.
    enabled_.erase(id);
    lostWhileEnabled_.erase(id);
  }
  if (ids.empty()) co_return std::vector<std::string>{};

  auto run = std::make_shared<EmergencyRun>();
  // Set to the full number up front: with three toys, one that finishes immediately leaves 2 and
  // the gate stays shut.
  run->remaining = ids.size();
  std::vector<std::shared_ptr<EmergencySlot>> pending;
  for (const auto& id : ids) {
    auto slot = std::make_shared<EmergencySlot>();
    slot->id = id;
    // The slot owns the timer, so a strong pointer in the timer's callback would keep both alive
    // in a cycle.
    std::weak_ptr<EmergencySlot> weakSlot = slot;
    std::weak_ptr<EmergencyRun> weakRun = run;
    slot->limit = scheduler_.schedule(kDisconnectLimit, [weakRun, weakSlot] {
      auto r = weakRun.lock();
      auto s = weakSlot.lock();
      if (r && s) emergency_detail::finishSlot(*r, *s, false);
    });
    pending.push_back(slot);
  }
  // Every disconnect starts before any of them can finish.
  for (const auto& slot : pending) emergency_detail::disconnectWithin(backend_, run, slot);
  ToyGate done = run->done;
  co_await done;
  // After the wait only locals are used, so this works even if the controller is gone by then.
  co_return run->failed;
}

void SafetyController::attach(ToyEventStream& events) {
  // Attaching again replaces the earlier stream, so one stream at most is followed.
  subscription_.cancel();
  subscription_ = events.listen([this](const ToyBackendEvent& e) {
    if (const auto* d = std::get_if<DeviceDisconnected>(&e)) {
      onDeviceDisconnected(d->deviceId);
    } else if (const auto* r = std::get_if<DeviceRemoved>(&e)) {
      onDeviceDisconnected(r->deviceId);
    }
  });
}

// Cancels a waiting repetition without sending a stop; toys that must be still have to be stopped
// beforehand.
void SafetyController::dispose() {
  repeatTimer_.reset();
  subscription_.cancel();
  events_.close();
}

}  // namespace qv::toys
