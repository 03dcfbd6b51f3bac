// Everything about device sensors on the controller's side: which sensors
// the hub must subscribe, retries of failed subscriptions, the last
// reading of each, sharing calibrated readings with the call, and the
// stored sensor setups and mappings applied to whichever devices are
// connected (rebound by name when a device comes back under a new id).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/subscription.h"
#include "toys/engine/hapticore.h"
#include "toys_ui/controller/toy_persisted_state.h"

namespace qv::toys_ui {

// Equality covers every member, label included, so two options for the same sensor compare unequal
// once their labels differ.
struct ToySensorOption {
  std::string id;  // "local:" + sensor key
  std::string label;
  std::string sourceId;
  std::string signal;
  std::string deviceId;
  std::int64_t sensorIndex = 0;
  bool operator==(const ToySensorOption&) const = default;
};

// Equality compares the doubles exactly, with no tolerance, and a view holding NaN is unequal even
// to itself.
struct SensorView {
  std::int64_t raw = 0;
  double value = 0;
  double calibrated = 0;
  bool operator==(const SensorView&) const = default;
};

class ToySensorModel {
 public:
  // The private notify() tests its callback before the call. Calling another of these while it is
  // empty throws std::bad_function_call, so test it first or require it to be set.
  struct Callbacks {
    std::function<std::string(const toys::ToyDevice&)> nameOf;
    std::function<bool(const std::string& deviceId)> allowed;
    std::function<void()> notify;
    std::function<void()> status;
    std::function<void()> persist;
  };
  static constexpr int kMaxRetries = 6;
  static constexpr toys::Micros kStatusEvery = std::chrono::milliseconds(500);

  // The engine and the memory are kept by reference, so both must outlive the model; the callbacks
  // are held in the object itself.
  ToySensorModel(toys::Hapticore& engine, Callbacks callbacks, SensorMemory& memory);
  ~ToySensorModel();
  ToySensorModel(const ToySensorModel&) = delete;
  ToySensorModel& operator=(const ToySensorModel&) = delete;

  std::vector<ToySensorOption> localOptions() const;
  void applyStored();
  // Both lists come back by value, so the caller's lists do not follow later changes in memory_.
  std::pair<std::vector<StoredSensorMapping>, std::vector<StoredSensorSetup>> snapshot();
  void setSharing(bool on);
  void refreshSharing();
  // An empty optional and an empty map are different answers, so callers must test the optional
  // before reading values.
  std::optional<std::map<int, double>> statusValues(const std::string& deviceId) const;
  void onRestored(const std::string& previousId, const std::string& newId);
  void forget(const std::string& deviceId);
  void removeMapping(const std::string& mappingId);
  std::optional<toys::Mapping> createMapping(const ToySensorOption& option,
                                             const toys::ActuatorRef& actuator, double gain = 1.0,
                                             toys::Curve curve = toys::Curve::linear);
  void applyAutomation();
  void mute();
  void unmute(bool sharing);
  void silence();
  void dispose();

  // Published state.
  const std::map<std::string, std::optional<SensorView>>& liveViews() const noexcept {
    // Hands out the live map, not a copy: it changes with the model and must not be used after it.
    // A key may be present with no view, so test the optional as well as the lookup.
    return views_;
  }
  std::optional<std::string> retryMessage(const std::string& key) const;
  int attempts(const std::string& key) const;
  bool retryPending(const std::string& key) const;
  bool sharing() const noexcept { return sharing_; }
  bool muted() const noexcept { return muted_; }
  void setLive(const std::string& key, bool live);
  const std::map<std::string, std::string>& reboundIds() const noexcept { return rebound_; }

 private:
  // Kept by key in retries_, so erasing an entry drops the count, the message and its timer
  // pointer together.
  struct Retry {
    toys::ToyTimerPtr timer;
    int attempts = 0;
    std::string message;
  };

  std::set<std::string> wantedKeys() const;
  void reconcile(const std::string& deviceId, int index);
  void subscribeFailed(const std::string& deviceId, int index);
  void afterHubChange();
  void onReading(const toys::SensorReading& reading);
  void statusSoon();
  void dropRetry(const std::string& key);
  void dropRetriesOf(const std::string& deviceId);
  void emptyView(const std::string& key);
  // Takes ref as const and cannot rewrite it; changing a stored reference is left to rebind(),
  // which takes it mutable.
  const toys::ToyDevice* resolve(const StoredToyRef& ref,
                                 const std::function<bool(const toys::ToyDevice&)>& fits) const;
  void rebind(const std::string& deviceId, StoredToyRef& ref);
  std::optional<ToySensorOption> optionFor(const toys::ToyDevice& device, int index) const;
  void notify() {
    if (cb_.notify) cb_.notify();
  }

  toys::Hapticore& engine_;
  Callbacks cb_;
  SensorMemory& memory_;
  std::map<std::string, std::optional<SensorView>> views_;
  std::set<std::string> liveKeys_;
  std::set<std::string> sharedKeys_;
  std::map<std::string, ToySensorOption> options_;
  // Mapping id → the index of the stored mapping in memory_.mappings.
  std::map<std::string, StoredSensorMapping> applied_;
  std::set<std::string> appliedSetups_;
  std::map<std::string, std::string> rebound_;
  bool sharing_ = false;
  bool muted_ = false;
  bool automation_ = false;
  bool disposed_ = false;
  // Empty until a first time is stored, which keeps "none yet" distinct from a time of zero.
  std::optional<toys::Micros> lastStatus_;
  toys::ToyTimerPtr statusTimer_;
  std::map<std::string, Retry> retries_;
  // Declared last, so destroyed first: members go in reverse order, and these subscriptions are
  // gone before the maps, timers and callbacks above them. Keep new state above this line.
  base::Subscription readSub_, changeSub_;
};

// "s:" + key → key; none for another signal.
std::optional<std::pair<std::string, int>> sensorOfSignal(const std::string& signal);

}  // namespace qv::toys_ui
