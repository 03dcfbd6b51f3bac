#include "games_ui/ui/board/stage_seams.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_env.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/turn/stage_overlays.h"
#include "games_ui/stage/ui/turn/stage_pulse.h"
#include "games_ui/stage/ui/turn/turn_hud.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::seams {

namespace {

// A rounded box with a hairline outline, 2 wide in the primary colour when
// selected: what a liquid surface draws without a stage style.
class PlainSurface final : public QWidget {
 public:
  PlainSurface(QWidget* child, const SurfaceLook& look) : look_(look) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(look.padding.value_or(defaultPadding(look.role)));
    layout->addWidget(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& s = gameThemeOf(this).scheme;
    const double radius = look_.role == SurfaceRole::panel ? 12 : 6;
    const double w = look_.selected ? 2 : 1;
    QColor fill = look_.tint.value_or(argbColor(s.surfaceContainerHighest.value_or(s.surface)));
    if (look_.disabled) fill.setAlphaF(fill.alphaF() * 0.5);
    p.setBrush(fill);
    p.setPen(QPen(look_.selected ? argbColor(s.primary) : argbColor(s.outline), w));
    p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), radius, radius);
  }

 private:
  static QMargins defaultPadding(SurfaceRole role) {
    switch (role) {
      case SurfaceRole::chip:
        return {10, 3, 10, 3};
      case SurfaceRole::piece:
      case SurfaceRole::tile:
        return {4, 4, 4, 4};
      default:
        return {12, 8, 12, 8};
    }
  }
  SurfaceLook look_;
};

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
  return new PlainSurface(child, look);
}

QWidget* heroAnchor(const std::string& name, bool active, QWidget* child) {
  (void)name;
  (void)active;
  return child;
}

QWidget* stagePulse(QWidget* board) {
  // The stage's loop and clocks where the board already sits in one.
  const stage::StageScope* scope = stage::StageScope::maybeOf(board);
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
  return stage::compactHud(context);
}

}  // namespace qv::games::seams
