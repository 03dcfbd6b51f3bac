/*
 * Repeats a playlist check on a timer until the playlist is playable, and hands that one result to
 * all callers waiting for it. The first caller creates the shared poll and starts the timer; each
 * tick runs one check and then either completes the poll or sets the timer again. pending_ names
 * the current poll, so a check that returns late can tell that its poll was stopped or replaced.
 * Stopping or destroying the service wakes the waiters with no result.
 */
#include "listening/onboarding/stream_detection_service.h"

#include <utility>
#include <vector>

#include "base/callback_error.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "listening/onboarding/hls_manifest_probe.h"
#include "listening/onboarding/within_limit.h"

namespace qv::listening {

// The pending poll: any number of callers wait for its one result.
class SharedPoll {
 public:
  explicit SharedPoll(base::Scheduler& scheduler) : scheduler_(scheduler) {}
  bool done() const { return done_; }
  void complete(std::optional<ManifestProbeResult> result) {
    if (done_) return;
    done_ = true;
    result_ = std::move(result);
    for (auto& waiter : std::exchange(waiters_, {})) waiter.complete(true);
  }
  // The self parameter lives in the coroutine frame and keeps the poll alive while a caller waits,
  // even after the service has dropped pending_.
  QCoro::Task<std::optional<ManifestProbeResult>> wait(std::shared_ptr<SharedPoll> self) {
    if (!self->done_) {
      base::Completer<bool> waiter(self->scheduler_);
      self->waiters_.push_back(waiter);
      auto waiting = waiter.operator co_await();
      co_await waiting;
    }
    co_return self->result_;
  }

 private:
  base::Scheduler& scheduler_;
  bool done_ = false;
  std::optional<ManifestProbeResult> result_;
  std::vector<base::Completer<bool>> waiters_;
};

StreamDetectionService::StreamDetectionService(std::shared_ptr<HlsManifestProbe> probe,
                                               QUrl livePlaylistUrl, base::Scheduler& scheduler,
                                               PollObserver observer, base::Millis pollInterval,
                                               base::Millis checkTimeout)
    : probe_(std::move(probe)),
      live_(std::move(livePlaylistUrl)),
      scheduler_(scheduler),
      observer_(std::move(observer)),
      pollInterval_(pollInterval),
      checkTimeout_(checkTimeout) {}

StreamDetectionService::~StreamDetectionService() {
  dispose();
}

QCoro::Task<ManifestProbeResult> StreamDetectionService::checkOnce() {
  try {
    // The lambda captures nothing and takes the probe and URL as parameters, so the coroutine owns
    // its copies. A probe that outlasts the limit can then go on after this service is gone.
    auto limited = detail::withinLimit(
        scheduler_, checkTimeout_,
        [](std::shared_ptr<HlsManifestProbe> probe, QUrl url) -> QCoro::Task<ManifestProbeResult> {
          auto probing = probe->probe(std::move(url), true);
          co_return co_await std::move(probing);
        }(probe_, live_));
    std::optional<ManifestProbeResult> result = co_await std::move(limited);
    if (!result) co_return ManifestProbeResult::unreachableFor("timeout");
    co_return std::move(*result);
  } catch (...) {
    co_return ManifestProbeResult::unreachableFor(errorReasonOf(std::current_exception()));
  }
}

QCoro::Task<std::optional<ManifestProbeResult>> StreamDetectionService::pollUntilPlayable() {
  if (disposed_) co_return std::nullopt;
  std::shared_ptr<SharedPoll> poll = pending_;
  if (!poll) {
    poll = pending_ = std::make_shared<SharedPoll>(scheduler_);
    // The first check comes one interval after the call, not at once. Later ticks are set when a
    // check has ended, so with the defaults a check that times out puts 22 seconds between ticks
    // (10 + 12).
    scheduleTick();
  }
  auto waiting = poll->wait(poll);
  co_return co_await std::move(waiting);
}

void StreamDetectionService::scheduleTick() {
  timer_ = scheduler_.after(pollInterval_,
                            [this] { base::runDetached(tick(), "stream detection poll"); });
}

QCoro::Task<> StreamDetectionService::tick() {
  timer_.cancel();
  if (disposed_ || !pending_) co_return;
  const auto alive = guard_.token();
  const std::shared_ptr<SharedPoll> poll = pending_;
  auto checking = checkOnce();
  const ManifestProbeResult result = co_await std::move(checking);
  // The token is tested first, because members may be read only while the service exists. The poll
  // comparison drops a result that belongs to a poll stopped during the check, even if a new one
  // has begun.
  if (!alive || disposed_ || pending_ != poll) co_return;
  if (result.status == ManifestStatus::playable) {
    // Cleared before the waiters are woken, so a caller that polls again starts a new poll instead
    // of joining the finished one.
    pending_.reset();
    poll->complete(result);
    co_return;
  }
  if (observer_) {
    try {
      observer_(result);
    } catch (...) {
      // The observer's faults are its own; polling goes on.
    }
  }
  // The observer may have stopped polling or destroyed the service, so the conditions are tested
  // again before the timer is set.
  if (alive && !disposed_ && pending_ == poll) scheduleTick();
}

void StreamDetectionService::stopPolling() {
  timer_.cancel();
  if (auto poll = std::exchange(pending_, nullptr)) poll->complete(std::nullopt);
}

void StreamDetectionService::dispose() {
  if (disposed_) return;
  disposed_ = true;
  stopPolling();
}

}  // namespace qv::listening
