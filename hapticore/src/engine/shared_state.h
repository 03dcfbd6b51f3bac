#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/bounded_queue.h"
#include "engine/command.h"
#include "engine/doorbell.h"
#include "engine/event_queue.h"
#include "hapticore/hapticore.h"
#include "model/device_entry.h"

namespace qv::hapticore {

// The configuration as the engine uses it (defaults already applied).
struct EngineSettings {
  uint32_t rateLimitHz = 30;  // as given; the current rate is clamped to 1..1000
  uint32_t watchdogMs = 0;    // 0 = off
  uint32_t stopRetryFirstMs = 50;
  uint32_t stopRetryMaxMs = 1000;
  uint32_t callTimeoutMs = 2000;  // 0 = no limit
  uint32_t sensorRateHz = 30;
  uint32_t sensorRetries = 2;  // retries after the first call
  uint32_t sensorRetryFirstMs = 50;
};

inline uint32_t clampRate(uint32_t hz) {
  return hz == 0 ? 1 : (hz > 1000 ? 1000 : hz);
}

struct StartSettings {
  EngineSettings settings;
  std::vector<std::string> simulatedDevices;
  bool bluetooth = true;
};

// A flag under a mutex with a condition variable: the engine task sets it
// as its last act, destroy waits on it.
class DoneSignal {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool waitFor(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return done_; });
  }
  bool isSet() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// The stop requests' bookkeeping, shared by the main loop and stop tasks.
struct StopBook {
  static constexpr int32_t kAllDevices = -1;
  std::mutex generationsMutex;
  std::map<int32_t, uint64_t> generations;  // newest request per target
  std::atomic<uint64_t> counter{0};
  std::atomic<uint64_t> allGeneration{0};  // highest succeeded stop of all
  std::mutex failingMutex;
  std::set<int32_t> failing;
};

// Everything an engine shares between the exported functions (any host
// thread), the engine thread and the engine's tasks.
struct SharedState {
  explicit SharedState(const EngineSettings& s)
      : settings(s), rateLimitHz(clampRate(s.rateLimitHz)), watchdogMs(s.watchdogMs) {}
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // The wake-up notification of the engine task: kept until its next wait.
  void wake() noexcept {
    wakePending.store(true, std::memory_order_seq_cst);
    bell.ring();
  }
  void pushEvent(const ToyEventStruct& e) { events.push(e); }

  BoundedQueue<Command, TOY_NORMAL_LANE_CAPACITY> normal;
  BoundedQueue<PriorityEntry, TOY_PRIORITY_LANE_CAPACITY> priority;
  Doorbell bell;
  std::atomic<bool> wakePending{false};

  std::mutex snapshotMutex;
  std::vector<DeviceEntry> snapshot;

  const EngineSettings settings;
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> taken{0};
  EventQueue events;
  StopBook stops;
  std::atomic<uint64_t> droppedCommands{0};
  std::atomic<uint64_t> rejectedCommands{0};
  std::atomic<uint32_t> rateLimitHz;
  std::atomic<uint32_t> watchdogMs;
  DoneSignal done;
  std::atomic<bool> overflow{false};
  std::atomic<bool> shutdown{false};
  std::atomic<bool> running{true};
};

}  // namespace qv::hapticore
