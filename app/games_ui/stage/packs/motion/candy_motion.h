// The candy pack's motion: a candy-coloured pill that bounces in from the
// side of the player whose turn begins and wobbles like jelly, heavy
// sprinkles and long-floating bubbles, and banner letters that drop in with
// a bounce and squash on landing.
#pragma once

#include <QPainter>
#include <QSizeF>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

class QWidget;

namespace qv::stage {

// The toolkit's bouncing ease-out.
double bounceOut(double t) noexcept;

// Where the pill stands at t: its horizontal offset from the strip's
// centre and its squash (scales about its bottom centre).
struct PillPose {
  double dx = 0;
  double sx = 1, sy = 1;
};
PillPose candyPill(double t, bool myTurn, bool fullEffects, double W) noexcept;

void paintCandyTransition(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t);
QWidget* candyTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);

std::optional<FxRecipe> candyFx(std::string_view name, const StageFxCtx& ctx);

class CandyText final : public StageTextStyle {
 public:
  static constexpr Argb kShadow = 0xC8FF8AC4;

  static const CandyText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;

  // The squash amplitude of a banner.
  static double amplitude(const StageBannerSpec& spec) noexcept;
  struct Jelly {
    double dy = 0;
    double sx = 1, sy = 1;
    double opacity = 1;
  };
  // A letter (or the words) at progress p.
  static Jelly jelly(double p, double fs, double amp) noexcept;
};

}  // namespace qv::stage
