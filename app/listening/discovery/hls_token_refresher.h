#pragma once
// Renews the stream authorization before the stream token expires: 720 s
// after a start or a success, then retries every 30 s while the
// authorization is younger than its lifetime. A stop (or a new start) makes
// a refresh in flight harmless. Main loop only.
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"

namespace qv::listening {

class HlsTokenRefresher {
 public:
  using Refresh = std::function<QCoro::Task<>()>;
  static constexpr std::chrono::milliseconds kLifetime{900'000};
  static constexpr std::chrono::milliseconds kLead{180'000};
  static constexpr std::chrono::milliseconds kRetry{30'000};

  HlsTokenRefresher(Refresh refresh, base::Scheduler& scheduler,
                    std::chrono::milliseconds lifetime = kLifetime,
                    std::chrono::milliseconds lead = kLead,
                    std::chrono::milliseconds retry = kRetry);

  void start();
  void stop();
  bool running() const { return running_; }

 private:
  void arm(std::chrono::milliseconds delay, std::chrono::milliseconds age);
  QCoro::Task<> attempt(uint64_t generation, std::chrono::milliseconds age);

  Refresh refresh_;
  base::Scheduler& scheduler_;
  std::chrono::milliseconds lifetime_;
  std::chrono::milliseconds lead_;
  std::chrono::milliseconds retry_;
  base::TimerHandle timer_;
  bool running_ = false;
  uint64_t generation_ = 0;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
