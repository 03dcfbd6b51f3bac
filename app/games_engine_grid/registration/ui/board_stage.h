// What the animated boards ask of the stage they sit on.
#pragma once

class QWidget;

namespace qv::stage {
class StageScope;
}

namespace qv::games {

// The stage around `w` when it can run the board's own animations (it has
// a placement, a loop and a clock, and motion is not reduced); else null,
// and the board shows every change at once.
stage::StageScope* movingStage(const QWidget* w);

// Adds one to the stage's counts of boards that place their own impacts
// (and, with `reactions`, voice their own reactions) for as long as it
// lives; the counts never drop below zero.
class BoardClaim {
 public:
  explicit BoardClaim(bool reactions);
  ~BoardClaim();
  BoardClaim(const BoardClaim&) = delete;
  BoardClaim& operator=(const BoardClaim&) = delete;

 private:
  bool reactions_;
};

}  // namespace qv::games
