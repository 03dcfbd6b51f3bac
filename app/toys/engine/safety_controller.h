// Decides whether any output may reach a toy and performs every stop.
// Output is allowed only while the toy is enabled, at least one control
// grant exists and no halt is latched. A stop of every toy is repeated once
// after 75 ms; the watchdog stops a toy whose output went 2 s without a
// fresh feed.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <QCoroTask>

#include "base/lifetime_guard.h"
#include "toys/core/ordered_map.h"
#include "toys/core/toy_clock.h"
#include "toys/core/toy_event_stream.h"
#include "toys/engine/toy_backend.h"
#include "toys/engine/toy_scheduler.h"

namespace qv::toys {

enum class StopReason {
  userStopAll,
  disconnect,
  callEnded,
  appBackground,
  grantRevoked,
  watchdogTimeout,
  remoteStop,
  deviceDisabled,
};
template <>
struct EnumInfo<StopReason> {
  static constexpr std::string_view type = "StopReason";
  static constexpr std::array<std::string_view, 8> names = {
      "userStopAll",  "disconnect",      "callEnded",  "appBackground",
      "grantRevoked", "watchdogTimeout", "remoteStop", "deviceDisabled"};
};

struct SafetyEvent {
  StopReason reason = StopReason::userStopAll;
  std::optional<std::string> deviceId;  // none: every toy
  bool latched = false;                 // the stop latched a halt

  bool operator==(const SafetyEvent&) const = default;
  // "SafetyEvent(reason, device or null, latched=flag)".
  std::string toString() const;
};

// Toys whose output is active, with the time of their last feed.
class Watchdog {
 public:
  static constexpr Micros kTimeout = std::chrono::seconds(2);

  explicit Watchdog(Clock clock) : clock_(std::move(clock)) {}
  // Records now for an active toy; forgets an inactive one.
  void feed(const std::string& deviceId, bool active);
  void clear(const std::string& deviceId) { lastFeed_.erase(deviceId); }
  void clearAll() noexcept { lastFeed_.clear(); }
  // In feed order, every toy last fed more than 2 s ago (strictly).
  std::vector<std::string> expired() const;

 private:
  Clock clock_;
  OrderedMap<std::string, Micros> lastFeed_;
};

class SafetyController {
 public:
  using StopHook = std::function<void(const std::optional<std::string>& deviceId)>;
  static constexpr Micros kStopRepeat = std::chrono::milliseconds(75);
  static constexpr Micros kDisconnectLimit = std::chrono::seconds(3);

  SafetyController(ToyBackend& backend, Clock clock, ToyScheduler& scheduler);
  ~SafetyController();
  SafetyController(const SafetyController&) = delete;
  SafetyController& operator=(const SafetyController&) = delete;

  bool canSend(const std::string& deviceId) const;
  bool isEnabled(const std::string& deviceId) const { return enabled_.contains(deviceId); }
  bool lostWhileEnabled(const std::string& deviceId) const {
    return lostWhileEnabled_.count(deviceId) != 0;
  }
  void enableDevice(const std::string& deviceId);
  void disableDevice(const std::string& deviceId);
  void authorizeLocal();
  void addGrant(const std::string& grant);
  void removeGrant(const std::string& grant);
  void stopAll();
  void remoteStop();
  void stopOutputNow();
  void onCallEnded();
  void onBackground();
  // False (and no change) while the user halt is latched; otherwise clears
  // the background halt and says whether it was set.
  bool clearBackgroundHalt();
  void clearHalt();
  // Re-enables a toy that was lost while enabled under its new id, unless a
  // halt is latched or no grant exists.
  bool resumeAfterReconnect(const std::string& previousId, const std::string& newId);
  void onDeviceDisconnected(const std::string& deviceId);
  // Stops and returns every toy whose watchdog expired.
  std::vector<std::string> checkWatchdog();
  // Stops everything, calls onStopped, then disconnects every enabled toy
  // and each extra id at once, each limited to 3 s; returns the ids whose
  // disconnect failed or ran out of time, in completion order.
  QCoro::Task<std::vector<std::string>> emergencyStop(std::vector<std::string> extraIds,
                                                      std::function<void()> onStopped);

  void attach(ToyEventStream& events);
  void dispose();

  // Called on every stop; registered for good.
  void addStopHook(StopHook hook) { stopHooks_.push_back(std::move(hook)); }
  // none switches the repetition of a stop of every toy off.
  void setStopRepeat(std::optional<Micros> repeat);

  Watchdog& watchdog() noexcept { return watchdog_; }
  EventStream<SafetyEvent>& events() noexcept { return events_; }
  bool halted() const noexcept { return halted_; }
  bool backgroundHalted() const noexcept { return backgroundHalted_; }
  // Either halt.
  bool anyHalt() const noexcept { return halted_ || backgroundHalted_; }
  // The enabled toys in the order they were enabled.
  std::vector<std::string> enabledDevices() const { return enabled_.keys(); }
  const std::set<std::string>& grants() const noexcept { return grants_; }
  int epoch() const noexcept { return epoch_; }

 private:
  void stopEverything(StopReason reason, bool latched);
  void stopOne(const std::string& deviceId, StopReason reason);
  void runHooks(const std::optional<std::string>& deviceId);
  void scheduleRepeat();
  void removeGrantsButLocal();

  ToyBackend& backend_;
  Clock clock_;
  ToyScheduler& scheduler_;
  Watchdog watchdog_;
  OrderedMap<std::string, bool> enabled_;
  std::unordered_set<std::string> lostWhileEnabled_;
  std::set<std::string> grants_;
  std::vector<StopHook> stopHooks_;
  EventStream<SafetyEvent> events_;
  base::Subscription subscription_;
  bool halted_ = false;
  bool backgroundHalted_ = false;
  std::optional<Micros> stopRepeat_ = kStopRepeat;
  int epoch_ = 0;
  ToyTimerPtr repeatTimer_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::toys
