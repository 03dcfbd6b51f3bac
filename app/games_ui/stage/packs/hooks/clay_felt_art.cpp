#include "games_ui/stage/packs/hooks/clay_felt_art.h"

#include <QLineF>
#include <QPaintEngine>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/ui/paint_pool.h"
#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/fx/stage_hash.h"
#include "games_ui/stage/hero/ui/raster_fill.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/packs/hooks/kept_sprites.h"
#include "games_ui/stage/packs/hooks/lg_common.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/flatten_cubic.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
// The felt's thread, stroked or filled as its stroke's outline.
constexpr double kThreadWidth = 1.3;

// Where the painter's state allows, the engine's very pixels without its
// rasteriser's set-up (the bodies and outlines move to a new place each
// frame, so none of Qt's work comes twice).
void fillPath(QPainter& canvas, const QPainterPath& path, const QBrush& brush) {
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(brush);
  if (brush.style() == Qt::SolidPattern && RasterFill::path(canvas, path, brush.color(), true))
    return;
  canvas.drawPath(path);
}

void disc(QPainter& canvas, const QPointF& c, double r, Argb colour, double alpha) {
  lg::disc(canvas, c, r, colour, std::clamp(alpha, 0.0, 1.0));
}

// Stitches and threads: round caps.
void stitch(QPainter& canvas, const QPainterPath& path, Argb colour, double alpha, double width) {
  if (alpha <= 0) return;
  lg::pen(canvas, colour, std::clamp(alpha, 0.0, 1.0), width, Qt::RoundCap);
  if (RasterFill::stroke(canvas, path, canvas.pen().color(), width)) return;
  canvas.drawPath(path);
}

// Qt's product of a premultiplied pixel and a coverage, channel by channel.
quint32 byteMul(quint32 x, quint32 a) noexcept {
  quint32 t = (x & 0xff00ff) * a;
  t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
  quint32 u = ((x >> 8) & 0xff00ff) * a;
  u = (u + ((u >> 8) & 0xff00ff) + 0x800080);
  return (t & 0xff00ff) | (u & 0xff00ff00);
}

// `draw(index, points, count)` for each stitch of `pieces`, a move and
// its lines, in turn.
template <class Draw>
void eachStitch(const QPainterPath& pieces, Draw&& draw) {
  thread_local std::vector<QPointF> run;
  int stitch = -1;
  const auto flush = [&] {
    if (run.size() > 1) draw(stitch, run.data(), static_cast<int>(run.size()));
    run.clear();
  };
  run.clear();
  for (int i = 0; i < pieces.elementCount(); ++i) {
    const QPainterPath::Element& e = pieces.elementAt(i);
    if (e.isMoveTo()) {
      flush();
      ++stitch;
    }
    run.emplace_back(e.x, e.y);
  }
  flush();
}

// Separate stitches cut for this frame, stroked round-capped on the raster
// engine without the path. Qt converts a path changed since it was last
// drawn again at each draw, and that allocates; here each stitch is
// stroked as a polyline, converted on the stack. A pen of a device pixel
// or less is stroked line by line and blended segment by segment either
// way, so those go straight down. Wider ones go into a mask kept per
// thread, a stitch's neighbours into other channels, and the coverages
// are summed and laid down in the colour as one fill of the path lays
// them (where two stitches' smoothed edges share a pixel, give or take a
// level of rounding). False, and nothing drawn, where a picture would not
// give the path's pixels.
bool stitchesWithoutPath(QPainter& canvas, const QPainterPath& pieces, const QColor& colour,
                         double width) {
  const double reach = width / 2 + 2;
  KeptSprites::Place place;
  if (!KeptSprites::placeOf(canvas,
                            pieces.controlPointRect().adjusted(-reach, -reach, reach, reach),
                            1024 * 1024, place))
    return false;
  if (width * place.scale <= 1) {
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(lg::keptPen(colour, width, Qt::RoundCap, Qt::RoundJoin));
    eachStitch(pieces,
               [&](int, const QPointF* points, int count) { canvas.drawPolyline(points, count); });
    return true;
  }
  struct Mask {
    QImage image;
    QPainter painter;  // kept open: beginning one allocates its state
  };
  thread_local Mask mask;
  const QSize need = place.pixels;
  if (mask.image.width() < need.width() || mask.image.height() < need.height()) {
    if (mask.painter.isActive()) mask.painter.end();
    mask.image = QImage(need.expandedTo(mask.image.size()), QImage::Format_ARGB32_Premultiplied);
    mask.painter.begin(&mask.image);
  }
  for (int y = 0; y < need.height(); ++y)
    std::fill_n(reinterpret_cast<quint32*>(mask.image.scanLine(y)), need.width(), 0u);
  QPainter& p = mask.painter;
  p.setRenderHint(QPainter::Antialiasing, canvas.testRenderHint(QPainter::Antialiasing));
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.setTransform(place.local);
  int stitches = 0;
  for (int i = 0; i < pieces.elementCount(); ++i) stitches += pieces.elementAt(i).isMoveTo();
  // Neighbours alternate red and green; the last, which may meet the
  // first at a closed contour's seam, is blue.
  constexpr QRgb kChannels[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  eachStitch(pieces, [&](int stitch, const QPointF* points, int count) {
    const int channel = stitch == stitches - 1 && stitches > 2 ? 2 : stitch % 2;
    p.setPen(Qt::NoPen);
    p.setPen(lg::keptPen(QColor::fromRgba(kChannels[channel]), width, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(points, count);
  });
  p.setPen(Qt::NoPen);
  const quint32 ink = qPremultiply(colour.rgba64()).toArgb32();
  for (int y = 0; y < need.height(); ++y) {
    auto* row = reinterpret_cast<quint32*>(mask.image.scanLine(y));
    for (int x = 0; x < need.width(); ++x) {
      const int cover = std::min(qRed(row[x]) + qGreen(row[x]) + qBlue(row[x]), 255);
      row[x] = cover == 0 ? 0 : byteMul(ink, static_cast<quint32>(cover));
    }
  }
  KeptSprites::blit(canvas, mask.image, place.at, 1, QRect(QPoint(0, 0), need));
  return true;
}

// The pen, brush and smoothing a hook changes, put back as they were
// without a save (each save allocates the engine's state).
class HookState {
 public:
  explicit HookState(QPainter& canvas)
      : canvas_(canvas),
        pen_(canvas.pen()),
        brush_(canvas.brush()),
        smooth_(canvas.testRenderHint(QPainter::Antialiasing)) {}
  ~HookState() {
    canvas_.setRenderHint(QPainter::Antialiasing, smooth_);
    canvas_.setPen(pen_);
    canvas_.setBrush(brush_);
  }
  HookState(const HookState&) = delete;
  HookState& operator=(const HookState&) = delete;

 private:
  QPainter& canvas_;
  QPen pen_;
  QBrush brush_;
  bool smooth_;
};

// `path` drawn with its origin at `at`.
void stitchAt(QPainter& canvas, const QPointF& at, const QPainterPath& path, Argb colour,
              double alpha, double width) {
  if (alpha <= 0) return;
  const QTransform before = canvas.worldTransform();
  canvas.translate(at);
  stitch(canvas, path, colour, alpha, width);
  canvas.setWorldTransform(before);
}

// Stitches cut once per shape and size, about the shape's corner or
// centre, and drawn moved there: a path kept whole also keeps Qt's
// conversion of it, so drawing it again allocates nothing.
template <class Outline>
const QPainterPath& keptStitches(std::uint64_t key, double on, double off, Outline&& outline) {
  struct Entry {
    std::uint64_t key = 0;
    std::uint64_t used = 0;
    QPainterPath path;
  };
  thread_local std::array<Entry, 24> kept;
  thread_local std::uint64_t clock = 0;
  key = spriteKey(spriteKey(key, on), off);
  ++clock;
  Entry* slot = &kept[0];
  for (Entry& k : kept) {
    if (k.used != 0 && k.key == key) {
      k.used = clock;
      return k.path;
    }
    if (k.used < slot->used) slot = &k;
  }
  slot->key = key;
  slot->used = clock;
  slot->path = clayDashed(outline(), on, off);
  return slot->path;
}

QPainterPath circle(const QPointF& c, double r) {
  QPainterPath p = windingPath();
  p.addEllipse(c, r, r);
  return p;
}

QPainterPath roundedAbout(const QPointF& c, double w, double h, double r) {
  QPainterPath p = windingPath();
  p.addRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), r, r);
  return p;
}

PackPalette paletteOf(const ArtWave& wave) {
  if (wave.palette.size() < 11) return PackPalette::of(LiquidStyle::clay);
  const auto& c = wave.palette;
  return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]};
}

class ClayArt final : public InterimArt {
 public:
  bool clayDashed(QPainterPath& out, const QPainterPath& outline, double dash,
                  double gap) const override {
    out = qv::stage::clayDashed(outline, dash, gap);
    return true;
  }
  void paintClayFinish(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                       const LiquidLook& look, bool fill) const override {
    qv::stage::paintClayFinish(canvas, path, rect, look, fill);
  }
  LgPose clayPlatePose(bool good, double age) const override {
    return qv::stage::clayPlatePose(good, age);
  }
  void clayPlateSeam(QPainter& canvas, const QPointF& centre, Argb colour, const LiquidLang& lang,
                     double w, double h, double opacity) const override {
    qv::stage::clayPlateSeam(canvas, centre, colour, lang, w, h, opacity);
  }
  void clayBit(QPainter& canvas, int index, const QPointF& position, Argb colour, double opacity,
               double rotation) const override {
    qv::stage::clayBit(canvas, index, position, colour, opacity, rotation);
  }
  bool wave(QPainter& canvas, const ArtWave& w) const override {
    clayWave(canvas, {w.cx, w.cy}, w.seed, paletteOf(w), w.lite, w.size, w.ageSeconds, w.alphaScale,
             w.k);
    return true;
  }
  bool cardBody(MemoryCardBody& out, const PackPalette& palette, bool front,
                Argb /*main*/) const override {
    // A face-up card is rimmed with the thread.
    if (!front) return false;
    out.rim = clayThread(palette);
    return true;
  }
  bool cardFace(const MemoryCardArt& card) const override {
    clayCardFaceDeco(*card.canvas, *card.rect, *card.centre, card.main, *card.palette, card.side);
    return true;
  }
  void cardBack(const MemoryCardArt& card) const override {
    clayCardBack(*card.canvas, *card.centre, *card.palette, card.side);
  }
};

}  // namespace

double clayHash(std::int64_t a, std::int64_t b) noexcept {
  return stageHash(a, b);
}

QPainterPath clayDashed(const QPainterPath& path, double on, double off) {
  QPainterPath out = windingPath();
  if (on <= 0) return out;
  const ContourMeasure m(path);
  for (std::size_t i = 0; i < m.contours().size(); ++i) {
    const double length = m.contours()[i].length();
    for (double d = 0; d < length; d += on + std::max(0.0, off))
      m.appendPiece(i, d, std::min(d + on, length), out);
  }
  return out;
}

// The circle's four quarters flattened as the contour measure flattens
// them (each quarter's points turned from the first's), the pieces written
// into one path kept per thread.
const QPainterPath& clayDashedCircle(const QPointF& centre, double radius, double on, double off) {
  thread_local QPainterPath out = windingPath();
  thread_local std::vector<QPointF> points;
  thread_local std::vector<double> lengths;
  out.clear();
  points.clear();
  lengths.clear();
  if (!(radius > 0) || on <= 0) return out;
  // Qt's first quarter of an ellipse, from the right to the bottom.
  constexpr double kKappa = 0.5522847498;
  const QPointF q[4] = {{1, 0}, {1, kKappa}, {kKappa, 1}, {0, 1}};
  const double hull = radius * (2 * kKappa + std::hypot(1 - kKappa, 1 - kKappa));
  const int steps = std::clamp(static_cast<int>(std::ceil(std::sqrt(hull / 0.1))), 1, 256);
  auto push = [&](const QPointF& p) {
    if (!points.empty()) {
      const double step = QLineF(points.back(), p).length();
      if (step <= 0) return;
      lengths.push_back(lengths.back() + step);
    } else {
      lengths.push_back(0);
    }
    points.push_back(p);
  };
  push(centre + radius * q[0]);
  for (int quarter = 0; quarter < 4; ++quarter) {
    for (int k = 1; k <= steps; ++k) {
      const double t = double(k) / steps, u = 1 - t;
      const QPointF p =
          q[0] * (u * u * u) + q[1] * (3 * u * u * t) + q[2] * (3 * u * t * t) + q[3] * (t * t * t);
      // A quarter turn clockwise on screen: (x, y) → (−y, x).
      const QPointF turned = quarter == 0   ? p
                             : quarter == 1 ? QPointF(-p.y(), p.x())
                             : quarter == 2 ? QPointF(-p.x(), -p.y())
                                            : QPointF(p.y(), -p.x());
      push(centre + radius * turned);
    }
  }
  const double length = lengths.back();
  auto pointAt = [&](double d) {
    const auto it = std::upper_bound(lengths.begin(), lengths.end(), d);
    const std::size_t seg = std::min(
        it == lengths.begin() ? 0 : std::size_t(it - lengths.begin()) - 1, points.size() - 2);
    const double span = lengths[seg + 1] - lengths[seg];
    return points[seg] +
           (points[seg + 1] - points[seg]) * (span > 0 ? (d - lengths[seg]) / span : 0);
  };
  for (double d = 0; d < length; d += on + std::max(0.0, off)) {
    const double to = std::min(d + on, length);
    out.moveTo(pointAt(d));
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (lengths[i] > d && lengths[i] < to) out.lineTo(points[i]);
    }
    out.lineTo(pointAt(to));
  }
  return out;
}

QPainterPath clayOutline(const QRectF& rect) {
  return liquidPath(rect, LiquidLang::of(LiquidStyle::clay));
}

int clayFibreCount(double w, double h) noexcept {
  return std::clamp(static_cast<int>(std::lround(w * h / 340)), 10, 90);
}

namespace {

// The layers of a surface's finish, each one colour, drawn in this order.
enum class FinishLayer { lightFibres, darkFibres, dent, seam };

void drawFinishLayer(QPainter& canvas, FinishLayer layer, const QPainterPath& path,
                     const QRectF& rect, const LiquidLook& look) {
  const double w = rect.width(), h = rect.height();
  const double b = std::min(w, h);
  if (layer == FinishLayer::seam) {
    const bool emphasised = look.emphasised();
    const QSizeF inner(w - 12, h - 12);
    const QPainterPath& seam =
        keptStitches(spriteKey(spriteKey(1, inner.width()), inner.height()), 5, 3.5,
                     [&] { return clayOutline(QRectF(QPointF(0, 0), inner)); });
    stitchAt(canvas, rect.topLeft() + QPointF(6, 6), seam, look.rimNow(),
             (emphasised ? 0.95 : 0.62) * (look.disabled ? 0.45 : 1), emphasised ? 1.8 : 1.4);
    return;
  }
  canvas.save();
  canvas.setClipPath(path, Qt::IntersectClip);
  if (layer == FinishLayer::dent) {
    const double press = std::clamp(look.press, 0.0, 1.0);
    const QPointF c = rect.center();
    QRadialGradient dent(c, b / 2);
    dent.setColorAt(0, qcolor(kClayDark, 0.16 * press));
    dent.setColorAt(1, qcolor(kClayDark, 0));
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(dent);
    canvas.drawEllipse(c, b / 2, b / 2);
    stitch(canvas, circle(c + QPointF(0.11 * b, 0.13 * b), 0.4 * b), kWhite, 0.35 * press, 2);
  } else {
    // Every other fibre light, the rest dark.
    const bool light = layer == FinishLayer::lightFibres;
    const int n = clayFibreCount(w, h);
    const auto seed = static_cast<std::int64_t>(std::llround(31 * w + 17 * h));
    thread_local std::vector<QLineF> lines;
    lines.clear();
    for (int k = light ? 0 : 1; k < n; k += 2) {
      const QPointF from(rect.left() + clayHash(seed, k) * w,
                         rect.top() + clayHash(seed, k + 500) * h);
      const double length = 2.5 + 3 * clayHash(seed, k + 1500);
      const double angle = clayHash(seed, k + 1000) * kPi;
      lines.emplace_back(from, from + QPointF(std::cos(angle), std::sin(angle)) * length);
    }
    if (light)
      lg::pen(canvas, kWhite, 0.3, 1, Qt::RoundCap);
    else
      lg::pen(canvas, kClayFibre, 0.09, 1, Qt::RoundCap);
    canvas.drawLines(lines.data(), static_cast<int>(lines.size()));
  }
  canvas.restore();
}

// The layers a surface's finish draws.
int finishLayers(const QRectF& rect, const LiquidLook& look, bool fill, FinishLayer out[4]) {
  int n = 0;
  if (fill && !look.disabled) {
    out[n++] = FinishLayer::lightFibres;
    out[n++] = FinishLayer::darkFibres;
    if (std::clamp(look.press, 0.0, 1.0) > 0.01) out[n++] = FinishLayer::dent;
  }
  if (std::min(rect.width(), rect.height()) >= 24) out[n++] = FinishLayer::seam;
  return n;
}

// The outline's points about the rect's corner: the fibres are clipped to
// it.
std::uint64_t outlineKey(std::uint64_t key, const QPainterPath& path, const QPointF& corner) {
  key = spriteKey(key, std::uint64_t(path.elementCount()) << 8 | std::uint64_t(path.fillRule()));
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    key = spriteKey(key, std::uint64_t(e.type));
    key = spriteKey(key, std::uint64_t(std::llround((e.x - corner.x()) * 4096)));
    key = spriteKey(key, std::uint64_t(std::llround((e.y - corner.y()) * 4096)));
  }
  return key;
}

}  // namespace

void paintClayFinish(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                     const LiquidLook& look, bool fill) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  FinishLayer layers[4];
  const int n = finishLayers(rect, look, fill, layers);
  // A surface's fibres and seam depend on its size alone (the fibres are
  // seeded by it): each layer of a surface laid down again, or of another
  // of its size, is a blit of its picture, one colour each, so the pixels
  // are those of drawing it. A press dents it frame by frame: drawn as it
  // is.
  thread_local KeptSprites kept(48);
  const bool dented = std::find(layers, layers + n, FinishLayer::dent) != layers + n;
  KeptSprites::Place place;
  const QRectF bounds = rect.adjusted(-7, -7, 7, 7);  // fibres reach at most 6 px out
  if (!dented && KeptSprites::placeOf(canvas, bounds, 512 * 512, place)) {
    std::uint64_t shape = outlineKey(0, path, rect.topLeft());
    for (int i = 0; i < n; ++i) {
      std::uint64_t key = spriteKey(std::uint64_t(layers[i]), std::uint64_t(look.rimNow()));
      key = spriteKey(key, std::uint64_t(look.emphasised()) << 1 | std::uint64_t(look.disabled));
      if (layers[i] != FinishLayer::seam) key = spriteKey(key, shape);
      kept.paint(canvas, bounds, key,
                 [&](QPainter& p) { drawFinishLayer(p, layers[i], path, rect, look); });
    }
    return;
  }
  canvas.save();
  for (int i = 0; i < n; ++i) drawFinishLayer(canvas, layers[i], path, rect, look);
  canvas.restore();
}

double clayBitRadius(int index) noexcept {
  return index % 5 == 4 ? 5.2 : 3.2 + 0.8 * (index % 3);
}

void clayBit(QPainter& canvas, int index, const QPointF& centre, Argb colour, double alpha,
             double angle) {
  if (alpha <= 0) return;
  if (index % 5 != 4) {
    disc(canvas, centre, clayBitRadius(index), colour, alpha);
    return;
  }
  disc(canvas, centre, 5.2, colour, alpha);
  const QPointF along(std::cos(angle) * 1.3, std::sin(angle) * 1.3);
  disc(canvas, centre - along, 0.9, kClayDark, 0.55 * alpha);
  disc(canvas, centre + along, 0.9, kClayDark, 0.55 * alpha);
}

LgPose clayPlatePose(bool good, double t) noexcept {
  const double pop = std::clamp(ease(Easing::easeOutBack, std::clamp(t / 0.3, 0.0, 1.0)), 0.0, 1.2);
  const double q = (good ? 0.17 : 0.08) * std::exp(-4.2 * t);
  const double c = std::cos(11 * t);
  LgPose pose;
  pose.sx = pop * (1 - q * c);
  pose.sy = pop * (1 + q * c);
  pose.dx = 0;
  pose.dy = good ? 0 : 7 * (1 - std::exp(-5 * t)) * std::exp(-0.9 * t);
  return pose;
}

void clayPlateSeam(QPainter& canvas, const QPointF& centre, Argb colour, const LiquidLang& lang,
                   double w, double h, double alpha) {
  if (std::min(w, h) < 30) return;
  const QSizeF inner(w - 14, h - 14);
  std::uint64_t key = spriteKey(spriteKey(2, inner.width()), inner.height());
  key = spriteKey(spriteKey(spriteKey(key, std::uint64_t(lang.shape)), std::uint64_t(lang.style)),
                  lang.radius);
  const QPainterPath& seam =
      keptStitches(key, 5, 3.5, [&] { return liquidPath(QRectF(QPointF(0, 0), inner), lang); });
  const HookState state(canvas);
  stitchAt(canvas, centre - QPointF(inner.width() / 2, inner.height() / 2), seam, colour,
           0.75 * alpha, 1.6);
}

void clayCardBack(QPainter& canvas, const QPointF& c, const PackPalette& palette, double s) {
  const double r = 0.2 * s;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  disc(canvas, c + QPointF(1.5, 2.5), r, kBlack, 0.18);
  disc(canvas, c, r, palette.raised, 1);
  stitchAt(canvas, c,
           keptStitches(spriteKey(3, 0.8 * r), 3.5, 2.5,
                        [&] {
                          return circle({0, 0}, 0.8 * r);
                        }),
           palette.secondary, 0.7, 1.2);
  QPainterPath cross = windingPath();
  cross.moveTo(c - QPointF(0.3 * r, 0.3 * r));
  cross.lineTo(c + QPointF(0.3 * r, 0.3 * r));
  cross.moveTo(c + QPointF(0.3 * r, -0.3 * r));
  cross.lineTo(c + QPointF(-0.3 * r, 0.3 * r));
  stitch(canvas, cross, palette.secondary, 1, std::max(0.018 * s, 1.6));
  for (const double sx : {-1.0, 1.0}) {
    for (const double sy : {-1.0, 1.0}) {
      disc(canvas, c + QPointF(sx * 0.3 * r, sy * 0.3 * r), 0.09 * r, kClayButtonHole, 1);
      disc(canvas, c + QPointF(sx * 0.31 * s, sy * 0.31 * s), 0.026 * s, kWhite, 0.85);
    }
  }
  canvas.restore();
}

void clayCardFaceDeco(QPainter& canvas, const QRectF& rect, const QPointF& c, Argb colour,
                      const PackPalette& palette, double s) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const QPointF at = c + QPointF(0, -0.02 * s);
  const double r = 0.34 * s;
  disc(canvas, at, r, colour, 0.12);
  // Qt counts degrees anticlockwise: 171° clockwise on screen is −171.
  const QRectF bounds = QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r).adjusted(1.2, 1.2, -1.2, -1.2);
  QPainterPath shade;
  shade.arcMoveTo(bounds, -171);
  shade.arcTo(bounds, -171, -99);
  stitch(canvas, shade, kClayDark, 0.13, 2.4);
  const double y = rect.bottom() - 0.13 * s;
  const QPainterPath& thread = keptStitches(spriteKey(4, s), 4, 3.5, [&] {
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(0.44 * s, 0);
    return line;
  });
  stitchAt(canvas, {c.x() - 0.22 * s, y}, thread, clayThread(palette), 0.8, 1.4);
  canvas.restore();
}

Argb clayThread(const PackPalette& palette) noexcept {
  return lerpArgb(palette.primary, palette.surface, 0.35);
}

int clayWaveBits(bool lite, double k) noexcept {
  return static_cast<int>(std::lround((lite ? 6 : 10) * (0.5 + 0.6 * k)));
}

void clayWave(QPainter& canvas, const QPointF& centre, int seed, const PackPalette& palette,
              bool lite, double size, double age, double alpha, double k) {
  if (age < 0) return;
  const HookState state(canvas);
  canvas.setRenderHint(QPainter::Antialiasing, true);
  if (age < 0.6) {
    const double v = age / 0.6;
    const double radius = (0.45 + ease(Easing::easeOutCubic, v)) * size;
    lg::pen(canvas, kClayDark, std::clamp(0.06 * (1 - v) * alpha, 0.0, 1.0), 2 + 10 * (1 - v),
            Qt::SquareCap, Qt::BevelJoin);
    canvas.drawEllipse(centre, radius, radius);
    const QPainterPath& ring = clayDashedCircle(centre, radius, 6, 4);
    const double ringAlpha = std::clamp(0.7 * (1 - v) * alpha, 0.0, 1.0),
                 width = 0.8 + 2.2 * (1 - v);
    if (ringAlpha > 0 &&
        !stitchesWithoutPath(canvas, ring, qcolor(palette.primary, ringAlpha), width))
      stitch(canvas, ring, palette.primary, ringAlpha, width);
  }
  if (age < 0.9) {
    const double l = age / 0.9;
    const int count = clayWaveBits(lite, k);
    const Argb colours[4] = {palette.primary, palette.secondary, kClayOchre, palette.good};
    const double g = ease(Easing::easeOutCubic, l);
    for (int i = 0; i < count; ++i) {
      const double theta = 2 * kPi * clayHash(seed, i);
      const double rho = (0.35 + 0.75 * clayHash(seed, i + 30)) * size;
      const QPointF at = centre + QPointF(std::cos(theta) * rho * g,
                                          0.8 * std::sin(theta) * rho * g - 8 * l + 24 * l * l);
      clayBit(canvas, i, at, colours[i % 4], 0.9 * (1 - l) * alpha, theta + 3 * age);
    }
  }
}

QPainterPath clayThreadOutline(const QPainterPath& stitches) {
  // The engine's stroker with the pen's settings; at a scale of one its
  // curves are flattened as this one flattens them.
  QPainterPathStroker stroker;
  stroker.setWidth(kThreadWidth);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(stitches);
}

QPainterPath clayFlattened(const QPainterPath& outline) {
  // The engine flattens before it moves the outline, at a quarter of a
  // pixel at a scale of one.
  constexpr double kThreshold = 0.25;
  QPainterPath flat;
  flat.setFillRule(outline.fillRule());
  double lastX = 0, lastY = 0;
  for (int i = 0; i < outline.elementCount(); ++i) {
    const QPainterPath::Element& e = outline.elementAt(i);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        flat.moveTo(e.x, e.y);
        break;
      case QPainterPath::LineToElement:
        flat.lineTo(e.x, e.y);
        break;
      case QPainterPath::CurveToElement: {
        const QPainterPath::Element& c2 = outline.elementAt(i + 1);
        const QPainterPath::Element& to = outline.elementAt(i + 2);
        flattenCubic({lastX, lastY}, e, c2, to, kThreshold, [&](QPointF p) { flat.lineTo(p); });
        i += 2;
        lastX = to.x;
        lastY = to.y;
        continue;
      }
      case QPainterPath::CurveToDataElement:
        break;
    }
    lastX = e.x;
    lastY = e.y;
  }
  return flat;
}

int ClayAmbientPainter::bitsFor(double density) noexcept {
  return std::clamp(static_cast<int>(std::lround(density * 8.24)), 2, 10);
}

void ClayAmbientPainter::paintWeave(QPainter& canvas, const QSizeF& size, double gain) {
  const double w = size.width(), h = size.height();
  const QColor colour = qcolor(kClayWeave, 0.035 * gain);
  // One-pixel threads, hard: at this faintness a smoothed line only costs.
  for (double x = 7; x < w; x += 14) canvas.fillRect(QRectF(x, 0, 1, h), colour);
  for (double y = 7; y < h; y += 14) canvas.fillRect(QRectF(0, y, w, 1), colour);
}

void ClayAmbientPainter::paintBorder(QPainter& canvas, const QSizeF& size, double gain) {
  const double w = size.width(), h = size.height();
  if (w <= 28 || h <= 28) return;
  QPainterPath border = windingPath();
  border.addRoundedRect(QRectF(14, 14, w - 28, h - 28), 28, 28);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  stitch(canvas, clayDashed(border, 7, 5), kClayBorder, 0.1 * gain, kThreadWidth);
  canvas.restore();
}

namespace {

// A layer recorded into an image the size of the canvas's device.
template <class Draw>
void recordLayer(QImage& image, const QSize& pixels, double ratio, const QSizeF& size,
                 Draw&& draw) {
  image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  draw(p, size);
}

// The parts of a picture that hold anything, in device pixels: its tiles
// that are not clear, each row of them joined where they touch.
std::vector<QRect> filledParts(const QImage& image) {
  constexpr int kTile = 64;
  std::vector<QRect> parts;
  for (int y0 = 0; y0 < image.height(); y0 += kTile) {
    const int rows = std::min(kTile, image.height() - y0);
    for (int x0 = 0; x0 < image.width(); x0 += kTile) {
      const int cols = std::min(kTile, image.width() - x0);
      bool filled = false;
      for (int y = y0; y < y0 + rows && !filled; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + x0;
        filled = std::any_of(row, row + cols, [](QRgb p) { return p != 0; });
      }
      if (!filled) continue;
      if (!parts.empty() && parts.back().top() == y0 && parts.back().right() + 1 == x0) {
        parts.back().setRight(x0 + cols - 1);
      } else {
        parts.emplace_back(x0, y0, cols, rows);
      }
    }
  }
  return parts;
}

}  // namespace

void ClayAmbientPainter::paint(QPainter& canvas, const QSizeF& size) {
  const double w = size.width(), h = size.height();
  if (w <= 0 || h <= 0) return;
  const AmbientFrame& frame = drive_.step(
      clock_ != nullptr ? std::optional<double>(clock_->value()) : std::nullopt, quality_);
  const double gain = frame.strength;
  const bool detail = quality_ != StageQuality::minimal;
  if (detail && layers_ != nullptr) {
    const double ratio = canvas.device() != nullptr ? canvas.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (size * ratio).toSize();
    if (layers_->pixels != pixels || layers_->ratio != ratio || layers_->gain != gain) {
      recordLayer(layers_->weave, pixels, ratio, size,
                  [&](QPainter& p, const QSizeF& s) { paintWeave(p, s, gain); });
      recordLayer(layers_->border, pixels, ratio, size,
                  [&](QPainter& p, const QSizeF& s) { paintBorder(p, s, gain); });
      layers_->borderParts = filledParts(layers_->border);
      layers_->weaveRuns.take(layers_->weave);
      layers_->borderRuns.take(layers_->border);
      layers_->pixels = pixels;
      layers_->ratio = ratio;
      layers_->gain = gain;
      ++layers_->records;
    }
    // The weave, the bits (tall anti-aliased fills) and the border from a
    // pool thread: the raster engine keeps each fill and blit on the thread
    // that paints rather than handing it to the pool and waiting (one
    // hand-off in all, the same pixels).
    const bool inParts = ratio == 1 && canvas.transform().type() <= QTransform::TxTranslate;
    ui::drawUnsplit(canvas, [&](QPainter& p) {
      if (!layers_->weaveRuns.lay(p, QPointF(0, 0), layers_->weave))
        p.drawImage(QPointF(0, 0), layers_->weave);
      paintBits(p, size, frame);
      if (layers_->borderRuns.lay(p, QPointF(0, 0), layers_->border)) return;
      if (inParts) {
        // A blend over the whole stage for a thin frame of stitches: only
        // the parts that hold any are laid.
        for (const QRect& part : layers_->borderParts) {
          p.drawImage(QPointF(part.topLeft()), layers_->border, QRectF(part));
        }
      } else {
        p.drawImage(QPointF(0, 0), layers_->border);
      }
    });
    return;
  }
  if (detail) paintWeave(canvas, size, gain);
  paintBits(canvas, size, frame);
  if (detail) paintBorder(canvas, size, gain);
}

void ClayAmbientPainter::paintBits(QPainter& canvas, const QSizeF& size,
                                   const AmbientFrame& frame) {
  const double w = size.width(), h = size.height();
  const double t = frame.time, gain = frame.strength;
  const double m = std::min(w, h);
  const double drift = std::min(0.025 * m, 6.0);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const int n = bitsFor(frame.density);
  const double phi = 2 * kPi * t / 60;
  const QPointF middle(w / 2, h / 2);
  // The stitches of bit i about its centre.
  auto stitchesOf = [m](int i) {
    const double z = (0.07 + 0.07 * clayHash(13, i)) * m;
    switch (i % 3) {
      case 0:
        return clayDashed(circle({0, 0}, 0.82 * z), 4, 3);
      case 1:
        return clayDashed(roundedAbout({0, 0}, 2.6 * z - 0.34 * z, 1.3 * z - 0.34 * z, 0.48 * z), 4,
                          3);
      default: {
        QPainterPath rings = windingPath();
        for (int j = 1; j <= 3; ++j)
          rings.addEllipse(QPointF(0, 0), j * 0.9 * z / 3.4, j * 0.9 * z / 3.4);
        return rings;
      }
    }
  };
  if (layers_ != nullptr &&
      (layers_->stitchSize != size || layers_->stitches.size() < std::size_t(n))) {
    layers_->stitches.clear();
    layers_->stitchBounds.clear();
    layers_->stitchOutlines.clear();
    layers_->stitchPictures.clear();
    for (int i = 0; i < 10; ++i) {
      layers_->stitches.push_back(stitchesOf(i));
      layers_->stitchOutlines.push_back(clayFlattened(clayThreadOutline(layers_->stitches.back())));
      layers_->stitchBounds.push_back(
          layers_->stitches.back().boundingRect().adjusted(-2, -2, 2, 2));
    }
    layers_->stitchSize = size;
  }
  for (int i = 0; i < n; ++i) {
    const QPointF c((0.08 + 0.84 * clayHash(7, i)) * w + drift * std::sin(1.9 * i + phi),
                    (0.08 + 0.84 * clayHash(11, i)) * h + drift * std::cos(2.7 * i + phi));
    const double z = (0.07 + 0.07 * clayHash(13, i)) * m;
    const double e = std::clamp(QLineF(c, middle).length() / (0.62 * m), 0.0, 1.0);
    const double v = 0.25 + 0.75 * e * e * (3 - 2 * e);
    const Argb colour = kClayBitColours[i % 5];
    const double body = 0.075 * v * gain, thread = 0.1 * v * gain;
    switch (i % 3) {
      case 0:
        disc(canvas, c, z, colour, body);
        for (const double sx : {-1.0, 1.0})
          for (const double sy : {-1.0, 1.0})
            disc(canvas, c + QPointF(sx * 0.22 * z, sy * 0.22 * z), 0.09 * z, kClayDark,
                 0.12 * v * gain);
        break;
      case 1:
        fillPath(canvas, roundedAbout(c, 2.6 * z, 1.3 * z, 0.65 * z), qcolor(colour, body));
        break;
      default:
        disc(canvas, c, 0.9 * z, colour, body);
        break;
    }
    if (layers_ != nullptr && thread > 0) {
      // A bit drifts at most about 0.6 px a second and its thread's colour
      // changes more slowly still: its picture is drawn again every few
      // frames.
      const auto at = std::size_t(i);
      const QPointF place = stitchPlace(canvas, c);
      const QPainterPath& cut = layers_->stitches[at];
      const std::uint64_t key =
          spriteKey(std::uint64_t(i), std::uint64_t(withAlpha(colour, thread)));
      if (layers_->stitchPictures.paint(
              canvas, layers_->stitchBounds[at].translated(place), key, [&](QPainter& p) {
                p.translate(place);
                if (p.transform().type() <= QTransform::TxTranslate) {
                  // What stroking it fills, without the stroker or the
                  // flattening.
                  fillPath(p, layers_->stitchOutlines[at],
                           lg::keptBrush(qcolor(colour, std::min(thread, 1.0))));
                } else {
                  stitch(p, cut, colour, thread, kThreadWidth);
                }
              }))
        continue;
    }
    canvas.translate(c);
    stitch(canvas, layers_ != nullptr ? layers_->stitches[std::size_t(i)] : stitchesOf(i), colour,
           thread, kThreadWidth);
    canvas.translate(-c);
  }
  canvas.restore();
}

QPointF ClayAmbientPainter::stitchPlace(const QPainter& canvas, const QPointF& centre) {
  const QTransform t = canvas.deviceTransform();
  if (!t.isInvertible()) return centre;
  const QPointF d = t.map(centre);
  return t.inverted().map(QPointF(std::round(d.x() * 16) / 16, std::round(d.y() * 16) / 16));
}

std::unique_ptr<PackArt> clayFeltArt() {
  return std::make_unique<ClayArt>();
}

}  // namespace qv::stage
