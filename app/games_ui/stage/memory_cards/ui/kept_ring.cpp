/*
 * Draws a card's ring once into a transparent picture of the canvas's full size and lays that
 * picture over each canvas that asks for the same ring at the same size and scale. A request goes
 * through the canvas checks, then a search of a few kept slots, then a redraw on a miss, and ends
 * in one composite of the touched rows. Separately, it finds simple shapes inside a body outline
 * and remembers them. All state is per thread, so nothing is locked.
 */
#include "games_ui/stage/memory_cards/ui/kept_ring.h"

#include <QImage>
#include <QPaintEngine>

#include <algorithm>
#include <array>
#include <optional>

#include "base/ui/span_canvas.h"

namespace qv::stage {

namespace {

thread_local bool shortcutsOn = true;

struct Kept {
  KeptRingKey key;
  QSize pixels;
  double dpr = 0;
  double scale = 0;  // device pixels per logical one
  QImage picture;
  ui::TouchedRows shown;
  unsigned used = 0;
};

// A few: a frame seldom holds pops of more than one age and size.
thread_local std::array<Kept, 3> kept;
// Stamps start at 1, so a slot never laid keeps 0 and is taken before a used one.
thread_local unsigned uses = 0;

}  // namespace

void setPopShortcuts(bool enabled) noexcept {
  shortcutsOn = enabled;
}

// The reference points into a per-thread ring of four entries, and a later call with a new shape
// may overwrite it, so use it before asking again.
const BodyCore& bodyCore(const KeptRingKey& body, const QPainterPath& outline, bool convex) {
  struct Core {
    KeptRingKey body;
    BodyCore core;
    bool made = false;
  };
  thread_local std::array<Core, 4> cores;
  thread_local std::size_t next = 0;
  KeptRingKey shape = body;
  // Bodies differing only in scale or colour share one entry. The outline is not compared, so it
  // must follow from the fields left.
  shape.scale = 0;
  shape.colour = {};
  for (const Core& c : cores) {
    if (c.made && c.body == shape) return c.core;
  }
  Core& c = cores[next];
  next = (next + 1) % cores.size();
  c = {.body = shape, .core = {}, .made = true};
  // The narrowest inset of the corners the outline holds, at the smallest
  // margin along the sides; empty when none fits.
  const QRectF rect(body.x, body.y, body.width, body.height);
  const double side = std::min(body.width, body.height);
  // On a 100 by 140 body the first tall try insets 4 at the sides and 0.5 at the ends, giving 92
  // by 139.
  const auto find = [&](bool tall) {
    for (const double m : {0.5, 1.5, 3.0, 6.0}) {
      for (int step = 1; step <= 12; ++step) {
        const double a = 0.04 * step * side;
        const QRectF r = tall ? rect.adjusted(a, m, -a, -m) : rect.adjusted(m, a, -m, -a);
        if (r.isValid() && outline.contains(r)) return r;
      }
    }
    return QRectF();
  };
  c.core.tall = find(true);
  c.core.wide = find(false);
  if (convex) {
    for (const double f : {0.98, 0.95, 0.9, 0.8, 0.7, 0.6, 0.5}) {
      const double r = f * side / 2;
      QPainterPath circle;
      circle.addEllipse(rect.center(), r, r);
      if (outline.contains(circle)) {
        c.core.inradius = r;
        break;
      }
    }
  }
  return c.core;
}

bool layKeptRing(QPainter& canvas, const KeptRingKey& key, const QRectF& reach,
                 const std::function<void(QPainter&)>& draw) {
  if (!shortcutsOn || canvas.hasClipping() ||
      canvas.compositionMode() != QPainter::CompositionMode_SourceOver) {
    return false;
  }
  const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(canvas);
  if (!spans) return false;
  const auto* image = static_cast<const QImage*>(canvas.paintEngine()->paintDevice());
  const QTransform& t = canvas.deviceTransform();
  // Slots record no offset, so a translated canvas could match a ring drawn elsewhere.
  if (image->format() != QImage::Format_ARGB32_Premultiplied || t.dx() != 0 || t.dy() != 0) {
    return false;
  }
  const QSize pixels = image->size();
  const double dpr = image->devicePixelRatio();
  Kept* hit = nullptr;
  for (Kept& k : kept) {
    if (!k.picture.isNull() && k.key == key && k.pixels == pixels && k.dpr == dpr &&
        k.scale == t.m11()) {
      hit = &k;
    }
  }
  if (hit == nullptr) {
    hit = &kept[0];
    for (Kept& k : kept) {
      if (k.used < hit->used) hit = &k;
    }
    if (hit->picture.size() != pixels) {
      hit->picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    hit->picture.setDevicePixelRatio(dpr);
    hit->picture.fill(Qt::transparent);
    bool same = false;
    {
      // The inner scope ends the painter before the picture is replaced or composited.
      QPainter p(&hit->picture);
      p.setWorldTransform(canvas.worldTransform());
      const QTransform& u = p.deviceTransform();
      same = u.type() <= QTransform::TxScale && u.m11() == t.m11() && u.m22() == t.m22() &&
             u.dx() == 0 && u.dy() == 0;
      if (same) draw(p);
    }
    if (!same) {
      // A null picture never matches, so the slot's old key cannot claim the wiped pixels.
      hit->picture = QImage();
      return false;
    }
    // What the ring may touch, from its geometry: scanning the picture
    // for it would cost a tenth of the stroke.
    hit->shown.reset(pixels);
    // At scale 1, a reach from 10.2 to 20.7 rounds out to 10 to 21, then grows to 9 to 22.
    const QRect touched =
        t.mapRect(reach).toAlignedRect().adjusted(-1, -1, 1, 1) & hit->picture.rect();
    if (!touched.isEmpty()) hit->shown.mark(touched);
    hit->key = key;
    hit->pixels = pixels;
    hit->dpr = dpr;
    hit->scale = t.m11();
  }
  hit->used = ++uses;
  spans->composite(hit->picture, hit->shown);
  return true;
}

}  // namespace qv::stage
