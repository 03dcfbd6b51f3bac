#include "games_ui/stage/liquid/ui/liquid_field_painter.h"

#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "base/ui/span_rows.h"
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
  // Smooth whoever paints: the stage's field, the gallery and the bench.
  canvas.setRenderHint(QPainter::Antialiasing, true);
  // Rings reach hundreds of pixels across; on the raster engine they are
  // drawn row by row (Qt's pixels within 2 levels), elsewhere by Qt.
  const std::optional<ui::SpanCanvas> rows = ui::SpanCanvas::of(canvas);
  // Impulses born together at one place (a press and its release) ring
  // along one outline: it is rasterised once and laid in each colour in
  // turn, which blends every pixel as drawing the rings one by one does.
  constexpr std::size_t kHeld = 8;
  std::array<QColor, kHeld> held;
  std::size_t heldCount = 0;
  QPointF heldAt;
  double heldR = 0;
  const auto rings = [&] {
    if (heldCount == 0) return;
    QPainterPath circle;
    circle.addEllipse(heldAt, heldR, heldR);
    const std::span<const QColor> colours(held.data(), heldCount);
    heldCount = 0;
    if (rows && ui::SpanRows::strokeInColours(*rows, circle, QPen(colours[0], 3.0), colours)) {
      return;
    }
    canvas.setBrush(Qt::NoBrush);
    for (const QColor& colour : colours) {
      canvas.setPen(QPen(colour, 3.0));
      canvas.drawEllipse(heldAt, heldR, heldR);
    }
  };
  for (const LiquidImpulse& im : controller_.impulses) {
    const double age = controller_.time - im.born;
    const double a = std::exp(-2.2 * age) * im.strength * intensity_;
    if (a < 0.02) continue;
    const QPointF at(im.pos.x * size.width(), im.pos.y * size.height());
    if (im.kind == ImpulseKind::trail) {
      rings();
      const double r = age * 8 + 10;
      const QColor colour = qcolor(im.color, std::clamp(a * 0.6, 0.0, 1.0));
      QPainterPath disc;
      disc.addEllipse(at, r, r);
      if (rows && ui::SpanRows::fill(*rows, disc, colour)) continue;
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(colour);
      canvas.drawEllipse(at, r, r);
    } else {
      const double r = (age * 0.55 + 0.012) * size.height();
      if (heldCount > 0 &&
          (at.x() != heldAt.x() || at.y() != heldAt.y() || r != heldR || heldCount == kHeld)) {
        rings();
      }
      held[heldCount++] = qcolor(im.color, std::clamp(a * 0.8, 0.0, 1.0));
      heldAt = at;
      heldR = r;
    }
  }
  rings();
  canvas.restore();
}

}  // namespace qv::stage
