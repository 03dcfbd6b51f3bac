// Where the liquid, hero and trail painters reach pack art: the pack's
// installed art for the style, else the interim art every style keeps until
// its pack draws its own. Path hooks of the interim art give the generic
// rounded outline; its drawing hooks draw nothing; its poses are at rest.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include "games_ui/stage/style/pack_art.h"

namespace qv::stage {

// The installed art of the style, or the interim art.
const PackArt& artFor(LiquidStyle style);

// The interim art. Packs whose art covers only some hooks derive from it.
class InterimArt : public PackArt {
 public:
  bool retroPath(QPainterPath& out, const QRectF& rect, double step) const override;
  bool origamiPath(QPainterPath& out, const QRectF& rect, double corner) const override;
  bool stainedLancetPath(QPainterPath& out, const QRectF& rect, double corner) const override;
  bool clayDashed(QPainterPath& out, const QPainterPath& outline, double dash,
                  double gap) const override;
  bool diamond(QPainterPath& out, const QPointF& centre, double radius) const override;
  static const InterimArt& instance();
};

namespace art {

QPainterPath retroPath(const QRectF& rect, double step);
QPainterPath origamiPath(const QRectF& rect, double corner);
QPainterPath stainedLancetPath(const QRectF& rect, double corner);
QPainterPath clayDashed(const QPainterPath& outline, double dash, double gap);
// The holo diamond: corners `radius` above, right of, below and left of the
// point, walked clockwise from the top.
QPainterPath holoDiamond(const QPointF& centre, double radius);

}  // namespace art
}  // namespace qv::stage
