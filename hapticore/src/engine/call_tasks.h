#pragma once

// The engine's tasks that call the back end: stops and their retries,
// scans, battery and sensor calls, subscriptions, disconnects. Each runs on
// the engine's strand, calls through the fault guard and a time limit, and
// reports as events (or, for subscriptions, on the loop's results channel).

#include <memory>
#include <optional>

#include "bp/backend.h"
#include "engine/device_record.h"
#include "engine/shared_state.h"
#include "toydev/async.h"

namespace qv::hapticore {

struct CallContext {
  toydev::async::Executor exec;
  std::shared_ptr<SharedState> state;
  std::shared_ptr<Backend> backend;
};

// A results sender also rings the engine task's doorbell.
class ResultsSender {
 public:
  ResultsSender() = default;
  ResultsSender(toydev::async::Sender<SubscribeResult> tx, std::shared_ptr<SharedState> state)
      : tx_(std::move(tx)), state_(std::move(state)) {}
  void send(SubscribeResult r) const {
    if (tx_.trySend(std::move(r)) && state_) state_->bell.ring();
  }

 private:
  toydev::async::Sender<SubscribeResult> tx_;
  std::shared_ptr<SharedState> state_;
};

// Stops (target StopBook::kAllDevices for every device). With a completion
// wanted, the receiver ends once the first attempt is over.
std::optional<toydev::async::Receiver<Unit>> requestStop(const CallContext& ctx, int32_t target,
                                                         bool completionWanted);
// Stop all and stop every device of the snapshot at once; one result.
toydev::async::Task<Done> stopEverything(std::shared_ptr<SharedState> state,
                                         std::shared_ptr<Backend> backend, uint32_t timeoutMs);

enum class ScanMode { User, Automatic, Stop };
void startScan(const CallContext& ctx, ScanMode mode);
void startBatteryRead(const CallContext& ctx, uint32_t device);
void startSensorRead(const CallContext& ctx, uint32_t device, uint32_t index, uint32_t type,
                     int32_t min, int32_t max);
void startSubscribe(const CallContext& ctx, const ResultsSender& results, SubscriptionKey key,
                    uint64_t generation, uint8_t resumed);
void startUnsubscribe(const CallContext& ctx, SubscriptionKey key);
void startDisconnect(const CallContext& ctx, uint32_t device,
                     std::shared_ptr<std::atomic<bool>> gone,
                     std::optional<toydev::async::Receiver<Unit>> completion);

// Whether the device is in the snapshot.
bool inSnapshot(SharedState& state, uint32_t device);

}  // namespace qv::hapticore
