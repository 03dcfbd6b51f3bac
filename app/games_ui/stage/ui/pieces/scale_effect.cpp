/*
 * Scales and fades a widget by drawing its rendered pixmap through a painter transform about the
 * centre, and tells Qt about the changed bounds before asking for a repaint.
 */
#include "games_ui/stage/ui/pieces/scale_effect.h"

#include <QPainter>
#include <QTransform>

namespace qv::stage {

void ScaleEffect::set(double scale, double opacity) {
  if (scale == scale_ && opacity == opacity_) return;
  scale_ = scale;
  opacity_ = opacity;
  updateBoundingRect();
  update();
}

QRectF ScaleEffect::boundingRectFor(const QRectF& rect) const {
  const QPointF c = rect.center();
  const QTransform t =
      QTransform::fromTranslate(c.x(), c.y()).scale(scale_, scale_).translate(-c.x(), -c.y());
  // The union keeps the unscaled rectangle covered when the scale is below 1. A 100 by 100 source
  // at 1.03 reports 103 by 103, at 0.5 still 100 by 100.
  return t.mapRect(rect).united(rect);
}

void ScaleEffect::draw(QPainter* painter) {
  if (opacity_ <= 0) return;
  // At rest the source is drawn directly, without the detour through a pixmap and its resampling.
  if (scale_ == 1 && opacity_ >= 1) {
    drawSource(painter);
    return;
  }
  QPoint offset;
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
  if (pixmap.isNull()) return;
  const QPointF c = QRectF(offset, pixmap.deviceIndependentSize()).center();
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setOpacity(painter->opacity() * opacity_);
  painter->translate(c);
  painter->scale(scale_, scale_);
  painter->translate(-c);
  painter->drawPixmap(offset, pixmap);
  painter->restore();
}

}  // namespace qv::stage
