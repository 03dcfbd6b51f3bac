// A game view's handle on one of its elements: firing it makes the
// element's ChoreoReact play a jolt, pop or pulse in the pack's motion.
#pragma once

#include <functional>

#include "base/broadcast.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/style/pack_art.h"

namespace qv::stage {

class ChoreoCue {
 public:
  // Firing the same move twice plays it twice.
  void fire(ChoreoMove move, double gain = 1.0) {
    move_ = move;
    gain_ = gain;
    ++serial_;
    changed_.emit();
  }
  ChoreoMove move() const noexcept { return move_; }
  int serial() const noexcept { return serial_; }
  double gain() const noexcept { return gain_; }
  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }

 private:
  ChoreoMove move_ = ChoreoMove::pop;
  int serial_ = 0;
  double gain_ = 1.0;
  base::Broadcast<> changed_;
};

// How long a move plays on a style, ms.
int reactMsOf(ChoreoMove move, std::optional<LiquidStyle> style) noexcept;
// The pose of a reacting element at progress v of its move, with the
// scaled gain g; translation in px, rotation in radians about the centre.
PiecePose reactPose(LiquidStyle style, ChoreoMove move, double v, double g);

}  // namespace qv::stage
