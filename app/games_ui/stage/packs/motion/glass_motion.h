// The glass pack's motion: a translucent rippling band of liquid that flows
// in from the side of the player whose turn begins, slower, larger and more
// damped particles, and banner letters that rise and wobble like jelly
// while a gloss sweeps across them.
#pragma once

#include <QPainter>
#include <QSizeF>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

class QWidget;

namespace qv::stage {

class LiquidBand {
 public:
  double progress = 0;
  double direction = 1;  // +1 the local player's turn, −1 the opponent's
  double amplitude = 7;
  int streaks = 3;

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const LiquidBand& old) const noexcept { return progress != old.progress; }

  // The band's outline on a strip of that size: the upper edge out, the
  // lower edge back.
  QPainterPath outline(QSizeF size) const;
  static constexpr int kCorners = 50;
  int corners(QSizeF size, QPointF* out) const;
  // The x its leading end reaches at t.
  static double reach(double t, double direction, double w) noexcept;
};

void paintGlassTransition(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t);
QWidget* glassTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);
double glassTransitionOpacity(double t) noexcept;

std::optional<FxRecipe> glassFx(std::string_view name, const StageFxCtx& ctx);

class GlassText final : public StageTextStyle {
 public:
  static const GlassText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;

  // Where the gloss streak's centre stands across the box at sweep g; none
  // before and after the sweep.
  static std::optional<double> glossAt(double g) noexcept;
  // The gloss sweep at t.
  static double sweep(double t) noexcept;
  // Lays the gloss over whatever the layer holds (source-atop).
  static void gloss(QPainter& layer, const QRectF& box, double g);
  // A letter's squash at lite quality: (horizontal, vertical) scale.
  static std::pair<double, double> liteSquash(StageBannerKind kind, double t) noexcept;
};

}  // namespace qv::stage
