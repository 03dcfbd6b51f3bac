#include "games_ui/stage/liquid/ui/liquid_border.h"

#include "games_ui/stage/liquid/ui/liquid_shapes.h"

namespace qv::stage {

namespace {
QRectF surfaceOf(const QRectF& rect) {
  return rect.adjusted(LiquidBorder::kInset, LiquidBorder::kInset, -LiquidBorder::kInset,
                       -LiquidBorder::kInset);
}
}  // namespace

void LiquidBorder::paint(QPainter& canvas, const QRectF& rect) const {
  // A rect too small to hold the surface draws nothing rather than an
  // outline turned inside out.
  const QRectF r = surfaceOf(rect);
  if (rect.isEmpty() || r.isEmpty()) return;
  paintLiquid(canvas, liquidPath(r, *lang_), r, *lang_, look_, fill_);
}

void LiquidBorder::outerPath(QPainterPath& out, const QRectF& rect) const {
  const QRectF r = surfaceOf(rect);
  out = r.isEmpty() ? QPainterPath() : liquidPath(r, *lang_);
}

}  // namespace qv::stage
