// Keeps remembered toys connected: a tracked toy whose link drops is shown
// as reconnecting, gets up to eight attempts with growing, jittered delays,
// then fails into a state retried every 45 s; when it comes back (also
// under a new id, matched by hardware id or name) its state is restored.
// A user's stop of all, the application going to the background and the end
// of a call stop every reconnect in progress.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "base/lifetime_guard.h"
#include "toys/core/ordered_map.h"
#include "toys/engine/safety_controller.h"
#include "toys/engine/toy_device_registry.h"

namespace qv::toys {

enum class ToyLinkState { connected, reconnecting, failed, stopped };
template <>
struct EnumInfo<ToyLinkState> {
  static constexpr std::string_view type = "ToyLinkState";
  static constexpr std::array<std::string_view, 4> names = {"connected", "reconnecting", "failed",
                                                            "stopped"};
};

struct ToyLinkInfo {
  ToyLinkState state = ToyLinkState::connected;
  int attempt = 0;
  int maxAttempts = 0;
  std::optional<Micros> nextDelay;
  std::optional<ToyError> lastError;

  // What an untracked or healthy toy reports.
  static ToyLinkInfo healthy() { return ToyLinkInfo{}; }
  bool operator==(const ToyLinkInfo&) const = default;
  // "ToyLinkInfo(state attempt/max)".
  std::string toString() const;
};

struct ToyReconnectPolicy {
  int maxAttempts = 8;
  Micros baseDelay = std::chrono::seconds(1);
  Micros maxDelay = std::chrono::seconds(30);
  double jitter = 0.25;
  bool resumeOutput = false;
  Micros slowRetryEvery = std::chrono::seconds(45);

  // The same policy with another resumeOutput.
  ToyReconnectPolicy copyWith(bool resume) const {
    ToyReconnectPolicy copy = *this;
    copy.resumeOutput = resume;
    return copy;
  }
  // min(2^(attempt−1) × base, max), varied by ±jitter with r in 0..1, never
  // above max.
  Micros delayFor(int attempt, double r) const;
};

struct ToyRestored {
  std::string previousId;  // the id the toy was lost under
  std::string deviceId;    // its id now
};

class ToyLinkSupervisor {
 public:
  // While the adapter is off, how often a toy waiting for it is looked for.
  static constexpr Micros kAdapterProbe = std::chrono::seconds(6);
  using RandomSource = std::function<double()>;
  // (previous id, device id, resumed)
  using RestoredHook = std::function<void(const std::string&, const std::string&, bool resumed)>;

  ToyLinkSupervisor(ToyBackend& backend, ToyReconnectPolicy policy, ToyDeviceRegistry& registry,
                    SafetyController& safety, ToyScheduler& scheduler, RandomSource random);
  ~ToyLinkSupervisor();
  ToyLinkSupervisor(const ToyLinkSupervisor&) = delete;
  ToyLinkSupervisor& operator=(const ToyLinkSupervisor&) = delete;

  const ToyReconnectPolicy& policy() const noexcept { return policy_; }
  // Takes effect from the next attempt or restore; attempts already
  // scheduled keep their delay.
  void setPolicy(ToyReconnectPolicy policy) { policy_ = policy; }
  Micros delayFor(int attempt, double r) const { return policy_.delayFor(attempt, r); }

  void track(const std::string& deviceId);
  void untrack(const std::string& deviceId);
  bool isTracked(const std::string& deviceId) const { return tracked_.contains(deviceId); }
  ToyLinkInfo info(const std::string& deviceId) const;
  // Tracked toys that are not connected, in tracking order.
  std::vector<std::string> unhealthy() const;
  bool retry(const std::string& deviceId, bool userInitiated = false);
  int retryAll(bool userInitiated = false);
  void cancelAll();

  // After a tracked toy's link information changed and after untrack.
  EventStream<>& changes() noexcept { return changes_; }
  EventStream<ToyRestored>& restored() noexcept { return restored_; }
  void setOnRestored(RestoredHook hook) { onRestored_ = std::move(hook); }

  // What the registry shows for a toy the back end lost.
  std::optional<ToyConnectionState> holdFor(const std::string& deviceId) const;
  // While it answers true (the user scans), a scan a reconnect started is
  // not stopped by this supervisor.
  void setScanHeld(std::function<bool()> held) { scanHeld_ = std::move(held); }
  // Whether the toy's reconnecting waits for the Bluetooth adapter (off or
  // gone): that time counts no attempt.
  bool waitingForAdapter(const std::string& deviceId) const;
  void dispose();

 private:
  struct Tracked {
    ToyDevice device;
    ToyLinkInfo info;
    ToyTimerPtr timer;
    bool enabledWhenLost = false;
    bool scanStarted = false;
    bool waitingForAdapter = false;
  };
  using Entry = std::shared_ptr<Tracked>;

  bool current(const std::string& id, const Entry& entry) const;
  double draw() const;
  void onEvent(const ToyBackendEvent& event);
  void onLost(const std::string& id);
  void onAdapter(const AdapterState& state);
  void waitForAdapter(const std::string& id, const Entry& entry, const ToyError& error);
  void onAdded(const ToyDevice& device);
  void scheduleFirst(const std::string& id, const Entry& entry);
  void attempt(const std::string& id, const Entry& entry, int n);
  QCoro::Task<> rediscover(std::string id, Entry entry);
  void giveUp(const std::string& id, const Entry& entry);
  void setState(const std::string& id, const Entry& entry, ToyLinkState state,
                std::optional<ToyError> error);
  void armSlowRetry(const std::string& id, const Entry& entry);
  void stopScanIfOurs(Tracked& entry);
  void show(const std::string& id, const Tracked& entry, ToyConnectionState state);
  void restore(const std::string& previousId, const std::string& deviceId, const ToyDevice& device,
               bool mayResume = true);
  void notify();

  ToyBackend& backend_;
  ToyReconnectPolicy policy_;
  ToyDeviceRegistry& registry_;
  SafetyController& safety_;
  ToyScheduler& scheduler_;
  RandomSource random_;
  OrderedMap<std::string, Entry> tracked_;
  EventStream<> changes_;
  EventStream<ToyRestored> restored_;
  RestoredHook onRestored_;
  std::function<bool()> scanHeld_;
  base::Subscription backendSubscription_;
  base::Subscription safetySubscription_;
  bool disposed_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::toys
