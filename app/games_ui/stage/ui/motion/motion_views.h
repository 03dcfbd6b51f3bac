// The motion field's two stage layers and the push lock the stage wraps
// its effect layers in. All ignore the pointer and take no focus.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "base/broadcast.h"
#include "base/subscription.h"
#include "games_ui/stage/ui/motion/motion_painters.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

// Under the board: repaints when the stage clock or the parallax moves.
class MotionFieldUnder final : public QWidget {
 public:
  explicit MotionFieldUnder(MotionField& field, QWidget* parent = nullptr);
  MotionUnderPainter& painter() noexcept { return painter_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MotionField& field_;
  MotionUnderPainter painter_;
  std::array<base::Subscription, 2> subs_;
};

// Over the board: repaints when the stage clock moves or the pointer pokes.
class MotionFieldOver final : public QWidget {
 public:
  explicit MotionFieldOver(MotionField& field, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MotionField& field_;
  MotionOverPainter painter_;
  std::array<base::Subscription, 2> subs_;
};

// The stage's board push: a 280 ms run from 0 to 1 on a frame ticker,
// started again from 0 by every push.
class PushTimeline {
 public:
  static constexpr double kDurationMs = 280;

  PushTimeline(QObject* owner, base::Scheduler& scheduler, const base::Clock& clock);
  ~PushTimeline();
  PushTimeline(const PushTimeline&) = delete;
  PushTimeline& operator=(const PushTimeline&) = delete;

  void forward();
  double value() const noexcept { return value_; }
  bool running() const;
  ui::FrameTicker& ticker() { return *ticker_; }
  base::Subscription listen(std::function<void()> fn) { return ticked_.subscribe(std::move(fn)); }
  void dispose();

 private:
  std::unique_ptr<ui::FrameTicker> ticker_;
  double value_ = 0;
  base::Broadcast<> ticked_;
  bool disposed_ = false;
};

// Keeps a stage layer over the board while it is pushed: on every tick of
// the push the child is laid out scaled about the centre by the scale
// function (the stage's gives 1, as its board is drawn at unit scale).
class PushLock final : public QWidget {
 public:
  PushLock(PushTimeline& push, std::function<double()> scale, QWidget* child,
           QWidget* parent = nullptr);
  QWidget* child() const noexcept { return child_; }
  int rebuilds() const noexcept { return rebuilds_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  std::function<double()> scale_;
  QWidget* child_;
  base::Subscription sub_;
  int rebuilds_ = 0;
};

}  // namespace qv::stage
