/*
 * Runs a native visualizer behind a set of bindings: it creates a handle, polls it for events,
 * attaches it to a texture host and later takes it all down. Starting and disposing pass through a
 * job queue and so do not overlap, while messages and reports go straight to the bindings and are
 * refused when the renderer is not usable. Events become status updates, with the current texture
 * id remembered between them. Code that resumes after a wait, or goes on after telling listeners,
 * checks a lifetime token first, because the renderer may be gone by then.
 */
#include "native_visualizer/ffi_native_renderer.h"

#include <string>

#include "base/detached_task.h"
#include "base/qt_fd_wake.h"

namespace qv::visualizer {

FfiNativeRenderer::FfiNativeRenderer(std::unique_ptr<FfiNativeVisualizerBindings> bindings,
                                     base::Scheduler& scheduler)
    : bindings_(std::move(bindings)), scheduler_(scheduler) {}

FfiNativeRenderer::~FfiNativeRenderer() {
  // Comes first so that a coroutine still waiting finds its token dead when it resumes and leaves
  // the members alone.
  guard_.invalidate();
  workerWake_.reset();
  // Never released: destroy what no plug-in thread holds any more.
  if (handle_ != 0 && !textureAttached_) bindings_->destroy(std::exchange(handle_, 0));
}

// Adds the job and starts a drain if none is running, then waits for that job alone. The job is
// shared with the drain, so its completer outlives its removal from the queue.
QCoro::Task<> FfiNativeRenderer::serialize(std::function<QCoro::Task<>()> run) {
  auto job = std::make_shared<Job>(Job{std::move(run), base::Completer<bool>(scheduler_)});
  jobs_.push_back(job);
  if (!draining_) {
    draining_ = true;
    base::runDetached(drain(this, guard_.token()), "visualizer renderer");
  }
  co_await job->done;
}

// Static, with the renderer passed in beside a token: the token is tested before each use of self,
// since a job may outlast the renderer.
QCoro::Task<> FfiNativeRenderer::drain(FfiNativeRenderer* self, base::LifetimeToken alive) {
  while (alive && !self->jobs_.empty()) {
    std::shared_ptr<Job> job = self->jobs_.front();
    self->jobs_.pop_front();
    std::exception_ptr error;
    try {
      QCoro::Task<> running = job->run();
      co_await std::move(running);
    } catch (...) {
      error = std::current_exception();
    }
    // The caller sees its own outcome; the chain goes on either way.
    if (error) {
      job->done.fail(error);
    } else {
      job->done.complete(true);
    }
  }
  // Lets the next serialize() start a new drain; left set, later jobs would wait forever.
  if (alive) self->draining_ = false;
}

QCoro::Task<> FfiNativeRenderer::initialize() {
  return serialize([this] { return runInitialize(); });
}

QCoro::Task<> FfiNativeRenderer::runInitialize() {
  // dispose() sets closing_ before its own job is queued, so an initialize still waiting its turn
  // creates nothing. A second initialize finds the handle and does nothing either.
  if (closing_ || disposed_ || handle_ != 0) co_return;
  const std::uint32_t version = bindings_->abiVersion();
  if (version != kRendererAbiVersion) {
    emit({false, std::nullopt,
          "Native visualizer ABI " + std::to_string(version) + " is not " +
              std::to_string(kRendererAbiVersion)});
    co_return;
  }
  const std::uintptr_t handle = bindings_->create();
  if (handle == 0) {
    emit({false, std::nullopt, std::string("Native visualizer unavailable")});
    co_return;
  }
  handle_ = handle;
  emit({true, std::nullopt, std::string("Native visualizer control ready")});
  eventTimer_ = scheduler_.every(kEventPoll, [this] { pollEvents(); });
  pollEvents();
  // The stage queues worker events a few times a second at most while it is
  // still: read them when the renderer says so instead of 60 polls a second.
  const int wakeFd = bindings_->workerEventFd(handle);
  if (wakeFd >= 0)
    workerWake_ = std::make_unique<base::QtFdWake>(wakeFd, [this] { pollWorkerEvents(); });
  // Without a wake descriptor workerWake_ is null and the timer does all the polling at
  // kWorkerPoll. With one, the timer is a fallback for a missed wake.
  workerTimer_ =
      scheduler_.every(workerWake_ ? kWorkerBackstop : kWorkerPoll, [this] { pollWorkerEvents(); });

  // Set before the wait, not after it: if the renderer is destroyed while attaching, the
  // destructor must not free a handle the plug-in may be using.
  textureAttached_ = true;
  const base::LifetimeToken alive = guard_.token();
  std::optional<NativeVisualizerTexture> texture;
  bool failed = false;
  try {
    QCoro::Task<std::optional<NativeVisualizerTexture>> attaching =
        bindings_->textureHost().attachRenderer(handle);
    texture = co_await std::move(attaching);
  } catch (...) {
    failed = true;
  }
  if (!alive) co_return;
  if (failed) {
    // Still marked attached, so the release detaches.
    reportPlatformFallback(4, 2);
  } else if (!texture) {
    // No texture means nothing holds the handle, so it can be destroyed without a detach.
    textureAttached_ = false;
    reportPlatformFallback(4, 1);
  } else if (!reportTextureReady(texture->textureId)) {
    reportPlatformFallback(static_cast<std::uint32_t>(texture->backendId), 2);
  }
}

QCoro::Task<> FfiNativeRenderer::dispose() {
  // Happens during the call itself, not when the job runs, so work already in the queue can see
  // that the renderer is closing.
  if (!disposed_) closing_ = true;
  // Even when nothing is left to dispose, an empty job makes the caller wait behind those queued
  // earlier.
  if (disposed_) return serialize([]() -> QCoro::Task<> { co_return; });
  return serialize([this] { return runDispose(); });
}

QCoro::Task<> FfiNativeRenderer::runDispose() {
  if (disposed_) co_return;
  eventTimer_.cancel();
  workerTimer_.cancel();
  workerWake_.reset();  // the descriptor goes with the renderer
  if (handle_ != 0 && textureAttached_) {
    // The plug-in's render thread uses the renderer until it is detached.
    const base::LifetimeToken alive = guard_.token();
    QCoro::Task<> detaching = bindings_->textureHost().detachRenderer(handle_);
    co_await std::move(detaching);
    if (!alive) co_return;
    textureAttached_ = false;
  }
  // The handle is zeroed before it is destroyed, so the destructor cannot destroy it again. It is
  // 0 here if initialization failed.
  if (const std::uintptr_t handle = std::exchange(handle_, 0)) bindings_->destroy(handle);
  disposed_ = true;
  streamsClosed_ = true;
}

bool FfiNativeRenderer::send(const VisualizerMessage& message) const {
  if (!usable() || !isValid(message)) return false;
  return bindings_->sendMessage(handle_, message);
}

bool FfiNativeRenderer::reportTextureReady(std::int64_t textureId) const {
  if (!usable() || textureId < 0) return false;
  return bindings_->setTextureId(handle_, textureId);
}

bool FfiNativeRenderer::reportPlatformFallback(std::uint32_t backendId,
                                               std::uint32_t reason) const {
  if (!usable()) return false;
  return bindings_->reportFallback(handle_, backendId, reason);
}

bool FfiNativeRenderer::recomputeCoordinates(const std::vector<TextSamples>& sentences) const {
  // At most 1024 sentences are accepted, and a single invalid one refuses the whole list before
  // the bindings see any of it.
  if (!usable() || sentences.size() >= 1025) return false;
  for (const TextSamples& s : sentences) {
    if (!isValid(s)) return false;
  }
  return bindings_->recomputeCoordinates(handle_, sentences);
}

void FfiNativeRenderer::pollEvents() {
  if (!usable()) return;
  const base::LifetimeToken alive = guard_.token();
  try {
    // The limit keeps a busy renderer from holding the thread for a whole tick. The token and
    // usable() are tested again each round because a listener of emit() may dispose or destroy the
    // renderer, and the token goes first as usable() reads members.
    for (int i = 0; i < kEventsPerTick && alive && usable(); ++i) {
      const std::optional<VisualizerAbiEvent> polled = bindings_->pollEvent(handle_);
      if (!polled) break;
      const std::uint64_t second = polled->second;
      switch (polled->type) {
        case VisualizerAbiEventType::started:
          emit({true, textureId_, std::string("Native visualizer control ready")});
          break;
        case VisualizerAbiEventType::stopped:
          textureId_.reset();
          savedTextureId_.reset();
          emit({false, std::nullopt, std::string("Native visualizer stopped")});
          break;
        case VisualizerAbiEventType::textureReady: {
          // Values from 2^63 upwards turn negative in the cast and are dropped as invalid ids.
          const auto id = static_cast<std::int64_t>(second);
          if (id < 0) break;
          textureId_ = id;
          emit({true, id, std::nullopt});
          break;
        }
        case VisualizerAbiEventType::fallback:
          // The condition protects the saved id: a second fallback in a row finds textureId_ empty
          // and must not overwrite it.
          if (textureId_) savedTextureId_ = textureId_;
          textureId_.reset();
          // The upper 32 bits hold the backend and the lower 32 the reason: 0x0000000400000002
          // reads as backend 4, reason 2.
          emit({false, std::nullopt,
                "Native visualizer fallback (backend " + std::to_string(second >> 32) +
                    ", reason " + std::to_string(second & 0xFFFFFFFFu) + ")"});
          break;
        case VisualizerAbiEventType::frameMetrics:
          // A rendered frame proves the parked texture is alive again.
          if (!textureId_ && savedTextureId_) textureId_ = std::exchange(savedTextureId_, {});
          emit({true, textureId_, std::nullopt, polled->first, second});
          break;
        case VisualizerAbiEventType::backendLost:
          emit({false, std::nullopt,
                "Native visualizer backend lost (" + std::to_string(second) + ")"});
          break;
        case VisualizerAbiEventType::backendRestored:
          emit({false, std::nullopt,
                std::string("Native visualizer backend restored; awaiting texture")});
          break;
        case VisualizerAbiEventType::unknown:
          break;
      }
    }
  } catch (...) {
    if (!alive) return;
    // Stops the timer, so a failing poll is reported once and not again on each tick.
    eventTimer_.cancel();
    emit({false, std::nullopt, std::string("Native visualizer event polling failed")});
  }
}

void FfiNativeRenderer::pollWorkerEvents() {
  if (!usable()) return;
  const base::LifetimeToken alive = guard_.token();
  try {
    for (int i = 0; i < kWorkerEventsPerTick && alive && usable(); ++i) {
      std::optional<VisualizerWorkerEvent> event = bindings_->pollWorkerEvent(handle_);
      if (!event) break;
      // After disposal events are still taken off the queue but no longer passed on.
      if (!streamsClosed_) workerEvents_.emit(*event);
    }
  } catch (...) {
    if (!alive) return;
    workerTimer_.cancel();
    workerWake_.reset();
    emit({false, std::nullopt, std::string("Native visualizer worker event polling failed")});
  }
}

}  // namespace qv::visualizer
