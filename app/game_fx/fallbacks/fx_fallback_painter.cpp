/*
 * Looks up effect painters by name and draws the plain glow, ring and sparks of the generic one.
 * That painter answers in two steps: reach gives the rectangle to damage and paint draws inside
 * it, both from the same fade, size and edge distance, so a change to one formula belongs in the
 * other too. The picture follows from the request and the layer size alone. The table holds
 * borrowed pointers, so a painter must outlive each table that names it.
 */
#include "game_fx/fallbacks/fx_fallback_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "game_fx/fallbacks/paint_support.h"

namespace qv::fx {

// On an 800 × 600 layer the point (100, 250) has 100 pixels of room. A point outside the layer
// gives a negative distance, which the floor of 1 replaces.
double FxFallbackPainter::edgeRoom(QPointF p, QSizeF layer) noexcept {
  return std::max(1.0, std::min({p.x(), layer.width() - p.x(), p.y(), layer.height() - p.y()}));
}

QPainter::CompositionMode FxFallbackPainter::blend(const FxFallbackRequest& request) const {
  return paint::blendFor(request.light);
}

// A repeated name swaps the painter in place and keeps its first position. The index stores
// positions, not pointers, so a copied table still works.
void FxFallbackTable::set(const std::string& name, const FxFallbackPainter* painter) {
  if (auto it = index_.find(name); it != index_.end()) {
    entries_[it->second].second = painter;
    return;
  }
  index_.emplace(name, entries_.size());
  entries_.emplace_back(name, painter);
}

const FxFallbackPainter* FxFallbackTable::find(std::string_view name) const {
  if (auto it = index_.find(name); it != index_.end()) return entries_[it->second].second;
  return nullptr;
}

std::optional<QRectF> FxGenericFallback::reach(QSizeF layer,
                                               const FxFallbackRequest& request) const {
  const double u = request.u();
  const double a = request.life > 0 ? request.strength * std::pow(1 - u, 1.6) : request.strength;
  // An empty rectangle means no damage, whereas nullopt would mean the whole layer.
  if (a <= 0.003) return QRectF();  // faded out: nothing drawn
  const QPointF origin(request.origin.x, request.origin.y);
  const double room = edgeRoom(origin, layer);
  const double size = request.size > 0 ? request.size : 0.18;
  const double growth = request.life > 0 ? u : 1;
  // On a 600 pixel layer with size 0.18, halfway through the life, this is 108 × 0.85 = 91.8
  // pixels unless the edge is nearer.
  const double radius = std::min(size * layer.height() * (0.9 * growth + 0.4), room);
  // The disc and its ring stay within the radius; a spark's centre lies
  // within 1.5 × (0.3 + u) of it and short of the edge, its dot 1.6 round.
  // Two pixels more for the smoothed edges.
  const double spark = std::min(1.5 * radius * (0.3 + u), room - 3) + 1.6;
  const double half = std::max(radius, spark) + 2;
  return QRectF(origin.x() - half, origin.y() - half, 2 * half, 2 * half);
}

void FxGenericFallback::paint(QPainter& canvas, QSizeF layer,
                              const FxFallbackRequest& request) const {
  using paint::colour;
  const double u = request.u();
  const double a = request.life > 0 ? request.strength * std::pow(1 - u, 1.6) : request.strength;
  if (a <= 0.003) return;
  const QPointF origin(request.origin.x, request.origin.y);
  const double room = edgeRoom(origin, layer);
  const double reach = request.size > 0 ? request.size : 0.18;
  const double growth = request.life > 0 ? u : 1;
  const double radius = std::min(reach * layer.height() * (0.9 * growth + 0.4), room);
  const FxPalette& pal = request.palette;
  const Argb main = request.light ? pal.shade() : pal.core();

  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setCompositionMode(paint::blendFor(request.light));
  canvas.setPen(Qt::NoPen);

  paint::fillFadingDisc(canvas, origin, radius,
                        paint::stops({{0, colour(main, 0.5 * a)},
                                      {0.45, colour(pal.glow(), 0.18 * a)},
                                      {1, colour(pal.glow(), 0)}}));

  const double ring = std::min(0.85 * radius, room - 2);
  if (ring > 2) {
    paint::strokeCircle(canvas, origin, ring, QPen(colour(main, 0.9 * a), 1.5));
    canvas.setPen(Qt::NoPen);
  }

  paint::Random random = paint::Random::fromSeed(request.seed);
  const QColor spark = colour(pal.spark(), a * (1 - u) * 0.9);
  QPainterPath dot;
  for (int i = 0; i < 8; ++i) {
    // Both numbers are drawn before the skip below, so a spark left out does not shift the places
    // of the later ones.
    const double p = random.next();
    const double q = random.next();
    const double d = std::min((q + 0.5) * radius * (0.3 + u), room - 3);
    // Near the border room - 3 can fall below zero; such sparks are dropped.
    if (d < 1) continue;
    const double angle = 2 * paint::kPi * p;
    dot.clear();
    dot.addEllipse(origin + QPointF(d * std::cos(angle), d * std::sin(angle)), 1.6, 1.6);
    paint::fillPath(canvas, dot, spark);
  }
  canvas.restore();
}

}  // namespace qv::fx
