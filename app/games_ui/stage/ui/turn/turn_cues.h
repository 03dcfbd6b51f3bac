// The stage's unseen turn cues: the countdown clicks of the last three
// seconds of one's own running turn, one timeout warning per turn on the
// stage's event bus, and the round and finish sounds.
#pragma once

#include <cstdint>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

class StageModel;
class StageScope;

class TurnCues {
 public:
  static constexpr base::Millis kPoll{200};
  static constexpr std::int64_t kCountdownMs = 3000;

  TurnCues(StageScope& scope, base::Scheduler& scheduler);
  ~TurnCues();
  TurnCues(const TurnCues&) = delete;
  TurnCues& operator=(const TurnCues&) = delete;

  // One poll of the turn timer (the 200 ms timer runs it).
  void poll();
  bool warned() const noexcept { return warned_; }
  // The poll runs only while one's own turn timer runs, so an idle stage
  // keeps no timer.
  bool polling() const noexcept { return timer_.active(); }

 private:
  void attach();
  void sync();
  void onEvent(StageEvent event);

  StageScope& scope_;
  base::Scheduler& scheduler_;
  StageModel* model_ = nullptr;
  base::Subscription scopeSub_, eventSub_, modelSub_;
  base::TimerHandle timer_;
  int lastSecond_ = -1;
  bool warned_ = false;
  bool lastMyTurn_ = false;
};

}  // namespace qv::stage
