/*
 * Builds stage widgets around the controls of the games screens, so callers need only QWidget and
 * a plain look struct. Most functions hand their arguments straight to a stage constructor;
 * liquidSurface first translates the look, and stagePulse first picks a scheduler and clock. No
 * pointer to a new widget is kept here, so the caller must place the one returned.
 */
#include "games_ui/ui/board/stage_seams.h"

#include <QColor>
#include <QWidget>

#include "games_ui/stage/hero/ui/hero_anchor.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_env.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/turn/stage_overlays.h"
#include "games_ui/stage/ui/turn/stage_pulse.h"
#include "games_ui/stage/ui/turn/turn_hud.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::seams {

namespace {

stage::LiquidRole liquidRoleOf(SurfaceRole role) {
  switch (role) {
    case SurfaceRole::banner:
      return stage::LiquidRole::banner;
    case SurfaceRole::chip:
      return stage::LiquidRole::chip;
    case SurfaceRole::tile:
      return stage::LiquidRole::tile;
    case SurfaceRole::piece:
      return stage::LiquidRole::piece;
    case SurfaceRole::panel:
      // Leaves the switch for the final return, which also serves a value outside the enumerators.
      break;
  }
  return stage::LiquidRole::panel;
}

}  // namespace

// Every stage the games screens show stacks the overlays and turn cues.
[[maybe_unused]] const bool kTurnLayer = (stage::installStageTurnLayer(), true);

QWidget* shockCell(QWidget* child, std::optional<std::string> id) {
  return new stage::ShockCell(child, std::move(id));
}

QWidget* liftOnTouch(const std::string& id, QWidget* child, bool enabled) {
  return new stage::LiftOnTouch(id, child, enabled);
}

QWidget* liquidSurface(QWidget* child, const SurfaceLook& look) {
  stage::LiquidSurfaceOptions options;
  options.role = liquidRoleOf(look.role);
  // Without a tint the option keeps its own default. QColor(255, 0, 0, 128) goes in as 0x80FF0000,
  // alpha first.
  if (look.tint) options.color = look.tint->rgba();
  options.selected = look.selected;
  options.disabled = look.disabled;
  options.win = look.win;
  options.lose = look.lose;
  options.phaseIndex = look.variation;
  options.padding = look.padding;
  options.breathe = look.live;
  options.pressable = look.pressable;
  return new stage::LiquidSurface(child, options);
}

QWidget* heroAnchor(const std::string& name, bool active, QWidget* child) {
  return new stage::HeroAnchor(name, active, child);
}

QWidget* stagePulse(QWidget* board) {
  // The stage's loop and clocks where the board already sits in one.
  const stage::StageScope* scope = stage::StageScope::maybeOf(board);
  // Both pointers are dereferenced below, so a scope lacking either one falls through to the
  // process-wide pair; the two sources are never mixed.
  if (scope != nullptr && scope->values().scheduler != nullptr && scope->values().time != nullptr) {
    return new stage::StagePulse(board, *scope->values().scheduler, *scope->values().time);
  }
  const stage::StageEnv env = stage::StageEnv::process();
  return new stage::StagePulse(board, env.scheduler, env.clock);
}

QWidget* turnHud(QWidget* trailing) {
  return new stage::TurnHud(trailing);
}

bool compactHud(const QWidget* context) {
  // The stage:: prefix is needed: unqualified, the name would find this function and recurse
  // without end.
  return stage::compactHud(context);
}

}  // namespace qv::games::seams
