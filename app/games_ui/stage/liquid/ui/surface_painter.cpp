#include "games_ui/stage/liquid/ui/surface_painter.h"

#include <QPaintEngine>

#include <algorithm>
#include <cmath>

#include "base/ui/paint_pool.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"

namespace qv::stage {

void LiquidSurfacePainter::paint(QPainter& canvas, const QSizeF& size, double press,
                                 std::optional<double> clock) {
  const double w = size.width(), h = size.height();
  if (w <= 0 || h <= 0 || lang_ == nullptr) return;
  const QRectF rect = QRectF(0, 0, w, h).adjusted(kInset, kInset, -kInset, -kInset);
  // Smaller than its own inset: no shape fits.
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const double p = std::clamp(press, kPressMin, kPressMax);
  // Breathing only scales the canvas, so a breathing surface at rest keeps
  // its outline as a still one does.
  const bool still = std::abs(p) < 0.01;
  QPainterPath built;
  const QPainterPath* path = &cached_;
  if (!still || !cachedSize_ || *cachedSize_ != size) {
    built = liquidPath(rect, *lang_, fold_, p);
    ++pathBuilds_;
    if (still) {
      cached_ = built;
      cachedSize_ = size;
    } else {
      path = &built;
    }
  }
  canvas.save();
  const bool breathes = clock && breath_ > 0;
  if (breathes) {
    const double k = 1 + breath_ * std::sin(0.9 * *clock + 0.37 * seed_);
    canvas.translate(w / 2, h / 2);
    canvas.scale(k, k);
    canvas.translate(-w / 2, -h / 2);
  }
  const QPaintEngine* engine = canvas.paintEngine();
  if (still && engine != nullptr && engine->type() == QPaintEngine::Raster) {
    const qreal ratio = canvas.device() != nullptr ? canvas.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(w * ratio)),
                       static_cast<int>(std::ceil(h * ratio)));
    if (body_.size() != pixels || body_.devicePixelRatio() != ratio) {
      body_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      body_.setDevicePixelRatio(ratio);
      body_.fill(Qt::transparent);
      QPainter p(&body_);
      p.setRenderHints(canvas.renderHints());
      paintLiquid(p, *path, rect, *lang_, look_(0), true, fold_);
      ++bodyRenders_;
      lay_.reset();
    }
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, breathes);
    const QRectF target(0, 0, body_.deviceIndependentSize().width(),
                        body_.deviceIndependentSize().height());
    // Qt's raster engine hands a fill of 96 spans or more to its pool and
    // waits for it; a scaled blit gives it up to three spans a row (both
    // edges and the inside). A tall breathing body is drawn in bands of
    // rows under that, each row's spans blended together as Qt blends them
    // unsplit, so nothing is handed over. A blit at its own size is not
    // split.
    // A breathing body is laid straight into the canvas's rows where the
    // canvas allows, the bytes Qt draws below.
    if (breathes && !lay_) lay_.emplace(body_);  // only breathing bodies are laid
    if (breathes && lay_->lay(canvas, target)) {
      canvas.restore();
      return;
    }
    const QRectF device = canvas.deviceTransform().mapRect(target);
    if (breathes && device.height() >= 32) {
      ui::drawInBands(canvas, device.toAlignedRect().adjusted(-1, -1, 1, 1), 31,
                      [&](QPainter& on) { on.drawImage(target, body_); });
    } else {
      canvas.drawImage(target, body_);
    }
  } else {
    paintLiquid(canvas, *path, rect, *lang_, look_(p), true, fold_);
  }
  canvas.restore();
}

}  // namespace qv::stage
