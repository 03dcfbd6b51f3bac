#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_task.h"
#include "engine/shared_state.h"

namespace qv::hapticore {

struct RuntimeRecord {
  std::shared_ptr<SharedState> state;
  std::thread thread;
  // Set by the engine thread as it leaves, after its runtime is gone.
  std::shared_ptr<DoneSignal> ended;
};

// Shared by the engine table and by every export call in progress.
class EngineObject {
 public:
  EngineObject(std::shared_ptr<SharedState> state, RuntimeRecord record);
  // An engine freed without destroy (refused by a full table) is shut down
  // here and its thread joined.
  ~EngineObject();
  EngineObject(const EngineObject&) = delete;
  EngineObject& operator=(const EngineObject&) = delete;

  SharedState& state() const { return *state_; }
  const std::shared_ptr<SharedState>& sharedState() const { return state_; }
  std::optional<RuntimeRecord> takeRecord();

 private:
  std::shared_ptr<SharedState> state_;
  std::mutex mutex_;
  std::optional<RuntimeRecord> record_;
};

struct StartResult {
  std::shared_ptr<EngineObject> engine;
  std::string error;
};

// Starts the engine thread ("hapticore") with its runtime of two workers
// ("hapticore-rt") running the task, and waits for its initialisation.
StartResult startEngine(StartSettings start, EngineTaskFn task,
                        std::chrono::nanoseconds initWait = std::chrono::seconds(10));

// The process-wide table of engines: 255 generation-checked slots.
class EngineTable {
 public:
  static constexpr size_t kSlots = 255;
  static constexpr uint64_t kGenerationMask = (uint64_t{1} << 56) - 1;

  // Never destroyed, so a detached engine thread never meets it gone.
  static EngineTable& instance();

  // The handle, or 0 when all slots are taken (the engine is then released
  // under the lock).
  uintptr_t enter(std::shared_ptr<EngineObject> engine);
  // 0 and the engine, or -1 (handle 0) / -10.
  int resolve(uintptr_t handle, std::shared_ptr<EngineObject>& out) const;
  // Empties the slot and advances its generation; null when the handle
  // names no engine.
  std::shared_ptr<EngineObject> remove(uintptr_t handle);

 private:
  struct Slot {
    uint64_t generation = 0;
    std::shared_ptr<EngineObject> engine;
  };
  mutable std::shared_mutex mutex_;
  std::vector<Slot> slots_;
};

// Ends the engine (command 21 or the shutdown flag), waits up to 2.5 s for
// its done signal and lets its thread go.
void destroyEngine(uintptr_t handle);
// The same without waiting for the engine's end.
void releaseEngine(uintptr_t handle);

// A thread let go goes on after destroy returned (the back end's shutdown,
// the runtime's teardown, which frees D-Bus messages). Process exit waits up
// to the limit for such threads to end and joins them, so static objects,
// the libraries' own among them, are not destroyed under them.
void letGo(std::thread thread, std::shared_ptr<DoneSignal> ended);
void joinLetGoThreads(std::chrono::nanoseconds limit);

}  // namespace qv::hapticore
