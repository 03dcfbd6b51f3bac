/*
 * Gives painters the pack-specific outlines, asking the art installed for a style first and the
 * interim art when that declines. The functions in the art namespace wrap one hook in a lambda and
 * pass it to a common helper, which owns the output path and does the fallback. The interim path
 * hooks here return true for any input, so the second attempt always settles the request.
 */
#include "games_ui/stage/packs/hooks/art_hooks.h"

#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

QPainterPath roundedOutline(const QRectF& rect, double corner) {
  QPainterPath p = windingPath();
  // Limits the radius to half the shorter side and to zero from below: a 40 by 20 rectangle asked
  // for 16 gets 10.
  const double k = std::max(0.0, std::min(corner, std::min(rect.width(), rect.height()) / 2));
  p.addRoundedRect(rect, k, k);
  return p;
}

template <class Hook>
QPainterPath through(LiquidStyle style, Hook&& hook) {
  QPainterPath out = windingPath();
  // A false return means the art declined the hook. Whatever it left in the path does no harm,
  // because the interim hooks assign the path afresh.
  if (!hook(artFor(style), out)) hook(static_cast<const PackArt&>(InterimArt::instance()), out);
  return out;
}

}  // namespace

const PackArt& artFor(LiquidStyle style) {
  const PackArt* installed = installedArtFor(style);
  return installed != nullptr ? *installed : InterimArt::instance();
}

const InterimArt& InterimArt::instance() {
  static const InterimArt art;
  return art;
}

bool InterimArt::retroPath(QPainterPath& out, const QRectF& rect, double step) const {
  out = roundedOutline(rect, step);
  return true;
}

bool InterimArt::origamiPath(QPainterPath& out, const QRectF& rect, double corner) const {
  out = roundedOutline(rect, corner);
  return true;
}

bool InterimArt::stainedLancetPath(QPainterPath& out, const QRectF& rect, double corner) const {
  out = roundedOutline(rect, corner);
  return true;
}

bool InterimArt::clayDashed(QPainterPath& out, const QPainterPath& outline, double dash,
                            double gap) const {
  out = QPainterPath();
  // Without a positive dash the loop below might never advance, so the answer is an empty path.
  if (dash <= 0) return true;
  const ContourMeasure m(outline);
  for (std::size_t i = 0; i < m.contours().size(); ++i) {
    const double length = m.contours()[i].length();
    // Dashes restart on each contour and the last is cut at its end: length 32 with dash 10 and
    // gap 5 gives 0 to 10, 15 to 25 and 30 to 32. A negative gap counts as zero.
    for (double d = 0; d < length; d += dash + std::max(0.0, gap))
      m.appendPiece(i, d, std::min(d + dash, length), out);
  }
  return true;
}

bool InterimArt::diamond(QPainterPath& out, const QPointF& c, double r) const {
  out = windingPath();
  out.moveTo(c.x(), c.y() - r);
  out.lineTo(c.x() + r, c.y());
  out.lineTo(c.x(), c.y() + r);
  out.lineTo(c.x() - r, c.y());
  out.closeSubpath();
  return true;
}

namespace art {

QPainterPath retroPath(const QRectF& rect, double step) {
  return through(LiquidStyle::retro,
                 [&](const PackArt& a, QPainterPath& out) { return a.retroPath(out, rect, step); });
}

QPainterPath origamiPath(const QRectF& rect, double corner) {
  return through(LiquidStyle::origami, [&](const PackArt& a, QPainterPath& out) {
    return a.origamiPath(out, rect, corner);
  });
}

QPainterPath stainedLancetPath(const QRectF& rect, double corner) {
  return through(LiquidStyle::stained, [&](const PackArt& a, QPainterPath& out) {
    return a.stainedLancetPath(out, rect, corner);
  });
}

QPainterPath clayDashed(const QPainterPath& outline, double dash, double gap) {
  return through(LiquidStyle::clay, [&](const PackArt& a, QPainterPath& out) {
    return a.clayDashed(out, outline, dash, gap);
  });
}

QPainterPath holoDiamond(const QPointF& centre, double radius) {
  return through(LiquidStyle::holo, [&](const PackArt& a, QPainterPath& out) {
    return a.diamond(out, centre, radius);
  });
}

}  // namespace art
}  // namespace qv::stage
