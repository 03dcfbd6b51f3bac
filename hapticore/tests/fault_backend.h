#pragma once

// An operation table that wraps another (or stands alone, answering every
// call with success) and injects faults per operation: fail N times or
// always, hang, delay, throw when called or while running. Every call is
// recorded with its arguments and time. Safe to script from the test thread.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bp/backend.h"

namespace qv::hapticore::testing {

enum class Op {
  StartScan,
  StopScan,
  Send,
  DeviceHandle,
  StopDevice,
  StopAll,
  ReadBattery,
  ReadSensor,
  Subscribe,
  Unsubscribe,
  Disconnect,
  Shutdown
};

struct Fault {
  int failTimes = 0;
  bool failAlways = false;
  std::string text = "injected failure";
  bool hang = false;
  std::chrono::milliseconds delay{0};
  bool throwWhenCalled = false;
  bool throwWhileRunning = false;
};

struct CallRecord {
  std::chrono::steady_clock::time_point at;
  uint32_t device = 0;
  uint32_t feature = 0;
  uint32_t type = 0;
  double value = 0;
  uint32_t duration = 0;
  bool user = false;
};

class FaultBackend final : public Backend {
 public:
  explicit FaultBackend(std::shared_ptr<Backend> inner = nullptr) : inner_(std::move(inner)) {}

  void set(Op op, Fault f);
  void clear(Op op);
  std::vector<CallRecord> calls(Op op) const;
  size_t count(Op op) const { return calls(op).size(); }

  // What the stand-alone table answers.
  uint8_t battery = 87;
  int32_t sensorValue = 5;

  Call<Unit> startScan(bool user) override;
  Call<Unit> stopScan() override;
  Call<Unit> sendOutput(uint32_t device, uint32_t feature, uint32_t outputType, double value,
                        uint32_t durationMs) override;
  std::shared_ptr<const DeviceHandle> deviceHandle(uint32_t device) override;
  Call<Unit> sendOutputCached(std::shared_ptr<const DeviceHandle> handle, uint32_t device,
                              uint32_t feature, uint32_t outputType, double value,
                              uint32_t durationMs) override;
  Call<Unit> stopDevice(uint32_t device) override;
  Call<Unit> stopAll() override;
  Call<uint8_t> readBattery(uint32_t device) override;
  Call<int32_t> readSensor(uint32_t device, uint32_t index, uint32_t sensorType) override;
  Call<Unit> subscribeSensor(uint32_t device, uint32_t index, uint32_t sensorType) override;
  Call<Unit> unsubscribeSensor(uint32_t device, uint32_t index, uint32_t sensorType) override;
  Call<Unit> disconnectDevice(uint32_t device) override;
  Call<Unit> shutdown() override;

 private:
  struct Decision {
    bool fail = false;
    std::string text;
    bool hang = false;
    std::chrono::milliseconds delay{0};
    bool throwWhileRunning = false;
  };
  Decision enter(Op op, CallRecord record);

  std::shared_ptr<Backend> inner_;
  mutable std::mutex mutex_;
  std::map<Op, Fault> faults_;
  std::map<Op, std::vector<CallRecord>> calls_;
};

}  // namespace qv::hapticore::testing
