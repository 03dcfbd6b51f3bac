/*
 * Paints a landscape from a seed and an optional palette and cuts it into interlocking pieces. The
 * scene is recorded once as a QPicture on a 1000 × 1000 canvas, rasterised at the size a board
 * needs, and clipped to a piece's outline; the glow and label go on top at each paint. Scenes,
 * scene images and finished piece bases are kept in three small lists, each with the entry last
 * used at the back. The lists have no lock, so calls that reach them must not overlap on several
 * threads.
 */
#include "games_engine_canvas/ui/jigsaw_art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <list>
#include <numbers>

#include "games_core/seeded_random.h"
#include "games_engine_canvas/ui/outline_fill.h"
#include "games_engine_canvas/ui/pooled_paint.h"

namespace qv::games::canvas {
namespace {

constexpr std::uint32_t kK = 0x45d9f3bu;
constexpr std::uint32_t kG = 0x9e3779b9u;
constexpr std::uint32_t kM = 0x7fffffffu;
constexpr std::size_t kSceneCacheSize = 3;
constexpr double kSceneSide = 1000;

// Folds one value into a running hash. The state is cut to 31 bits after each multiplication, and
// unsigned overflow simply wraps. Any change here reshapes the edges of every seed.
std::uint32_t mix(std::uint32_t h, std::uint32_t v) noexcept {
  std::uint32_t t = ((h * kK) ^ (v + kG + (h << 6) + (h >> 2))) & kM;
  t ^= t >> 16;
  t = (t * kK) & kM;
  t ^= t >> 16;
  return t;
}

double hueMod(double h) {
  const double m = std::fmod(h, 360.0);
  return m < 0 ? m + 360.0 : m;
}

// The hue wraps, so -30 becomes 330. Saturation and lightness are clamped because callers add to
// them: 0.9 + 0.2 would be out of range for fromHslF.
QColor hsl(double hue, double s, double l) {
  return QColor::fromHslF(static_cast<float>(hueMod(hue) / 360.0),
                          static_cast<float>(std::clamp(s, 0.0, 1.0)),
                          static_cast<float>(std::clamp(l, 0.0, 1.0)));
}

// A grey has no hue of its own: 0.
double hueOf(QRgb argb) {
  const float h = QColor::fromRgba(argb).hslHueF();
  return h < 0 ? 0.0 : h * 360.0;
}

// The scene's only source of chance, with u() in [0, 1): 2147483648 gives 0.5. The order and
// number of draws are part of the picture, so an added draw changes all that is painted after it.
// Each statement holds at most one draw, which keeps the order independent of how arguments are
// evaluated.
struct Draws {
  SeededRandom rng;
  explicit Draws(std::uint32_t seed) : rng(seed) {}
  double u() { return rng.nextUint32() / 4294967296.0; }
  std::uint32_t next() { return rng.nextUint32(); }
};

QColor flowerColour(QRgb base, double u) {
  const QColor c = QColor::fromRgba(base);
  return hsl(hueOf(base), c.hslSaturationF() + 0.2, u * 0.12 + 0.55);
}

// Maps the segments of `e` onto one side and appends them to `path`,
// forwards from the origin or backwards towards it.
void addSide(QPainterPath& path, const JigsawEdge& e, QPointF origin, QPointF end, QPointF normal,
             double c, bool backwards) {
  const QPointF along = end - origin;
  // x runs along the side and y across it, both in units of the side. With c = 100, origin (30,
  // 30), end (130, 30) and normal (0, 1), the point (0.5, 0.2) lands on (80, 50).
  auto map = [&](QPointF p) { return origin + p.x() * along + p.y() * c * normal; };
  const auto segs = e.segs();
  if (!backwards) {
    for (const EdgeSegment& s : segs) path.cubicTo(map(s.c1), map(s.c2), map(s.end));
    return;
  }
  // Backwards, the path must already stand at `end`. A cubic is reversed by swapping its control
  // points and ending where the segment before it ended, or at the origin for segment 0. Both
  // neighbours thus trace the same curve and leave no gap.
  for (int i = 4; i >= 0; --i) {
    const QPointF to = i > 0 ? segs[static_cast<std::size_t>(i - 1)].end : QPointF(0, 0);
    path.cubicTo(map(segs[static_cast<std::size_t>(i)].c2),
                 map(segs[static_cast<std::size_t>(i)].c1), map(to));
  }
}

struct SceneEntry {
  std::string key;
  std::shared_ptr<const QPicture> picture;
};

std::list<SceneEntry>& sceneCache() {
  static std::list<SceneEntry> cache;
  return cache;
}

struct ImageEntry {
  std::string key;
  std::shared_ptr<const QImage> image;
};

std::list<ImageEntry>& imageCache() {
  static std::list<ImageEntry> cache;
  return cache;
}

}  // namespace

// The same arguments give the same edge, which lets two neighbours work out their common side
// separately. Bit 0 picks the side the tab points to; the other values come from higher bits: neck
// from 0.43 to below 0.57, depth from 0.19 to below 0.25, wobble within 0.02 either way.
JigsawEdge JigsawEdge::of(std::uint32_t seed, int kind, int a, int b) noexcept {
  std::uint32_t h = seed & kM;
  h = mix(h, static_cast<std::uint32_t>(kind));
  h = mix(h, static_cast<std::uint32_t>(a));
  h = mix(h, static_cast<std::uint32_t>(b));
  JigsawEdge e;
  e.sign = (h & 1u) != 0 ? -1 : 1;
  e.neck = 0.43 + 0.14 * (((h >> 1) % 100) / 100.0);
  e.depth = 0.19 + 0.06 * (((h >> 8) % 100) / 100.0);
  e.wob = (((h >> 15) % 100) / 100.0 - 0.5) * 0.04;
  return e;
}

// Five joined cubics from an implied start at (0, 0) to (1, 0). The third is the head of the tab:
// its ends lie at 0.92 d and its control points at 1.28 d, so it peaks at 0.25 × 0.92 + 0.75 ×
// 1.28 = 1.19 d. With depth below 0.25 that stays under 0.3, the margin jigsawPiecePath leaves
// around a piece.
std::array<EdgeSegment, 5> JigsawEdge::segs() const noexcept {
  const double n = neck, d = depth * sign, w = wob;
  return {{
      {{0.28, w}, {n - 0.155, 0}, {n - 0.085, 0.28 * d}},
      {{n - 0.065, 0.62 * d}, {n - 0.13, 0.68 * d}, {n - 0.13, 0.92 * d}},
      {{n - 0.13, 1.28 * d}, {n + 0.13, 1.28 * d}, {n + 0.13, 0.92 * d}},
      {{n + 0.13, 0.68 * d}, {n + 0.065, 0.62 * d}, {n + 0.085, 0.28 * d}},
      {{n + 0.155, 0}, {0.72, -w}, {1, 0}},
  }};
}

// Runs clockwise from the top left, with straight lines on the board's rim. An inner side is named
// after the piece above or to the left of it: the bottom of (0, 2) and the top of (1, 2) are both
// edge (1, 0, 2). The normal is the same for both, so a tab on one is a hollow in the other.
QPainterPath jigsawPiecePath(std::uint32_t seed, int size, int row, int col, double c) {
  const double m = 0.3 * c;
  const QPointF tl(m, m), tr(m + c, m), br(m + c, m + c), bl(m, m + c);
  QPainterPath path;
  path.moveTo(tl);
  if (row > 0) {
    addSide(path, JigsawEdge::of(seed, 1, row - 1, col), tl, tr, {0, 1}, c, false);
  } else {
    path.lineTo(tr);
  }
  if (col < size - 1) {
    addSide(path, JigsawEdge::of(seed, 2, row, col), tr, br, {1, 0}, c, false);
  } else {
    path.lineTo(br);
  }
  if (row < size - 1) {
    addSide(path, JigsawEdge::of(seed, 1, row, col), bl, br, {0, 1}, c, true);
  } else {
    path.lineTo(bl);
  }
  if (col > 0) {
    addSide(path, JigsawEdge::of(seed, 2, row, col - 1), tl, bl, {1, 0}, c, true);
  } else {
    path.lineTo(tl);
  }
  path.closeSubpath();
  return path;
}

void paintJigsawScene(QPainter& p, QSizeF size, std::uint32_t seed, const ScenePalette& palette) {
  const double W = size.width(), H = size.height();
  Draws d(seed);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);

  double b = d.u() * 360;
  // With a palette the draw only shifts the first colour's hue by up to 12 degrees: 200 leaves 8
  // after fmod, so -4. It is drawn in both cases, which keeps later draws in step.
  if (palette) b = hueOf((*palette)[0]) + std::fmod(b, 24.0) - 12;
  const double q = palette ? hueOf((*palette)[2]) - 20 : 95;

  QLinearGradient sky(0, 0, 0, H);
  sky.setColorAt(0, hsl(b, 0.6, 0.62));
  sky.setColorAt(1, hsl(b + 30, 0.75, 0.88));
  p.fillRect(QRectF(0, 0, W, H), sky);

  const double sx = (d.u() * 0.6 + 0.2) * W;
  const double sy = (d.u() * 0.14 + 0.12) * H;
  const double r = (d.u() * 0.04 + 0.07) * W;
  QRadialGradient glow(QPointF(sx, sy), 2.2 * r);
  glow.setColorAt(0, QColor::fromRgba(0x66FFF3B0));
  glow.setColorAt(1, QColor::fromRgba(0x00FFF3B0));
  p.setBrush(glow);
  p.drawEllipse(QPointF(sx, sy), 2.2 * r, 2.2 * r);
  QColor sun = QColor::fromRgba(0xFFFFE066);
  if (palette) {
    const QColor p1 = QColor::fromRgba((*palette)[1]);
    sun = QColor::fromRgbF(p1.redF() + (1 - p1.redF()) * 0.25f,
                           p1.greenF() + (1 - p1.greenF()) * 0.25f,
                           p1.blueF() + (1 - p1.blueF()) * 0.25f);
  }
  p.setBrush(sun);
  p.drawEllipse(QPointF(sx, sy), r, r);

  p.setBrush(QColor::fromRgba(0xCCFFFFFF));
  for (int i = 0; i < 4; ++i) {
    const double x = d.u() * W;
    const double y = (d.u() * 0.3 + 0.08) * H;
    const double g = (d.u() * 0.1 + 0.12) * W;
    for (int k = -1; k <= 1; ++k) {
      const double cy = k == 0 ? y - 0.12 * g : y;
      p.drawEllipse(QPointF(x + k * 0.55 * g, cy), g / 2, 0.55 * g / 2);
    }
  }

  QPainterPath ridge;
  ridge.moveTo(0, 0.62 * H);
  // Each step is at least 0.1 W, so the loop ends after about ten peaks at the latest. The last
  // points may lie beyond the right edge before the path returns to (W, H).
  for (double s = 0; s < W;) {
    s += (d.u() * 0.12 + 0.1) * W;
    const double peak = (d.u() * 0.16 + 0.32) * H;
    ridge.lineTo(s - 0.05 * W, peak);
    const double saddle = (d.u() * 0.06 + 0.55) * H;
    ridge.lineTo(std::min(s + 0.05 * W, 1.2 * W), saddle);
  }
  ridge.lineTo(W, H);
  ridge.lineTo(0, H);
  ridge.closeSubpath();
  p.setBrush(hsl(b + 200, 0.25, 0.58));
  p.setPen(QPen(QColor::fromRgba(0x22000000), 0.004 * W));
  p.drawPath(ridge);
  p.setPen(Qt::NoPen);

  constexpr double kLevels[] = {0.58, 0.7, 0.82};
  constexpr double kLight[] = {0.5, 0.4, 0.3};
  std::array<double, 33> tops{};
  // Hills go from back to front, each lower and darker than the one before. Only the front hill's
  // 33 heights are kept, for the trees to stand on.
  for (int i = 0; i < 3; ++i) {
    const double A = (d.u() * 0.04 + 0.03) * H;
    const double k = (d.u() * 2.2 + 1.2) * std::numbers::pi / W;
    const double phi = d.u() * 2 * std::numbers::pi;
    QPainterPath hill;
    hill.moveTo(0, H);
    for (int j = 0; j <= 32; ++j) {
      const double x = j * W / 32;
      const double y = std::sin(x * k + phi) * A + kLevels[i] * H;
      hill.lineTo(x, y);
      if (i == 2) tops[static_cast<std::size_t>(j)] = y;
    }
    hill.lineTo(W, H);
    hill.closeSubpath();
    p.setBrush(hsl(12 * i + q + d.u() * 20, 0.45, kLight[i]));
    p.drawPath(hill);
  }

  const int trees = static_cast<int>(d.next() % 4) + 5;
  for (int t = 0; t < trees; ++t) {
    const double x = (d.u() * 0.92 + 0.04) * W;
    // Picks the nearest of the 33 samples: x = 0.5 W gives 16. The clamp keeps the index inside
    // the array.
    const int j = std::clamp(static_cast<int>(std::lround(x / W * 32)), 0, 32);
    const double y = tops[static_cast<std::size_t>(j)] + 0.02 * H + d.u() * H * 0.08;
    const double r2 = (d.u() * 0.03 + 0.035) * W;
    p.setBrush(QColor::fromRgba(0xFF6B4423));
    p.drawRect(QRectF(x - 0.12 * r2, y - 0.6 * r2, 0.24 * r2, 0.7 * r2));
    p.setBrush(hsl(q + 25 + d.u() * 30, 0.55, 0.28));
    // The lower triangle comes second and overlaps the upper one: they span 1.9 to 0.8 and 1.4 to
    // 0.3 times r2 above y, which hides the top of the trunk.
    for (int k = 0; k < 2; ++k) {
      const double apex = y - (1.9 - 0.5 * k) * r2;
      const double half = (0.7 + 0.2 * k) * r2;
      const QPointF tri[3] = {{x, apex}, {x - half, apex + 1.1 * r2}, {x + half, apex + 1.1 * r2}};
      p.drawPolygon(tri, 3);
    }
  }

  for (int j = 0; j < 22; ++j) {
    const double x = d.u() * W;
    const double y = (d.u() * 0.11 + 0.88) * H;
    const double t = (d.u() * 0.01 + 0.008) * W;
    const double cu = d.u();
    p.setBrush(palette ? flowerColour((*palette)[static_cast<std::size_t>(j % 3)], cu)
                       : hsl(cu * 360, 0.8, 0.62));
    p.drawEllipse(QPointF(x, y), t, t);
    p.setBrush(QColor::fromRgba(0xFFFFF59D));
    p.drawEllipse(QPointF(x, y), 0.4 * t, 0.4 * t);
  }
  p.restore();
}

std::string jigsawSceneKey(std::uint32_t seed, const ScenePalette& palette) {
  std::string key = std::to_string(seed) + "|";
  if (!palette) return key + "null";
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) key += ",";
    key += std::to_string((*palette)[i]);
  }
  return key;
}

// A hit moves to the back of the list, so the front is the entry unused for longest and goes
// first. Callers share ownership, so a picture dropped here lives on while someone holds it.
std::shared_ptr<const QPicture> jigsawScenePicture(std::uint32_t seed,
                                                   const ScenePalette& palette) {
  auto& cache = sceneCache();
  const std::string key = jigsawSceneKey(seed, palette);
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->key != key) continue;
    cache.splice(cache.end(), cache, it);
    return cache.back().picture;
  }
  auto picture = std::make_shared<QPicture>();
  {
    // The block ends the painter before the picture is stored; a QPicture is complete only once
    // its painter has finished.
    QPainter p(picture.get());
    paintJigsawScene(p, QSizeF(kSceneSide, kSceneSide), seed, palette);
  }
  cache.push_back({key, picture});
  while (cache.size() > kSceneCacheSize) cache.pop_front();
  return picture;
}

std::shared_ptr<const QImage> jigsawSceneImage(std::uint32_t seed, const ScenePalette& palette,
                                               int side) {
  auto& cache = imageCache();
  const std::string key = jigsawSceneKey(seed, palette) + "@" + std::to_string(side);
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->key != key) continue;
    cache.splice(cache.end(), cache, it);
    return cache.back().image;
  }
  // Fetched before painting starts, so the lambda only replays a finished picture and doesn't
  // touch the scene list.
  const auto picture = jigsawScenePicture(seed, palette);
  auto image = std::make_shared<const QImage>(
      paintedOnPool(QSize(std::max(side, 1), std::max(side, 1)), 1, [&](QPainter& p) {
        p.scale(side / kSceneSide, side / kSceneSide);
        p.drawPicture(0, 0, *picture);
      }));
  cache.push_back({key, image});
  while (cache.size() > kSceneCacheSize) cache.pop_front();
  return image;
}

std::vector<std::string> jigsawSceneCacheKeys() {
  std::vector<std::string> keys;
  for (const SceneEntry& e : sceneCache()) keys.push_back(e.key);
  return keys;
}

// Images come from scenes and piece bases from images, so all three lists are emptied together.
void clearJigsawSceneCache() {
  sceneCache().clear();
  imageCache().clear();
  clearJigsawPieceBases();
}

void JigsawScenePainter::paint(QPainter& canvas, QSizeF size) const {
  canvas.save();
  canvas.scale(size.width() / kSceneSide, size.height() / kSceneSide);
  canvas.drawPicture(0, 0, *jigsawScenePicture(seed_, palette_));
  canvas.restore();
}

QPainterPath JigsawPiecePainter::outline(std::uint32_t seed, int size, int row, int col,
                                         QSizeF canvas) {
  return jigsawPiecePath(seed, size, row, col, canvas.width() / 1.6);
}

namespace {

// What a piece looks like before its glow and label: the shadow, its part of
// the picture and the borders. Kept per outline, size and look, so that a
// piece painted again for its highlight, a glow frame or its label lays it
// down instead of filling the outline four times.
struct PieceBase {
  std::string scene;
  int size = 0, row = 0, col = 0;
  bool locked = false;
  double side = 0;
  qreal dpr = 1;
  // Every field takes part. Anything new that changes what paintPieceBase draws must become a
  // field too, or an outdated image would be laid down.
  friend bool operator==(const PieceBase&, const PieceBase&) = default;
};

constexpr std::size_t kPieceBases = 12;

std::list<std::pair<PieceBase, std::shared_ptr<const QImage>>>& pieceBases() {
  static std::list<std::pair<PieceBase, std::shared_ptr<const QImage>>> kept;
  return kept;
}

void paintPieceBase(QPainter& p, const QPainterPath& path, double c, int row, int col, bool locked,
                    double picture, const QImage& scene) {
  // The shadow and the dark border filled as the painter fills them,
  // without its rasteriser's cell lists (most of a piece's first paint).
  OutlineFill ink(p, QRectF(-c, -c, 3.6 * c, 3.6 * c));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (!locked) {
    const QPainterPath shadow = path.translated(0.02 * c, 0.035 * c);
    if (ink.usable()) {
      ink.fill(shadow, 0x40000000);
    } else {
      p.fillPath(shadow, QColor::fromRgba(0x40000000));
    }
  }
  // The clip must be gone before the borders are drawn, because half of a line's width lies
  // outside the outline and would be cut away.
  p.save();
  p.setClipPath(path);
  // Moves the piece's own cell under its body. With c = 100 and column 2 the shift is 30 - 200 =
  // -170, so x 200 to 300 of the picture lands on 30 to 130; tabs show the neighbouring part.
  p.translate(0.3 * c - col * c, 0.3 * c - row * c);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(0, 0, picture, picture), scene);
  p.restore();
  p.setBrush(Qt::NoBrush);
  if (locked) {
    p.setPen(QPen(QColor::fromRgba(0x33000000), 0.6));
    p.drawPath(path);
  } else {
    const QPen dark(QColor::fromRgba(0xFF202020), 1.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    if (ink.usable() && ink.outlines(dark.widthF())) {
      ink.fill(QPainterPathStroker(dark).createStroke(path), 0xFF202020);
    } else {
      p.setPen(dark);
      p.drawPath(path);
    }
    p.setPen(QPen(QColor::fromRgba(0x88FFFFFF), 0.8));
    p.drawPath(path);
  }
  p.restore();
}

}  // namespace

void clearJigsawPieceBases() {
  pieceBases().clear();
}

void JigsawPiecePainter::paint(QPainter& p, QSizeF size) const {
  const double c = size.width() / 1.6;
  const QPainterPath path = jigsawPiecePath(in_.sceneSeed, in_.size, in_.row, in_.col, c);
  const double picture = c * in_.size;
  const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
  // The whole board's picture in device pixels: c = 100, four pieces a side and a ratio of 2 give
  // 800. Pieces of one board ask for the same side and so share one image.
  const auto scene =
      jigsawSceneImage(in_.sceneSeed, in_.palette, static_cast<int>(std::ceil(picture * dpr)));
  if (layableOnto(p)) {
    const PieceBase key{jigsawSceneKey(in_.sceneSeed, in_.palette),
                        in_.size,
                        in_.row,
                        in_.col,
                        in_.locked,
                        size.width(),
                        dpr};
    auto& kept = pieceBases();
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& e) { return e.first == key; });
    if (it == kept.end()) {
      const int px = std::max(1, static_cast<int>(std::ceil(size.width() * dpr)));
      auto image =
          std::make_shared<const QImage>(paintedOnPool(QSize(px, px), dpr, [&](QPainter& q) {
            paintPieceBase(q, path, c, in_.row, in_.col, in_.locked, picture, *scene);
          }));
      kept.emplace_back(key, std::move(image));
      while (kept.size() > kPieceBases) kept.pop_front();
    } else {
      kept.splice(kept.end(), kept, it);
    }
    // Both branches leave the wanted entry at the back, and trimming takes from the front, so
    // back() is this piece.
    layDown(p, *kept.back().second);
  } else {
    paintPieceBase(p, path, c, in_.row, in_.col, in_.locked, picture, *scene);
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  if (in_.highlight || in_.glow) {
    p.setPen(QPen(in_.glow.value_or(QColor::fromRgba(kAmber)), in_.highlight ? 4 : 3, Qt::SolidLine,
                  Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(path);
  }
  if (!in_.label.isEmpty()) {
    // A fixed pixel size: the label fits the piece, not the reading size.
    QFont f = p.font();
    f.setPixelSize(11);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    const QFontMetricsF fm(f);
    const QRectF box(QPointF(0.3 * c + 4, 0.3 * c + 3),
                     QSizeF(fm.horizontalAdvance(in_.label), fm.height()));
    p.fillRect(box, QColor::fromRgba(0xCC000000));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, in_.label);
  }
  p.restore();
}

// The outline is rebuilt only when the area changes. The returned reference points into this
// object, and a call with another area changes the path behind it.
const QPainterPath& JigsawPieceClipper::clip(QSizeF area) const {
  if (area != area_ || path_.isEmpty()) {
    area_ = area;
    path_ = JigsawPiecePainter::outline(seed_, size_, row_, col_, area);
  }
  return path_;
}

}  // namespace qv::games::canvas
