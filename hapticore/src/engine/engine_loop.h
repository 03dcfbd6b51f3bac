#pragma once

// The engine's main loop: the only place where queued commands run, where
// the device table, the output slots and the subscription table change and
// where client notices are applied. Everything that can block runs in call
// tasks that report through the event queue or the results channel.

#include <map>
#include <memory>
#include <optional>
#include <random>

#include "bp/backend.h"
#include "engine/call_tasks.h"
#include "engine/device_record.h"
#include "engine/lanes.h"
#include "engine/notices.h"
#include "engine/shared_state.h"
#include "toydev/async.h"

namespace qv::hapticore {

class BellWaiter;

class EngineLoop final : public CommandExecutor {
 public:
  EngineLoop(toydev::async::Executor exec, std::shared_ptr<SharedState> state,
             std::shared_ptr<Backend> backend, toydev::async::Receiver<ClientNotice> notices);
  ~EngineLoop() override;

  // Runs until the engine is to end (after the shutdown sequence); a fault
  // escapes as an exception.
  toydev::async::Task<void> run();

  bool executeCommand(const Command& command) override;
  void silenceAll() override;

 private:
  enum Source { kWake = 0, kNotice = 1, kResult = 2, kSends = 3, kDeadline = 4 };
  using Clock = EngineClock;

  toydev::async::Task<int> waitForSource(BellWaiter& waiter,
                                         std::optional<Clock::time_point> deadline);
  bool sourceReady(int source, Clock::time_point now,
                   std::optional<Clock::time_point> deadline) const;
  toydev::async::Task<void> shutdownSequence();

  // Client notices and the device table.
  void handleNotice(ClientNotice& notice);
  void deviceAdded(DeviceEntry& entry);
  void deviceRemoved(uint32_t device);
  void serverLost();
  void reading(const notice::Reading& r);
  void batteryLevel(uint32_t device, int32_t percent);
  void batteryReads(Clock::time_point now);
  void suspendSubscriptions(uint32_t device);
  void flushReadings(Clock::time_point now);
  Clock::duration readingSpacing() const;
  std::optional<Clock::time_point> nextHeldReading() const;

  // Commands.
  void setOutput(const Command& c);
  void sensorRead(const Command& c);
  void subscribe(const Command& c);
  void unsubscribe(const Command& c);
  void setEnabled(const Command& c);
  void disconnect(uint32_t device);
  bool checkSensorRequest(uint32_t device, uint32_t index, uint32_t type, uint32_t op,
                          bool forSubscribe);
  void handleSubscribeResult(const SubscribeResult& result);
  void reject() { state_->rejectedCommands.fetch_add(1, std::memory_order_relaxed); }

  // Stops.
  void silenceDevice(uint32_t device);
  std::optional<toydev::async::Receiver<Unit>> stop(int32_t target, bool completion);

  // Output pacing and watchdog.
  void outputPass(Clock::time_point now);
  void sendCompletion(Clock::time_point now);
  bool someBatchFinished() const;
  std::optional<Clock::time_point> nextWakeup(Clock::time_point now) const;
  Clock::duration rateInterval() const;
  void startSend(DeviceRecord& record, uint32_t device, size_t slot);

  toydev::async::Executor exec_;
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<Backend> backend_;
  CallContext calls_;
  std::map<uint32_t, DeviceRecord> devices_;
  std::map<SubscriptionKey, Subscription> subscriptions_;
  uint64_t subscriptionCounter_ = 0;
  toydev::async::Receiver<ClientNotice> notices_;
  bool noticesOpen_ = true;
  toydev::async::Receiver<SubscribeResult> results_;
  ResultsSender resultsTx_;
  std::minstd_rand random_;
};

}  // namespace qv::hapticore
