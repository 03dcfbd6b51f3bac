// The counters behind reconnection: back-off attempts, drain notices and
// consecutive protocol failures. Decides delays; the connection owns timers.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

namespace qv::v2 {

class V2ReconnectPlan {
 public:
  struct Next {
    unsigned attempt;  // 1 or more, as reported in the reconnecting state
    int64_t delayMs;
    bool draining;
  };

  explicit V2ReconnectPlan(std::mt19937::result_type seed = std::random_device{}());

  // The delay before the next attempt; advances the counters.
  Next next(std::optional<int64_t> retryAfterMs, int64_t nowMs);

  // A successful connect: back-off and drain state start over.
  void onConnected() noexcept;
  // No pong, a drain time elapsed, an explicit reconnect, a fresh restart.
  void resetAttempt() noexcept { attempt_ = 0; }
  void onDrainNotice(int64_t ms, int64_t nowMs) noexcept;
  void onWelcome(int64_t nowMs) noexcept { lastWelcomeAtMs_ = nowMs; }
  // True when this failure is one too many and the connection should end.
  bool onProtocolFailure(int64_t nowMs) noexcept;
  void resetProtocolErrors() noexcept { protocolErrors_ = 0; }

  unsigned attempt() const noexcept { return attempt_; }
  int protocolErrors() const noexcept { return protocolErrors_; }
  int drainBudget() const noexcept { return drainBudget_; }
  bool draining(int64_t nowMs) const noexcept;

 private:
  std::mt19937 rng_;
  unsigned attempt_ = 0;
  std::optional<int64_t> drainDelayMs_;
  std::optional<int64_t> drainedAtMs_;
  int drainBudget_ = 0;
  int protocolErrors_ = 0;
  std::optional<int64_t> lastWelcomeAtMs_;
};

}  // namespace qv::v2
