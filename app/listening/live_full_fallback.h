#pragma once
// A live room that is full for a speaker: plays the room's HLS stream
// instead, when it has one, and asks for a speaking slot every 30 s until
// one is free. Generations drop outcomes that a newer notice, a successful
// retry, a reset or the disposal overtook. Main loop only.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <string>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/discovery/hls_source.h"
#include "room_media/core/session_values.h"

namespace qv::listening {

enum class LiveFullPhase { live, hlsFallback, roomFull };

class LiveFullFallback {
 public:
  static constexpr base::Millis kRetryPeriod{30'000};
  using Resolve = std::function<QCoro::Task<HlsSource>(std::string hlsUrl)>;
  using Start = std::function<QCoro::Task<>(HlsSource source)>;
  using Stop = std::function<QCoro::Task<>()>;
  // True when a speaking slot was obtained.
  using RetrySlot = std::function<QCoro::Task<bool>()>;
  using PhaseCallback = std::function<void(LiveFullPhase)>;

  LiveFullFallback(Resolve resolve, Start start, Stop stop, RetrySlot retrySlot,
                   PhaseCallback onPhase, base::Scheduler& scheduler);
  ~LiveFullFallback();

  QCoro::Task<> onLiveFull(room_media::LiveFullNotice notice);
  QCoro::Task<> reset();
  void dispose();

  LiveFullPhase phase() const { return phase_; }

 private:
  void arm(std::int64_t generation);
  QCoro::Task<> retry(std::int64_t generation);
  QCoro::Task<> stopQuietly();
  void setPhase(LiveFullPhase next);
  bool current(std::int64_t generation) const { return !disposed_ && generation == generation_; }

  Resolve resolve_;
  Start start_;
  Stop stop_;
  RetrySlot retrySlot_;
  PhaseCallback onPhase_;
  base::Scheduler& scheduler_;
  LiveFullPhase phase_ = LiveFullPhase::live;
  base::TimerHandle timer_;
  bool disposed_ = false;
  std::int64_t generation_ = 0;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
