/*
 * Draws a rounded rectangle whose corner radius is fitted to the rectangle it is given; paint
 * fills the same path that outerPath hands out.
 */
#include "games_ui/stage/packs/pack_shapes.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

void RoundedShape::outerPath(QPainterPath& out, const QRectF& rect) const {
  const double half = std::min(rect.width(), rect.height()) / 2;
  // For a 100 by 40 rectangle half is 20: radius -1 gives 20, 30 is cut to 20 and 8 stays 8.
  const double r = radius_ < 0 ? half : std::min(radius_, half);
  out = QPainterPath();
  out.addRoundedRect(rect, r, r);
}

void RoundedShape::paint(QPainter& canvas, const QRectF& rect) const {
  if (!fill_) return;
  QPainterPath path;
  outerPath(path, rect);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.fillPath(path, qcolor(*fill_));
  canvas.restore();
}

}  // namespace qv::stage
