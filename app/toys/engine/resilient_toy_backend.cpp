/*
 * Wraps another back end and adds retries around it. Commands go through guard(), which turns an
 * exception into a ToyFault; faults raised here and faults arriving as events from inner_ meet in
 * onFault(), which schedules re-sends of stops, linear moves and battery reads. Connects and
 * disconnects are retried in the coroutine retrying() instead. Inner events first update the state
 * kept here and are then published on bus_. Timer callbacks and resumed coroutines must test their
 * lifetime token before they touch a member, and disposed_ before they send again.
 */
#include "toys/engine/resilient_toy_backend.h"

#include <algorithm>
#include <type_traits>

#include "base/callback_error.h"

namespace qv::toys {

namespace {

// One slot per device and feature: device "abc" with feature 2 gives "abc/2", so a new move for
// that feature replaces the older one.
std::string oneShotKey(const std::string& deviceId, int featureIndex) {
  return deviceId + "/" + std::to_string(featureIndex);
}

}  // namespace

// Both references are kept, so inner and scheduler must outlive this object. Inner events are
// handled from construction on, which keeps present_ in step with the devices announced later.
ResilientToyBackend::ResilientToyBackend(ToyBackend& inner, ToyScheduler& scheduler,
                                         ToyRetryPolicy policy)
    : inner_(inner), scheduler_(scheduler), policy_(policy) {
  innerSubscription_ = inner_.events().listen([this](const ToyBackendEvent& e) { onInner(e); });
}

ResilientToyBackend::~ResilientToyBackend() = default;

// With a base of 100 ms, n = 1, 2, 3 give 100, 200 and 400 ms; n = 5 would be 1,600,000 µs, so the
// cap is returned. Clamping the exponent keeps the shift within 64 bits however large n grows,
// which matters for stops, whose attempts have no limit.
Micros ResilientToyBackend::backoff(Micros base, int n, Micros cap) {
  const int k = std::clamp(n - 1, 0, 30);
  const auto us = base.count() * (std::int64_t{1} << k);
  if (us > 999'999) return cap;
  return Micros(us);
}

// Returns true when the action came back without throwing, which says nothing yet about the toy
// having obeyed. The action runs at once, so callers may capture their arguments by reference.
template <class Action>
bool ResilientToyBackend::guard(ToyCommandKind command, const Key& deviceId,
                                std::optional<int> featureIndex, Action&& action,
                                std::optional<int> sensorIndex) {
  try {
    action();
    return true;
  } catch (...) {
    ToyFault fault{.error = ToyError::classify(std::current_exception(), deviceId),
                   .deviceId = deviceId,
                   .command = command,
                   .featureIndex = featureIndex,
                   .sensorIndex = sensorIndex,
                   .backendRetries = false};
    // The retry is arranged before the fault is published, so a listener that asks
    // stopOutstanding() already sees the stop as open. For a stop this call also creates the
    // StopState that is marked as thrown just below.
    onFault(fault);
    if (command == ToyCommandKind::stop) {
      if (auto* state = stops_.find(deviceId)) (*state)->threw = true;
    }
    publish(std::move(fault));
    return false;
  }
}

void ResilientToyBackend::publish(ToyBackendEvent event) {
  // Synchronous operations never throw to their caller, not even for a
  // listener's fault.
  try {
    bus_.add(std::move(event));
  } catch (...) {
    base::reportCurrentException("toy event listener");
  }
}

QCoro::Task<> ResilientToyBackend::startScan() {
  return inner_.startScan();
}
QCoro::Task<> ResilientToyBackend::stopScan() {
  return inner_.stopScan();
}
QCoro::Task<> ResilientToyBackend::rescan() {
  return inner_.rescan();
}

// A missing entry starts at 0, so the first request of a device gets generation 1. Each later
// connect, disconnect or DeviceAdded raises it and thereby makes older retry loops stale.
int ResilientToyBackend::bumpGeneration(const std::string& deviceId) {
  return ++generation_[deviceId];
}

// A disconnect is also pointless once the device is gone, while a connect must go on without the
// device being present.
bool ResilientToyBackend::stillWanted(const std::string& deviceId, bool connecting,
                                      int generation) const {
  auto it = generation_.find(deviceId);
  const bool current = it != generation_.end() && it->second == generation;
  return connecting ? current : current && present(deviceId);
}

// The generation is taken before deviceId is moved into the coroutine; after the move the string
// could no longer serve as the key.
QCoro::Task<> ResilientToyBackend::connect(std::string deviceId) {
  const int g = bumpGeneration(deviceId);
  return retrying(std::move(deviceId), true, g);
}

QCoro::Task<> ResilientToyBackend::disconnect(std::string deviceId) {
  const int g = bumpGeneration(deviceId);
  return retrying(std::move(deviceId), false, g);
}

// With the default policy the attempts start at 0 ms, 100 ms after the first failure and 200 ms
// after the second; the third failure is published as exhausted and thrown. An error that is not
// retryable takes that path at once.
QCoro::Task<> ResilientToyBackend::retrying(std::string deviceId, bool connecting, int generation) {
  const auto alive = guard_.token();
  for (int n = 1;; ++n) {
    // Carried out of the handler because C++ forbids co_await inside a catch block, and the
    // back-off below has to wait.
    std::exception_ptr failure;
    try {
      if (connecting) {
        co_await inner_.connect(deviceId);
      } else {
        co_await inner_.disconnect(deviceId);
      }
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    ToyError error = ToyError::classify(failure, deviceId);
    // The object may have been destroyed during the await, so nothing of it, not even the bus, may
    // be used before this test.
    if (!alive) throw error;
    if (disposed_ || !error.retryable() || n >= policy_.maxAttempts) {
      publish(ToyRetryExhausted{error, deviceId});
      throw error;
    }
    co_await sleepFor(scheduler_, backoff(policy_.baseDelay, n, policy_.maxDelay));
    if (!alive || disposed_) throw error;
    // A newer request took over during the wait. The task then completes normally, so a caller
    // can't read success as proof that this connect or disconnect took place.
    if (!stillWanted(deviceId, connecting, generation)) co_return;
  }
}

// Scalar and rotate faults are published but not re-sent: onFault() has no case for them.
void ResilientToyBackend::sendScalar(const std::string& deviceId, int featureIndex, double value) {
  guard(ToyCommandKind::scalar, deviceId, featureIndex,
        [&] { inner_.sendScalar(deviceId, featureIndex, value); });
}

void ResilientToyBackend::sendRotate(const std::string& deviceId, int featureIndex, double speed,
                                     bool clockwise) {
  guard(ToyCommandKind::rotate, deviceId, featureIndex,
        [&] { inner_.sendRotate(deviceId, featureIndex, speed, clockwise); });
}

void ResilientToyBackend::sendLinear(const std::string& deviceId, int featureIndex, double position,
                                     int durationMs) {
  // The entry is stored before the send, so that a throw inside guard() finds it in
  // onLinearFault(). It stays after a send that returned normally, because a fault may still
  // arrive later as an event.
  auto entry = std::make_shared<Linear>();
  entry->deviceId = deviceId;
  entry->featureIndex = featureIndex;
  entry->position = position;
  entry->durationMs = durationMs;
  // Replacing the entry drops (and so cancels) the old one's timer.
  oneShots_.put(oneShotKey(deviceId, featureIndex), std::move(entry));
  guard(ToyCommandKind::linear, deviceId, featureIndex,
        [&] { inner_.sendLinear(deviceId, featureIndex, position, durationMs); });
}

void ResilientToyBackend::stopDevice(const std::string& deviceId) {
  // Pending moves go first; otherwise a re-send could set the toy moving again after the stop.
  cancelOneShots(deviceId);
  if (guard(ToyCommandKind::stop, deviceId, std::nullopt, [&] { inner_.stopDevice(deviceId); })) {
    ackIfThrown(deviceId);
  }
}

void ResilientToyBackend::stopAll() {
  cancelOneShots(std::nullopt);
  if (guard(ToyCommandKind::stop, std::nullopt, std::nullopt, [&] { inner_.stopAll(); })) {
    ackIfThrown(std::nullopt);
  }
}

void ResilientToyBackend::readBattery(const std::string& deviceId) {
  guard(ToyCommandKind::battery, deviceId, std::nullopt, [&] { inner_.readBattery(deviceId); });
}

void ResilientToyBackend::subscribeSensor(const std::string& deviceId, int sensorIndex) {
  guard(
      ToyCommandKind::sensorSubscribe, deviceId, std::nullopt,
      [&] { inner_.subscribeSensor(deviceId, sensorIndex); }, sensorIndex);
}

void ResilientToyBackend::unsubscribeSensor(const std::string& deviceId, int sensorIndex) {
  guard(
      ToyCommandKind::sensorSubscribe, deviceId, std::nullopt,
      [&] { inner_.unsubscribeSensor(deviceId, sensorIndex); }, sensorIndex);
}

// Setting disposed_ first makes a second call return at once and stops retry loops that wake up
// later. The timers and the subscription go before the await, so no re-send or inner event
// interferes while inner_ shuts down; the bus closes last, if this object still exists.
QCoro::Task<> ResilientToyBackend::dispose() {
  if (disposed_) co_return;
  disposed_ = true;
  oneShots_.clear();
  stops_.clear();
  batteryTimers_.clear();
  innerSubscription_.cancel();
  const auto alive = guard_.token();
  co_await inner_.dispose();
  if (alive) bus_.close();
}

// State changes come before the final publish, so a listener told of a lost device already gets
// false from present(). Stops settled by that loss are therefore announced ahead of the loss
// itself.
void ResilientToyBackend::onInner(const ToyBackendEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StopConfirmed>) {
          confirm(e.deviceId);
        } else if constexpr (std::is_same_v<E, ToyFault>) {
          onFault(e);
        } else if constexpr (std::is_same_v<E, DeviceDisconnected> ||
                             std::is_same_v<E, DeviceRemoved>) {
          present_.erase(e.deviceId);
          forget(e.deviceId);
        } else if constexpr (std::is_same_v<E, DeviceAdded>) {
          present_.insert(e.device.id);
          // The device has turned up, so connect or disconnect retries begun before that moment
          // are dropped.
          bumpGeneration(e.device.id);
        }
      },
      event);
  publish(event);
}

void ResilientToyBackend::onFault(const ToyFault& fault) {
  switch (fault.command) {
    case ToyCommandKind::stop:
      onStopFault(fault);
      break;
    case ToyCommandKind::linear:
      onLinearFault(fault);
      break;
    case ToyCommandKind::battery:
      onBatteryFault(fault);
      break;
    default:
      break;
  }
}

// Stops are retried without an attempt limit until confirmed or until the device is gone. The
// default delays run 50, 100, 200, 400 and 800 ms, then 1 s each time. When the back end retries
// by itself, the stop is still recorded as outstanding, but no timer is set here.
void ResilientToyBackend::onStopFault(const ToyFault& fault) {
  const Key key = fault.deviceId;
  auto* slot = stops_.find(key);
  if (!slot) slot = &stops_.put(key, std::make_shared<StopState>());
  std::shared_ptr<StopState> state = *slot;
  if (fault.backendRetries || disposed_) return;
  state->timer.reset();
  ++state->attempts;
  // The state owns the timer, so a strong pointer in the timer's callback would form a cycle.
  std::weak_ptr<StopState> weak = state;
  const auto alive = guard_.token();
  state->timer = scheduler_.schedule(
      backoff(policy_.stopBaseDelay, state->attempts, policy_.stopMaxDelay),
      [this, alive, key, weak] {
        if (!alive || disposed_) return;
        auto state = weak.lock();
        auto* now = stops_.find(key);
        // The stop may have been settled and a new one recorded under the same key; comparing the
        // pointers keeps an old timer from acting for the new stop.
        if (!state || !now || *now != state) return;
        state->timer.reset();
        if (!key) {
          if (guard(ToyCommandKind::stop, std::nullopt, std::nullopt, [&] { inner_.stopAll(); })) {
            ackIfThrown(std::nullopt);
          }
        } else if (present(*key)) {
          if (guard(ToyCommandKind::stop, key, std::nullopt, [&] { inner_.stopDevice(*key); })) {
            ackIfThrown(key);
          }
        } else {
          forget(*key);
        }
      });
}

void ResilientToyBackend::onLinearFault(const ToyFault& fault) {
  if (!fault.deviceId) return;
  const std::string& id = *fault.deviceId;
  // A fault without a feature index counts against every stored move of the device. The keys are
  // collected first because the loop below erases entries, and listeners may change the map too.
  std::vector<std::string> keys;
  if (fault.featureIndex) {
    keys.push_back(oneShotKey(id, *fault.featureIndex));
  } else {
    for (const auto& [key, entry] : oneShots_) {
      if (entry->deviceId == id) keys.push_back(key);
    }
  }
  for (const auto& key : keys) {
    auto* slot = oneShots_.find(key);
    if (!slot) continue;
    std::shared_ptr<Linear> entry = *slot;
    entry->timer.reset();
    ++entry->attempts;
    // With maxAttempts = 3 the first fault re-sends after 100 ms, the second after 200 ms and the
    // third gives up, so a move is sent three times at most.
    if (entry->attempts < policy_.maxAttempts) {
      const auto alive = guard_.token();
      std::weak_ptr<Linear> weak = entry;
      entry->timer = scheduler_.schedule(
          backoff(policy_.baseDelay, entry->attempts, policy_.maxDelay), [this, alive, key, weak] {
            if (!alive) return;
            if (auto e = weak.lock()) resendLinear(key, e);
          });
    } else {
      oneShots_.erase(key);
      publish(ToyRetryExhausted{fault.error, id});
    }
  }
}

void ResilientToyBackend::resendLinear(const std::string& key,
                                       const std::shared_ptr<Linear>& entry) {
  if (disposed_) return;
  auto* now = oneShots_.find(key);
  if (!now || *now != entry) return;
  entry->timer.reset();
  const std::string id = entry->deviceId;
  // The situation may have changed during the delay, so presence and the gate are asked again. A
  // refused move is dropped, not postponed; without a gate, presence alone decides.
  if (present(id) && (!canSend_ || canSend_(id))) {
    guard(ToyCommandKind::linear, id, entry->featureIndex,
          [&] { inner_.sendLinear(id, entry->featureIndex, entry->position, entry->durationMs); });
  } else {
    oneShots_.erase(key);
  }
}

// Counts faults per device: the first two lead to another read after 100 and 200 ms, the third
// publishes exhaustion and clears the count, so a later read starts afresh.
void ResilientToyBackend::onBatteryFault(const ToyFault& fault) {
  if (!fault.deviceId) return;
  const std::string id = *fault.deviceId;
  const int n = batteryAttempts_[id] + 1;
  if (n < policy_.maxAttempts) {
    batteryAttempts_[id] = n;
    const auto alive = guard_.token();
    batteryTimers_[id] =
        scheduler_.schedule(backoff(policy_.baseDelay, n, policy_.maxDelay), [this, alive, id] {
          if (!alive) return;
          // Kept until this callback is done.
          auto self = std::move(batteryTimers_[id]);
          // Erased before the read: if that throws, guard() comes back into onBatteryFault() and
          // stores the next timer under the same id, which a later erase would cancel.
          batteryTimers_.erase(id);
          if (disposed_ || !present(id)) return;
          guard(ToyCommandKind::battery, id, std::nullopt, [&] { inner_.readBattery(id); });
        });
  } else {
    batteryAttempts_.erase(id);
    publish(ToyRetryExhausted{fault.error, id});
  }
}

// Steps in only if an earlier attempt threw; otherwise the stop stays open until the inner back
// end sends its own StopConfirmed.
void ResilientToyBackend::ackIfThrown(const Key& key) {
  auto* state = stops_.find(key);
  if (!state || !(*state)->threw) return;
  confirm(key);
  publish(StopConfirmed{key, false});
}

// A confirmed stop of one device settles just that entry. A confirmed stop of all also settles
// every single-device stop and announces each; the entry for all is left to the caller to
// announce.
void ResilientToyBackend::confirm(const Key& key) {
  if (key) {
    stops_.erase(key);
    return;
  }
  std::vector<std::string> settled;
  for (const auto& [k, state] : stops_) {
    if (k) settled.push_back(*k);
  }
  // Cleared before publishing, so that a stop requested by a listener is not wiped out with the
  // old ones.
  stops_.clear();
  for (const auto& id : settled) publish(StopConfirmed{id, false});
}

// A device that is gone can't confirm a stop, so its open stop is settled here. Once no device is
// present, the open stop of all is settled as well; callers must therefore have removed the device
// from present_ first.
void ResilientToyBackend::forget(const std::string& deviceId) {
  batteryTimers_.erase(deviceId);
  batteryAttempts_.erase(deviceId);
  oneShots_.eraseIf([&](const std::string&, const std::shared_ptr<Linear>& e) {
    return e->deviceId == deviceId;
  });
  if (stops_.erase(deviceId)) publish(StopConfirmed{deviceId, true, true});
  if (present_.empty() && stops_.erase(std::nullopt))
    publish(StopConfirmed{std::nullopt, true, true});
}

void ResilientToyBackend::cancelOneShots(const Key& key) {
  if (key) {
    oneShots_.eraseIf(
        [&](const std::string&, const std::shared_ptr<Linear>& e) { return e->deviceId == *key; });
  } else {
    oneShots_.clear();
  }
  // Only the timer goes, since a fresh stop follows at once. The entry keeps its attempt count and
  // threw flag, so back-off continues and ackIfThrown() still works.
  if (auto* state = stops_.find(key)) (*state)->timer.reset();
}

}  // namespace qv::toys
