// The clay felt pack's motion: its particle tuning, the turn transition (a
// stitched pill that slides across the turn strip and squashes as it
// lands) and the banner lettering that drops in as soft lumps.
#pragma once

#include <QWidget>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {

std::optional<FxRecipe> clayFx(std::string_view name, const StageFxCtx& ctx);

// The pill behind the turn label: a shadow, the body and white stitches.
class ClayPillPainter {
 public:
  explicit ClayPillPainter(Argb colour) : colour_(colour) {}
  void paint(QPainter& canvas, const QSizeF& size) const;
  bool shouldRepaint(const ClayPillPainter& old) const noexcept { return colour_ != old.colour_; }

 private:
  Argb colour_;
};

// Where the pill stands at t in a strip `width` wide, and its squash.
struct ClayTurnPose {
  double dx = 0;
  double squash = 0;
};
ClayTurnPose clayTurnPose(bool mine, bool fullEffects, double t, double width) noexcept;
QWidget* clayTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);

// One letter (or the whole text) falling from 0.9 × size above its place,
// squashing and stretching in antiphase while the wobble dies out.
struct ClayLump {
  double rise = 0;  // px above its place
  double sx = 1, sy = 1;
  double opacity = 1;
};

class ClayText final : public StageTextStyle {
 public:
  static const ClayText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;
  // The squash amount of a banner: 0.3 with full effects, else 0.22, and
  // 0.6 of that for turn banners.
  static double squashOf(const StageBannerSpec& spec) noexcept;
  static ClayLump lump(double a, double size, double amount) noexcept;
};

}  // namespace qv::stage
