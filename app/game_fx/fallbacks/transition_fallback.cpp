/*
 * Paints one frame of a cover that hides a layer and then uncovers it, worked out afresh from the
 * request's position in its life. paint() turns that position into an in-ramp, an out-ramp and
 * their product, packs them into a Cover, and has lookBounds() limit the work to what the look can
 * touch. drawLook() then runs up to twice with that same Cover: straight onto the canvas for the
 * inside, and into a per-thread scratch image for the frame along the edges, which is feathered
 * before it is drawn back.
 */
#include "game_fx/fallbacks/transition_fallback.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>

#include <algorithm>
#include <cmath>

#include "game_fx/fallbacks/paint_support.h"

namespace qv::fx {

namespace {

using paint::colour;
using paint::kPi;

struct Cover {
  const FxFallbackRequest& r;
  double W, H;
  double o, I, Q, c;  // position, in-ramp, out-ramp, cover
  double w;           // opacity
  Argb veil, line;
  QPointF centre;
  double far;  // from the centre to the farthest corner
};

// Dense between the third and fourth stops and clear outside them, so one gradient serves both the
// arriving and the leaving edge. At 0.96 a trace of the layer still shows through at full cover.
QGradientStops veilGradient(const Cover& k) {
  const std::array<double, 5> at = TransitionFallback::veilStops(k.I, k.Q);
  const QColor clear = colour(k.veil, 0);
  const QColor dense = colour(k.veil, 0.96 * k.w);
  return paint::stops(
      {{at[0], clear}, {at[1], clear}, {at[2], dense}, {at[3], dense}, {at[4], clear}});
}

QPen transitionPen(const QColor& c, double width) {
  return paint::strokePen(c, width);
}

// Both passes of paint() come through here, so equal arguments must give an equal picture, or the
// inside and the frame would not meet. The pen and brush stay changed on the painter; paint()
// restores its canvas afterwards.
void drawLook(QPainter& p, TransitionLook look, double angle, const Cover& k) {
  const QRectF whole(0, 0, k.W, k.H);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  switch (look) {
    case TransitionLook::radialVeil:
    case TransitionLook::tiles: {
      QRadialGradient veil(k.centre, k.far);
      veil.setStops(veilGradient(k));
      p.fillRect(whole, veil);
      // The outer edge of the dense part, the same value as the fourth veil stop: I = 0.5 gives
      // 0.61 - 0.22 = 0.39 of far.
      const double front = std::clamp(1.22 * k.I - 0.22, 0.0, 1.0) * k.far;
      if (k.I > 0.02 && k.I < 0.98 && front > 3) {
        p.setPen(transitionPen(colour(k.line, 0.8 * k.w), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(k.centre, front, front);
      }
      if (look == TransitionLook::tiles) {
        // Seeded again on each call, so the cracks keep their shape from frame to frame and line
        // up between the two passes.
        paint::Random random = paint::Random::fromSeed(k.r.seed);
        p.setPen(
            transitionPen(colour(k.r.palette.spark(), 0.55 * k.w * std::min(2 * k.c, 1.0)), 1.2));
        p.setBrush(Qt::NoBrush);
        // One polyline per crack: Qt strokes one path of many subpaths far
        // more slowly.
        QPointF crack[4];
        for (int i = 0; i < 10; ++i) {
          const double base = 2 * kPi * (i + 0.6 * random.next()) / 10;
          crack[0] = k.centre;
          // The joints sit at one, two and three thirds of the reach, each with its own jitter
          // around the base angle. The reach follows c, so cracks grow with the cover and draw
          // back as it leaves.
          for (int j = 1; j <= 3; ++j) {
            const double b = base + 0.35 * (random.next() - 0.5);
            crack[j] =
                k.centre + (k.far * std::min(k.c, 1.0) * j / 3) * QPointF(std::cos(b), std::sin(b));
          }
          p.drawPolyline(crack, 4);
        }
      }
      break;
    }
    case TransitionLook::linearVeil:
    case TransitionLook::curtain: {
      // Sweeps across the layer's centre, not the instance's.
      const QPointF d = look == TransitionLook::linearVeil
                            ? QPointF(std::cos(angle), std::sin(angle))
                            : QPointF(0, 1);
      // Half the layer's extent measured along d, so the gradient runs exactly from corner to
      // corner at any angle. At 45 degrees on 800 x 600 it is 0.707 * 1400 / 2, about 495.
      const double half = (std::abs(d.x()) * k.W + std::abs(d.y()) * k.H) / 2;
      const QPointF mid(k.W / 2, k.H / 2);
      QLinearGradient veil(mid - half * d, mid + half * d);
      veil.setStops(veilGradient(k));
      p.fillRect(whole, veil);
      break;
    }
    case TransitionLook::iris: {
      // The hole reaches the farthest corner at c = 0 and closes to a point at c = 1, then opens
      // again as c falls.
      const double r = k.far * (1 - k.c);
      QPainterPath cover;
      // Odd-even filling turns the ellipse into a hole in the rectangle. The rectangle overshoots
      // by 2 so that its own anti-aliased edge falls outside the layer.
      cover.setFillRule(Qt::OddEvenFill);
      cover.addRect(whole.adjusted(-2, -2, 2, 2));
      cover.addEllipse(k.centre, r, r);
      p.setPen(Qt::NoPen);
      p.setBrush(colour(k.veil, 0.96 * k.w));
      p.drawPath(cover);
      if (r > 2) {
        p.setPen(transitionPen(colour(k.line, 0.85 * k.w), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(k.centre, r, r);
      }
      break;
    }
    case TransitionLook::banner: {
      const double n = 0.06 * k.H;
      // Left edge of the slanted band: W (off to the right) at the start, 0 at full cover, and
      // back to W as Q rises. With W = 800 and I = 0.5 it stands at 400.
      const double s = (1 - k.I) * k.W + k.Q * k.W;
      const QPointF corners[4] = {{s - n, 0.6 * k.H},
                                  {s + n, 0.4 * k.H},
                                  {k.W + s + n, 0.4 * k.H},
                                  {k.W + s - n, 0.6 * k.H}};
      p.setPen(Qt::NoPen);
      p.setBrush(colour(k.veil, 0.96 * k.w));
      p.drawPolygon(corners, 4);
      const QPen pen = transitionPen(colour(k.line, 0.9 * k.w), 2);
      paint::strokeLine(p, corners[1], corners[2], pen);
      paint::strokeLine(p, corners[0], corners[3], pen);
      break;
    }
    case TransitionLook::card: {
      // Looks like half a turn: full width at o = 0, edge-on at 0.5, full again at 1. The floor of
      // 0.04 keeps a sliver visible, 16 wide for W = 800.
      const double squeeze = std::clamp(std::abs(std::cos(kPi * k.o)), 0.04, 1.0);
      const double cw = 0.5 * k.W * squeeze;
      const double ch = 0.34 * k.H;
      const QRectF card(k.centre.x() - cw / 2, k.centre.y() - ch / 2, cw, ch);
      QPainterPath outline;
      outline.addRoundedRect(card, 14, 14);
      p.setPen(transitionPen(colour(k.line, 0.9 * k.w * k.c), 2));
      p.setBrush(Qt::NoBrush);
      p.drawPath(outline);
      p.save();
      p.setClipPath(outline, Qt::IntersectClip);
      // The 24-wide stripe starts 8 short of the card's left edge and ends 8 past its right one,
      // so it is hidden at both ends of the life.
      const double left = card.left() + (card.width() + 40) * k.o - 32;
      p.fillRect(QRectF(left, card.top(), 24, card.height()),
                 colour(k.r.palette.spark(), 0.22 * k.w * k.c));
      p.restore();
      break;
    }
    case TransitionLook::ring: {
      const double s = 0.22 * std::min(k.W, k.H);
      QPainterPath arc;
      const QRectF box(k.centre.x() - s, k.centre.y() - s, 2 * s, 2 * s);
      // Qt's angles run anticlockwise on screen: negative sweeps clockwise.
      arc.arcMoveTo(box, 90);
      // The arc shows what is left of the life: a whole circle at o = 0, 270 degrees at 0.25,
      // nothing at 1. Without the arcMoveTo() above, Qt would join the arc to the path's origin
      // with a line.
      arc.arcTo(box, 90, -(1 - k.o) * 360);
      p.setPen(transitionPen(colour(k.line, 0.9 * k.w), 4));
      p.setBrush(Qt::NoBrush);
      p.drawPath(arc);
      const double dot = 0.35 * s * (1.2 - 0.2 * k.c);
      p.setPen(Qt::NoPen);
      p.setBrush(colour(k.r.palette.core(), 0.5 * k.w * k.c));
      p.drawEllipse(k.centre, dot, dot);
      break;
    }
  }
}

// Where a look can touch the layer, strokes, caps and anti-aliasing
// included: the veils cover it all; the banner, the card and the ring
// leave most of the feathered frame empty, and an empty pixel stays
// empty under the feather and changes nothing when composited.
QRectF lookBounds(TransitionLook look, const Cover& k) {
  const QRectF whole(0, 0, k.W, k.H);
  switch (look) {
    case TransitionLook::banner: {
      // The banner and card figures repeat those in drawLook() and must change together with them,
      // or the clip cuts into the shape. The margin of 3 holds half of the 2-wide pen plus its
      // soft edge.
      const double n = 0.06 * k.H;
      const double s = (1 - k.I) * k.W + k.Q * k.W;
      return QRectF(QPointF(s - n, 0.4 * k.H), QPointF(k.W + s + n, 0.6 * k.H))
                 .adjusted(-3, -3, 3, 3) &
             whole;
    }
    case TransitionLook::card: {
      const double squeeze = std::clamp(std::abs(std::cos(kPi * k.o)), 0.04, 1.0);
      const double cw = 0.5 * k.W * squeeze;
      const double ch = 0.34 * k.H;
      return QRectF(k.centre.x() - cw / 2, k.centre.y() - ch / 2, cw, ch).adjusted(-3, -3, 3, 3) &
             whole;
    }
    case TransitionLook::ring: {
      const double s = 0.22 * std::min(k.W, k.H) + 4;
      return QRectF(k.centre.x() - s, k.centre.y() - s, 2 * s, 2 * s) & whole;
    }
    default:
      return whole;
  }
}

// Alpha ramp up over the first k of a side, mirrored at the far end. k is the feather's width as a
// share of that side: 42 on a width of 800 gives 0.0525.
QGradientStops featherStops(double k) {
  const QColor white(255, 255, 255);
  const auto w = [&](double alpha) {
    QColor c = white;
    c.setAlphaF(static_cast<float>(alpha));
    return c;
  };
  return paint::stops({{k * 0, w(0)},
                       {k * 0.1, w(0.004)},
                       {k * 0.35, w(0.3)},
                       {k * 0.65, w(0.8)},
                       {k * 0.9, w(0.99)},
                       {k * 1, w(1)},
                       {1 - k * 1, w(1)},
                       {1 - k * 0.9, w(0.99)},
                       {1 - k * 0.65, w(0.8)},
                       {1 - k * 0.35, w(0.3)},
                       {1 - k * 0.1, w(0.004)},
                       {1 - k * 0, w(0)}});
}

// One scratch per thread, kept between calls, so the image need not be allocated for each frame
// and threads don't share it.
paint::Scratch& transitionScratch() {
  thread_local paint::Scratch scratch;
  return scratch;
}

}  // namespace

// Slope and curvature are zero at both ends, so the cover starts and settles without a jerk.
// ease(0.25) is about 0.10 and ease(0.5) is exactly 0.5.
double TransitionFallback::ease(double x) noexcept {
  const double c = std::clamp(x, 0.0, 1.0);
  return c * c * c * (c * (6 * c - 15) + 10);
}

// Squaring each channel widens the gaps between them: 255 becomes 140 and 128 becomes 35, so a
// ratio of 2 to 1 turns into 4 to 1. The input's alpha is ignored.
Argb TransitionFallback::deep(Argb c) noexcept {
  Argb out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double v = ((c >> shift) & 0xFF) / 255.0;
    out |= static_cast<Argb>(std::lround(v * v * 0.55 * 255)) << shift;
  }
  return out;
}

// Each edge is 0.22 wide, and the factor 1.22 lets it pass fully off the end. i = 0.5, q = 0 gives
// {0, 0, 0, 0.39, 0.61}; i = 1, q = 0.5 gives {0, 0.39, 0.61, 1, 1}. The running maximum keeps the
// order when the out-ramp's stops would pass the in-ramp's.
std::array<double, 5> TransitionFallback::veilStops(double i, double q) noexcept {
  const double L = 1.22 * i;
  const double M = L - 0.22;
  const double J = 1.22 * q;
  const double K = J - 0.22;
  std::array<double, 5> at = {0, K, J, M, L};
  double previous = 0;
  for (double& v : at) {
    v = std::max(previous, std::clamp(v, 0.0, 1.0));
    previous = v;
  }
  return at;
}

void TransitionFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const double W = layer.width();
  const double H = layer.height();
  if (W <= 2 || H <= 2) return;
  const double o = r.life > 0 ? r.u() : 0.5;  // without a life: held at full cover
  const double I = ease(o / 0.45);
  const double Q = ease((o - 0.55) / 0.45);
  const double c = (1 - Q) * I;
  if (c <= 0.002) return;
  QPointF centre(r.origin.x, r.origin.y);
  // An origin of exactly (0, 0) counts as not given, so a cover cannot be centred on the top left
  // corner itself.
  if (r.origin.x == 0 && r.origin.y == 0) centre = QPointF(W / 2, H / 2);
  double far = 0;
  for (const QPointF corner : {QPointF(0, 0), QPointF(W, 0), QPointF(0, H), QPointF(W, H)}) {
    far = std::max(far, std::hypot(corner.x() - centre.x(), corner.y() - centre.y()));
  }
  const Cover k{r,
                W,
                H,
                o,
                I,
                Q,
                c,
                std::clamp(r.strength, 0.0, 1.0),
                deep(r.palette.glow()),
                r.light ? r.palette.shade() : r.palette.core(),
                centre,
                far};

  // The feather leaves the inside untouched, so only the frame within e of
  // the edges goes through the scratch layer; source-over content drawn
  // straight onto the canvas composites exactly as the layer would.
  const double e = std::max(0.07 * std::min(W, H), 16.0);
  // Rounded inwards to whole units, so the direct pass never enters the feather. 800 x 600 gives e
  // = 42 and an inside from 42 to 758 across; 30 x 30 gives e = 16 and no inside, so everything
  // goes through the scratch.
  const double inL = std::ceil(e);
  const double inT = std::ceil(e);
  const double inR = std::floor(W - e);
  const double inB = std::floor(H - e);
  const QRectF inside = inR > inL && inB > inT ? QRectF(inL, inT, inR - inL, inB - inT) : QRectF();

  const QRectF bounds = lookBounds(look_, k);
  if (bounds.isEmpty()) return;

  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  if (!(inside & bounds).isEmpty()) {
    canvas.save();
    canvas.setClipRect(inside & bounds, Qt::IntersectClip);
    drawLook(canvas, look_, angle_, k);
    canvas.restore();
  }

  const double scale = paint::pixelScale(canvas);
  const QSize pixels(static_cast<int>(std::ceil(W * scale)),
                     static_cast<int>(std::ceil(H * scale)));
  paint::Scratch& scratch = transitionScratch();
  QImage& image = scratch.image(pixels, false);
  // QRect built from two points includes the second, hence the - 1: an edge at 758 makes 757 the
  // last inside pixel at scale 1, and the frame begins at 758 with no gap or overlap.
  const QRect insidePixels = inside.isEmpty()
                                 ? QRect()
                                 : QRect(QPoint(static_cast<int>(std::lround(inL * scale)),
                                                static_cast<int>(std::lround(inT * scale))),
                                         QPoint(static_cast<int>(std::lround(inR * scale)) - 1,
                                                static_cast<int>(std::lround(inB * scale)) - 1));
  const QRect boundsPixels(QPoint(static_cast<int>(std::floor(bounds.left() * scale)),
                                  static_cast<int>(std::floor(bounds.top() * scale))),
                           QPoint(static_cast<int>(std::ceil(bounds.right() * scale)),
                                  static_cast<int>(std::ceil(bounds.bottom() * scale))));
  const QRegion frame =
      (QRegion(image.rect()) - QRegion(insidePixels)) & QRegion(boundsPixels & image.rect());
  if (frame.isEmpty()) {
    canvas.restore();
    return;
  }
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before scale(), because the frame is in image pixels while the drawing below is in layer
    // units.
    p.setClipRegion(frame);
    p.scale(scale, scale);
    drawLook(p, look_, angle_, k);
    // DestinationIn multiplies what is already drawn by the gradient's alpha. The two fills
    // multiply together, so a corner point at 0.65 e from both edges keeps 0.8 * 0.8 = 0.64.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.setPen(Qt::NoPen);
    QLinearGradient across(QPointF(0, 0), QPointF(W, 0));
    across.setStops(featherStops(e / W));
    p.fillRect(QRectF(0, 0, W, H), across);
    QLinearGradient down(QPointF(0, 0), QPointF(0, H));
    down.setStops(featherStops(e / H));
    p.fillRect(QRectF(0, 0, W, H), down);
  }
  canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // A QRegion's rectangles don't overlap, so no feathered pixel is composited twice.
  for (const QRect& rect : frame) {
    canvas.drawImage(QRectF(rect.left() / scale, rect.top() / scale, rect.width() / scale,
                            rect.height() / scale),
                     image, QRectF(rect));
  }
  canvas.restore();
  // The scratch outlives this call, so what was painted must be wiped or it would show in a later
  // frame.
  for (const QRect& rect : frame) scratch.clear(rect);
}

}  // namespace qv::fx
