/*
 * Draws the trail behind each flight as a row of marks in the pack's style. paint() goes through
 * the flights and, for each, from the second point to the last, so newer marks cover older ones.
 * mark() turns a point's place in the trail into t and lets it set the alpha and, in many styles,
 * the size. Some styles draw here with discs, lines and ovals, others hand the mark to their
 * pack's art.
 */
#include "games_ui/stage/choreo/ui/trail_painter.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

void trailDisc(QPainter& canvas, QPointF at, double r, Argb colour, double alpha) {
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(qcolor(colour, alpha));
  canvas.drawEllipse(at, r, r);
}

void trailLine(QPainter& canvas, QPointF from, QPointF to, Argb colour, double alpha,
               double width) {
  // Flat caps stop at the points. Longer caps would overlap the next segment, and the
  // half-transparent colour would show a dark joint there.
  canvas.setPen(QPen(qcolor(colour, alpha), width, Qt::SolidLine, Qt::FlatCap));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawLine(from, to);
}

}  // namespace

Argb TrailPainter::roleColour(ChoreoRole role) const {
  switch (role) {
    case ChoreoRole::mine:
      return palette_->primary;
    case ChoreoRole::good:
      return palette_->good;
    case ChoreoRole::bad:
      return palette_->bad;
    case ChoreoRole::opponent:
      // The opponent shares the return below the switch, which also gives a colour for a value
      // outside the enum.
      break;
  }
  return palette_->secondary;
}

void TrailPainter::paint(QPainter& canvas, const QSizeF& /*size*/) const {
  // roleColour() and mark() use the palette and the style without checking them, so this test has
  // to stay ahead of both.
  if (palette_ == nullptr || !style_ || *style_ == LiquidStyle::paper) return;
  for (std::size_t f = 0; f < flights_.flightCount(); ++f) {
    const FlightTrail flight = flights_.flight(f);
    if (flight.trail.size() < 2) continue;
    const Argb c = roleColour(flight.role);
    // Marks are sized by the piece's smaller side, so a long, thin piece does not get a trail
    // wider than itself.
    const double m = std::min(flight.size.width(), flight.size.height());
    for (std::size_t j = 1; j < flight.trail.size(); ++j) mark(canvas, flight, j, c, m);
  }
}

void TrailPainter::mark(QPainter& canvas, const FlightTrail& flight, std::size_t j, Argb c,
                        double m) const {
  const PackPalette& pal = *palette_;
  // t grows towards the piece but never reaches 1: with 8 points it runs from 0.125 to 0.875.
  const double t = static_cast<double>(j) / static_cast<double>(flight.trail.size());
  const QPointF p = flight.trail[j], prev = flight.trail[j - 1];
  const int index = static_cast<int>(j);
  const bool even = j % 2 == 0;
  switch (*style_) {
    case LiquidStyle::neon:
      // The colour runs from the secondary one at the tail to the role's near the piece. For m =
      // 48 and t = 0.5 the line is 2.2 wide with alpha 0.525.
      trailLine(canvas, prev, p, lerpArgb(pal.secondary, c, t), 0.15 + 0.75 * t,
                (1 + 2.4 * t) * std::clamp(m / 48, 0.7, 1.6));
      break;
    case LiquidStyle::glass:
      trailDisc(canvas, p, 0.16 * m * t, c, 0.1 + 0.32 * t);
      break;
    // paint() has already returned for this style; the case keeps the switch complete.
    case LiquidStyle::paper:
      break;
    case LiquidStyle::ink:
      trailDisc(canvas, p, 0.09 * m * (t + 0.4), c, 0.08 + 0.3 * t);
      break;
    case LiquidStyle::candy: {
      // The offset depends on the index alone, so the discs scatter around the path without any
      // random state, at most 0.12 * m each way.
      const QPointF wobble(0.12 * m * std::sin(2.1 * index), 0.12 * m * std::cos(1.7 * index));
      trailDisc(canvas, p + wobble, 0.09 * m * (t + 0.5), even ? c : pal.secondary, 0.25 + 0.6 * t);
      break;
    }
    case LiquidStyle::cosmic:
    case LiquidStyle::holo:
      artFor(*style_).trail(canvas, prev, p, index, c, pal, t, m);
      break;
    case LiquidStyle::retro:
      artFor(*style_).retroBit(canvas, p, c, 0.25 + 0.7 * t, m >= 40 ? 6 : 4);
      break;
    case LiquidStyle::stained:
      trailDisc(canvas, p, 0.12 * m * t, c, 0.06 + 0.2 * t);
      break;
    case LiquidStyle::clay:
      trailDisc(canvas, p, 0.08 * m * (t + 0.5), c, 0.18 + 0.4 * t);
      break;
    case LiquidStyle::blueprint:
      // Every second segment: a dashed trail.
      if (even) trailLine(canvas, prev, p, c, 0.2 + 0.6 * t, 1.2);
      break;
    case LiquidStyle::sunset: {
      // The oval is 2.5 times as wide as it is high and shrinks to nothing towards the tail.
      const double w = 0.3 * m * t, h = 0.12 * m * t;
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(qcolor(even ? c : pal.secondary, 0.08 + 0.3 * t));
      canvas.drawEllipse(QRectF(p.x() - w / 2, p.y() - h / 2, w, h));
      break;
    }
    case LiquidStyle::origami:
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(qcolor(c, 0.12 + 0.4 * t));
      // The added 0.5 keeps the oldest diamonds visible: for m = 40 the size stays above 1.4
      // however small t is.
      canvas.drawPath(art::holoDiamond(p, 0.07 * m * (t + 0.5)));
      break;
  }
}

}  // namespace qv::stage
