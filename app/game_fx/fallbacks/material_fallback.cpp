#include "game_fx/fallbacks/material_fallback.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "game_fx/fallbacks/paint_support.h"

namespace qv::fx {

namespace {

using paint::colour;

// Colour c at alpha k.
Argb at(Argb c, double k) {
  const auto alpha = static_cast<Argb>(std::clamp(std::lround(k * 255), 0L, 255L));
  return (c & 0x00FFFFFFu) | (alpha << 24);
}

paint::Scratch& materialScratch() {
  thread_local paint::Scratch scratch;
  return scratch;
}

}  // namespace

QRectF FxMaterialFallback::panelFor(QSizeF layer) noexcept {
  const double w = 0.72 * layer.width();
  const double h = 0.6 * layer.height();
  return QRectF((layer.width() - w) / 2, (layer.height() - h) / 2, w, h);
}

QPainterPath FxMaterialFallback::shapeFor(QSizeF layer) {
  const QRectF panel = panelFor(layer);
  const double radius = 0.11 * std::min(panel.width(), panel.height());
  QPainterPath path;
  path.addRoundedRect(panel, radius, radius);
  return path;
}

FxMaterialFallback::Style FxMaterialFallback::style(const FxPalette& p, bool light) const {
  // The families' own looks ("neon", "paper", ...) are keyed by names no
  // registered effect carries, so every effect but liquid metal takes the
  // default look.
  if (name_ == "liquidMetal") {
    return {{paint::mix(p.spark(), p.core(), 0.3), paint::mix(p.shade(), p.core(), 0.4),
             paint::mix(p.spark(), p.core(), 0.5)},
            p.spark(),
            p.core(),
            0.5};
  }
  if (light) {
    return {
        {at(p.core(), 0.55), at(p.glow(), 0.5), at(p.shade(), 0.55)}, p.spark(), p.shade(), 0.6};
  }
  return {{at(p.core(), 0.3), at(p.glow(), 0.22), at(p.shade(), 0.32)}, p.spark(), p.core(), 0.8};
}

void FxMaterialFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const double a = std::clamp(r.strength, 0.0, 1.0);
  if (a <= 0.003) return;
  const QRectF panel = panelFor(layer);
  const QPainterPath shape = shapeFor(layer);
  const double tau = r.reduceMotion ? 0 : r.t;
  const Style s = style(r.palette, r.light);

  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);

  const double c =
      std::min(0.35 * std::min(panel.width(), panel.height()),
               0.4 * std::min(layer.width() - panel.width(), layer.height() - panel.height()));
  if (s.shadow > 0 && c > 2) {
    const double grow = 0.1 * c;
    const QRectF grown = panel.adjusted(-grow, -grow, grow, grow);
    const double radius = 0.11 * std::min(panel.width(), panel.height()) + grow;
    paint::drawBlurred(canvas, materialScratch(), QRectF(QPointF(0, 0), layer), grown, 0.5 * c,
                       QPainter::CompositionMode_SourceOver, [&](QPainter& p) {
                         p.setPen(Qt::NoPen);
                         p.setBrush(colour(s.edge, 0.12 * s.shadow * a));
                         p.drawRoundedRect(grown, radius, radius);
                       });
  }

  canvas.setOpacity(a);
  QLinearGradient body(panel.topLeft(), panel.bottomRight());
  body.setStops(
      paint::stops({{0, colour(s.body[0])}, {0.55, colour(s.body[1])}, {1, colour(s.body[2])}}));
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(body);
  canvas.drawPath(shape);

  const double phase = std::fmod(0.12 * tau, 1.0);
  const double x = panel.left() - 40 + (panel.width() + 80) * phase;
  QLinearGradient sheen(QPointF(x - 40, panel.top()), QPointF(x + 40, panel.bottom()));
  sheen.setStops(paint::stops(
      {{0, colour(s.sheen, 0)}, {0.5, colour(s.sheen, 0.28 * a)}, {1, colour(s.sheen, 0)}}));
  // The band clipped to the panel is the panel filled with the band.
  canvas.setBrush(sheen);
  canvas.drawPath(shape);

  canvas.setOpacity(1);
  QLinearGradient rim(panel.topLeft(), panel.bottomRight());
  rim.setStops(paint::stops({{0, colour(s.sheen, 0.85 * a)}, {1, colour(s.edge, 0.35 * a)}}));
  const QRectF inner = panel.adjusted(0.5, 0.5, -0.5, -0.5);
  const double innerRadius = std::max(0.0, 0.11 * std::min(panel.width(), panel.height()) - 0.5);
  QPen pen(QBrush(rim), 1);
  pen.setCapStyle(Qt::FlatCap);
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  canvas.drawRoundedRect(inner, innerRadius, innerRadius);
  canvas.restore();
}

}  // namespace qv::fx
