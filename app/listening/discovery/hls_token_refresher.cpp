/*
 * Drives a chain of one-shot timers in which each attempt decides whether to arm the next. The age
 * passed along is what the authorization will have reached when the timer fires, summed from the
 * scheduled delays. Success restarts the cycle; failure adds one retry step until the lifetime is
 * reached.
 */
#include "listening/discovery/hls_token_refresher.h"

#include "base/detached_task.h"

namespace qv::listening {

HlsTokenRefresher::HlsTokenRefresher(Refresh refresh, base::Scheduler& scheduler,
                                     std::chrono::milliseconds lifetime,
                                     std::chrono::milliseconds lead,
                                     std::chrono::milliseconds retry)
    : refresh_(std::move(refresh)),
      scheduler_(scheduler),
      lifetime_(lifetime),
      lead_(lead),
      retry_(retry) {}

void HlsTokenRefresher::start() {
  stop();
  running_ = true;
  arm(lifetime_ - lead_, lifetime_ - lead_);
}

void HlsTokenRefresher::stop() {
  running_ = false;
  // Cancelling the timer can't stop an attempt already awaiting its refresh; the changed
  // generation makes that attempt arm nothing when it resumes.
  ++generation_;
  timer_.cancel();
}

void HlsTokenRefresher::arm(std::chrono::milliseconds delay, std::chrono::milliseconds age) {
  const uint64_t generation = generation_;
  timer_ = scheduler_.after(delay, [this, generation, age] {
    base::runDetached(attempt(generation, age), "stream token refresh");
  });
}

QCoro::Task<> HlsTokenRefresher::attempt(uint64_t generation, std::chrono::milliseconds age) {
  auto alive = guard_.token();
  bool succeeded = true;
  try {
    Refresh refresh = refresh_;
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
  } catch (...) {
    succeeded = false;
  }
  // The lifetime check comes first because the other operands read members.
  if (!alive || generation != generation_ || !running_) co_return;
  if (succeeded) {
    arm(lifetime_ - lead_, lifetime_ - lead_);
    co_return;
  }
  // With the defaults, failures at 720 s lead to retries at 750, 780, 810, 840 and 870 s; 900 is
  // not below the lifetime, so the chain ends.
  const std::chrono::milliseconds next = age + retry_;
  if (next < lifetime_) arm(retry_, next);
}

}  // namespace qv::listening
