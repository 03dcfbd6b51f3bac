/*
 * Draws the handheld look in hard pixels: stepped outlines, checker shading, segmented bars and a
 * dithered backdrop. HardPaint switches anti-aliasing off for its lifetime and, on the raster
 * engine, turns simple paths into rectangles or corner lists, leaving the rest to ordinary path
 * drawing. The shape functions gather their geometry in per-thread scratch lists that are emptied
 * whenever they are fetched, so lists in use at the same time need different slots. The backdrop
 * keeps two pictures, a still base and a dither layer; configure() drops those whose inputs
 * changed and paint() makes them again when needed.
 */
#include "games_ui/stage/packs/hooks/retro_handheld_art.h"

#include <QPaintEngine>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/packs/hooks/lg_common.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

}  // namespace

double snap2(double x) noexcept {
  // The nearest even number, with halves going away from zero: 4.9 gives 4, 5 gives 6 and -5 gives
  // -6.
  return 2 * std::round(x / 2);
}

double retroRound(double x) noexcept {
  return std::round(x);
}

double retroSteps(double p, int n) noexcept {
  // The small addend catches products that land just under a whole number: 0.29 × 100 comes out as
  // 28.999999999999996 and would otherwise lose a step. p is not clamped, and n must not be 0.
  return std::floor(p * n + 0.000001) / n;
}

// --- HardPaint ---

HardPaint::HardPaint(QPainter& canvas)
    : canvas_(canvas),
      pen_(canvas.pen()),
      brush_(canvas.brush()),
      antialiased_(canvas.testRenderHint(QPainter::Antialiasing)),
      raster_(canvas.paintEngine() != nullptr &&
              canvas.paintEngine()->type() == QPaintEngine::Raster) {
  // Comes after the initialisers have read the old pen, brush and hint, which the destructor puts
  // back.
  canvas_.setRenderHint(QPainter::Antialiasing, false);
}

// Restores just the three settings the class touches. The painter must outlive this object, and
// nested ones unwind correctly because the inner one is destroyed first.
HardPaint::~HardPaint() {
  canvas_.setPen(pen_);
  canvas_.setBrush(brush_);
  canvas_.setRenderHint(QPainter::Antialiasing, antialiased_);
}

void HardPaint::useBrush(Argb colour, double alpha) {
  // The painter lets go of its brush first; the raster engine keeps its
  // last one, so a kept brush nobody holds is recoloured.
  canvas_.setBrush(Qt::NoBrush);
  canvas_.setBrush(lg::keptBrush(qcolor(colour, std::clamp(alpha, 0.0, 1.0))));
}

void HardPaint::usePen(Argb colour, double alpha, double width) {
  // Lets go of the pen before asking for a kept one, in the same order as useBrush.
  canvas_.setPen(Qt::NoPen);
  canvas_.setPen(
      lg::keptPen(qcolor(colour, std::clamp(alpha, 0.0, 1.0)), width, Qt::FlatCap, Qt::MiterJoin));
}

namespace {

// Emptied on each fetch but with its capacity kept, so steady drawing stops allocating. fill() and
// stroke() take slot 0 for corners, bands and quads use 1, and retroStrokeBand uses 2, so that
// stroke() can call it while holding the others. The slot is not clamped and must be 0 to 2.
std::vector<QPointF>& pointScratch(int slot) {
  thread_local std::array<std::vector<QPointF>, 3> lists;
  auto& v = lists[static_cast<std::size_t>(slot)];
  v.clear();
  return v;
}

// The corners of a path made of one closed run of lines, without repeated
// points and points on a straight run; false for anything else.
bool cornersOf(const QPainterPath& path, std::vector<QPointF>& points) {
  const int n = path.elementCount();
  // The smallest closed shape, a triangle, has four elements: a move, two lines and the line back
  // to the start.
  if (n < 4) return false;
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (i == 0 ? !e.isMoveTo() : !e.isLineTo()) return false;
    const QPointF p(e.x, e.y);
    if (!points.empty() && points.back() == p) continue;
    if (points.size() >= 2) {
      const QPointF a = points[points.size() - 2], b = points.back();
      // On a horizontal or vertical run the newer point replaces the middle one: (0,0), (5,0),
      // (9,0) keeps just the two ends. Slanted runs keep their points.
      if ((a.x() == b.x() && b.x() == p.x()) || (a.y() == b.y() && b.y() == p.y())) {
        points.back() = p;
        continue;
      }
    }
    points.push_back(p);
  }
  // The last point has to come back to the first, or the path is open; the repeat is then dropped,
  // since users of the list wrap round by index.
  if (points.size() < 4 || points.front() != points.back()) return false;
  points.pop_back();
  return points.size() >= 3;
}

}  // namespace

bool retroStrokeBand(const QPainterPath& path, double width, std::vector<QPointF>& out) {
  std::vector<QPointF>& points = pointScratch(2);
  // A ring of horizontal and vertical edges needs at least four corners. `out` must not be slot 2
  // of the scratch lists, which is in use here, and it stays unchanged when the function returns
  // false.
  if (!cornersOf(path, points) || points.size() < 4) return false;
  const std::size_t m = points.size();
  double area = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const QPointF& a = points[k];
    const QPointF& b = points[(k + 1) % m];
    if (a.x() != b.x() && a.y() != b.y()) return false;  // slanted
    area += a.x() * b.y() - b.x() * a.y();
  }
  if (area == 0) return false;
  // The sum is twice the signed area, positive for a path that runs clockwise on screen. Flipping
  // h for the other direction keeps `outward` pointing out of the shape.
  const double h = width / 2 * (area > 0 ? 1 : -1);
  auto outward = [](const QPointF& from, const QPointF& to) {
    const double dx = to.x() - from.x(), dy = to.y() - from.y();
    // With one of the two differences zero, this sum is the edge's length.
    const double len = std::abs(dx) + std::abs(dy);
    return QPointF(dy / len, -dx / len);
  };
  // Out and round, across the seam, in and back the other way: winding
  // one in the band and nought inside it.
  auto corner = [&](std::size_t k, double sign) {
    const QPointF& prev = points[(k + m - 1) % m];
    const QPointF& at = points[k % m];
    const QPointF& next = points[(k + 1) % m];
    // Adding the normals of both adjoining edges gives a mitred corner. For a clockwise square
    // with its top left at (0,0) and a width of 2, the outer corner is (-1,-1) and the inner one
    // (1,1).
    return at + sign * h * (outward(prev, at) + outward(at, next));
  };
  out.clear();
  // Running to k = m repeats the first corner and closes the loop, so four corners give five
  // points outside and five inside.
  for (std::size_t k = 0; k <= m; ++k) out.push_back(corner(k, 1));
  for (std::size_t k = 0; k <= m; ++k) out.push_back(corner(m - k, -1));
  return true;
}

void HardPaint::fillPolygon(const std::vector<QPointF>& points, Argb colour, double alpha) {
  canvas_.setPen(Qt::NoPen);
  useBrush(colour, alpha);
  canvas_.drawPolygon(points.data(), static_cast<int>(points.size()), Qt::WindingFill);
}

void HardPaint::fill(const QPainterPath& path, Argb colour, double alpha) {
  if (alpha <= 0 || path.isEmpty()) return;
  if (raster_) {
    // A path's fill converts it afresh after every change; its corners
    // fill straight from a list.
    std::vector<QPointF>& points = pointScratch(0);
    // Limited to winding paths because fillPolygon fills by that rule; others go through drawPath
    // with their own.
    if (path.fillRule() == Qt::WindingFill && cornersOf(path, points)) {
      fillPolygon(points, colour, alpha);
      return;
    }
  }
  canvas_.setPen(Qt::NoPen);
  useBrush(colour, alpha);
  canvas_.drawPath(path);
}

// Rectangles that overlap may be blended twice at an alpha below 1, so translucent lists should be
// disjoint unless that is wanted.
void HardPaint::fill(const std::vector<QRectF>& rects, Argb colour, double alpha) {
  if (alpha <= 0 || rects.empty()) return;
  canvas_.setPen(Qt::NoPen);
  useBrush(colour, alpha);
  canvas_.drawRects(rects.data(), static_cast<int>(rects.size()));
}

void HardPaint::fill(const QRectF& rect, Argb colour, double alpha) {
  if (alpha <= 0 || rect.isEmpty()) return;
  // fillRect takes its colour directly, so neither pen nor brush needs setting.
  canvas_.fillRect(rect, qcolor(colour, std::clamp(alpha, 0.0, 1.0)));
}

// Tries the cheapest form first: one rectangle per edge, then a single band polygon, then a real
// pen stroke for slanted or curved paths and for other engines.
void HardPaint::stroke(const QPainterPath& path, Argb colour, double alpha, double width) {
  if (alpha <= 0 || width <= 0 || path.isEmpty()) return;
  if (raster_) {
    // Each edge's share of the band as a rectangle, the corner square at
    // its start included: no two overlap while every edge is at least as
    // long as the stroke is wide (shorter ones only matter when blending).
    std::vector<QPointF>& corners = pointScratch(0);
    // Slot 3 is left to strokes; the shapes, bars and backdrop in this code use 0 to 2, so their
    // lists survive a stroke.
    std::vector<QRectF>& pieces = retroScratchRects(3);
    if (cornersOf(path, corners) && corners.size() >= 4) {
      const std::size_t m = corners.size();
      bool straight = true, overlaps = false;
      for (std::size_t k = 0; k < m && straight; ++k) {
        const QPointF a = corners[k], b = corners[(k + 1) % m];
        straight = a.x() == b.x() || a.y() == b.y();
        overlaps |= std::abs(b.x() - a.x()) + std::abs(b.y() - a.y()) < width;
      }
      // Overlapping pieces are harmless when opaque. Translucent ones would show darker corners,
      // so they fall through to the band, which is filled once.
      if (straight && (!overlaps || alpha >= 1)) {
        const double h = width / 2;
        for (std::size_t k = 0; k < m; ++k) {
          const QPointF a = corners[k], b = corners[(k + 1) % m];
          const QPointF d((b.x() > a.x()) - (b.x() < a.x()), (b.y() > a.y()) - (b.y() < a.y()));
          // Both ends move back by half the width, so an edge owns the corner at its start and
          // leaves the one at its end to the next. From (0,0) to (10,0) at width 2, the piece
          // covers x -1 to 9 and y -1 to 1; the edge going down from (10,0) then covers x 9 to 11
          // from y = -1.
          const QPointF from = a - h * d, to = b - h * d;
          pieces.push_back(
              QRectF(from, to).normalized().adjusted(-h * std::abs(d.y()), -h * std::abs(d.x()),
                                                     h * std::abs(d.y()), h * std::abs(d.x())));
        }
        fill(pieces, colour, alpha);
        return;
      }
    }
    std::vector<QPointF>& band = pointScratch(1);
    if (retroStrokeBand(path, width, band)) {
      fillPolygon(band, colour, alpha);
      return;
    }
  }
  canvas_.setBrush(Qt::NoBrush);
  usePen(colour, alpha, width);
  canvas_.drawPath(path);
}

void HardPaint::line(const QPointF& from, const QPointF& to, Argb colour, double alpha,
                     double width) {
  // Equal ends also have to stop here because the raster branch divides by the length.
  if (alpha <= 0 || width <= 0 || from == to) return;
  if (raster_) {
    // A butt-capped line is the quad around it.
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    // Half the width at right angles to the line: from (0,0) to (10,0) at width 2, n is (0,1) and
    // the quad spans y -1 to 1.
    const QPointF n(-d.y() / len * width / 2, d.x() / len * width / 2);
    std::vector<QPointF>& quad = pointScratch(1);
    for (const QPointF& corner : {from + n, to + n, to - n, from - n}) quad.push_back(corner);
    fillPolygon(quad, colour, alpha);
    return;
  }
  canvas_.setBrush(Qt::NoBrush);
  usePen(colour, alpha, width);
  canvas_.drawLine(from, to);
}

QPainterPath& retroScratchPath(int slot) {
  thread_local std::array<QPainterPath, 4> paths;
  // A slot outside 0 to 3 lands on the nearest one and shares its path. Fetching a slot empties
  // what an earlier holder put there.
  QPainterPath& p = paths[static_cast<std::size_t>(std::clamp(slot, 0, 3))];
  p.clear();
  p.setFillRule(Qt::WindingFill);
  return p;
}

std::vector<QRectF>& retroScratchRects(int slot) {
  thread_local std::array<std::vector<QRectF>, 4> lists;
  auto& v = lists[static_cast<std::size_t>(std::clamp(slot, 0, 3))];
  v.clear();
  return v;
}

// --- Primitives ---

void retroPath(QPainterPath& out, const QRectF& rect, double step) {
  // Edges are rounded rather than the size, so rectangles that share an edge still meet after
  // rounding. The size is then held to at least 2 px.
  const double l = std::round(rect.left()), t = std::round(rect.top());
  const double w = std::max(std::round(rect.right()) - l, 2.0);
  const double h = std::max(std::round(rect.bottom()) - t, 2.0);
  // A whole number of pixels, at most a quarter of the shorter side but not under 1: a 20 × 10 box
  // asked for step 4 gets floor(2.5) = 2.
  const double s = std::max(std::floor(std::min(step, std::min(w, h) / 4)), 1.0);
  // Added to `out` without clearing it, clockwise, with one square notch per corner. Its edges are
  // all horizontal or vertical, which lets HardPaint fill and stroke it without a path.
  out.moveTo(l + s, t);
  out.lineTo(l + w - s, t);
  out.lineTo(l + w - s, t + s);
  out.lineTo(l + w, t + s);
  out.lineTo(l + w, t + h - s);
  out.lineTo(l + w - s, t + h - s);
  out.lineTo(l + w - s, t + h);
  out.lineTo(l + s, t + h);
  out.lineTo(l + s, t + h - s);
  out.lineTo(l, t + h - s);
  out.lineTo(l, t + s);
  out.lineTo(l + s, t + s);
  out.closeSubpath();
}

QPainterPath retroPath(const QRectF& rect, double step) {
  QPainterPath out = windingPath();
  retroPath(out, rect, step);
  return out;
}

void retroCheckerRects(const QRectF& rect, double cell, std::vector<QRectF>& out) {
  // A cell of zero or less would keep the loops below from advancing.
  if (cell <= 0) return;
  const double l = std::round(rect.left()), t = std::round(rect.top());
  const double r = std::round(rect.right()), b = std::round(rect.bottom());
  for (double y = t; y < b; y += cell) {
    const double rowH = std::min(cell, b - y);
    // The parity comes from absolute coordinates, not from the rectangle's corner, so neighbouring
    // areas continue one pattern. The `& 1` test holds for negative rows and columns too.
    const auto row = static_cast<long long>(std::floor(y / cell));
    for (double x = l; x < r; x += cell) {
      const auto column = static_cast<long long>(std::floor(x / cell));
      if (((row + column) & 1) != 0) continue;
      // Appends, so several areas can share a list, and trims the last column and row to the
      // rectangle.
      out.emplace_back(x, y, std::min(cell, r - x), rowH);
    }
  }
}

QPainterPath retroChecker(const QRectF& rect, double cell) {
  std::vector<QRectF> rects;
  retroCheckerRects(rect, cell, rects);
  QPainterPath out = windingPath();
  for (const QRectF& r : rects) out.addRect(r);
  return out;
}

QRectF retroBitRect(const QPointF& c, double size) noexcept {
  // Snaps the top-left corner to even pixels and leaves the size alone: a 4 px bit centred on
  // (11,11) starts at (10,10), since 9 / 2 = 4.5 rounds to 5.
  return {2 * std::round((c.x() - size / 2) / 2), 2 * std::round((c.y() - size / 2) / 2), size,
          size};
}

void retroBit(QPainter& canvas, const QPointF& centre, Argb colour, double alpha, double size) {
  if (alpha <= 0) return;
  HardPaint(canvas).fill(retroBitRect(centre, size), colour, alpha);
}

double retroShake(double t, double amp, double ms) noexcept {
  if (t * 1000 >= ms) return 0;
  // Jumps 15 times a second, changing sides each time and shrinking in a straight line. With amp 6
  // and 400 ms there are six steps; at t = 0.1, d is 1 and the offset is -6 × (1 - 1/6) = -5.
  const double d = std::floor(15 * t);
  const double sign = static_cast<long long>(d) % 2 != 0 ? -1 : 1;
  return sign * amp * (1 - d / (ms / 1000 * 15));
}

// --- Shapes and bars ---

void paintRetro(QPainter& canvas, const QPainterPath& path, const LiquidLang& lang,
                const LiquidLook& look, bool fill) {
  const double a = look.disabled ? 0.45 : 1;
  const bool emphasised = look.emphasised();
  const Argb edge = look.rimNow();
  // Emphasised shapes keep the rim colour itself; others have it mixed 78 % of the way to ink.
  const Argb line = emphasised ? edge : lerpArgb(edge, kRetroInk, 0.78);
  const QRectF b = path.boundingRect();
  const double w = b.width(), h = b.height();
  if (w < 6 || h < 6) return;
  HardPaint hard(canvas);
  if (fill) {
    // Laid before the body as two strips, below and to the right, offset by 4 px. They meet at the
    // corner without overlapping, so one translucent fill keeps an even tone.
    if (look.elevated && !look.disabled) {
      auto& shadow = retroScratchRects(0);
      retroCheckerRects(
          QRectF(QPointF(b.left() + 4, b.bottom()), QPointF(b.right() + 4, b.bottom() + 4)), 2,
          shadow);
      retroCheckerRects(QRectF(QPointF(b.right(), b.top() + 4), QPointF(b.right() + 4, b.bottom())),
                        2, shadow);
      hard.fill(shadow, kRetroInk, 0.55);
    }
    hard.fill(path, look.fill, look.alpha * a);
    // The highlight and the checkered shade are inset by 4 px at both ends, so smaller shapes go
    // without them.
    if (w > 12 && h > 12) {
      hard.fill(QRectF(b.left() + 4, b.top() + 1, w - 8, 2),
                look.top.value_or(lerpArgb(look.fill, kWhite, 0.5)), a);
      auto& shade = retroScratchRects(1);
      retroCheckerRects(
          QRectF(QPointF(b.left() + 4, b.bottom() - 5), QPointF(b.right() - 4, b.bottom() - 1)), 2,
          shade);
      hard.fill(shade, lerpArgb(look.fill, line, 0.22), a);
    }
  }
  // Drawn after the fill and its shading so that they cannot cover the inner half of the outline.
  hard.stroke(path, line, a, lang.strokeWidth * (emphasised ? lang.emphasisFactor : 1));
  // A second, fainter outline 6 px inside; below 28 px there is no room for it, and unfilled
  // shapes do without.
  if (emphasised && fill && w >= 28 && h >= 28) {
    QPainterPath& inner = retroScratchPath(3);
    retroPath(inner, b.adjusted(6, 6, -6, -6), 4);
    hard.stroke(inner, edge, 0.5 * a, 2);
  }
}

int retroBarLit(const QRectF& rect, double v) noexcept {
  const QRectF r = rect.adjusted(3, 3, -3, -3);
  if (r.width() < 8 || r.height() < 2) return 0;
  const int n = static_cast<int>(std::floor(r.width() / 6));
  // Rounding up means a value just over 0 already lights one segment, while 0 lights none. A 66 px
  // wide bar has 60 px inside and 10 segments, so v = 0.25 lights ceil(2.5) = 3.
  return static_cast<int>(std::ceil(std::clamp(v, 0.0, 1.0) * std::max(n, 1)));
}

void paintRetroBar(QPainter& canvas, const QRectF& rect, Argb colour, double v) {
  const int lit = retroBarLit(rect, v);
  if (lit <= 0) return;
  const QRectF r = rect.adjusted(3, 3, -3, -3);
  const double left = std::round(r.left()), top = std::round(r.top());
  const double height = std::round(r.height());
  auto& segments = retroScratchRects(2);
  // Segments 4 px wide at a 6 px pitch, the same 6 that retroBarLit divides by; the two must
  // change together.
  for (int k = 0; k < lit; ++k) segments.emplace_back(left + 6 * k, top, 4, height);
  HardPaint(canvas).fill(segments, colour);
}

// --- Backdrop ---

Argb retroMoodTint(StageMood mood) noexcept {
  // Calm, and values outside the list, end in a transparent tint, which paintBase skips.
  switch (mood) {
    case StageMood::calm:
      break;
    case StageMood::tense:
      return withAlpha(kRetroAmber, 0.2);
    case StageMood::victory:
      return withAlpha(kRetroGreen, 0.16);
    case StageMood::defeat:
      return withAlpha(kRetroRed, 0.16);
  }
  return kTransparent;
}

int RetroBackdropPainter::stepOf(double time) noexcept {
  // Two steps a second, wrapping after 80, or 40 s. Times before zero wrap as well: -0.3 gives
  // floor(-0.6) = -1 and then 79.
  const auto s = static_cast<long long>(std::floor(2 * time)) % 80;
  return static_cast<int>(s < 0 ? s + 80 : s);
}

bool RetroBackdropPainter::configure(Argb tint, const Clock* clock, StageQuality quality,
                                     int seed) noexcept {
  // These comparisons need the old values, so they come before the assignments. The base depends
  // on tint and quality, the dither layer on quality and seed. A new clock is reported as a change
  // but drops neither picture.
  const bool changed = tint != tint_ || quality != quality_ || seed != seed_ || clock != clock_;
  if (tint != tint_ || quality != quality_) base_.reset();
  if (quality != quality_ || seed != seed_) ambientPicture_.reset();
  tint_ = tint;
  clock_ = clock;
  quality_ = quality;
  seed_ = seed;
  return changed;
}

void RetroBackdropPainter::paintBase(QPainter& canvas, const QSizeF& size, StageQuality quality,
                                     Argb tint) {
  const double w = size.width(), h = size.height();
  HardPaint hard(canvas);
  hard.fill(QRectF(0, 0, w, h), kRetroField);
  // The ground starts at 58 % of the height, and a checkered band from 46 % blends the field into
  // it: at h = 200 the band runs from 92 to 116.
  const double ground = std::round(0.58 * h);
  hard.fill(QRectF(0, ground, w, h - ground), kRetroGround);
  auto& band = retroScratchRects(0);
  retroCheckerRects(QRectF(QPointF(0, std::round(0.46 * h)), QPointF(w, ground)), 4, band);
  hard.fill(band, kRetroGround);
  if (quality == StageQuality::full) {
    auto& grid = retroScratchRects(1);
    // Lines one pixel wide every 8 px, the size of a dither cell at full quality, so the two
    // patterns line up.
    for (double x = 0; x < w; x += 8) grid.emplace_back(x, 0, 1, h);
    for (double y = 0; y < h; y += 8) grid.emplace_back(0, y, w, 1);
    hard.fill(grid, kRetroInk, 0.035);
  }
  if (alphaOf(tint) > 0) hard.fill(QRectF(0, 0, w, h), tint, alphaOf(tint) / 255.0);
}

namespace {

// Calls `lit`(i, j) for every dither cell that is on.
template <class Lit>
void forEachLitCell(const QSizeF& size, int step, const AmbientFrame& frame, StageQuality quality,
                    int seed, Lit&& lit) {
  const double w = size.width(), h = size.height();
  const double cell = quality == StageQuality::full ? 8 : 12;
  const double c = std::clamp(frame.density / 0.85, 0.35, 1.2);
  const int cols = static_cast<int>(std::ceil(w / cell));
  const int rows = static_cast<int>(std::ceil(h / cell));
  // Seeds that agree modulo 7 give the same pattern. The extra 7 keeps the remainder non-negative:
  // -1 gives 6.
  const int m7 = ((seed % 7) + 7) % 7;
  const double phase = m7 / 7.0;
  for (int i = 0; i < rows; ++i) {
    const double fi = static_cast<double>(i) / rows;
    // Over 80 steps this wave and the column wave each move through one whole cycle, so stepOf's
    // wrap from 79 to 0 shows no jump.
    const double sr = std::sin(kTwoPi * (fi * 1.1 - step / 80.0 + 0.25));
    const double fy = std::pow((fi - 0.5) / 0.5, 2);
    for (int j = 0; j < cols; ++j) {
      const double fj = static_cast<double>(j) / cols;
      const double fx = (fj - 0.5) / 0.5;
      // Zero within 0.55 of the half-extents from the centre, which leaves the middle free of
      // dither, and rising to 1 at a distance of 1. fy was squared per row already.
      const double vignette = std::clamp((std::sqrt(fx * fx + fy) - 0.55) / 0.45, 0.0, 1.0);
      if (vignette <= 0) continue;
      const double sc = std::sin(kTwoPi * (fj * 1.4 + step / 80.0 + phase));
      const double threshold = (RetroBackdropPainter::kMatrix[(i % 4) * 4 + (j % 4)] + 0.5) / 16;
      // The two sines average to -1 to 1 and are moved to 0 to 1 before the vignette and density
      // scale them. A cell lights when the result beats its threshold, whose matrix repeats every
      // four cells both ways.
      const double value = (0.5 * sc + 0.5 * sr + 1) / 2 * vignette * c;
      if (value > threshold) lit(i, j);
    }
  }
}

// Has to agree with the cell size inside forEachLitCell, which reports just indices; its callers
// turn them into pixels with this value.
double cellOf(StageQuality quality) {
  return quality == StageQuality::full ? 8 : 12;
}

}  // namespace

void RetroBackdropPainter::paintAmbient(QPainter& canvas, const QSizeF& size, int step,
                                        const AmbientFrame& frame, StageQuality quality, int seed) {
  const double cell = cellOf(quality);
  auto& lit = retroScratchRects(0);
  forEachLitCell(size, step, frame, quality, seed,
                 [&](int i, int j) { lit.emplace_back(j * cell, i * cell, cell, cell); });
  HardPaint(canvas).fill(lit, kWhite, frame.strength * 0.06);
}

QImage RetroBackdropPainter::ditherCells(const QSizeF& size, int step, const AmbientFrame& frame,
                                         StageQuality quality, int seed) {
  const double cell = cellOf(quality);
  // One pixel per cell, rounded up to cover a partial last column or row: 100 px at 8 px cells
  // gives 13.
  QImage cells(static_cast<int>(std::ceil(size.width() / cell)),
               static_cast<int>(std::ceil(size.height() / cell)),
               QImage::Format_ARGB32_Premultiplied);
  cells.fill(Qt::transparent);
  // The image stores premultiplied colour and the pixels are written directly, so the conversion
  // happens here, once.
  const QRgb on = qPremultiply(qcolor(kWhite, frame.strength * 0.06).rgba());
  forEachLitCell(size, step, frame, quality, seed,
                 [&](int i, int j) { reinterpret_cast<QRgb*>(cells.scanLine(i))[j] = on; });
  return cells;
}

namespace {

// An image in the canvas's device pixels, cleared.
QImage layerFor(const QPainter& canvas, const QSizeF& size) {
  const double ratio = canvas.device() != nullptr ? canvas.device()->devicePixelRatioF() : 1.0;
  // Sized in device pixels for sharp edges; the ratio set on the image lets later drawing keep
  // using logical coordinates.
  QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  return image;
}

}  // namespace

void RetroBackdropPainter::paint(QPainter& canvas, const QSizeF& size) {
  if (size.width() <= 0 || size.height() <= 0) return;
  // base_ is empty at first and after configure() drops it; a new size also calls for a new
  // picture.
  if (!base_ || baseSize_ != size) {
    base_ = layerFor(canvas, size);
    QPainter recorder(&*base_);
    paintBase(recorder, size, quality_, tint_);
    // Finishes painting into the image before it is drawn onto the canvas below.
    recorder.end();
    baseSize_ = size;
    ++baseRecords_;
  }
  canvas.drawImage(QPointF(0, 0), *base_);
  // Stepped on every paint, even when the kept picture is reused, because its time and density
  // decide whether that picture still fits.
  const AmbientFrame& frame = drive_->step(
      clock_ != nullptr ? std::optional<double>(clock_->value()) : std::nullopt, quality_);
  const int step = stepOf(frame.time);
  // Density counts in hundredths, so 0.851 and 0.854 both give 85 and share a picture.
  const int key = static_cast<int>(std::lround(100 * frame.density));
  if (!ambientPicture_ || step != ambientStep_ || key != densityKey_ || size != ambientSize_) {
    ambientPicture_ = layerFor(canvas, size);
    const QImage cells = ditherCells(size, step, frame, quality_, seed_);
    const double cell = cellOf(quality_);
    QPainter recorder(&*ambientPicture_);
    // Each cell one pixel of the small image, laid down `cell` times larger.
    recorder.drawImage(QRectF(0, 0, cells.width() * cell, cells.height() * cell), cells);
    recorder.end();
    ambientStep_ = step;
    densityKey_ = key;
    ambientSize_ = size;
    ++ambientRecords_;
  }
  canvas.drawImage(QPointF(0, 0), *ambientPicture_);
}

}  // namespace qv::stage
