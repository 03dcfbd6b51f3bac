#include "games_ui/stage/packs/hooks/kept_sprites.h"

#include <QPaintEngine>

#include <algorithm>
#include <bit>
#include <cmath>

namespace qv::stage {

std::uint64_t spriteKey(std::uint64_t seed, double value) noexcept {
  return spriteKey(seed, std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value));
}

bool KeptSprites::placeOf(const QPainter& canvas, const QRectF& bounds, int maxPixels, Place& out) {
  const QPaintEngine* engine = canvas.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  if (canvas.opacity() < 1 || canvas.compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  if (!(bounds.width() > 0) || !(bounds.height() > 0)) return false;
  const QTransform t = canvas.deviceTransform();
  if (t.type() > QTransform::TxScale || !(t.m11() > 0) || t.m11() != t.m22()) return false;
  const double s = t.m11();
  const QPointF corner = t.map(bounds.topLeft());
  const double ox = std::floor(corner.x()), oy = std::floor(corner.y());
  out.scale = s;
  out.fx = corner.x() - ox;
  out.fy = corner.y() - oy;
  const double w = std::ceil(out.fx + bounds.width() * s);
  const double h = std::ceil(out.fy + bounds.height() * s);
  if (!(w * h <= maxPixels) || std::abs(ox) > 1e6 || std::abs(oy) > 1e6) return false;
  out.at = QPoint(int(ox), int(oy));
  out.pixels = QSize(int(w), int(h));
  out.local = QTransform(s, 0, 0, s, t.dx() - ox, t.dy() - oy);
  return true;
}

void KeptSprites::blit(QPainter& canvas, const QImage& image, QPoint at, double opacity,
                       const QRect& source) {
  // Put back by hand: a save allocates the engine's state.
  const QTransform world = canvas.worldTransform();
  const double was = canvas.opacity();
  const bool smooth = canvas.testRenderHint(QPainter::SmoothPixmapTransform);
  canvas.setOpacity(opacity);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
  canvas.resetTransform();
  canvas.setWorldTransform(QTransform::fromTranslate(at.x(), at.y()) *
                           canvas.deviceTransform().inverted());
  if (source.isNull())
    canvas.drawImage(QPointF(0, 0), image);
  else
    canvas.drawImage(QPointF(0, 0), image, source);
  canvas.setWorldTransform(world);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  canvas.setOpacity(was);
}

QImage& KeptSprites::pictureFor(const Place& place, const QSizeF& size, std::uint64_t key,
                                bool& fresh) {
  ++clock_;
  for (Entry& e : entries_) {
    if (e.key == key && e.w == size.width() && e.h == size.height() && e.scale == place.scale &&
        std::abs(e.fx - place.fx) < 1e-9 && std::abs(e.fy - place.fy) < 1e-9) {
      e.used = clock_;
      fresh = false;
      return e.image;
    }
  }
  Entry* slot = nullptr;
  if (entries_.size() < capacity_) {
    slot = &entries_.emplace_back();
  } else {
    slot = &*std::min_element(entries_.begin(), entries_.end(),
                              [](const Entry& a, const Entry& b) { return a.used < b.used; });
  }
  slot->key = key;
  slot->w = size.width();
  slot->h = size.height();
  slot->scale = place.scale;
  slot->fx = place.fx;
  slot->fy = place.fy;
  slot->used = clock_;
  if (slot->image.size() != place.pixels)
    slot->image = QImage(place.pixels, QImage::Format_ARGB32_Premultiplied);
  slot->image.fill(Qt::transparent);
  ++draws_;
  fresh = true;
  return slot->image;
}

}  // namespace qv::stage
