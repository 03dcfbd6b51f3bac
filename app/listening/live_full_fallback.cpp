/*
 * Moves a listener between the live room, the HLS stream and a full-room state. A full-room notice
 * starts the stream if it offers one and then arms a timer; each timer run asks for a slot and
 * either arms the next or returns the phase to live. A generation number shared by the notice, the
 * timer, the retry and the reset decides whose outcome still counts. The lifetime token must be
 * tested before any member is touched after an await.
 */
#include "listening/live_full_fallback.h"

#include <utility>

#include "base/detached_task.h"

namespace qv::listening {

LiveFullFallback::LiveFullFallback(Resolve resolve, Start start, Stop stop, RetrySlot retrySlot,
                                   PhaseCallback onPhase, base::Scheduler& scheduler)
    : resolve_(std::move(resolve)),
      start_(std::move(start)),
      stop_(std::move(stop)),
      retrySlot_(std::move(retrySlot)),
      onPhase_(std::move(onPhase)),
      scheduler_(scheduler) {}

LiveFullFallback::~LiveFullFallback() {
  dispose();
}

QCoro::Task<> LiveFullFallback::onLiveFull(room_media::LiveFullNotice notice) {
  if (disposed_ || phase_ != LiveFullPhase::live) co_return;
  const auto alive = guard_.token();
  const std::int64_t generation = ++generation_;
  // roomFull is the answer unless resolving and starting both finish; a missing stream or a throw
  // from either step ends there, and slots are still asked for.
  LiveFullPhase next = LiveFullPhase::roomFull;
  if (notice.hlsAvailable()) {
    try {
      auto resolving = resolve_(*notice.hlsUrl);
      HlsSource source = co_await std::move(resolving);
      if (!alive) co_return;
      auto starting = start_(std::move(source));
      co_await std::move(starting);
      next = LiveFullPhase::hlsFallback;
    } catch (...) {
      next = LiveFullPhase::roomFull;
    }
  }
  if (!alive || !current(generation)) co_return;
  setPhase(next);
  arm(generation);
}

// Armed again only after an attempt has failed, so attempts never overlap and the 30 s run from
// the end of the last one.
void LiveFullFallback::arm(std::int64_t generation) {
  timer_ = scheduler_.after(kRetryPeriod, [this, generation] {
    base::runDetached(retry(generation), "live-full slot retry");
  });
}

QCoro::Task<> LiveFullFallback::retry(std::int64_t generation) {
  if (!current(generation)) co_return;
  const auto alive = guard_.token();
  bool obtained = false;
  try {
    auto retrying = retrySlot_();
    obtained = co_await std::move(retrying);
  } catch (...) {
    obtained = false;
  }
  if (!alive || !current(generation)) co_return;
  if (!obtained) {
    arm(generation);
    co_return;
  }
  const LiveFullPhase was = phase_;
  timer_.cancel();
  // Outdates whatever was begun under the old number before listeners hear of the live phase.
  ++generation_;
  setPhase(LiveFullPhase::live);
  if (was == LiveFullPhase::hlsFallback) {
    auto stopping = stopQuietly();
    co_await std::move(stopping);
  }
}

QCoro::Task<> LiveFullFallback::reset() {
  const LiveFullPhase was = phase_;
  ++generation_;
  timer_.cancel();
  setPhase(LiveFullPhase::live);
  if (was == LiveFullPhase::hlsFallback) {
    auto stopping = stopQuietly();
    co_await std::move(stopping);
  }
}

QCoro::Task<> LiveFullFallback::stopQuietly() {
  try {
    auto stopping = stop_();
    co_await std::move(stopping);
  } catch (...) {
    // The stream may already be gone; the phase is live either way.
  }
}

void LiveFullFallback::setPhase(LiveFullPhase next) {
  if (next == phase_) return;
  phase_ = next;
  if (onPhase_) onPhase_(next);
}

// Leaves the phase and a running stream as they are; only timers and pending outcomes are dropped.
void LiveFullFallback::dispose() {
  disposed_ = true;
  ++generation_;
  timer_.cancel();
}

}  // namespace qv::listening
