/*
 * Draws the holo look with QPainter: diamonds, dashed outlines, burst rings, card art and the
 * animated globe behind the board, and computes the matching poses. HoloPackArt's overrides unpack
 * the stage's argument structs and hand over to the static HoloArt functions, which hold the
 * drawing and the formulas. Dashed shapes with straight edges go through DashLines, which buffers
 * pieces and draws them with the pen already set on the canvas; curved ones are cut by a
 * ContourMeasure kept per thread. HoloAmbient paints the globe through a picture kept per thread,
 * then the two edge glows unless quality is minimal.
 */
#include "games_ui/stage/packs/hooks/holo_art.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QLineF>

#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double x) noexcept {
  return std::clamp(x, 0.0, 1.0);
}

// Qt's y axis points down, so growing angles turn clockwise on screen.
QPointF unit(double angle) noexcept {
  return {std::cos(angle), std::sin(angle)};
}

// Up, right, down, left.
constexpr QPointF kDirections[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

}  // namespace

QPainterPath HoloArt::diamond(QPointF centre, double r) {
  QPainterPath out;
  (void)InterimArt::instance().diamond(out, centre, r);
  return out;
}

namespace {

// Straight dash pieces, laid down in batches from a fixed buffer.
class DashLines {
 public:
  explicit DashLines(QPainter& canvas) : canvas_(canvas) {}
  // A copy would hold the same pending dashes and draw them a second time when destroyed.
  DashLines(const DashLines&) = delete;
  DashLines& operator=(const DashLines&) = delete;
  // The last dashes are drawn only here, so the canvas must keep its pen until the object leaves
  // scope.
  ~DashLines() { flush(); }
  void add(QPointF a, QPointF b) {
    lines_[n_++] = QLineF(a, b);
    // Flushing as soon as the buffer fills keeps lines_[n_] in range for the next add.
    if (n_ == kMax) flush();
  }
  void flush() {
    if (n_ == 0) return;
    // Row by row where the loops take the painter (Qt hands batches this
    // long to its pool), in drawLines' own batches: each is stroked as one
    // outline, and dashes meeting at a corner overlap.
    constexpr int kBatch = 16;
    for (int first = 0; first < n_; first += kBatch) {
      const int count = std::min(kBatch, n_ - first);
      QPainterPath& path = lg::keptPath();
      for (int i = first; i < first + count; ++i) {
        path.moveTo(lines_[i].p1());
        path.lineTo(lines_[i].p2());
      }
      if (!lg::strokeByRows(canvas_, path)) canvas_.drawLines(lines_ + first, count);
    }
    n_ = 0;
  }

 private:
  static constexpr int kMax = 64;
  QPainter& canvas_;
  QLineF lines_[kMax];
  int n_ = 0;
};

// Sizes the stack arrays of both functions below; dashStraight turns away longer contours before
// they could overrun them.
constexpr int kMaxCorners = 64;

// Dashes of one straight-edged contour: the pieces from k × (on + off) to
// k × (on + off) + on, the last cut at the contour's end.
void dashContour(DashLines& out, const QPointF* points, int count, double on, double step) {
  // at[i] is the distance along the contour from its first point to point i. The caller must pass
  // 1 to kMaxCorners points and a step above zero, or the walk would not end.
  double at[kMaxCorners];
  at[0] = 0;
  for (int i = 1; i < count; ++i) at[i] = at[i - 1] + QLineF(points[i - 1], points[i]).length();
  const double length = at[count - 1];
  // The first edge that can still hold the dash start. It only moves forward, because s only
  // grows.
  int seg = 1;
  for (double s = 0; s < length; s += step) {
    const double e = std::min(s + on, length);
    while (seg < count - 1 && at[seg] <= s) ++seg;
    // A dash that crosses corners becomes one piece per edge. On a square with sides of 10, on 5
    // and step 9, the second dash runs from 9 to 14: 9 to 10 on the first edge, 10 to 14 on the
    // next. The last starts at 36 and is cut at 40.
    for (int k = seg; k < count && at[k - 1] < e; ++k) {
      const double span = at[k] - at[k - 1];
      // An edge without length would divide by zero below.
      if (span <= 0) continue;
      const double from = std::max(s, at[k - 1]), to = std::min(e, at[k]);
      if (to <= from) continue;
      const QPointF a = points[k - 1], b = points[k];
      out.add(a + (b - a) * ((from - at[k - 1]) / span), a + (b - a) * ((to - at[k - 1]) / span));
    }
  }
}

// False when the path has curves or contours too long for the fast walk.
bool dashStraight(QPainter& canvas, const QPainterPath& path, double on, double step) {
  const int n = path.elementCount();
  int run = 0;
  // This pass checks the whole path before anything is drawn, so a false result leaves the canvas
  // untouched for the slower route.
  for (int i = 0; i < n; ++i) {
    const auto& e = path.elementAt(i);
    if (e.isCurveTo()) return false;
    // Counts the points of the current contour; a move starts a new one at 1. 64 points pass, 65
    // do not.
    run = e.isMoveTo() ? 1 : run + 1;
    if (run > kMaxCorners) return false;
  }
  DashLines out(canvas);
  QPointF points[kMaxCorners];
  int count = 0;
  // Runs one step past the last element so that the final contour is dashed by the same branch as
  // the others; the break then comes before that index is read.
  for (int i = 0; i <= n; ++i) {
    const bool end = i == n || path.elementAt(i).isMoveTo();
    if (end && count >= 2) dashContour(out, points, count, on, step);
    if (i == n) break;
    const QPointF p = path.elementAt(i);
    // Here `end` can only mean a move, so its point becomes the first of a new contour.
    if (end) count = 0;
    // Repeated points add nothing to the contour.
    if (count > 0 && points[count - 1] == p) continue;
    points[count++] = p;
  }
  return true;
}

}  // namespace

void HoloArt::dashed(QPainter& canvas, const QPainterPath& path, const QPen& pen, double on,
                     double off) {
  // With `on` at zero the step could be zero too, and the loops over s would never finish.
  if (path.isEmpty() || on <= 0) return;
  // A negative gap counts as none. The defaults of 5 and 4 give a step of 9.
  const double step = on + std::max(0.0, off);
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  if (dashStraight(canvas, path, on, step)) return;
  // The measure and the dashes kept per thread: once warm, measuring and
  // cutting a curved outline allocates nothing.
  thread_local ContourMeasure m;
  thread_local QPainterPath dashes;
  m.measure(path);
  dashes.clear();
  // Each contour starts its dashes afresh at distance 0, as in the straight walk.
  for (std::size_t i = 0; i < m.contours().size(); ++i) {
    const double length = m.contours()[i].length();
    for (double s = 0; s < length; s += step) m.appendPiece(i, s, std::min(s + on, length), dashes);
  }
  // Row by row on any thread: handed to the raster engine, a path changed
  // since it was last drawn allocates the engine's view of it.
  if (!dashes.isEmpty() && !lg::strokeRows(canvas, dashes)) canvas.strokePath(dashes, pen);
}

void HoloArt::dashedDiamond(QPainter& canvas, QPointF c, double r, const QPen& pen, double on,
                            double off) {
  if (on <= 0) return;
  // The top corner comes twice because dashContour does not close the outline itself.
  const QPointF corners[5] = {{c.x(), c.y() - r},
                              {c.x() + r, c.y()},
                              {c.x(), c.y() + r},
                              {c.x() - r, c.y()},
                              {c.x(), c.y() - r}};
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  DashLines out(canvas);
  dashContour(out, corners, 5, on, on + std::max(0.0, off));
}

// drawPolygon closes the outline, and also fills it with the brush in force, so a bare outline
// needs the brush off.
void HoloArt::drawDiamond(QPainter& canvas, QPointF c, double r) {
  const QPointF corners[4] = {
      {c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}};
  canvas.drawPolygon(corners, 4);
}

void HoloArt::trail(QPainter& canvas, QPointF from, QPointF to, int index, Argb roleColour,
                    const PackPalette& palette, double along) {
  // Dropping the odd segments makes the gaps; the flat caps below keep the drawn ones from
  // reaching into them.
  if (index % 2 != 0) return;
  lg::pen(canvas, lerpArgb(palette.secondary, roleColour, along), 0.6 * along + 0.15, 1.2,
          Qt::FlatCap);
  canvas.drawLine(from, to);
}

double HoloArt::snapped(double angle) noexcept {
  // In degrees: 50 / 45 rounds to 1 and gives 45, while 70 / 45 rounds to 2 and gives 90.
  return std::round(angle / (kPi / 4)) * (kPi / 4);
}

void HoloArt::particle(QPainter& canvas, QPointF centre, const Argb* colours, int i, double angle,
                       double fade, double plateSize, double travel, double t) {
  const QPointF u = unit(snapped(angle));
  // Flights last 0.6, 0.68, 0.76 or 0.84 by index, so the sparks do not stop together. After that
  // the clamp holds the spark in place while the caller's fade goes on.
  const double g = clamp01(t / (0.6 + 0.08 * (i % 4)));
  const QPointF p = centre + u * (0.72 * plateSize + 0.5 * travel * lgOutCubic(g));
  lg::pen(canvas, colours[i % 4], 0.85 * fade, 1.2);
  drawDiamond(canvas, p, 3 + 1.2 * (i % 3));
}

LgPose HoloArt::pose(bool good, double t) {
  LgPose pose;
  pose.sx = std::clamp(lgOutCubic(t / 0.14), 0.05, 1.0);
  // The height starts 0.06 after the width and is fully open at 0.24, against 0.14 for the width.
  // The outer clamps keep both scales between 0.05 and 1, also before the height's start.
  pose.sy = std::clamp(lgOutCubic((t - 0.06) / 0.18), 0.05, 1.0);
  // The shake shrinks linearly to nothing at 0.3, so the plate does not jump when it ends. At 0.15
  // it reaches at most 2 to either side.
  if (!good && t < 0.3) pose.dx = 4 * std::sin(40 * t) * (1 - t / 0.3);
  return pose;
}

void HoloArt::charge(QPainter& canvas, QPointF centre, Argb colour, const QPainterPath& shape,
                     double size, double alpha, double width) {
  const QPen& pen = lg::keptPen(qcolor(colour, clamp01(alpha)), width, Qt::RoundCap, Qt::RoundJoin);
  dashed(canvas, shape, pen);
  // Set again for the ticks, since dashed returns before setting a pen when the shape is empty.
  canvas.setPen(pen);
  // For a size of 100 the ticks run from 53.2 to 61.2 from the centre, just outside the half size
  // of 50.
  for (const QPointF& d : kDirections)
    canvas.drawLine(centre + d * (size / 2 + 0.032 * size), centre + d * (size / 2 + 0.112 * size));
}

void HoloArt::back(const LgCard& card) {
  QPainter& c = *card.canvas;
  const PackPalette& pal = *card.palette;
  const double s = card.side;
  const QPointF m = *card.centre;
  card.line(pal.primary, 1.6, 1.0);
  drawDiamond(c, m, 0.24 * s);
  card.line(pal.secondary, 1.2, 0.9);
  // c.pen() is the pen from the line call above, so that call has to come first.
  dashedDiamond(c, m, 0.12 * s, c.pen(), 3, 3);
  card.line(pal.primary, 1.0, 0.5);
  // The ticks begin at the corners of the outer diamond, which has the same 0.24 reach.
  for (const QPointF& d : kDirections) c.drawLine(m + d * (0.24 * s), m + d * (0.34 * s));
  lg::disc(c, m, 0.03 * s, pal.primary, 1);
}

void HoloArt::face(const LgCard& card, Argb c1, Argb c2, const QRectF& iconRect, double iconSide) {
  (void)iconSide;
  QPainter& c = *card.canvas;
  const double s = card.side;
  const QPointF centre = *card.centre;
  card.line(c1, 1.0, 0.35);
  dashedDiamond(c, iconRect.center(), 0.36 * s, c.pen(), 4, 4);
  // Two bars under the icon: with a side of 100 they are 18 and 16 long with a gap of 6 between
  // them.
  const double y = card.rect->bottom() - 0.11 * s;
  card.line(c1, 1.4, 1.0);
  c.drawLine(QPointF(centre.x() - 0.2 * s, y), QPointF(centre.x() - 0.02 * s, y));
  card.line(c2, 1.4, 1.0);
  c.drawLine(QPointF(centre.x() + 0.04 * s, y), QPointF(centre.x() + 0.2 * s, y));
  card.icon(iconRect, c1, c2, 1.0);
}

LgCardFill HoloArt::cardFill(const PackPalette& palette, bool faceUp, Argb accent) {
  if (faceUp) return {palette.raised, accent, lerpArgb(palette.raised, palette.primary, 0.1)};
  return {palette.surface, palette.primary, lerpArgb(palette.surface, palette.secondary, 0.1)};
}

std::pair<Argb, Argb> HoloArt::pair(std::pair<Argb, Argb> colours) {
  // Both results derive from the first colour: the main one is moved a quarter of the way to
  // white, the second is left as it came.
  return {lerpArgb(colours.first, kWhite, 0.25), colours.first};
}

int HoloArt::sparkCount(bool lite, double intensity) noexcept {
  // At intensity 1 this gives 15 sparks, or 9 when lite; at 0 it gives 7 or 4.
  return static_cast<int>(std::lround((lite ? 8 : 14) * (0.5 + 0.6 * intensity)));
}

void HoloArt::burst(QPainter& canvas, const LgBurst& b) {
  const double a = b.age, r = b.size, k = b.alpha;
  const QPointF o = b.center;
  for (int i = 0; i < 3; ++i) {
    // The rings start 0.08 apart and last 0.5 each, so the third ends at 0.66. Rings not yet begun
    // or already finished are skipped.
    const double d = clamp01((a - 0.08 * i) / 0.5);
    if (!(d > 0 && d < 1)) continue;
    const double radius = ((1 + 0.3 * i) * lgOutCubic(d) + 0.35) * r;
    const QPen& pen =
        lg::keptPen(qcolor(i == 1 ? b.palette.secondary : b.palette.primary, 0.7 * (1 - d) * k),
                    0.6 + 1.6 * (1 - d), Qt::RoundCap, Qt::RoundJoin);
    dashedDiamond(canvas, o, radius, pen, 6, 5);
  }
  const double v = clamp01(a / 0.45);
  if (v < 1) {
    // Two level lines part from the centre, one up and one down, widening as they fade out by
    // 0.45.
    const double half = (lgOutCubic(v) + 0.5) * r;
    const double dy = 0.55 * r * lgOutCubic(v);
    lg::pen(canvas, b.palette.primary, 0.6 * (1 - v) * k, 1);
    for (const double y : {o.y() - dy, o.y() + dy})
      canvas.drawLine(QPointF(o.x() - half, y), QPointF(o.x() + half, y));
  }
  const double e = a / 0.7;
  // The sparks need the random source; without one the burst is rings and lines only.
  if (e >= 1 || !b.rnd) return;
  const int n = sparkCount(b.lite, b.intensity);
  for (int i = 0; i < n; ++i) {
    // For values from 0 up to but not including 1 this picks one of eight directions. The offsets
    // 20 and 40 below read other indices, so distance and size do not follow the direction.
    const double q = std::floor(8 * b.rnd(i));
    // The distance does not scale with the burst's size. A random value of 0.5 gives (90 + 130) ×
    // 0.9 = 198 before easing.
    const double distance = (90 + 260 * b.rnd(i + 20)) * lgOutCubic(e) * 0.9;
    const QPointF at = o + unit(q * kPi / 4) * distance;
    lg::pen(canvas, i % 2 == 0 ? b.palette.primary : b.palette.good, 0.85 * (1 - e) * k, 1.2);
    drawDiamond(canvas, at, 2.5 + 4 * b.rnd(i + 40));
  }
}

std::unique_ptr<LgAmbientPainter> HoloArt::ambient(const PackPalette& palette, const LgClock* clock,
                                                   StageQuality quality, AmbientDrive& drive) {
  return std::make_unique<HoloAmbient>(palette, clock, quality, drive);
}

PiecePose HoloArt::jolt(double t, double decay, double strength) {
  // The side flips at each sixth of t without easing between: at 0.2 the step is 1, which is odd,
  // so the piece sits to the left for a positive strength.
  const int q = static_cast<int>(std::floor(6 * t));
  return {.dx = (q % 2 != 0 ? -1 : 1) * 6 * strength * decay};
}

PiecePose HoloArt::defeat(double u) {
  // Halfway, at u = 0.5, the piece is 1.06 wide and 0.5 high. The floor of 0.02 leaves a thin line
  // instead of a zero scale.
  return {.sx = 1 + 0.12 * u, .sy = std::clamp(1 - u, 0.02, 1.0), .rotation = 0};
}

PiecePose HoloArt::hurt(double m, double strength) {
  // A knock to the left that dies away by itself: at strength 1 it is 5 at the start and about 1
  // at m = 0.1.
  return {.dx = -5 * strength * std::exp(-16 * m)};
}

void HoloAmbient::paintAmbient(QPainter& canvas, QSizeF size, const AmbientFrame& frame) {
  const double t = frame.time, g = frame.strength;
  const double w = size.width(), h = size.height();
  const PackPalette& pal = palette();
  const QPointF c0(0.88 * w, 0.2 * h);
  const double R = std::min(w, h) * (quality() == StageQuality::full ? 0.15 : 0.12);
  // The circle, two meridians, three parallels.
  const auto globe = [&](QPainter& p, int i) {
    lg::pen(p, pal.primary, 0.1 * g, 1);
    if (i == 0) {
      lg::outline(p, c0, R, R);
    } else if (i < 3) {
      // The two meridians are a quarter turn apart: when one is seen edge on, the other coincides
      // with the circle. A full turn takes 180 of t.
      const double k = std::abs(std::cos((i - 1) * kPi / 2 + 2 * kPi * t / 180));
      lg::outline(p, c0, k * R, R);
    } else {
      // Parts 3, 4 and 5 lie at -0.5, 0 and 0.5 of the radius; the outer two are about 0.87 R in
      // half width, so they end on the circle.
      const double v = (i - 4) * 0.5;
      const double half = std::sqrt(1 - v * v) * R;
      p.drawLine(QPointF(c0.x() - half, c0.y() + v * R), QPointF(c0.x() + half, c0.y() + v * R));
    }
    return QRectF(c0.x() - R, c0.y() - R, 2 * R, 2 * R);
  };
  // Still at minimal quality (the ambient time stands): Qt's hairline
  // curves are most of the painter's cost there.
  thread_local lg::Still still;
  // The key must hold every value that globe reads. One used there but absent here could change
  // without the kept picture being redrawn. The 6 matches globe's parts, numbered 0 to 5.
  still.paint(canvas,
              PictureKey()
                  .add(t)
                  .add(g)
                  .add(c0.x())
                  .add(c0.y())
                  .add(R)
                  .add(std::uint64_t(pal.primary))
                  .value(),
              6, globe);
  // One unit wider than the globe on each side, to take in the width of its pen.
  reaches(QRectF(c0.x() - R - 1, c0.y() - R - 1, 2 * R + 2, 2 * R + 2));
  if (minimal()) return;
  const double f = std::fmod(t / 45, 1.0);
  // The glows move from top to bottom in 45 of t. The sine is zero at both ends, so the jump back
  // to the top does not show.
  const double s = std::sin(kPi * f);
  for (const double x0 : {0.0, w}) {
    // Given before the translate, in the canvas's own coordinates; it has to match the stretched
    // glow below.
    reaches(QRectF(x0 - 0.26 * w, f * h - 30, 0.52 * w, 60));
    canvas.save();
    canvas.translate(x0, f * h);
    // Stretches the round glow of radius 30 to a half width of 0.26 w. For w = 600 the factor is
    // 5.2 and the half width 156.
    canvas.scale(0.26 * w / 30, 1);
    lg::glow(canvas, QPointF(0, 0), 30, pal.primary, 0.05 * s * g);
    canvas.restore();
  }
}

void HoloPackArt::trail(QPainter& canvas, const QPointF& previous, const QPointF& point, int index,
                        Argb roleColour, const PackPalette& palette, double t, double) const {
  HoloArt::trail(canvas, previous, point, index, roleColour, palette, t);
}

void HoloPackArt::particle(QPainter& canvas, const HeroParticle& p) const {
  HoloArt::particle(canvas, *p.centre, p.colours, p.index, p.direction, p.fade, p.plateSize,
                    p.speed, p.age);
}

LgPose HoloPackArt::pose(bool good, double age) const {
  return HoloArt::pose(good, age);
}

void HoloPackArt::charge(QPainter& canvas, const HeroChargeArt& c) const {
  const QPointF spot = *c.spot;
  if (c.outline != nullptr) {
    HoloArt::charge(canvas, spot, c.colour, *c.outline, c.side, c.opacity, c.strokeWidth);
    return;
  }
  // Kept per thread (not the hooks' shared path, which the dashes use).
  thread_local QPainterPath square;
  // Without this the squares of earlier calls on the thread would be drawn again.
  square.clear();
  square.addRect(QRectF(spot.x() - c.side / 2, spot.y() - c.side / 2, c.side, c.side));
  HoloArt::charge(canvas, spot, c.colour, square, c.side, c.opacity, c.strokeWidth);
}

void HoloPackArt::cardBack(const MemoryCardArt& card) const {
  HoloArt::back(card);
}

bool HoloPackArt::cardFace(const MemoryCardArt& card) const {
  HoloArt::face(card, card.main, card.second, *card.iconRect, card.iconSide);
  return true;
}

bool HoloPackArt::cardBody(MemoryCardBody& out, const PackPalette& palette, bool front,
                           Argb main) const {
  out = HoloArt::cardFill(palette, front, main);
  return true;
}

bool HoloPackArt::cardPair(Argb& main, Argb& second, Argb a, Argb b) const {
  std::tie(main, second) = HoloArt::pair({a, b});
  return true;
}

bool HoloPackArt::burst(QPainter& canvas, const ArtWave& wave) const {
  // The wave brings no palette into this call, so the holo one is looked up here.
  HoloArt::burst(canvas, LgBurst::of(wave, PackPalette::of(LiquidStyle::holo)));
  return true;
}

PiecePose HoloPackArt::jolt(double v, double k, double g) const {
  return HoloArt::jolt(v, k, g);
}

// Whose piece it is makes no difference: both sides collapse alike.
PiecePose HoloPackArt::defeat(bool, double u) const {
  return HoloArt::defeat(u);
}

// The last argument goes unused, as HoloArt::hurt computes its own fade from tau.
PiecePose HoloPackArt::hurt(double tau, double k, double) const {
  return HoloArt::hurt(tau, k);
}

}  // namespace qv::stage
