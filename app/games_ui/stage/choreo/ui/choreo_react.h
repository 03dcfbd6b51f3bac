// Wraps one element of a game view (a tile, chip or slot) so that firing
// its cue plays a jolt, pop or pulse in the pack's motion. A widget cannot
// be drawn under a transform live: while a move plays the element shows as
// a picture taken when it started; at rest the live element shows. Off the
// stage, on the flat pack and under reduced motion a firing is consumed and
// nothing moves.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "base/subscription.h"
#include "games_ui/stage/choreo/choreo_cue.h"

namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class ChoreoReact final : public QWidget {
 public:
  // The cue must outlive this view. Takes the child.
  ChoreoReact(ChoreoCue& cue, QWidget* child, QWidget* parent = nullptr);
  ~ChoreoReact() override;

  QWidget* child() const noexcept { return child_; }
  bool playing() const noexcept { return playing_; }
  ChoreoMove move() const noexcept { return move_; }
  double gain() const noexcept { return gain_; }
  double value() const noexcept { return v_; }
  int durationMs() const noexcept { return durationMs_; }
  // The pose drawn now; at rest, none.
  PiecePose pose() const;
  // One frame at `elapsedMs` of the current move (the ticker's callback).
  void onTick(double elapsedMs);
  ui::FrameTicker* ticker() const noexcept { return ticker_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void on();
  void finish();
  std::optional<LiquidStyle> style() const;

  ChoreoCue& cue_;
  QPointer<QWidget> child_;
  base::Subscription sub_;
  int lastSerial_ = 0;
  ChoreoMove move_ = ChoreoMove::pop;
  double gain_ = 1;
  int durationMs_ = 0;
  double v_ = 0;
  bool playing_ = false;
  QImage picture_;
  std::unique_ptr<ui::FrameTicker> ticker_;
};

}  // namespace qv::stage
