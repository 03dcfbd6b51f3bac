// The board pieces that make placing a mark feel physical on the stage: the
// animated mark of a cell, its stage-aware wrapper, the whole liquid cell,
// the lift of a pressed control and the shared ghost's shock scale, and
// the showcase's small board model. Off the stage each shows its plain
// content and never touches a placement.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/ui/effect_slot.h"
#include "base/value_notifier.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/ui/pieces/mark_painter.h"

namespace qv::base {
class Clock;
}
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class LiquidSurface;
class ScaleEffect;
class StageScope;

// Runs a 0..1 value to a target over a length on the frame ticker, the end
// of each run on a timer of its own so that it lands on the exact time.
class Tween {
 public:
  Tween(QObject* owner, base::Scheduler& scheduler, const base::Clock& clock,
        std::function<void()> changed);
  ~Tween();
  double value() const noexcept { return value_; }
  // Stops any run (its end step is dropped) and sets the value.
  void set(double value);
  void run(double to, double ms, std::function<void()> done = {});
  bool running() const noexcept { return running_; }

 private:
  void tick();

  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  std::function<void()> changed_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  base::TimerHandle end_;
  double value_ = 0, from_ = 0, to_ = 0, ms_ = 0;
  std::int64_t startUs_ = 0;
  bool running_ = false;
};

struct PlacementMarkInputs {
  std::optional<std::string> mark;
  std::optional<LiquidStyle> style;
  bool reduced = false;
  bool opponent = false;
  bool ghost = false;
  std::string ghostMark = "X";
  bool win = false;
  base::Millis winDelay{0};
  int winKey = 0;  // the pulse starts when this changes while win is on
  const base::ValueNotifier<double>* clock = nullptr;
  std::function<void()> onImpact;
};

class PlacementMark final : public QWidget {
 public:
  static constexpr double kLengthMs = 700;
  static constexpr double kReducedMs = 150;
  static constexpr double kPulseMs = 420;

  PlacementMark(PlacementMarkInputs inputs, base::Scheduler& scheduler, const base::Clock& clock,
                QWidget* parent = nullptr);
  ~PlacementMark() override;

  // A new configuration from the owner's build.
  void setInputs(PlacementMarkInputs inputs);
  const PlacementMarkInputs& inputs() const noexcept { return in_; }
  double u() const noexcept { return mark_.value(); }
  double pulse() const noexcept { return pulse_.value(); }
  double angle() const noexcept { return angle_; }
  int impacts() const noexcept { return impacts_; }
  MarkInputs painterInputs() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();
  void syncClock();

  PlacementMarkInputs in_;
  base::Scheduler& scheduler_;
  Tween mark_, pulse_;
  std::mt19937_64 random_;
  double angle_ = 0;
  int generation_ = 0;
  int impacts_ = 0;
  base::TimerHandle hitStop_, winTimer_;
  base::Subscription clockSub_;
  const base::ValueNotifier<double>* listened_ = nullptr;
};

// A cell's mark on the stage: ghost, whoosh, impact and win strike go to
// the stage's placement; off the stage, or without a liquid style, the
// fallback shows instead. Counts itself among the active boards.
class PlacedMark final : public QWidget {
 public:
  struct State {
    std::optional<std::string> mark;
    bool mine = true;
    bool win = false;
  };
  // Takes the fallback (may be null).
  PlacedMark(int index, State state, QWidget* fallback, bool push, QWidget* parent = nullptr);
  ~PlacedMark() override;

  void setState(State state);
  const State& state() const noexcept { return state_; }
  int index() const noexcept { return index_; }
  // The animated mark while on a stage, else null.
  PlacementMark* markView() const noexcept { return markView_; }
  QWidget* fallback() const noexcept { return fallback_; }
  static base::Millis winDelayOf(int index) {
    return base::Millis(650 + 130 * (((index % 3) + 3) % 3));
  }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void attach();
  void rebuild();
  void impact();
  std::optional<QPointF> stageCentre() const;

  int index_;
  State state_;
  QWidget* fallback_;
  bool push_;
  StageScope* scope_ = nullptr;
  base::Subscription scopeSub_, ghostSub_, builtSub_;
  PlacementMark* markView_ = nullptr;
};

struct PlacementCellInputs {
  bool push = true;
  int index = 0;
  std::optional<std::string> mark;
  bool mine = true;
  std::string ghostMark = "X";
  bool canPlace = false;
  bool win = false;
  bool raised = false;
  std::optional<Argb> colour;
  QMargins padding{5, 5, 5, 5};
};

// A whole board cell: a liquid tile holding a placed mark, lifted with the
// ghost while pressed.
class PlacementCell final : public QWidget {
 public:
  static constexpr double kLift = 1.03;
  // Takes the content (may be null).
  PlacementCell(PlacementCellInputs inputs, QWidget* content, QWidget* parent = nullptr);
  ~PlacementCell() override;

  void setInputs(PlacementCellInputs inputs);
  const PlacementCellInputs& inputs() const noexcept { return in_; }
  bool lifted() const noexcept { return lifted_; }
  LiquidSurface* tile() const noexcept { return tile_; }
  PlacedMark* placed() const noexcept { return placed_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void attach();
  void sync();

  PlacementCellInputs in_;
  LiquidSurface* tile_;
  PlacedMark* placed_;
  ui::EffectSlot<ScaleEffect> effect_{this};  // on this cell, not on what it holds
  StageScope* scope_ = nullptr;
  base::Subscription scopeSub_, ghostSub_;
  bool lifted_ = false;
  bool filtering_ = false;
};

// Scales a control by 1.03 while the stage's ghost names its id.
class ShockCell final : public QWidget {
 public:
  // Takes the child.
  ShockCell(QWidget* child, std::optional<std::string> id, QWidget* parent = nullptr);
  ~ShockCell() override;
  QWidget* child() const noexcept { return child_; }
  double scale() const noexcept { return scale_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void attach();
  void sync();

  QWidget* child_;
  std::optional<std::string> id_;
  ui::EffectSlot<ScaleEffect> effect_{this};  // on this cell, not on what it holds
  StageScope* scope_ = nullptr;
  base::Subscription scopeSub_, ghostSub_, tickSub_;
  double scale_ = 1;
};

// Lifts a control through the shared ghost while it is pressed, unless a
// board that runs its own impacts is mounted.
class LiftOnTouch final : public QWidget {
 public:
  // Takes the child.
  LiftOnTouch(std::string id, QWidget* child, bool enabled, QWidget* parent = nullptr);
  ~LiftOnTouch() override;
  void setEnabledLift(bool enabled) { enabled_ = enabled; }
  ShockCell* shock() const noexcept { return shock_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string id_;
  bool enabled_;
  ShockCell* shock_;
};

// The showcase's board: the pressed cell, the winning row and progress.
class PlacementBoard {
 public:
  std::optional<int> pressedCell;
  std::vector<int> winningCells;
  int winCount = 0;
  base::ValueNotifier<double> progress{0.0};

  void win();
  void reset();
  void notify() { changed_.emit(); }
  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }

 private:
  base::Broadcast<> changed_;
};

}  // namespace qv::stage
