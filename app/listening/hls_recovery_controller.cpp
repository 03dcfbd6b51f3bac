/*
 * Watches the playback snapshots and, when HLS playback fails, arms a timer that runs restart():
 * find a source, start it, judge the result. The count in state_ links the rounds and goes back to
 * zero once playback is live or rewound, or when enable(), disable() or retryNow() is called.
 */
#include "listening/hls_recovery_controller.h"

#include <utility>

#include "base/detached_task.h"
#include "listening/playback/live_playback_service.h"

namespace qv::listening {

HlsRecoveryController::HlsRecoveryController(Discover discover, LivePlaybackService& service,
                                             base::Scheduler& scheduler)
    : discover_(std::move(discover)), service_(service), scheduler_(scheduler) {
  snapshots_ = service_.subscribeChanges([this](const ListeningSnapshot& s) { onSnapshot(s); });
}

HlsRecoveryController::~HlsRecoveryController() {
  dispose();
}

void HlsRecoveryController::onSnapshot(const ListeningSnapshot& snapshot) {
  if (disposed_ || !enabled_) return;
  if (snapshot.phase == PlaybackPhase::live || snapshot.phase == PlaybackPhase::rewound) {
    if (!state_.neutral()) emit({});
    return;
  }
  // While restart() runs it judges its own outcome, so failures seen meanwhile are left to it.
  if (snapshot.mode == ListeningMode::hls && snapshot.phase == PlaybackPhase::failed &&
      !restarting_) {
    schedule(kRestartDelay);
  }
}

// Keeps to one pending timer, and refuses once exhausted until a neutral state has been emitted.
void HlsRecoveryController::schedule(base::Millis delay) {
  if (timer_.active() || restarting_ || state_.exhausted) return;
  timer_ = scheduler_.after(delay, [this] { base::runDetached(restart(), "HLS recovery"); });
}

QCoro::Task<> HlsRecoveryController::restart() {
  if (disposed_ || !enabled_) co_return;
  if (state_.attempt >= kAttemptLimit) {
    emit({state_.attempt, true});
    co_return;
  }
  const auto alive = guard_.token();
  restarting_ = true;
  // Counts the try before it is made: the first failure moves attempt from 0 to 1, and a failed
  // try at 5 ends as exhausted below.
  emit({state_.attempt + 1, false});
  std::optional<HlsSource> source;
  try {
    auto discovering = discover_();
    source = co_await std::move(discovering);
  } catch (...) {
    source.reset();
  }
  if (!alive) co_return;
  if (disposed_ || !enabled_) {
    restarting_ = false;
    co_return;
  }
  bool failed = !source;
  if (source) {
    try {
      auto starting = service_.startHls(std::move(*source));
      co_await std::move(starting);
    } catch (...) {
      failed = true;
    }
    if (!alive) co_return;
    // startHls() can return without throwing and still leave playback failed, so the phase is
    // checked too.
    if (service_.snapshot().phase == PlaybackPhase::failed) failed = true;
  }
  restarting_ = false;
  if (!failed || !enabled_ || disposed_) co_return;
  if (state_.attempt < kAttemptLimit) {
    schedule(kRestartDelay);
  } else {
    emit({state_.attempt, true});
  }
}

void HlsRecoveryController::enable() {
  if (disposed_) return;
  enabled_ = true;
  emit({});
}

void HlsRecoveryController::disable() {
  enabled_ = false;
  timer_.cancel();
  emit({});
}

void HlsRecoveryController::retryNow() {
  if (disposed_) return;
  enabled_ = true;
  timer_.cancel();
  // Must precede schedule(), which would refuse while the state is exhausted.
  emit({});
  schedule(base::Millis(0));
}

void HlsRecoveryController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  timer_.cancel();
  snapshots_ = {};
}

void HlsRecoveryController::emit(HlsRecoveryState next) {
  if (disposed_) return;
  state_ = next;
  changes_.emit(state_);
}

}  // namespace qv::listening
