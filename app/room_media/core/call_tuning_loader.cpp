/*
 * Loads the stored tuning once, however many coroutines ask, and hooks saving afterwards. The
 * first ensureLoaded starts loadTuning detached; callers that come before it ends park their
 * handles in the shared State, and loadTuning resumes them. The load holds State by shared_ptr but
 * the CallTuning by plain reference, so that object must outlive it.
 */
#include "room_media/core/call_tuning_loader.h"

#include <coroutine>
#include <optional>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "persistence/app_persistence.h"
#include "room_media/core/call_tuning.h"

namespace qv::room_media {

namespace {

using Store = std::shared_ptr<persistence::AppPersistence>;

// Both arguments come by value: the detached coroutine's frame has to own them while the write is
// suspended.
QCoro::Task<void> storeQuietly(Store store, std::string text) {
  try {
    co_await store->write(kCallTuningKey, std::move(text));
  } catch (...) {
    // Dropped: the next change saves again.
  }
}

}  // namespace

struct CallTuningLoader::State {
  bool started = false;
  bool done = false;
  std::vector<std::coroutine_handle<>> waiters;
};

namespace {

struct LoadedAwaiter {
  bool ready;
  std::vector<std::coroutine_handle<>>* waiters;
  bool await_ready() const noexcept { return ready; }
  void await_suspend(std::coroutine_handle<> h) { waiters->push_back(h); }
  void await_resume() const noexcept {}
};

QCoro::Task<void> loadTuning(CallTuning& tuning, Store store,
                             std::shared_ptr<CallTuningLoader::State> state);

}  // namespace

CallTuningLoader::CallTuningLoader(CallTuning& tuning)
    : tuning_(tuning), state_(std::make_shared<State>()) {}

CallTuningLoader::~CallTuningLoader() = default;

bool CallTuningLoader::loaded() const {
  return state_->done;
}

QCoro::Task<void> CallTuningLoader::ensureLoaded(Store store) {
  std::shared_ptr<State> state = state_;
  if (!state->started) {
    state->started = true;
    base::runDetached(loadTuning(tuning_, std::move(store), state), "call tuning load");
  }
  // done is read after the load was started, so a load that finished without suspending counts as
  // ready; a caller parked then would not be resumed.
  LoadedAwaiter loaded{state->done, &state->waiters};  // named: g++ 12 and co_await
  co_await loaded;
}

namespace {

QCoro::Task<void> loadTuning(CallTuning& tuning, Store store,
                             std::shared_ptr<CallTuningLoader::State> state) {
  std::optional<std::string> text;
  try {
    text = co_await store->read(kCallTuningKey);
  } catch (...) {
    text.reset();
  }
  tuning.load(text);
  // The hook comes after the load, so restoring stores nothing back.
  tuning.setSaveHook([store](std::string json) {
    base::runDetached(storeQuietly(store, std::move(json)), "call tuning save");
  });
  state->done = true;
  // Moved out before resuming: a resumed coroutine may call ensureLoaded again, and must not touch
  // the list being walked.
  const auto waiters = std::move(state->waiters);
  state->waiters.clear();
  for (auto h : waiters) h.resume();
}

}  // namespace

QCoro::Task<void> ensureCallTuningLoaded(Store store) {
  static CallTuningLoader loader(CallTuning::instance());
  co_await loader.ensureLoaded(std::move(store));
}

}  // namespace qv::room_media
