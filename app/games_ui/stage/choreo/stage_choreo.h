// What game views call while they sit on a polished stage: fly a piece
// from one cell to another and land it with an impact, mark a refused
// move, a streak, a celebration or the opponent's move, play a tick, and
// read the stage's geometry, motion signature and palette. A small value
// made afresh for every use; it owns nothing.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

#include "games_ui/sounds/game_synth.h"
#include "games_ui/stage/choreo/choreo_host.h"
#include "games_ui/stage/choreo/choreo_sig.h"
#include "games_ui/stage/choreo/choreo_stage.h"
#include "games_ui/stage/model/stage_enums.h"

class QWidget;

namespace qv::stage {

struct PackPalette;
class StyleDirector;

struct FlyOptions {
  double cell = 60;  // impact size at landing
  int delayMs = 0;
  double fast = 1;
  std::function<void()> onLand;
  bool quiet = false;  // no whoosh and no impact
  ChoreoRole role = ChoreoRole::mine;
  bool strong = false;
};

enum class HapticKind { selection, light, medium, heavy };

class StageChoreo {
 public:
  // None on a pack without a liquid look.
  static std::optional<StageChoreo> make(ChoreoStage& stage, StyleDirector& director);
  // The choreography of the stage `context` sits on; none off-stage,
  // without placement or on the flat pack.
  static std::optional<StageChoreo> of(const QWidget* context);

  ChoreoStage& placement() const noexcept { return *placement_; }
  StyleDirector& director() const noexcept { return *director_; }
  LiquidStyle style() const noexcept { return style_; }

  bool reduced() const;
  const ChoreoSig& sig() const noexcept { return ChoreoSig::of(style_); }
  const PackPalette& palette() const;
  QSizeF stageSize() const { return placement_->stageSize(); }
  std::optional<QRectF> rectOf(const QWidget* view) const { return placement_->rectOf(view); }
  std::optional<QPointF> centreOf(const QWidget* view) const;
  // Where the opponent's moves come from.
  QPointF opponentSide() const;
  // Uses up a flash slot when it answers true.
  bool flashOk() const;

  void fly(QWidget* child, QPointF from, QSizeF size, QPointF to, FlyOptions options = {}) const;
  void impact(QPointF at, ChoreoRole role, bool strong, double size) const;
  void reject(QPointF at, bool push = false) const;
  void streak(QPointF at, int count) const;
  void celebrate(QPointF at) const;
  void opponentRing(QPointF at) const;
  void tick() const;

  ChoreoHost& host() const { return placement_->choreoHost(); }
  games::GameCue impactCue() const noexcept;
  // The hit-stop of a strong impact at the current placement strength.
  int hitStopMs() const;

 private:
  StageChoreo(ChoreoStage& stage, StyleDirector& director, LiquidStyle style)
      : placement_(&stage), director_(&director), style_(style) {}
  void sound(games::GameCue cue) const;
  // Haptic requests are carried but not played on the desktop.
  void haptic(HapticKind kind, double strength) const;
  void visuals(QPointF at, ChoreoRole role, bool big, double size) const;
  QPointF normalised(QPointF at) const;
  bool sized() const;

  ChoreoStage* placement_;
  StyleDirector* director_;
  LiquidStyle style_;
};

// One frame of the stage's flights, as the choreography layer runs it:
// nothing moves while the stage is frozen, a long frame counts as 50 ms,
// and each landed flight runs its `onLand`, then (unless quiet) its impact
// through a fresh choreography of the stage.
void stepFlights(ChoreoStage& stage, StyleDirector& director, double dtMs);

// The landing sound of a liquid style.
games::GameCue landingCue(LiquidStyle style) noexcept;

}  // namespace qv::stage
