#include "games_ui/stage/liquid/ui/liquid_field_painter.h"

#include <algorithm>
#include <cmath>

#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

void LiquidFieldPainter::paint(QPainter& canvas, const QSizeF& size) {
  if (size.isEmpty() || !controller_.hasImpulses()) return;
  if (program_ == nullptr) {
    paintFallback(canvas, size);
    return;
  }
  packLiquidInputs(controller_, spec_, size.width(), size.height(), intensity_, inputs_);
  program_->fill(canvas, QRectF(QPointF(0, 0), size), inputs_);
}

void LiquidFieldPainter::paintFallback(QPainter& canvas, const QSizeF& size) const {
  canvas.save();
  for (const LiquidImpulse& im : controller_.impulses) {
    const double age = controller_.time - im.born;
    const double a = std::exp(-2.2 * age) * im.strength * intensity_;
    if (a < 0.02) continue;
    const QPointF at(im.pos.x * size.width(), im.pos.y * size.height());
    if (im.kind == ImpulseKind::trail) {
      const double r = age * 8 + 10;
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(qcolor(im.color, std::clamp(a * 0.6, 0.0, 1.0)));
      canvas.drawEllipse(at, r, r);
    } else {
      const double r = (age * 0.55 + 0.012) * size.height();
      canvas.setPen(QPen(qcolor(im.color, std::clamp(a * 0.8, 0.0, 1.0)), 3.0));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawEllipse(at, r, r);
    }
  }
  canvas.restore();
}

}  // namespace qv::stage
