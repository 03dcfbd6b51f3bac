// The back end the whole engine talks to, around the one it was given:
// synchronous calls never throw (an exception becomes a ToyFault), connect
// and disconnect get up to three attempts, refused stops are retried until
// settled, and linear moves and battery reads are re-sent after a fault a
// few times. Every event of the back end below is passed on unchanged on
// this wrapper's own bus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/lifetime_guard.h"
#include "toys/core/ordered_map.h"
#include "toys/engine/toy_backend.h"
#include "toys/engine/toy_scheduler.h"

namespace qv::toys {

struct ToyRetryPolicy {
  Micros stopBaseDelay = std::chrono::milliseconds(50);
  Micros stopMaxDelay = std::chrono::seconds(1);
  int maxAttempts = 3;
  Micros baseDelay = std::chrono::milliseconds(100);
  Micros maxDelay = std::chrono::seconds(1);
};

class ResilientToyBackend final : public ToyBackend {
 public:
  using SendGate = std::function<bool(const std::string& deviceId)>;

  ResilientToyBackend(ToyBackend& inner, ToyScheduler& scheduler, ToyRetryPolicy policy = {});
  ~ResilientToyBackend() override;
  ResilientToyBackend(const ResilientToyBackend&) = delete;
  ResilientToyBackend& operator=(const ResilientToyBackend&) = delete;

  // base × 2^(n−1) (exponent clamped to 0..30); anything above 999,999 µs
  // is the cap.
  static Micros backoff(Micros base, int n, Micros cap = std::chrono::seconds(1));

  // Consulted before a linear move is re-sent; the engine sets the safety
  // controller's canSend.
  void setCanSend(SendGate gate) { canSend_ = std::move(gate); }
  // Devices known to be there (added, not since disconnected or removed).
  bool present(const std::string& deviceId) const { return present_.count(deviceId) != 0; }
  bool disposed() const noexcept { return disposed_; }
  // Stops not settled yet; none is the stop of every device.
  bool stopOutstanding(const std::optional<std::string>& key) const { return stops_.contains(key); }

  ToyEventStream& events() override { return bus_; }
  QCoro::Task<> startScan() override;
  QCoro::Task<> stopScan() override;
  QCoro::Task<> rescan() override;
  QCoro::Task<> connect(std::string deviceId) override;
  QCoro::Task<> disconnect(std::string deviceId) override;
  void sendScalar(const std::string& deviceId, int featureIndex, double value) override;
  void sendRotate(const std::string& deviceId, int featureIndex, double speed,
                  bool clockwise) override;
  void sendLinear(const std::string& deviceId, int featureIndex, double position,
                  int durationMs) override;
  void stopDevice(const std::string& deviceId) override;
  void stopAll() override;
  void readBattery(const std::string& deviceId) override;
  void subscribeSensor(const std::string& deviceId, int sensorIndex) override;
  void unsubscribeSensor(const std::string& deviceId, int sensorIndex) override;
  QCoro::Task<> dispose() override;
  std::function<void()> anyThreadStop() override { return inner_.anyThreadStop(); }

 private:
  using Key = std::optional<std::string>;
  struct StopState {
    int attempts = 0;
    ToyTimerPtr timer;
    bool threw = false;
  };
  struct Linear {
    std::string deviceId;
    int featureIndex = 0;
    double position = 0;
    int durationMs = 0;
    int attempts = 0;
    ToyTimerPtr timer;
  };

  template <class Action>
  bool guard(ToyCommandKind command, const Key& deviceId, std::optional<int> featureIndex,
             Action&& action, std::optional<int> sensorIndex = std::nullopt);
  QCoro::Task<> retrying(std::string deviceId, bool connecting, int generation);
  bool stillWanted(const std::string& deviceId, bool connecting, int generation) const;
  int bumpGeneration(const std::string& deviceId);

  void onInner(const ToyBackendEvent& event);
  void onFault(const ToyFault& fault);
  void onStopFault(const ToyFault& fault);
  void onLinearFault(const ToyFault& fault);
  void onBatteryFault(const ToyFault& fault);
  void resendLinear(const std::string& key, const std::shared_ptr<Linear>& entry);
  void ackIfThrown(const Key& key);
  void confirm(const Key& key);
  void forget(const std::string& deviceId);
  void cancelOneShots(const Key& key);
  void publish(ToyBackendEvent event);

  ToyBackend& inner_;
  ToyScheduler& scheduler_;
  ToyRetryPolicy policy_;
  SendGate canSend_;
  ToyEventBus bus_;
  std::unordered_set<std::string> present_;
  OrderedMap<std::string, std::shared_ptr<Linear>> oneShots_;
  OrderedMap<Key, std::shared_ptr<StopState>> stops_;
  std::unordered_map<std::string, ToyTimerPtr> batteryTimers_;
  std::unordered_map<std::string, int> batteryAttempts_;
  std::unordered_map<std::string, int> generation_;
  bool disposed_ = false;
  base::Subscription innerSubscription_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::toys
