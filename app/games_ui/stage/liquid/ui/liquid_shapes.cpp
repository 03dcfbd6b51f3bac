#include "games_ui/stage/liquid/ui/liquid_shapes.h"

#include <QLinearGradient>
#include <algorithm>
#include <array>
#include <cmath>

#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/aa_clip.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kHalfPi = 1.57079632679489661923;
constexpr double kFoldCut = 10;
// Kept pictures per thread: glosses for about forty surfaces of 120 × 60,
// whole surfaces for a screen of forty tiles; a surface's shadows, rims and
// finishes stay within the margin around its outline.
constexpr std::size_t kGlossBudget = std::size_t(2) << 20;
constexpr std::size_t kSurfaceBudget = std::size_t(6) << 20;
constexpr double kSurfaceMargin = 12;

double signOf(double v) {
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// A squircle corner's 15 points from its centre, for each of the four
// corners (starting at π, 3π/2, 0 and π/2): the sign and the power 0.625
// of the cosine and sine at each step. The same for every size, so worked
// out once (two powers a point were most of an outline's cost).
struct CornerSteps {
  double signX[15], powX[15], signY[15], powY[15];
};

const CornerSteps& cornerSteps(int corner) {
  static const auto table = [] {
    std::array<CornerSteps, 4> t{};
    const double starts[4] = {2 * kHalfPi, 3 * kHalfPi, 0, kHalfPi};
    for (int q = 0; q < 4; ++q) {
      for (int i = 0; i < 15; ++i) {
        const double th = starts[q] + i * kHalfPi / 14;
        const double c = std::cos(th), s = std::sin(th);
        t[q].signX[i] = signOf(c);
        t[q].powX[i] = std::pow(std::abs(c), 0.625);
        t[q].signY[i] = signOf(s);
        t[q].powY[i] = std::pow(std::abs(s), 0.625);
      }
    }
    return t;
  }();
  return table[static_cast<std::size_t>(corner)];
}

void squircleCorner(QPainterPath& p, QPointF centre, int corner, double k, bool& first) {
  const CornerSteps& steps = cornerSteps(corner);
  for (int i = 0; i < 15; ++i) {
    const QPointF pt(centre.x() + steps.signX[i] * k * steps.powX[i],
                     centre.y() + steps.signY[i] * k * steps.powY[i]);
    if (first) {
      p.moveTo(pt);
      first = false;
    } else {
      p.lineTo(pt);
    }
  }
}

QPainterPath foldTriangle(const QRectF& rect) {
  QPainterPath p = windingPath();
  const double rt = rect.right(), t = rect.top();
  p.moveTo(rt - kFoldCut, t);
  p.lineTo(rt, t + kFoldCut);
  p.lineTo(rt - kFoldCut, t + kFoldCut);
  p.closeSubpath();
  return p;
}

void fillPath(QPainter& canvas, const QPainterPath& path, const QBrush& brush) {
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(brush);
  canvas.drawPath(path);
}

void strokePath(QPainter& canvas, const QPainterPath& path, const QBrush& brush, double width) {
  canvas.setPen(rimPen(brush, width));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
}

// The gloss runs along the outline scaled 2.5 in about the rect's centre.
// On a convex outline of exactly the rect that keeps it at least 2.5 from
// the edge, so a stroke whose half width and anti-aliased fringe fit there
// never reaches the clip, and the layer (most of the cost) is skipped.
bool glossFitsInside(const QPainterPath& path, const QRectF& rect, LiquidShapeKind shape,
                     double width) {
  constexpr double kGlossInset = 2.5;
  if (shape != LiquidShapeKind::round && shape != LiquidShapeKind::squircle) return false;
  if (width / 2 + 1 > kGlossInset) return false;
  // Not floored at a fifth of the size.
  if (rect.width() / 2 * 0.8 <= kGlossInset || rect.height() / 2 * 0.8 <= kGlossInset) return false;
  const QRectF bounds = path.boundingRect();
  constexpr double kSlack = 0.01;
  return std::abs(bounds.left() - rect.left()) < kSlack &&
         std::abs(bounds.top() - rect.top()) < kSlack &&
         std::abs(bounds.right() - rect.right()) < kSlack &&
         std::abs(bounds.bottom() - rect.bottom()) < kSlack;
}

}  // namespace

QPainterPath liquidPath(const QRectF& rect, const LiquidLang& lang, bool fold, double squash) {
  const QPointF c = rect.center();
  const double w = rect.width() * (1 + 0.05 * squash), h = rect.height() * (1 - 0.05 * squash);
  const QRectF r(c.x() - w / 2, c.y() - h / 2, w, h);
  const double k = std::max(0.0, std::min(lang.radius, std::min(r.width(), r.height()) / 2.2));
  const double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
  switch (lang.shape) {
    case LiquidShapeKind::step:
      return art::retroPath(r, lang.radius);
    case LiquidShapeKind::lancet:
      return art::stainedLancetPath(r, k);
    case LiquidShapeKind::facet:
      return art::origamiPath(r, k);
    case LiquidShapeKind::chamfer: {
      QPainterPath p = windingPath();
      p.moveTo(l + k, t);
      p.lineTo(rt - k, t);
      p.lineTo(rt, t + k);
      p.lineTo(rt, b - k);
      p.lineTo(rt - k, b);
      p.lineTo(l + k, b);
      p.lineTo(l, b - k);
      p.lineTo(l, t + k);
      p.closeSubpath();
      return p;
    }
    case LiquidShapeKind::squircle: {
      QPainterPath p = windingPath();
      p.reserve(61);
      bool first = true;
      squircleCorner(p, {l + k, t + k}, 0, k, first);
      squircleCorner(p, {rt - k, t + k}, 1, k, first);
      squircleCorner(p, {rt - k, b - k}, 2, k, first);
      squircleCorner(p, {l + k, b - k}, 3, k, first);
      p.closeSubpath();
      return p;
    }
    case LiquidShapeKind::rect:
      if (fold && lang.foldCorner) {
        QPainterPath p = windingPath();
        p.moveTo(l + k, t);
        p.lineTo(rt - kFoldCut, t);
        p.lineTo(rt, t + kFoldCut);
        p.lineTo(rt, b - k);
        p.quadTo(rt, b, rt - k, b);
        p.lineTo(l + k, b);
        p.quadTo(l, b, l, b - k);
        p.lineTo(l, t + k);
        p.quadTo(l, t, l + k, t);
        p.closeSubpath();
        return p;
      }
      [[fallthrough]];
    case LiquidShapeKind::round: {
      QPainterPath p = windingPath();
      p.addRoundedRect(r, k, k);
      return p;
    }
  }
  return windingPath();
}

QPainterPath dashedPath(const QPainterPath& path) {
  QPainterPath out = windingPath();
  const ContourMeasure m(path);
  for (std::size_t i = 0; i < m.contours().size(); ++i) {
    const double length = m.contours()[i].length();
    for (double d = 0; d < length; d += 9) m.appendPiece(i, d, std::min(d + 5, length), out);
  }
  return out;
}

QPainterPath insetPath(const QPainterPath& path, const QRectF& rect, double d) {
  const double sx = std::max(0.2, 1 - d / std::max(1.0, rect.width() / 2));
  const double sy = std::max(0.2, 1 - d / std::max(1.0, rect.height() / 2));
  const QPointF c = rect.center();
  QTransform m;
  m.translate(c.x(), c.y());
  m.scale(sx, sy);
  m.translate(-c.x(), -c.y());
  QPainterPath out = m.map(path);
  out.setFillRule(path.fillRule());
  return out;
}

namespace {

void paintLiquidNow(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                    const LiquidLang& lang, const LiquidLook& look, bool fill, bool fold,
                    const PackArt& art) {
  canvas.save();
  const bool emph = look.emphasised();
  const double dim = look.dim();
  const Argb rimNow = look.rimNow();
  if (fill) {
    if (look.elevated && !look.disabled && lang.style != LiquidStyle::blueprint) {
      if (lang.style == LiquidStyle::paper) {
        fillPath(canvas, path.translated(1.5, 2.5), qcolor(0x2E000000));
      } else {
        constexpr std::pair<double, double> kShadows[] = {{3.0, 0.07}, {2.0, 0.08}, {1.0, 0.09}};
        for (const auto& [s, a] : kShadows)
          fillPath(canvas, path.translated(s * 0.5, s), qcolor(kBlack, a));
      }
    }
    QLinearGradient body(QPointF(rect.center().x(), rect.top()),
                         QPointF(rect.center().x(), rect.bottom()));
    body.setColorAt(0, qcolor(look.topColor(), look.alpha * dim));
    body.setColorAt(1, qcolor(look.fill, look.alpha * dim));
    fillPath(canvas, path, body);
  }
  if (lang.style == LiquidStyle::sunset) {
    art.paintSunsetFinish(canvas, path, rect, lang, look, fill, dim);
    canvas.restore();
    return;
  }
  if (lang.shape == LiquidShapeKind::facet) art.paintOrigamiFacets(canvas, path, look, dim);
  if (lang.style == LiquidStyle::stained && fill)
    art.paintStainedGlow(canvas, path, rect, look.fill, emph, dim);

  const double w = lang.strokeWidth * (emph ? lang.emphasisFactor : 1);
  strokePath(canvas, path, qcolor(rimNow, (emph ? 1.0 : 0.85) * dim), w);
  if (lang.style == LiquidStyle::clay) art.paintClayFinish(canvas, path, rect, look, fill);
  if (lang.style == LiquidStyle::blueprint)
    art.paintBlueprintDetail(canvas, path, rect, look, rimNow, emph, dim);

  if (lang.innerRing && fill) {
    QPainterPath ring = insetPath(path, rect, w * 0.5 + 3.5);
    if (lang.dashedRing) ring = dashedPath(ring);
    strokePath(canvas, ring, qcolor(rimNow, 0.28 * dim), lang.strokeWidth);
  }
  if (lang.gloss > 0 && fill) {
    // One layer and one set of pictures per thread: surfaces are painted
    // on the UI thread, the gallery and benches on theirs. The gloss is a
    // function of the outline and the rect alone, and stroking the long
    // outline of a squircle is most of a surface's cost, so it is kept.
    thread_local AaClip clip;
    thread_local KeptPictures glosses(kGlossBudget, true);
    const double width = std::max(2.0, 0.05 * std::min(rect.width(), rect.height()));
    const double shineAlpha = lang.gloss * 0.7 * dim;
    const bool inside = glossFitsInside(path, rect, lang.shape, width);
    const std::uint64_t key = PictureKey()
                                  .add(path)
                                  .add(rect)
                                  .add(width)
                                  .add(shineAlpha)
                                  .add(std::uint64_t{inside})
                                  .value();
    // A gloss that fits stays inside the rect; the clip holds the other.
    glosses.paint(canvas, key, inside ? rect : path.boundingRect(), [&](QPainter& p) {
      const QPainterPath streak = insetPath(path, rect, 2.5);
      QLinearGradient shine(rect.topLeft(), rect.center());
      shine.setColorAt(0, qcolor(kWhite, shineAlpha));
      shine.setColorAt(1, qcolor(kWhite, 0));
      if (inside)
        strokePath(p, streak, shine, width);
      else
        clip.paint(p, path, [&](QPainter& q) { strokePath(q, streak, shine, width); });
    });
  }
  if (emph && look.detail && fill) strokePath(canvas, path, qcolor(rimNow, 0.12), 5.0);
  if (fold && lang.foldCorner && lang.shape == LiquidShapeKind::rect) {
    const QPainterPath flap = foldTriangle(rect);
    fillPath(canvas, flap.translated(0.8, 1.2), qcolor(0x22000000));
    fillPath(canvas, flap, qcolor(lerpArgb(look.fill, look.rimColor, 0.18), dim));
    strokePath(canvas, flap, qcolor(look.rimColor, dim * 0.85), lang.strokeWidth);
  }
  canvas.restore();
}

std::uint64_t surfaceKey(const QPainterPath& path, const QRectF& rect, const LiquidLang& lang,
                         const LiquidLook& look, bool fill, bool fold, const PackArt& art) {
  PictureKey k;
  k.add(path).add(rect);
  k.add(std::uint64_t(lang.style) << 8 | std::uint64_t(lang.shape))
      .add(lang.radius)
      .add(lang.strokeWidth)
      .add(lang.gloss)
      .add(lang.emphasisFactor)
      .add(std::uint64_t{lang.innerRing} | std::uint64_t{lang.foldCorner} << 1 |
           std::uint64_t{lang.dashedRing} << 2);
  k.add(std::uint64_t(look.fill) << 32 | look.rimColor)
      .add(std::uint64_t(look.accent) << 32 | look.good)
      .add(std::uint64_t(look.bad) << 32 | look.topColor())
      .add(look.press)
      .add(look.alpha)
      .add(std::uint64_t{look.selected} | std::uint64_t{look.disabled} << 1 |
           std::uint64_t{look.win} << 2 | std::uint64_t{look.lose} << 3 |
           std::uint64_t{look.detail} << 4 | std::uint64_t{look.elevated} << 5 |
           std::uint64_t{fill} << 6 | std::uint64_t{fold} << 7);
  return k.add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&art))).value();
}

}  // namespace

void paintLiquid(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                 const LiquidLang& lang, const LiquidLook& look, bool fill, bool fold) {
  const PackArt& art = artFor(lang.style);
  if (lang.shape == LiquidShapeKind::step) {
    art.paintRetro(canvas, path, lang, look, fill);
    return;
  }
  // A surface drawn again unchanged (a control repainted, a plate at rest)
  // is laid down from its picture. Under an opacity the picture would fade
  // as one piece where the surface's layers fade one by one, so it is not
  // used then.
  if (canvas.opacity() < 1) {
    paintLiquidNow(canvas, path, rect, lang, look, fill, fold, art);
    return;
  }
  thread_local KeptPictures surfaces(kSurfaceBudget, true);
  surfaces.paint(canvas, surfaceKey(path, rect, lang, look, fill, fold, art),
                 path.boundingRect().adjusted(-kSurfaceMargin, -kSurfaceMargin, kSurfaceMargin,
                                              kSurfaceMargin),
                 [&](QPainter& p) { paintLiquidNow(p, path, rect, lang, look, fill, fold, art); });
}

}  // namespace qv::stage
