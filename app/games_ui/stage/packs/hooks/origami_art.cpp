#include "games_ui/stage/packs/hooks/origami_art.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDiagonal = 0.70710678;

void fillTriangle(QPainter& canvas, QPointF a, QPointF b, QPointF c, const QColor& colour) {
  const QPointF points[3] = {a, b, c};
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(colour);
  canvas.drawPolygon(points, 3, Qt::WindingFill);
}

// The crane fold table: three corners in crane units and the share of ink.
struct Fold {
  double x[3], y[3];
  double shade;
};
constexpr Fold kCrane[8] = {
    {{3, 6, 6}, {4, 1, 7}, 0.0},   {{6, 9, 6}, {1, 4, 7}, 0.22},  {{3, 1, 3}, {4, 2, 2}, 0.1},
    {{9, 11, 9}, {4, 2, 2}, 0.16}, {{6, 9, 9}, {1, -2, 1}, 0.06}, {{6, 3, 3}, {1, -2, 1}, 0.2},
    {{3, 6, 6}, {4, 7, 4}, 0.3},   {{9, 6, 6}, {4, 7, 4}, 0.12},
};

}  // namespace

QPainterPath origamiPath(const QRectF& rect, double c) {
  const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
  QPainterPath p = windingPath();
  p.moveTo(l + c, t);
  p.lineTo(r, t);
  p.lineTo(r, b - c);
  p.lineTo(r - c, b);
  p.lineTo(l, b);
  p.lineTo(l, t + c);
  p.closeSubpath();
  return p;
}

void paintOrigamiFacets(QPainter& canvas, const QPainterPath& path, const LiquidLook& look,
                        double k) {
  const QRectF box = path.boundingRect();
  const double bw = box.width(), bh = box.height();
  if (bw < 12 || bh < 12) return;
  const Argb tone = lerpArgb(look.rimColor, kOrigamiInk, 0.5);
  const double left = box.left(), top = box.top(), right = box.right();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setPen(Qt::NoPen);

  // The sheen from the top-left corner.
  QLinearGradient sheen(QPointF(left, top),
                        QPointF(left, top) + bw * kDiagonal * QPointF(kDiagonal, kDiagonal));
  sheen.setColorAt(0, qcolor(kWhite, 0.22 * k));
  sheen.setColorAt(1, QColor::fromRgba(0x00FFFFFF));
  canvas.setBrush(sheen);
  canvas.drawPath(path);

  // The fold: everything below the 45° line down-left from the top-right.
  const double a = bw + bh;
  QPainterPath below = windingPath();
  below.moveTo(right + a, top - a);
  below.lineTo(right - a, top + a);
  below.lineTo(right + a, top + a);
  below.closeSubpath();
  QLinearGradient fold(QPointF(right, top),
                       QPointF(right, top) + (bh * kDiagonal + 6) * QPointF(kDiagonal, kDiagonal));
  fold.setColorAt(0, qcolor(tone, 0.13 * k));
  fold.setColorAt(1, qcolor(tone, 0.05 * k));
  canvas.setBrush(fold);
  canvas.drawPath(path.intersected(below));

  // The crease along the fold, inside the shape.
  canvas.setClipPath(path, Qt::IntersectClip);
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(qcolor(tone, 0.42 * k), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  canvas.drawLine(QPointF(right + a, top - a), QPointF(right - a, top + a));
  canvas.restore();
}

void paintOrigamiShard(QPainter& canvas, const QPointF& centre, Argb colour, double r, double angle,
                       double flip, double alpha) {
  if (!(alpha > 0)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.translate(centre);
  canvas.rotate(angle * 180 / kPi);
  canvas.scale(std::max(std::abs(std::cos(flip)), 0.12), 1);
  fillTriangle(canvas, {-r, r}, {-r, -r}, {0, 0}, qcolor(colour, alpha));
  fillTriangle(canvas, {-r, r}, {r, r}, {0, 0}, qcolor(lerpArgb(colour, kOrigamiInk, 0.28), alpha));
  canvas.restore();
}

void paintOrigamiCrane(QPainter& canvas, const QRectF& rect, Argb colour, double alpha) {
  const double u = std::min(rect.width() / 12, rect.height() / 9);
  const auto at = [&](double x, double y) {
    return QPointF(rect.left() + u * x, rect.top() + u * (2 + y));
  };
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  for (const Fold& f : kCrane) {
    fillTriangle(canvas, at(f.x[0], f.y[0]), at(f.x[1], f.y[1]), at(f.x[2], f.y[2]),
                 qcolor(lerpArgb(colour, kOrigamiInk, f.shade), alpha));
  }
  canvas.restore();
}

Argb origamiCraneColour(std::int64_t seed) noexcept {
  // |seed| mod 4 without forming |seed|, which has no value for the most
  // negative seed.
  const std::int64_t m = seed % 4;
  return kOrigamiPaperSet[static_cast<std::size_t>(m < 0 ? -m : m)];
}

int origamiPhaseStep(int k, int j, std::int64_t seed) noexcept {
  const std::int64_t m = (static_cast<std::int64_t>(7 * k + 13 * j) % 5 + seed % 5 + 10) % 5;
  return static_cast<int>(m);
}

double OrigamiMesh::cellOf(StageQuality quality) noexcept {
  switch (quality) {
    case StageQuality::full:
      return 56;
    case StageQuality::lite:
      return 84;
    case StageQuality::minimal:
      return 120;
  }
  return 56;
}

bool OrigamiMesh::ensure(const QSizeF& size, StageQuality quality, std::int64_t seed) {
  if (!(size.width() > 0 && size.height() > 0)) return false;
  const double cell = cellOf(quality);
  if (size == builtFor_ && cell == cell_ && seed == seed_) return false;
  build(size, cell, seed);
  return true;
}

void OrigamiMesh::build(const QSizeF& size, double a, std::int64_t seed) {
  const double w = size.width(), h = size.height();
  const int cols = static_cast<int>(std::ceil(w / a));
  const int rows = static_cast<int>(std::ceil(h / a));
  const std::size_t cells = static_cast<std::size_t>(cols + 1) * static_cast<std::size_t>(rows + 1);
  positions_.assign(12 * cells, 0.f);
  colors_.assign(6 * cells, 0u);
  phases_.assign(2 * cells, 0.f);
  weights_.assign(2 * cells, 0.f);
  alphas_.assign(2 * cells, 0);
  // Every cell's top and left edges join into whole lines across the grid;
  // the diagonals stay one per cell.
  creases_.clear();
  creases_.reserve(std::size_t(rows + cols + 2) + cells);
  const double right = (cols + 1) * a, bottom = (rows + 1) * a;
  for (int j = 0; j <= rows; ++j) creases_.emplace_back(0, j * a, right, j * a);
  for (int k = 0; k <= cols; ++k) creases_.emplace_back(k * a, 0, k * a, bottom);
  std::size_t f = 0;
  for (int j = 0; j <= rows; ++j) {
    for (int k = 0; k <= cols; ++k) {
      const double x0 = k * a, x1 = x0 + a, y0 = j * a, y1 = y0 + a;
      const bool odd = (k + j) % 2 == 1;
      if (odd) {
        creases_.emplace_back(x1, y0, x0, y1);
      } else {
        creases_.emplace_back(x0, y0, x1, y1);
      }
      // The split alternates like a checkerboard.
      const double oddTris[2][6] = {{x0, y0, x1, y0, x0, y1}, {x1, y0, x1, y1, x0, y1}};
      const double evenTris[2][6] = {{x0, y0, x1, y1, x0, y1}, {x0, y0, x1, y0, x1, y1}};
      const auto& tris = odd ? oddTris : evenTris;
      const double offset = 0.15 * origamiPhaseStep(k, j, seed);
      for (const auto& t : tris) {
        for (int v = 0; v < 6; ++v) positions_[6 * f + std::size_t(v)] = float(t[v]);
        const double cx = (t[0] + t[2] + t[4]) / 3 / w;
        const double cy = (t[1] + t[3] + t[5]) / 3 / h;
        phases_[f] = float((cx + cy) * 1.5 * kPi + offset);
        weights_[f] = float(0.3 + 0.7 * std::min(1.0, 2.1 * std::hypot(cx - 0.5, cy - 0.5)));
        ++f;
      }
    }
  }
  creasePen_ = QPen(qcolor(kOrigamiInk, 0.05), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);

  cols_ = cols + 1;
  rows_ = rows + 1;
  builtFor_ = size;
  cell_ = a;
  seed_ = seed;
  ++builds_;
}

void OrigamiMesh::paint(QPainter& canvas, double time, double gain) {
  const std::size_t n = phases_.size();
  if (n == 0) return;
  const double wave = time * kPi / 20;
  for (std::size_t f = 0; f < n; ++f) {
    const double breath = (0.5 + 0.5 * std::sin(double(phases_[f]) + wave)) * 0.03 + 0.02;
    const int alpha = std::clamp(
        static_cast<int>(std::lround(255 * breath * double(weights_[f]) * gain)), 0, 255);
    const std::uint32_t word = (std::uint32_t(alpha) << 24) | (kOrigamiInk & 0xFFFFFFu);
    colors_[3 * f] = colors_[3 * f + 1] = colors_[3 * f + 2] = word;
    alphas_[f] = static_cast<std::uint8_t>(alpha);
  }
  // Every facet is one colour, so the mesh is plain fills without
  // anti-aliasing: a run of cells whose facets all share an alpha is one
  // rectangle, any other facet its own triangle. Each call is small, which
  // leaves the rasteriser's buffers as they are: a frame asks the heap for
  // nothing.
  const bool aa = canvas.testRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.setPen(Qt::NoPen);
  const auto brushOf = [&](int alpha) -> const QBrush& {
    QBrush& brush = brushes_[std::size_t(alpha)];
    if (brush.style() == Qt::NoBrush) {
      brush = QBrush(QColor(redOf(kOrigamiInk), greenOf(kOrigamiInk), blueOf(kOrigamiInk), alpha));
    }
    return brush;
  };
  const auto triangle = [&](std::size_t f) {
    if (alphas_[f] == 0) return;
    const float* p = &positions_[6 * f];
    const QPointF corners[3] = {{p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]}};
    canvas.setBrush(brushOf(alphas_[f]));
    canvas.drawPolygon(corners, 3, Qt::WindingFill);
  };
  for (int j = 0; j < rows_; ++j) {
    int k = 0;
    while (k < cols_) {
      const std::size_t f = 2 * (std::size_t(j) * std::size_t(cols_) + std::size_t(k));
      const std::uint8_t a = alphas_[f];
      if (alphas_[f + 1] != a) {
        triangle(f);
        triangle(f + 1);
        ++k;
        continue;
      }
      int end = k + 1;
      while (end < cols_) {
        const std::size_t g = 2 * (std::size_t(j) * std::size_t(cols_) + std::size_t(end));
        if (alphas_[g] != a || alphas_[g + 1] != a) break;
        ++end;
      }
      if (a != 0) {
        canvas.fillRect(QRectF(k * cell_, j * cell_, (end - k) * cell_, cell_), brushOf(a));
      }
      k = end;
    }
  }
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(creasePen_);
  canvas.drawLines(creases_.data(), static_cast<int>(creases_.size()));
  canvas.setRenderHint(QPainter::Antialiasing, aa);
}

std::pair<Argb, Argb> OrigamiBackdropPainter::paperOf(StageMood mood) noexcept {
  std::optional<Argb> tint;
  switch (mood) {
    case StageMood::calm:
      break;
    case StageMood::tense:
      tint = kOrigamiAmber;
      break;
    case StageMood::victory:
      tint = kOrigamiTeal;
      break;
    case StageMood::defeat:
      tint = kOrigamiRed;
      break;
  }
  if (!tint) return {kOrigamiPaper, kOrigamiPaperShaded};
  return {lerpArgb(kOrigamiPaper, *tint, 0.1), lerpArgb(kOrigamiPaperShaded, *tint, 0.16)};
}

void OrigamiBackdropPainter::setInputs(StageMood mood, std::optional<double> clock,
                                       StageQuality quality, std::int64_t seed,
                                       AmbientDrive& drive) noexcept {
  mood_ = mood;
  clock_ = clock;
  quality_ = quality;
  seed_ = seed;
  drive_ = &drive;
}

void OrigamiBackdropPainter::paint(QPainter& canvas, const QSizeF& size) {
  const double w = size.width(), h = size.height();
  if (!(w > 0 && h > 0)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const auto [top, bottom] = paperOf(mood_);
  QLinearGradient paper(QPointF(w / 2, 0), QPointF(w / 2, h));
  paper.setColorAt(0, qcolor(top));
  paper.setColorAt(1, qcolor(bottom));
  canvas.fillRect(QRectF(0, 0, w, h), paper);

  mesh_.ensure(size, quality_, seed_);
  const AmbientFrame& frame = drive_->step(clock_, quality_);
  const double t = frame.time, g = frame.strength;
  mesh_.paint(canvas, t, g);

  const double d = std::min(0.16 * w, 120.0);
  const QRectF crane(w - d - 16, h - 0.8 * d - 18 + 2 * std::sin(2 * kPi * t / 60), d, 0.75 * d);
  paintOrigamiCrane(canvas, crane, origamiCraneColour(seed_), 0.11 * g);

  QRadialGradient vignette(QPointF(w / 2, h / 2), 0.75 * std::max(w, h));
  vignette.setColorAt(0, Qt::transparent);
  vignette.setColorAt(0.55, Qt::transparent);
  vignette.setColorAt(1.0, QColor::fromRgba(kOrigamiVignette));
  canvas.fillRect(QRectF(0, 0, w, h), vignette);
  canvas.restore();
}

}  // namespace qv::stage
