/*
 * Folds back-end events into the error state that views read, and signals listeners when that
 * state moves. An event enters through the listener that attach installs, apply picks a branch by
 * its type, and the set helpers report whether anything differs, so one event gives at most one
 * notification. A failed stop stays in failedStops_ until a confirmation settles it or its toy
 * goes, and in the second case it moves to undelivered_. After a crash, clearing the section falls
 * back to the crash error.
 */
#include "toys/core/toy_health.h"

#include <type_traits>

namespace qv::toys {

void ToyHealth::attach(ToyEventStream& events) {
  // Drops the earlier listener first, so after a second attach only the new stream feeds this
  // object. The listener captures this and must not outlive it.
  subscription_.cancel();
  subscription_ = events.listen([this](const ToyBackendEvent& e) { apply(e); });
}

void ToyHealth::apply(const ToyBackendEvent& event) {
  bool changed = false;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ToyRetryExhausted>) {
          changed = e.deviceId ? setDevice(*e.deviceId, e.error) : setSection(e.error);
        } else if constexpr (std::is_same_v<E, BackendCrashed>) {
          // No method resets the crash flag, so from here on clearing the section restores this
          // error instead of none.
          crashed_ = true;
          crashError_ = e.error;
          section_ = e.error;
          changed = true;
        } else if constexpr (std::is_same_v<E, StopConfirmed>) {
          // Without an id the event settles every failed stop at once. Unless the toys went, it
          // also clears the stops left undelivered earlier.
          if (!e.deviceId) {
            changed = !failedStops_.empty() || (!e.gone && !undelivered_.empty());
            if (e.gone) {
              undelivered_.insert(failedStops_.begin(), failedStops_.end());
            } else {
              undelivered_.clear();
            }
            failedStops_.clear();
          } else {
            const bool was = failedStops_.erase(e.deviceId) > 0;
            if (e.gone) {
              if (was) undelivered_.insert(e.deviceId);
            } else if (undelivered_.erase(e.deviceId) > 0) {
              changed = true;
            }
            changed = changed || was;
          }
        } else if constexpr (std::is_same_v<E, AdapterState>) {
          // The all-clear removes only an adapter error; any other section error stays.
          if (e.error) {
            changed = setSection(e.error);
          } else if (section_ && (section_->kind() == ToyErrorKind::adapterOff ||
                                  section_->kind() == ToyErrorKind::adapterUnavailable)) {
            // Usable again: the error it left is no longer true.
            changed = setSection(crashed_ ? crashError_ : std::nullopt);
          }
        } else if constexpr (std::is_same_v<E, ToyFault>) {
          if (e.command == ToyCommandKind::stop) {
            // A repeat of the same failed stop with an equal error inserts nothing and notifies no
            // one. Without an id only the empty key is kept, not the error.
            changed = failedStops_.insert(e.deviceId).second;
            if (e.deviceId && setDevice(*e.deviceId, e.error)) changed = true;
          } else {
            changed = e.deviceId ? setDevice(*e.deviceId, e.error) : setSection(e.error);
          }
        } else if constexpr (std::is_same_v<E, DeviceRemoved>) {
          // The toy's own error outlives its removal; DeviceAdded or clearDevice erases it.
          changed = failedStops_.erase(StopKey(e.deviceId)) > 0;
          if (changed) undelivered_.insert(StopKey(e.deviceId));
        } else if constexpr (std::is_same_v<E, DeviceAdded>) {
          changed = deviceErrors_.erase(e.device.id) > 0;
        }
      },
      event);
  if (changed) notify();
}

std::optional<ToyError> ToyHealth::errorFor(const std::string& deviceId) const {
  auto it = deviceErrors_.find(deviceId);
  if (it == deviceErrors_.end()) return std::nullopt;
  return it->second;
}

void ToyHealth::reportSection(const ToyError& error) {
  if (setSection(error)) notify();
}

void ToyHealth::clearSection() {
  if (setSection(crashed_ ? crashError_ : std::nullopt)) notify();
}

void ToyHealth::clearUndelivered() {
  if (undelivered_.empty()) return;
  undelivered_.clear();
  notify();
}

void ToyHealth::clearDevice(const std::string& deviceId) {
  if (deviceErrors_.erase(deviceId) > 0) notify();
}

void ToyHealth::dispose() {
  subscription_.cancel();
  changes_.close();
}

bool ToyHealth::setSection(const std::optional<ToyError>& error) {
  if (section_ == error) return false;
  section_ = error;
  return true;
}

bool ToyHealth::setDevice(const std::string& deviceId, const ToyError& error) {
  auto it = deviceErrors_.find(deviceId);
  if (it != deviceErrors_.end()) {
    if (it->second == error) return false;
    it->second = error;
    return true;
  }
  deviceErrors_.emplace(deviceId, error);
  return true;
}

void ToyHealth::notify() {
  changes_.emit();
}

}  // namespace qv::toys
