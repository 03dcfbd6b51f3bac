#include "v2_client/v2_reconnect_plan.h"

#include <algorithm>

#include "v2_client/v2_failure.h"

namespace qv::v2 {

V2ReconnectPlan::V2ReconnectPlan(std::mt19937::result_type seed) : rng_(seed) {}

bool V2ReconnectPlan::draining(int64_t nowMs) const noexcept {
  return drainedAtMs_ && nowMs - *drainedAtMs_ < kDrainWindowMs;
}

V2ReconnectPlan::Next V2ReconnectPlan::next(std::optional<int64_t> retryAfterMs, int64_t nowMs) {
  const bool drainingNow = draining(nowMs);
  if (drainBudget_ == 0) {
    const unsigned n = attempt_;
    attempt_ = n + 1;
    return {attempt_, v2BackoffDelayMs(n, retryAfterMs, rng_), drainingNow};
  }
  // Honouring a drain notice: the server asked for its own pacing, so the
  // back-off counter and any retry-after are left alone.
  drainBudget_ -= 1;
  const int64_t delay = v2DrainReconnectDelayMs(drainDelayMs_, rng_);
  drainDelayMs_.reset();
  return {attempt_ + 1, delay, drainingNow};
}

void V2ReconnectPlan::onConnected() noexcept {
  attempt_ = 0;
  drainDelayMs_.reset();
  drainedAtMs_.reset();
  drainBudget_ = 0;
}

void V2ReconnectPlan::onDrainNotice(int64_t ms, int64_t nowMs) noexcept {
  drainedAtMs_ = nowMs;
  drainDelayMs_ = v2ClampDrainDelayMs(ms);
  drainBudget_ = kDrainBudget;
}

bool V2ReconnectPlan::onProtocolFailure(int64_t nowMs) noexcept {
  // A session that stayed up long enough proves the last failures were
  // passing ones.
  if (lastWelcomeAtMs_ && nowMs - *lastWelcomeAtMs_ >= kProtocolErrorResetMs) protocolErrors_ = 0;
  lastWelcomeAtMs_.reset();
  protocolErrors_ += 1;
  if (protocolErrors_ >= kMaxProtocolErrors) return true;
  attempt_ = std::max(attempt_, static_cast<unsigned>(protocolErrors_));
  return false;
}

}  // namespace qv::v2
