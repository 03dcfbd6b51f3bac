// The scripted engine task of the library's test build: it answers its
// initialisation as planned, records what it executes and does what the
// test told it to when a command arrives.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "engine/bell_wait.h"
#include "engine/engine_table.h"
#include "engine/event.h"
#include "engine/lanes.h"
#include "hapticore/hapticore_script.h"
#include "model/records.h"

namespace qv::hapticore {
namespace {

// Each engine task copies this plan once as it starts, so a new plan changes only engines created
// afterwards.
struct ScriptPlan {
  uint32_t initMode = HAPTICORE_SCRIPT_INIT_OK;
  // Used only when initMode asks for a failure; it becomes the text of the failure reply.
  std::string failureText;
  // Delays the end of the task after a failure reply or after the command loop. The silent mode
  // ignores it.
  uint32_t hangMs = 0;
};

struct ScriptAction {
  uint32_t action = 0;
  ToyEventStruct event{};
};

// Shared between the engine task and the test's threads. The mutex guards executed and actions;
// the two atomics are used without it.
struct ScriptState {
  std::mutex mutex;
  std::vector<Command> executed;
  // Entries with the same number keep the order they were added in. They are not removed when they
  // run, so they fire again at each such command.
  std::multimap<uint32_t, ScriptAction> actions;
  std::atomic<int32_t> silences{0};
  std::atomic<bool> stalled{false};
};

// Leads from an engine's SharedState address to its script. The mutex covers both the plan and the
// map.
struct ScriptRegistry {
  std::mutex mutex;
  ScriptPlan plan;
  std::map<const SharedState*, std::shared_ptr<ScriptState>> engines;

  static ScriptRegistry& instance() {
    // Allocated once and not destroyed, so an engine thread still running at process exit can use
    // it.
    static ScriptRegistry* r = new ScriptRegistry;
    return *r;
  }
  // Hands out a shared_ptr copied under the lock, so the caller's script stays valid even if the
  // task erases its entry a moment later. The result is null before the task has registered and
  // after it has ended.
  std::shared_ptr<ScriptState> find(const SharedState* s) {
    std::lock_guard lock(mutex);
    auto it = engines.find(s);
    return it == engines.end() ? nullptr : it->second;
  }
};

class ScriptExecutor final : public CommandExecutor {
 public:
  ScriptExecutor(SharedState& state, ScriptState& script) : state_(state), script_(script) {}

  // Records the command, then runs the actions registered for its number. Only the shutdown
  // command returns true; the value reaches the loop in runScript through drain.
  bool executeCommand(const Command& c) override {
    // The actions are copied out first and run after the lock is released, so events are not
    // pushed while the script mutex is held.
    std::vector<ScriptAction> todo;
    {
      std::lock_guard lock(script_.mutex);
      // Recorded before its actions run, so a test that sees an action's effect also finds the
      // command in the list.
      script_.executed.push_back(c);
      auto [from, to] = script_.actions.equal_range(c.number);
      for (auto it = from; it != to; ++it) todo.push_back(it->second);
    }
    for (const ScriptAction& a : todo) {
      if (a.action == HAPTICORE_SCRIPT_ACTION_PUSH_EVENT) state_.pushEvent(a.event);
      // Only the flag falls. The task's loop goes on and still executes what arrives later.
      if (a.action == HAPTICORE_SCRIPT_ACTION_CLEAR_RUNNING)
        state_.running.store(false, std::memory_order_release);
    }
    if (c.number == TOY_CMD_SHUTDOWN) {
      state_.shutdown.store(true, std::memory_order_release);
      return true;
    }
    return false;
  }
  void silenceAll() override { script_.silences.fetch_add(1); }

 private:
  SharedState& state_;
  ScriptState& script_;
};

// The order matters: register the script, reply to the creator, serve commands, remove the script,
// clear running, and set done last.
toydev::async::Task<void> runScript(EngineContext ctx) {
  SharedState& state = *ctx.state;
  ScriptPlan plan;
  auto script = std::make_shared<ScriptState>();
  {
    ScriptRegistry& r = ScriptRegistry::instance();
    std::lock_guard lock(r.mutex);
    plan = r.plan;
    // Registered before any reply is sent, so once creation has succeeded the script functions
    // find this engine.
    r.engines[&state] = script;
  }
  BellWaiter waiter(ctx.exec, state);
  const auto shuttingDown = [&] { return state.shutdown.load(std::memory_order_acquire); };

  if (plan.initMode == HAPTICORE_SCRIPT_INIT_FAIL) {
    ctx.reply.fail(plan.failureText);
    // Lingers, so a creator that did not wait for the thread would show.
    if (plan.hangMs > 0) co_await toydev::async::sleepFor(std::chrono::milliseconds(plan.hangMs));
  } else if (plan.initMode == HAPTICORE_SCRIPT_INIT_SILENT) {
    // No reply: the creator gives up after its wait and raises shutdown.
    while (!shuttingDown()) co_await waiter.wait(shuttingDown, std::nullopt);
  } else {
    ctx.reply.succeed();
    ScriptExecutor executor(state, *script);
    // The exchange stands first so that a pending wake is consumed at every check. While stalled,
    // queued commands do not count as ready; otherwise the wait would end at once and the loop
    // would spin without draining anything.
    const auto ready = [&] {
      return state.wakePending.exchange(false) || shuttingDown() ||
             (!script->stalled.load() &&
              (state.normal.sizeApprox() > 0 || state.priority.sizeApprox() > 0 ||
               state.overflow.load()));
    };
    // Drains before the first wait, so commands that are already queued need no further wake.
    for (;;) {
      if (!script->stalled.load()) {
        // A stalled task reads no queue and would miss the shutdown command, so the branch below
        // looks at the shutdown flag instead.
        if (drain(state, executor)) break;
      } else if (shuttingDown()) {
        break;
      }
      co_await waiter.wait(ready, std::nullopt);
    }
    // The loop has ended but done is not set yet, so to whoever waits for it the engine looks hung
    // for this long.
    if (plan.hangMs > 0) co_await toydev::async::sleepFor(std::chrono::milliseconds(plan.hangMs));
    state.pushEvent(makeEvent(TOY_EVENT_ENGINE_STOPPED, 0, 0, 0));
  }
  {
    // Erased before done is set. Whoever has seen done finds no entry left under this address.
    ScriptRegistry& r = ScriptRegistry::instance();
    std::lock_guard lock(r.mutex);
    r.engines.erase(&state);
  }
  // Cleared before done is set, so a thread woken by done already reads the engine as not running.
  state.running.store(false, std::memory_order_release);
  state.done.set();
}

// Returns a script exactly when rc is 0. The engine object comes back through e, which keeps it
// alive while the caller uses its state. A handle that resolves but whose task has already removed
// its script gives TOY_ERR_HANDLE.
std::shared_ptr<ScriptState> scriptOf(HapticoreEngine engine, std::shared_ptr<EngineObject>& e,
                                      int32_t& rc) {
  rc = EngineTable::instance().resolve(engine, e);
  if (rc != 0) return nullptr;
  auto s = ScriptRegistry::instance().find(&e->state());
  if (!s) rc = TOY_ERR_HANDLE;
  return s;
}

}  // namespace

toydev::async::Task<void> runEngineTask(EngineContext ctx) {
  return runScript(std::move(ctx));
}

extern "C" {

// Replaces the whole plan for the process; a null text counts as empty. If building the new plan
// throws, the old one stays in force.
HAPTICORE_API void hapticore_script_plan(uint32_t init_mode, const char* failure_text,
                                         uint32_t hang_ms) {
  try {
    ScriptRegistry& r = ScriptRegistry::instance();
    std::lock_guard lock(r.mutex);
    r.plan = ScriptPlan{init_mode, failure_text ? failure_text : "", hang_ms};
  } catch (...) {
  }
}

// Any nonzero value stalls the engine, zero releases it.
HAPTICORE_API int32_t hapticore_script_stall(HapticoreEngine engine, int32_t stalled) {
  try {
    std::shared_ptr<EngineObject> e;
    int32_t rc = 0;
    auto s = scriptOf(engine, e, rc);
    if (!s) return rc;
    s->stalled.store(stalled != 0);
    // The flag alone would not rouse a sleeping task. After a release the wake makes it drain what
    // has queued up meanwhile.
    e->state().wake();
    return TOY_OK;
  } catch (...) {
    // Exceptions must not cross the C interface, so they become a status.
    return TOY_ERR_CREATE;
  }
}

// Returns how many commands were executed, not how many were copied: with 6 executed and a
// capacity of 4, four are written and 6 is returned. A null out only counts.
HAPTICORE_API int32_t hapticore_script_commands(HapticoreEngine engine, HapticoreScriptCommand* out,
                                                uint32_t capacity) {
  try {
    std::shared_ptr<EngineObject> e;
    int32_t rc = 0;
    auto s = scriptOf(engine, e, rc);
    if (!s) return rc;
    std::lock_guard lock(s->mutex);
    for (size_t i = 0; out != nullptr && i < s->executed.size() && i < capacity; ++i) {
      const Command& c = s->executed[i];
      out[i] = HapticoreScriptCommand{c.number, c.a, c.b, c.c, c.d};
    }
    return static_cast<int32_t>(s->executed.size());
  } catch (...) {
    return TOY_ERR_CREATE;
  }
}

HAPTICORE_API int32_t hapticore_script_silence_count(HapticoreEngine engine) {
  try {
    std::shared_ptr<EngineObject> e;
    int32_t rc = 0;
    auto s = scriptOf(engine, e, rc);
    if (!s) return rc;
    return s->silences.load();
  } catch (...) {
    return TOY_ERR_CREATE;
  }
}

// Pushes from the calling thread, past the engine task, so it works on a stalled engine too.
HAPTICORE_API int32_t hapticore_script_push_event(HapticoreEngine engine,
                                                  const ToyEventStruct* event) {
  if (event == nullptr) return TOY_ERR_NULL;
  try {
    std::shared_ptr<EngineObject> e;
    if (const int rc = EngineTable::instance().resolve(engine, e)) return rc;
    e->state().pushEvent(*event);
    return TOY_OK;
  } catch (...) {
    return TOY_ERR_CREATE;
  }
}

// Applies to commands executed after the call, so register the action before sending the command.
HAPTICORE_API int32_t hapticore_script_on_command(HapticoreEngine engine, uint32_t number,
                                                  uint32_t action, const ToyEventStruct* event) {
  if (action == HAPTICORE_SCRIPT_ACTION_PUSH_EVENT && event == nullptr) return TOY_ERR_NULL;
  if (action != HAPTICORE_SCRIPT_ACTION_PUSH_EVENT &&
      action != HAPTICORE_SCRIPT_ACTION_CLEAR_RUNNING)
    return TOY_ERR_TYPE;
  try {
    std::shared_ptr<EngineObject> e;
    int32_t rc = 0;
    auto s = scriptOf(engine, e, rc);
    if (!s) return rc;
    ScriptAction a{action, {}};
    if (event != nullptr) a.event = *event;
    std::lock_guard lock(s->mutex);
    s->actions.emplace(number, a);
    return TOY_OK;
  } catch (...) {
    return TOY_ERR_CREATE;
  }
}

// Builds a device entry from the public records and puts it into the snapshot. An entry with the
// same id is replaced, and the new one goes to the end, so device positions can shift.
HAPTICORE_API int32_t hapticore_script_put_device(HapticoreEngine engine,
                                                  const ToyDeviceStruct* device,
                                                  const ToyFeatureStruct* features,
                                                  uint32_t feature_count,
                                                  const ToySensorStruct* sensors,
                                                  uint32_t sensor_count, uint64_t hardware_id) {
  if (device == nullptr || (feature_count > 0 && features == nullptr) ||
      (sensor_count > 0 && sensors == nullptr))
    return TOY_ERR_NULL;
  try {
    std::shared_ptr<EngineObject> e;
    if (const int rc = EngineTable::instance().resolve(engine, e)) return rc;
    DeviceEntry entry;
    entry.id = device->id;
    // A field filled to its last byte has no terminator, so the length is bounded by the field
    // size.
    entry.name.assign(device->name, strnlen(device->name, sizeof device->name));
    entry.displayName.assign(device->display_name,
                             strnlen(device->display_name, sizeof device->display_name));
    entry.hardwareId = hardware_id;
    entry.battery = device->battery;
    entry.connected = device->connected != 0;
    entry.enabled = device->enabled != 0;
    for (uint32_t i = 0; i < feature_count; ++i) {
      const ToyFeatureStruct& f = features[i];
      FeatureEntry fe;
      fe.index = f.index;
      fe.description.assign(f.description, strnlen(f.description, sizeof f.description));
      // The second bound keeps a too large output_count from reading past the outputs array.
      for (uint32_t k = 0; k < f.output_count && k < TOY_MAX_OUTPUTS_PER_FEATURE; ++k)
        fe.outputs.push_back(OutputEntry{f.outputs[k].output_type, f.outputs[k].range_min,
                                         f.outputs[k].range_max, f.outputs[k].max_duration_ms});
      for (uint32_t k = 0; k < sensor_count; ++k) {
        const ToySensorStruct& s = sensors[k];
        // Sensors are matched by the feature's index, not its place in the array. One that names
        // no given feature is dropped.
        if (s.feature_index != f.index) continue;
        fe.sensors.push_back(SensorEntry{s.sensor_type, s.range_min, s.range_max,
                                         (s.flags & TOY_SENSOR_READABLE) != 0,
                                         (s.flags & TOY_SENSOR_SUBSCRIBABLE) != 0});
        // Bit type - 1 stands for a type: types 1 and 4 give 0b1001.
        fe.sensorMask |= 1u << (s.sensor_type - 1);
      }
      entry.features.push_back(std::move(fe));
    }
    SharedState& s = e->state();
    std::lock_guard lock(s.snapshotMutex);
    // Erase and insert share one lock, so a reader holding the mutex sees the old entry or the new
    // one, not a gap. The erase must come before the move, because it still reads entry.id.
    std::erase_if(s.snapshot, [&](const DeviceEntry& d) { return d.id == entry.id; });
    s.snapshot.push_back(std::move(entry));
    return TOY_OK;
  } catch (...) {
    return TOY_ERR_CREATE;
  }
}

// Changes only the snapshot and pushes no event. An id that is not there gives TOY_ERR_UNKNOWN.
HAPTICORE_API int32_t hapticore_script_remove_device(HapticoreEngine engine, uint32_t device) {
  try {
    std::shared_ptr<EngineObject> e;
    if (const int rc = EngineTable::instance().resolve(engine, e)) return rc;
    SharedState& s = e->state();
    std::lock_guard lock(s.snapshotMutex);
    return std::erase_if(s.snapshot, [&](const DeviceEntry& d) { return d.id == device; }) > 0
               ? TOY_OK
               : TOY_ERR_UNKNOWN;
  } catch (...) {
    return TOY_ERR_CREATE;
  }
}

}  // extern "C"

}  // namespace qv::hapticore
