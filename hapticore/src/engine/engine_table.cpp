/*
 * Runs an engine on a thread of its own and keeps the handles that name it. startEngine spawns the
 * thread and blocks on an InitReply until the task reports, gives up or exceeds the time limit; on
 * success the thread travels inside an EngineObject as its RuntimeRecord. The first caller of
 * takeRecord owns the shutdown, be it destroyEngine, releaseEngine or the destructor. Threads that
 * may outlast their engine go to a process-wide list, joined with a time limit at exit.
 */
#include "engine/engine_table.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "engine/lanes.h"
#include "engine/runtime.h"
#include "engine/timings.h"

namespace qv::hapticore {

// The first reply wins: a second one, or one after close, is ignored, so the outcome cannot change
// under wait.
void InitReply::put(bool ok, std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (replied_ || closed_) return;
    replied_ = true;
    ok_ = ok;
    text_ = std::move(text);
  }
  cv_.notify_all();
}

void InitReply::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

InitReply::Outcome InitReply::wait(std::chrono::nanoseconds limit, std::string& text) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [&] { return replied_ || closed_; })) return Outcome::TimedOut;
  if (!replied_) return Outcome::Closed;
  text = text_;
  return ok_ ? Outcome::Success : Outcome::Failure;
}

EngineObject::EngineObject(std::shared_ptr<SharedState> state, RuntimeRecord record)
    : state_(std::move(state)), record_(std::move(record)) {}

// Joins without a time limit, but has work only while the record is still here; after
// destroyEngine or releaseEngine it finds none.
EngineObject::~EngineObject() {
  std::optional<RuntimeRecord> record = takeRecord();
  if (!record) return;
  submit(*record->state, Command{TOY_CMD_SHUTDOWN});
  if (record->thread.joinable()) record->thread.join();
}

std::optional<RuntimeRecord> EngineObject::takeRecord() {
  std::lock_guard lock(mutex_);
  std::optional<RuntimeRecord> out = std::move(record_);
  // Moving from an optional leaves it engaged with a hollow value. Without the reset a second
  // caller would get a record whose state is null and submit through it.
  record_.reset();
  return out;
}

namespace {

void runEngineThread(std::shared_ptr<SharedState> state, StartSettings start, EngineTaskFn task,
                     std::shared_ptr<InitReply> reply) {
  InitReplySender sender(std::move(reply));
  {
    std::unique_ptr<Runtime> runtime;
    try {
      runtime = std::make_unique<Runtime>(2, "hapticore-rt");
    } catch (const std::exception& e) {
      sender.fail(std::string("runtime: ") + e.what());
      state->running.store(false, std::memory_order_release);
      state->done.set();
      return;
    }
    EngineContext ctx{state, std::move(start), std::move(sender), runtime->executor()};
    try {
      // If the call to task throws before replying, the context it was given dies with the sender
      // inside, which closes the reply, so startEngine sees Closed instead of waiting out its
      // limit.
      runtime->runToCompletion(task(std::move(ctx)));
    } catch (...) {
      // A task that cannot even be started ends like one that failed.
    }
    // Destroyed before done is set below. The task may have set done earlier, though, so done
    // alone does not prove that this teardown is over; the ended signal does.
    runtime.reset();
  }
  // The task clears these itself; this covers a task that ended abruptly.
  state->running.store(false, std::memory_order_release);
  state->done.set();
}

void engineThreadBody(std::shared_ptr<SharedState> state, StartSettings start, EngineTaskFn task,
                      std::shared_ptr<InitReply> reply, std::shared_ptr<DoneSignal> ended) {
  setThreadName("hapticore");
  runEngineThread(std::move(state), std::move(start), std::move(task), std::move(reply));
  // Must stay last: letGo and joinLetGoThreads join once they see this signal and count on nothing
  // but the return being left.
  ended->set();
}

// Never destroyed: exit handlers and let-go threads may meet it at any time.
struct LetGoThreads {
  struct Entry {
    std::thread thread;
    std::shared_ptr<DoneSignal> ended;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
};

LetGoThreads& letGoThreads() {
  static LetGoThreads* threads = new LetGoThreads;
  return *threads;
}

void joinLetGoAtExit() {
  joinLetGoThreads(timings().shutdownBackendLimit + std::chrono::seconds(2));
}

}  // namespace

void letGo(std::thread thread, std::shared_ptr<DoneSignal> ended) {
  if (!thread.joinable()) return;
  LetGoThreads& all = letGoThreads();
  std::vector<LetGoThreads::Entry> finished;
  {
    std::lock_guard lock(all.mutex);
    for (auto it = all.entries.begin(); it != all.entries.end();) {
      if (it->ended->isSet()) {
        finished.push_back(std::move(*it));
        it = all.entries.erase(it);
      } else {
        ++it;
      }
    }
    all.entries.push_back({std::move(thread), std::move(ended)});
  }
  for (auto& e : finished) e.thread.join();  // already past their last act
  // Registered anew each time: exit handlers run in reverse order, so this
  // one runs before the destructor of every static object made so far.
  std::atexit(joinLetGoAtExit);
}

void joinLetGoThreads(std::chrono::nanoseconds limit) {
  LetGoThreads& all = letGoThreads();
  std::vector<LetGoThreads::Entry> entries;
  {
    std::lock_guard lock(all.mutex);
    entries.swap(all.entries);
  }
  // One deadline for all entries: with a limit of 5 s, a first thread that takes 3 s leaves 2 s
  // for the second. Once it has passed, the clamp below passes zero instead of a negative time.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (auto& e : entries) {
    if (e.thread.get_id() == std::this_thread::get_id()) {
      e.thread.detach();  // exit called on the engine thread itself
      continue;
    }
    const auto left = until - std::chrono::steady_clock::now();
    if (e.ended->waitFor(std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0))))
      e.thread.join();
    else
      e.thread.detach();  // stuck: exit must not hang on it
  }
}

StartResult startEngine(StartSettings start, EngineTaskFn task, std::chrono::nanoseconds initWait) {
  auto state = std::make_shared<SharedState>(start.settings);
  if (!state->bell.ok()) return {nullptr, "runtime: cannot create the wake-up descriptor"};
  auto reply = std::make_shared<InitReply>();
  auto ended = std::make_shared<DoneSignal>();
  std::thread thread;
  try {
    // state, reply and ended are copied, so both sides keep them alive: a reply sent after the
    // time-out still lands in a live object.
    thread = std::thread(engineThreadBody, state, std::move(start), std::move(task), reply, ended);
  } catch (const std::system_error& e) {
    return {nullptr, std::string("thread: ") + e.what()};
  }
  std::string text;
  switch (reply->wait(initWait, text)) {
    case InitReply::Outcome::Success:
      return {std::make_shared<EngineObject>(
                  state, RuntimeRecord{state, std::move(thread), std::move(ended)}),
              {}};
    case InitReply::Outcome::Failure:
      thread.join();
      return {nullptr, std::move(text)};
    case InitReply::Outcome::Closed:
      thread.join();
      return {nullptr, "engine thread exited during init"};
    case InitReply::Outcome::TimedOut:
      break;
  }
  // Set before the wake-up, so the woken task finds it. This bypasses the command lanes, which
  // could be full, and the thread is not joined because init may still be blocking it.
  state->shutdown.store(true, std::memory_order_release);
  state->wake();
  letGo(std::move(thread), std::move(ended));
  return {
      nullptr,
      "Bluetooth adapter init timed out after " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(initWait).count()) +
          " ms"};
}

EngineTable& EngineTable::instance() {
  static EngineTable* table = new EngineTable;
  return *table;
}

// A handle holds the generation above a low byte with the slot number, counted from 1 so that 0
// stays free for failure. Index 2 at generation 5 gives (5 << 8) | 3 = 1283. Empty slots are
// reused before the table grows.
uintptr_t EngineTable::enter(std::shared_ptr<EngineObject> engine) {
  std::unique_lock lock(mutex_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].engine) {
      slots_[i].engine = std::move(engine);
      return static_cast<uintptr_t>((slots_[i].generation << 8) | (i + 1));
    }
  }
  if (slots_.size() < kSlots) {
    slots_.push_back(Slot{0, std::move(engine)});
    return static_cast<uintptr_t>(slots_.size());
  }
  engine.reset();  // shuts the refused engine down while the lock is held
  return 0;
}

int EngineTable::resolve(uintptr_t handle, std::shared_ptr<EngineObject>& out) const {
  if (handle == 0) return TOY_ERR_NULL;
  const size_t low = handle & 0xFF;
  if (low == 0) return TOY_ERR_HANDLE;
  const uint64_t generation = static_cast<uint64_t>(handle) >> 8;
  std::shared_lock lock(mutex_);
  if (low > slots_.size()) return TOY_ERR_HANDLE;
  const Slot& slot = slots_[low - 1];
  // Refuses stale handles: once handle 1 is removed, its slot moves to generation 1 and next gives
  // out 257, so the old 1, with generation 0, no longer matches.
  if (!slot.engine || slot.generation != generation) return TOY_ERR_HANDLE;
  out = slot.engine;
  return TOY_OK;
}

std::shared_ptr<EngineObject> EngineTable::remove(uintptr_t handle) {
  const size_t low = handle & 0xFF;
  if (low == 0) return nullptr;
  const uint64_t generation = static_cast<uint64_t>(handle) >> 8;
  std::unique_lock lock(mutex_);
  if (low > slots_.size()) return nullptr;
  Slot& slot = slots_[low - 1];
  if (!slot.engine || slot.generation != generation) return nullptr;
  // The mask keeps the 56 bits that a 64-bit handle has left beside the slot byte; past the top
  // the count starts again at 0.
  slot.generation = (slot.generation + 1) & kGenerationMask;
  return std::move(slot.engine);
}

void releaseEngine(uintptr_t handle) {
  std::shared_ptr<EngineObject> engine = EngineTable::instance().remove(handle);
  if (!engine) return;
  if (std::optional<RuntimeRecord> record = engine->takeRecord()) {
    submit(*record->state, Command{TOY_CMD_SHUTDOWN});
    letGo(std::move(record->thread), std::move(record->ended));
  }
}

void destroyEngine(uintptr_t handle) {
  std::shared_ptr<EngineObject> engine = EngineTable::instance().remove(handle);
  if (!engine) return;
  if (std::optional<RuntimeRecord> record = engine->takeRecord()) {
    submit(*record->state, Command{TOY_CMD_SHUTDOWN});
    // The result is not used: whether the engine finished or the time ran out, the thread goes to
    // letGo, since done can precede the runtime's teardown.
    record->state->done.waitFor(std::chrono::seconds(2) + std::chrono::nanoseconds(500000000));
    letGo(std::move(record->thread), std::move(record->ended));
  }
}

}  // namespace qv::hapticore
