// The sunset synthwave pack's motion: a glowing band sweeping across the
// stage for a turn, its particle tuning, and chrome banner lettering whose
// tracking closes as it rises in.
#pragma once

#include <QPainter>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {

std::optional<FxRecipe> sunsetFx(std::string_view name, const StageFxCtx& ctx);

class SunsetBand {
 public:
  SunsetBand(double t, double direction, bool plain, bool wide)
      : t_(t), direction_(direction), plain_(plain), wide_(wide) {}
  void paint(QPainter& canvas, const QSizeF& size) const;
  // The band's box in a stage of this size.
  QRectF bandRect(const QSizeF& size) const;
  bool shouldRepaint(const SunsetBand& old) const noexcept { return t_ != old.t_; }

 private:
  double t_;
  double direction_;
  bool plain_;
  bool wide_;
};

QWidget* sunsetTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);

class SunsetText final : public StageTextStyle {
 public:
  static const SunsetText& instance();

  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;
  // Letter spacing at eased progress e: closes from 0.17 F (0.10 F below
  // full quality) to 0.05 F.
  static double tracking(double e, double fontSize, bool lite) noexcept;
  // The chrome gradient over a text's box: a pale top, a hard edge at 52 %,
  // a sunset bottom.
  static QLinearGradient chrome(const QRectF& bounds);
};

}  // namespace qv::stage
