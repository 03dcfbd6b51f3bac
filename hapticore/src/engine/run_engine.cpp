// The real engine task: connect the toy-device back end, answer the
// creating call, run the main loop, and keep stopping toys in a stop-only
// mode should the loop fail.
#include <mutex>

#include "bp/connect.h"
#include "engine/bell_wait.h"
#include "engine/engine_loop.h"
#include "engine/engine_task.h"
#include "engine/event.h"
#include "engine/run_engine.h"
#include "engine/timings.h"

namespace qv::hapticore {

namespace {

using toydev::async::Task;

// Guards what gWrapper points to, which setBackendWrapper writes and starting engine tasks read.
std::mutex gWrapperMutex;
// Allocated once and never freed, so an engine task still running at process exit can read it.
BackendWrapper* gWrapper = new BackendWrapper;

Task<void> shutdownBackend(std::shared_ptr<Backend> backend) {
  // The lambda holds its own reference, so the back end outlives the call even if the caller's
  // pointer goes away.
  MakeCall<Unit> make = [backend] { return backend->shutdown(); };
  co_await guardedCall<Unit>("shutdown panicked", std::move(make), 0);
}

// Stop, disconnect and shutdown keep working after a fault; every other
// command is dropped.
Task<void> stopOnlyMode(toydev::async::Executor exec, std::shared_ptr<SharedState> state,
                        std::shared_ptr<Backend> backend) {
  SharedState& s = *state;
  // Both bounds are raised to at least 1 ms so the doubling below can grow. With 50 and 1000 the
  // waits run 50, 100, 200, 400, 800, 1000, 1000; a first wait above the maximum is cut to it.
  const uint64_t longest = std::max<uint32_t>(s.settings.stopRetryMaxMs, 1);
  const uint64_t first =
      std::min<uint64_t>(longest, std::max<uint32_t>(s.settings.stopRetryFirstMs, 1));
  uint64_t delay = first;
  bool stopPending = true;  // every stop-only mode begins with one stop of everything
  bool stopFailing = false;
  const CallContext calls{exec, state, backend};
  BellWaiter waiter(exec, s);
  for (;;) {
    bool shutdown = s.shutdown.load(std::memory_order_acquire);
    PriorityEntry p;
    while (s.priority.tryPop(p)) {
      if (p.command.number == TOY_CMD_STOP_DEVICE || p.command.number == TOY_CMD_STOP_ALL)
        stopPending = true;
      if (p.command.number == TOY_CMD_DISCONNECT) {
        stopPending = true;
        startDisconnect(calls, p.command.a, std::make_shared<std::atomic<bool>>(false),
                        std::nullopt);
      }
    }
    Command c;
    // Normal commands are still counted as taken, but only a shutdown among them has any effect.
    while (s.normal.tryPop(c)) {
      s.taken.fetch_add(1);
      if (c.number == TOY_CMD_SHUTDOWN) shutdown = true;
    }
    if (s.overflow.exchange(false)) stopPending = true;
    if (stopPending) {
      // A setting of 0 means no limit elsewhere; here it becomes 2000 ms, so the stop is handed a
      // finite limit.
      const uint32_t t = s.settings.callTimeoutMs == 0 ? 2000 : s.settings.callTimeoutMs;
      Done r = co_await stopEverything(state, backend, t);
      if (r.ok()) {
        stopPending = false;
        delay = first;
        if (stopFailing) {
          stopFailing = false;
          s.pushEvent(makeEvent(TOY_EVENT_STOP_ENDED, TOY_NO_DEVICE, 0, 0));
        }
      } else if (!stopFailing) {
        // Reported once per run of failures; the matching ended event goes out on the first
        // success after it.
        stopFailing = true;
        s.pushEvent(makeEvent(TOY_EVENT_STOP_FAILING, TOY_NO_DEVICE, r.error.cls, TOY_OP_STOP_ALL,
                              r.error.text));
      }
    }
    if (shutdown) {
      // Set before the back end shuts down, so a thread waiting on done is not held up for as long
      // as shutdownBackendLimit.
      s.done.set();
      co_await toydev::async::withTimeoutVoid(shutdownBackend(backend),
                                              timings().shutdownBackendLimit);
      co_return;
    }
    // The exchange consumes the wake-up, while the shutdown flag is only read and so stays visible
    // to the next pass.
    const std::function<bool()> ready = [&s] {
      return s.wakePending.exchange(false) || s.shutdown.load();
    };
    if (!stopPending) {
      co_await waiter.wait(ready, std::nullopt);
    } else {
      // A wake-up can end this wait early, which retries the stop at once; the delay doubles
      // either way until a stop succeeds.
      co_await waiter.wait(ready, toydev::async::Clock::now() + std::chrono::milliseconds(delay));
      delay = std::min(delay * 2, longest);
    }
  }
}

}  // namespace

void setBackendWrapper(BackendWrapper wrapper) {
  std::lock_guard lock(gWrapperMutex);
  *gWrapper = std::move(wrapper);
}

Task<void> runEngineTask(EngineContext ctx) {
  std::shared_ptr<SharedState> state = ctx.state;
  auto channel = toydev::async::makeChannel<ClientNotice>(ctx.exec);
  std::shared_ptr<Backend> backend;
  std::string error;
  try {
    // The sending half goes to the back end before connecting; the receiving half stays here until
    // the main loop takes it.
    NoticeSender notices(std::move(channel.first), state);
    ConnectResult connected = co_await connectBackend(ctx.exec, ctx.start, std::move(notices));
    backend = connected.backend;
    error = connected.error;
  } catch (...) {
    backend.reset();
    error = "engine init panicked";
  }
  if (!backend) {
    ctx.reply.fail(error);
    state->running.store(false, std::memory_order_release);
    state->done.set();
    co_return;
  }
  {
    // The wrapper runs with the lock held, so it must not call setBackendWrapper itself.
    std::lock_guard lock(gWrapperMutex);
    if (*gWrapper) backend = (*gWrapper)(backend);
  }
  ctx.reply.succeed();
  // A catch handler cannot contain co_await, so it only records the fault and the stop-only mode
  // starts after it.
  bool faulted = false;
  try {
    EngineLoop loop(ctx.exec, state, backend, std::move(channel.second));
    co_await loop.run();
  } catch (...) {
    faulted = true;
  }
  // Cleared before the stop-only mode, so new callers get TOY_ERR_NOT_RUNNING while their stops
  // and disconnects still enter the priority lane.
  state->running.store(false, std::memory_order_release);
  if (faulted) {
    state->pushEvent(
        makeEvent(TOY_EVENT_ERROR, TOY_NO_DEVICE, kClassEngine, 0, "engine task panicked"));
    state->pushEvent(makeEvent(TOY_EVENT_ENGINE_STOPPED, 0, 1, 0));
    co_await stopOnlyMode(ctx.exec, state, backend);
  }
  state->running.store(false, std::memory_order_release);
  state->done.set();
}

}  // namespace qv::hapticore
