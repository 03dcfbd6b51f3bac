// What game views talk to when a piece lands on a stage's board: the
// stage's geometry, the shared ghost of the cell being pressed, the impact
// (wave, push, graphics and sound), the hit-stop freeze and the strike
// across a winning line.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/scheduler.h"
#include "base/value_notifier.h"
#include "games_ui/stage/choreo/choreo_stage.h"
#include "games_ui/stage/fx/placement_fx.h"

namespace qv::base {
class Clock;
}
namespace qv::games {
class GameSounds;
}

namespace qv::stage {

class PushTimeline;
class StageGfx;
class StyleDirector;

// The cell being pressed and the mark that would go there ("X", "O", or
// empty for controls that only lift). States compare by identity.
struct GhostState {
  std::variant<int, std::string> cell;
  std::string mark;
};
using Ghost = std::shared_ptr<const GhostState>;

// The process's count of mounted boards that run their own impacts, and
// of those that also run their own reactions.
struct PlacementBoards {
  static int& active();
  static int& reacting();
};

// A widget between a board and its stage that draws its children through
// a transform (a zoomed viewport) names it in this property, as a QTransform
// of its children's coordinates into its own.
inline constexpr const char* kStageContentTransform = "qv.stage.contentTransform";

// The transform from `box`'s coordinates to `stage`'s; none when `stage` is
// not an ancestor of `box`.
std::optional<QTransform> stageTransformOf(const QWidget* box, const QWidget* stage);
// The largest axis scale of that transform; 1 when it cannot be computed,
// is not invertible, or is not a finite number above 0.
double stageScaleOf(const QWidget* box, const QWidget* stage);
// The box's own rectangle in stage coordinates (bounding rectangle).
// Throws std::invalid_argument when the stage is not an ancestor.
QRectF stageRectOf(const QWidget* box, const QWidget* stage);

class StagePlacement final : public ChoreoStage {
 public:
  static constexpr base::Millis kWinQuiet{120};
  // Impacts within one frame of the first of them land as one: a single
  // wave at their mean, one push, one moment of the router, one cue.
  static constexpr std::int64_t kCoalesceMs = 16;

  // Frozen-until runs on `clock`'s monotonic time: a wall clock set back
  // would hold the stage still for the jump.
  StagePlacement(StyleDirector& director, StageGfx* gfx, PushTimeline* push,
                 games::GameSounds* sounds, QWidget* stage, base::Scheduler& scheduler,
                 const base::Clock& clock);
  StagePlacement(const StagePlacement&) = delete;
  StagePlacement& operator=(const StagePlacement&) = delete;
  ~StagePlacement() override;

  QSizeF stageSize() const override;
  // The stage's graphics router, where pieces post their reactions.
  StageGfx* gfx() const noexcept { return gfx_; }
  bool frozen() const override;
  // Replaces the end of the freeze, also with an earlier one.
  std::int64_t hitStop(std::int64_t ms) override;
  void whoosh();
  void impact(QPointF centre, bool mine, bool push, double cell, bool audio = true) override;
  void pushStage() override;
  void stageKind(ReactionKind kind, QPointF fraction, bool remote) override;
  games::GameSounds* sounds() const override { return sounds_; }
  bool admitSoftFlash() override;
  std::optional<QRectF> rectOf(const QWidget* box) const override;
  base::Scheduler& scheduler() override { return scheduler_; }
  QWidget* stage() const noexcept { return stage_; }
  void impactAt(const QWidget* element, bool mine, bool push, double cell,
                std::optional<QPointF> local = std::nullopt);
  void wave(QPointF centre, double cell);
  void winCell(QPointF centre);
  Ghost setGhost(std::variant<int, std::string> cell, std::string mark);
  void clearGhost();
  const base::ValueNotifier<Ghost>& ghost() const noexcept { return ghost_; }
  base::ValueNotifier<Ghost>& ghost() noexcept { return ghost_; }
  std::optional<QPointF> fractionOf(const QWidget* element, QPointF local) const;

  PlacementFx& fx() noexcept { return fx_; }
  // Impacts folded into the one before them since construction.
  int coalesced() const noexcept { return coalesced_; }
  const std::vector<QPointF>& pendingWins() const noexcept { return pendingWins_; }
  void dispose();

 private:
  void fireStrike();

  StyleDirector& director_;
  StageGfx* gfx_;
  PushTimeline* push_;
  games::GameSounds* sounds_;
  QPointer<QWidget> stage_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  PlacementFx fx_;
  base::ValueNotifier<Ghost> ghost_{nullptr};
  std::vector<QPointF> pendingWins_;
  base::TimerHandle winTimer_;
  std::int64_t frozenUntil_ = 0;  // monotonic ms
  // The impacts landing together: when the first came (monotonic ms), how
  // many and the sum of their centres.
  struct Burst {
    std::int64_t at = 0;
    int count = 0;
    QPointF sum;
  };
  std::optional<Burst> burst_;
  int coalesced_ = 0;
  bool disposed_ = false;
};

}  // namespace qv::stage
