// The retro handheld pack's motion: its particle tuning, the turn
// transition (a cream plate that jumps across the turn strip in four
// snapped steps) and the banner lettering that types itself in eight steps.
#pragma once

#include <QWidget>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {

// Ring recipes keep their speed and last 80 %; every other particle becomes
// a square pixel, 15 % slower, 20 % shorter-lived, 50 % larger, drag 3.
std::optional<FxRecipe> retroFx(std::string_view name, const StageFxCtx& ctx);

// The turn plate: cream with a rim of the player's colour and a seven-cell
// chevron pointing in from its side.
class RetroPlatePainter {
 public:
  explicit RetroPlatePainter(bool mine) : mine_(mine) {}
  void paint(QPainter& canvas, const QSizeF& size) const;
  bool shouldRepaint(const RetroPlatePainter& old) const noexcept { return mine_ != old.mine_; }
  // The chevron's cells in a plate of that size.
  static std::vector<QRectF> arrowCells(bool mine, const QSizeF& size);

 private:
  bool mine_;
};

// The horizontal offset of the plate at t in a strip `width` wide: in from
// one side by t = 0.3, at rest to 0.75, out to the other by t = 1.
double retroTurnOffset(bool mine, double t, double width) noexcept;
// The transition's view at t (drawn over again for every t).
QWidget* retroTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);

class RetroText final : public StageTextStyle {
 public:
  static const RetroText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;
  // Whether the banner types itself, and how many characters show at t.
  static bool types(const StageBannerSpec& spec) noexcept;
  static int shown(int count, double t) noexcept;
};

}  // namespace qv::stage
