// The neon pack's motion: a glowing slash with trailing chevrons across the
// turn strip, faster and shorter-lived particles, and banner words that
// slam in from a large scale with a chromatic split, scan lines and a
// jitter.
#pragma once

#include <QPainter>
#include <QSizeF>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

class QWidget;

namespace qv::stage {

class SlashPainter {
 public:
  double progress = 0;
  double direction = 1;  // +1 the local player's turn, −1 the opponent's
  bool full = true;
  bool minimal = false;
  bool wide = true;

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const SlashPainter& old) const noexcept { return progress != old.progress; }

  // Where the slash's head is at progress t on a strip w wide.
  static double headX(double t, double direction, double w) noexcept;
  // How many bars and chevrons a quality draws.
  int bars() const noexcept { return minimal ? 1 : full ? 3 : 2; }
  int chevrons() const noexcept { return minimal ? 2 : 4; }
};

void paintNeonTransition(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t);
QWidget* neonTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);
// The transition's opacity at t.
double neonTransitionOpacity(double t) noexcept;

std::optional<FxRecipe> neonFx(std::string_view name, const StageFxCtx& ctx);

class NeonText final : public StageTextStyle {
 public:
  static const NeonText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;

  // The overshoot the words slam in from: scale 1 + a at t = 0.
  static double overshoot(StageBannerKind kind) noexcept;
  static double scaleAt(StageBannerKind kind, double t) noexcept;
  // The glitch g at t.
  static double glitch(const StageBannerSpec& spec, double t) noexcept;
};

}  // namespace qv::stage
