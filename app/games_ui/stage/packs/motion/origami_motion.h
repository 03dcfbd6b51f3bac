// The origami pack's motion: strips folding open across the stage for a
// turn, its particle tuning, and banners on a folded paper sheet that swings
// down like a flap.
#pragma once

#include <QPainter>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {

std::optional<FxRecipe> origamiFx(std::string_view name, const StageFxCtx& ctx);

// The turn's strips: each folds open from a line to its slot, one after
// another from the left (direction +1) or the right (−1).
class OrigamiStripPainter {
 public:
  OrigamiStripPainter(double direction, double progress, int count, Argb colour)
      : direction_(direction), progress_(progress), count_(count), colour_(colour) {}
  void paint(QPainter& canvas, const QSizeF& size) const;
  // How far strip i (in opening order) is open (0..1), and its slot from
  // the left.
  double openness(int i) const noexcept;
  int slotOf(int i) const noexcept;
  bool shouldRepaint(const OrigamiStripPainter& old) const noexcept;
  static int countOf(StageQuality quality) noexcept;

 private:
  double direction_;
  double progress_;
  int count_;
  Argb colour_;
};

// The strips' progress at transition progress t: folded open by 0.3,
// folded away after 0.75.
double origamiStripProgress(double t) noexcept;
QWidget* origamiTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);

class OrigamiText final : public StageTextStyle {
 public:
  static const OrigamiText& instance();

  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;
  // The sheet's rim for a banner kind.
  static Argb rim(StageBannerKind kind) noexcept;
  // The sheet at its own size (the words padded, at least 1.5 F wide),
  // centred in a box, and the scale (at most 1) at which it fits there.
  struct Sheet {
    QRectF rect;
    double scale = 1;
  };
  static Sheet sheetOf(const QRectF& box, const StageBannerSpec& spec);
  // The words' lettering: the banner's own type, in ink, at 32 px when it
  // names no size.
  static StageTypeStyle styleOf(const StageBannerSpec& spec);
  // The sheet alone: a white origami surface whose rim is the kind's.
  static void paintSheet(QPainter& canvas, const QRectF& rect, Argb rim);
};

}  // namespace qv::stage
