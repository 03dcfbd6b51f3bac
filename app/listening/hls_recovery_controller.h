#pragma once
// Restarts HLS playback that failed: up to five restarts 1.5 s apart, then
// the exhausted state, on which the screen offers a Retry. Main loop only.
#include <QCoroTask>

#include <functional>
#include <optional>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/discovery/hls_source.h"
#include "listening/listening_snapshot.h"

namespace qv::listening {

class LivePlaybackService;

struct HlsRecoveryState {
  int attempt = 0;  // 0 while no recovery is under way
  bool exhausted = false;

  bool neutral() const { return attempt == 0 && !exhausted; }
  bool operator==(const HlsRecoveryState&) const = default;
};

class HlsRecoveryController {
 public:
  static constexpr base::Millis kRestartDelay{1500};
  static constexpr int kAttemptLimit = 5;
  // A freshly authorized source of what to play again, or none.
  using Discover = std::function<QCoro::Task<std::optional<HlsSource>>()>;

  HlsRecoveryController(Discover discover, LivePlaybackService& service,
                        base::Scheduler& scheduler);
  ~HlsRecoveryController();

  base::Broadcast<HlsRecoveryState>& changes() { return changes_; }
  const HlsRecoveryState& state() const { return state_; }

  void enable();
  void disable();
  void retryNow();
  void dispose();

 private:
  void onSnapshot(const ListeningSnapshot& snapshot);
  void schedule(base::Millis delay);
  QCoro::Task<> restart();
  void emit(HlsRecoveryState next);

  Discover discover_;
  LivePlaybackService& service_;
  base::Scheduler& scheduler_;
  HlsRecoveryState state_;
  base::TimerHandle timer_;
  bool restarting_ = false;
  bool enabled_ = true;
  bool disposed_ = false;
  base::Broadcast<HlsRecoveryState> changes_;
  base::Subscription snapshots_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
