#include "game_fx/fallbacks/cel_fallback.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "base/ui/span_canvas.h"
#include "game_fx/fallbacks/paint_support.h"

namespace qv::fx {

namespace {

using paint::colour;
using paint::kPi;

// Draws a recipe's shapes into the scratch layer and remembers the pixels
// they may touch, so that fading, compositing and clearing cost only what
// was drawn: the span loops mark the rows they write themselves, what Qt
// draws is marked here.
class CelCanvas {
 public:
  CelCanvas(QPainter& painter, QPainter::CompositionMode blend, ui::TouchedRows& rows, double scale)
      : p_(painter), blend_(blend), rows_(rows), scale_(scale) {}

  void setBlend(QPainter::CompositionMode blend) { blend_ = blend; }
  // The family's one reusable path, emptied for the next shape.
  QPainterPath& path() {
    thread_local QPainterPath shared;
    shared.clear();
    return shared;
  }
  const std::vector<QRectF>& touched() const { return touched_; }

  // A segment takes the row loops' copy of Qt's line rasteriser, which
  // marks the rows it draws; what Qt draws is marked here.
  void line(QPointF a, QPointF b, double width, const QColor& c) {
    p_.setCompositionMode(blend_);
    const bool ours = paint::strokeLine(p_, a, b, paint::strokePen(c, width));
    touch(QRectF(a, b).normalized(), width);
    if (!ours) markSegment(a, b, width + 2);
  }
  void polyline(const QPolygonF& points, double width, const QColor& c) {
    QPainterPath& line = path();
    line.addPolygon(points);
    p_.setCompositionMode(blend_);
    const bool ours = paint::strokePath(p_, line, paint::strokePen(c, width));
    touch(points.boundingRect(), width, ours);
  }
  void strokeCircle(QPointF centre, double r, double width, const QColor& c) {
    p_.setCompositionMode(blend_);
    const bool ours = paint::strokeCircle(p_, centre, r, paint::strokePen(c, width));
    touch(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), width, ours);
  }
  void fillEllipse(QPointF centre, double w, double h, const QColor& c) {
    QPainterPath& ellipse = path();
    ellipse.addEllipse(centre, w / 2, h / 2);
    p_.setCompositionMode(blend_);
    const bool ours = paint::fillPath(p_, ellipse, c);
    touch(QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h), 0, ours);
  }
  void fillFadingDisc(QPointF centre, double r, const QGradientStops& stops) {
    p_.setCompositionMode(blend_);
    const bool ours = paint::fillFadingDisc(p_, centre, r, stops);
    touch(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 0, ours);
  }
  void fillPath(const QPainterPath& path, const QBrush& brush) {
    p_.setCompositionMode(blend_);
    const bool ours = paint::fillInRows(p_, path, brush);
    touch(path.controlPointRect(), 0, ours);
  }
  // A rectangle of w × h centred on `centre`, turned by `angle` radians.
  void fillTurnedRect(QPointF centre, double w, double h, double angle, const QColor& c) {
    fill(c);
    p_.save();
    p_.translate(centre);
    p_.rotate(angle * 180 / kPi);
    p_.drawRect(QRectF(-w / 2, -h / 2, w, h));
    p_.restore();
    const double r = std::hypot(w, h) / 2;
    touch(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 0, false);
  }

 private:
  void fill(const QColor& c) {
    p_.setCompositionMode(blend_);
    p_.setPen(Qt::NoPen);
    p_.setBrush(c);
  }
  // Anti-aliasing reaches a pixel past every edge; miter joins reach further
  // than half the width. Pixels our loops drew they have marked already.
  void touch(const QRectF& r, double strokeWidth, bool ours = true) {
    const double pad = strokeWidth * 2 + 2;
    const QRectF padded = r.adjusted(-pad, -pad, pad, pad);
    touched_.push_back(padded);
    if (!ours) {
      rows_.mark(QRect(QPoint(static_cast<int>(std::floor(padded.left() * scale_)),
                              static_cast<int>(std::floor(padded.top() * scale_))),
                       QPoint(static_cast<int>(std::ceil(padded.right() * scale_)),
                              static_cast<int>(std::ceil(padded.bottom() * scale_)))));
    }
  }
  // The pixels within `pad` of the segment a–b, a band of rows at a time.
  void markSegment(QPointF a, QPointF b, double pad) {
    a *= scale_;
    b *= scale_;
    pad *= scale_;
    const auto xAt = [&](double y) {
      if (a.y() == b.y()) return a.x();
      const double t = std::clamp((y - a.y()) / (b.y() - a.y()), 0.0, 1.0);
      return a.x() + t * (b.x() - a.x());
    };
    const int first = static_cast<int>(std::floor(std::min(a.y(), b.y()) - pad));
    const int last = static_cast<int>(std::ceil(std::max(a.y(), b.y()) + pad));
    for (int top = first; top <= last; top += ui::TouchedRows::kChunk) {
      const int bottom = std::min(top + ui::TouchedRows::kChunk - 1, last);
      const double x0 = xAt(top - pad);
      const double x1 = xAt(bottom + 1 + pad);
      const int left = static_cast<int>(std::floor(std::min(x0, x1) - pad));
      const int right = static_cast<int>(std::ceil(std::max(x0, x1) + pad));
      for (int y = top; y <= bottom; ++y) rows_.mark(y, left, right);
    }
  }

  QPainter& p_;
  QPainter::CompositionMode blend_;
  ui::TouchedRows& rows_;
  double scale_;
  std::vector<QRectF> touched_;
};

struct Frame {
  const FxFallbackRequest& r;
  double W, H, t, p, d, g, room;
  QPointF origin;
  std::array<Argb, 4> C;
  double h(int i, std::uint32_t k) const {
    return CelFallback::hash(static_cast<std::uint32_t>(i), r.seed, k);
  }
};

void fireworks(CelCanvas& c, const Frame& f) {
  const double m = 1.15 * f.p;
  const double head = CelFallback::eoc(m);
  const double tail = CelFallback::eoc(m - 0.12);
  const double reach = std::max(0.0, std::min((f.r.size > 0 ? f.r.size : 0.3) * f.H, f.room - 3));
  const QPointF sag(0, 0.06 * f.H * f.p * f.p);
  for (int i = 0; i < 28; ++i) {
    const double a = 2 * kPi * i / 28 + 0.3 * f.h(i, 1);
    const double v = (0.5 * f.h(i, 2) + 0.5) * reach;
    const QPointF dir(std::cos(a), std::sin(a));
    c.line(f.origin + v * tail * dir + sag, f.origin + v * head * dir + sag, 2,
           colour(f.C[static_cast<std::size_t>(i % 2)], 0.9 * f.g));
  }
}

void confetti(CelCanvas& c, const Frame& f) {
  const double travel = (1 - std::exp(-2.4 * f.t)) / 2.4;
  for (int i = 0; i < 36; ++i) {
    const double a = (f.h(i, 1) - 0.5) * 1.6 - kPi / 2;
    const double v = (0.5 * f.h(i, 2) + 0.3) * f.H;
    const double w = 9 * f.h(i, 3) + 5;
    const double flip = std::abs(std::cos(w * f.t + i));
    const QPointF at = f.origin + v * travel * QPointF(std::cos(a), std::sin(a)) +
                       QPointF(0, 0.2 * f.H * f.t * f.t);
    const double turn = (i % 2 == 0 ? 3 * f.t : -3 * f.t) + i;
    c.fillTurnedRect(at, 11, 2 + 7 * flip, turn, colour(f.C[static_cast<std::size_t>(i % 4)], f.d));
  }
}

void streamers(CelCanvas& c, const Frame& f) {
  const double q = CelFallback::eoc(f.t / 1.4);
  QPolygonF line(15);
  for (int i = 0; i < 6; ++i) {
    const double length = (0.7 * q + 0.2) * f.H * (0.2 * f.h(i, 1) + 0.8);
    const double spread = (2.0 * i / 5 - 1) * 0.3 * f.W;
    for (int j = 0; j < 15; ++j) {
      const double y = f.origin.y() + j * length / 14;
      const double r = (y - f.origin.y()) / f.H;
      const double x =
          f.origin.x() + spread * (1 - std::exp(-4 * r)) + 0.05 * f.W * std::sin(5 * r - f.t + i);
      line[j] = QPointF(x, y);
    }
    c.polyline(line, 4, colour(f.C[static_cast<std::size_t>(i % 4)], f.d));
  }
}

void coins(CelCanvas& c, const Frame& f) {
  // Coins are opaque objects: never added as light.
  c.setBlend(QPainter::CompositionMode_SourceOver);
  const Argb body = f.r.light ? f.r.palette.shade() : f.r.palette.core();
  for (int i = 0; i < 9; ++i) {
    const double o = f.t - 0.9 * f.h(i, 1);
    if (o < 0) continue;
    const double r = o / 1.8;
    if (r > 1) continue;
    const double fall = std::pow(r, 1.35);
    const double flip = std::max(std::abs(std::cos(6 * o + i)), 0.18);
    const QPointF centre((i + 0.5) * f.W / 9, 1.1 * f.H * fall - 0.05 * f.H);
    c.fillEllipse(centre, 20 * flip, 20, colour(body, f.d));
    c.fillEllipse(centre, 11 * flip, 10, colour(f.r.palette.spark(), 0.8 * f.d));
  }
}

void stars(CelCanvas& c, const Frame& f) {
  for (int i = 0; i < 9; ++i) {
    const double r = f.t - f.h(i, 1);
    if (r < 0) continue;
    const double q = r / 1.8;
    if (q > 1) continue;
    const QPointF head((i + 0.5) * f.W / 9 + 0.1 * f.H * q, 1.2 * f.H * q - 0.1 * f.H);
    // The trail keeps its glow colour on a light backdrop too.
    c.line(head, head + QPointF(-0.06 * f.H, -0.12 * f.H), 3,
           colour(f.r.palette.glow(), 0.5 * f.d));
    QPainterPath& star = c.path();
    for (int j = 0; j < 10; ++j) {
      const double radius = j % 2 == 0 ? 9 : 4;
      const double angle = j * kPi / 5 - kPi / 2 + r;
      const QPointF v = head + radius * QPointF(std::cos(angle), std::sin(angle));
      if (j == 0) {
        star.moveTo(v);
      } else {
        star.lineTo(v);
      }
    }
    star.closeSubpath();
    c.fillPath(star, colour(f.r.palette.spark(), f.d));
  }
}

struct Ring {
  double radius;
  QColor colour;
};

// The rings showing at this moment: none, one or two.
std::vector<Ring> ringsOf(const Frame& f) {
  std::vector<Ring> out;
  const double base = std::min(0.16 * f.H, f.room - 3);
  for (int i = 0; i < 2; ++i) {
    const double o = std::clamp((f.t - 0.1 * i) / 0.8, 0.0, 1.0);
    if (o <= 0 || o >= 1) continue;
    const double radius = std::min((1 + 0.5 * i) * base * CelFallback::eoc(o), f.room - 2);
    if (radius <= 0) continue;
    out.push_back({radius, colour(f.C[static_cast<std::size_t>(i)], (1 - o) * f.d)});
  }
  return out;
}

constexpr double kRingWidth = 2;

void rings(CelCanvas& c, const Frame& f) {
  for (const Ring& ring : ringsOf(f))
    c.strokeCircle(f.origin, ring.radius, kRingWidth, ring.colour);
}

double glowRadius(const Frame& f) {
  return std::min(0.2 * f.H, f.room - 2);
}

void glow(CelCanvas& c, const Frame& f) {
  const double radius = glowRadius(f);
  if (radius <= 0) return;
  const Argb centre = f.r.light ? f.r.palette.shade() : f.r.palette.core();
  const Argb rim = f.r.light ? f.r.palette.shade() : f.r.palette.glow();
  c.fillFadingDisc(f.origin, radius,
                   paint::stops({{0, colour(centre, 0.5 * f.d)}, {1, colour(rim, 0)}}));
}

void finale(CelCanvas& c, const Frame& f) {
  const double o = std::min(0.55 * f.H * CelFallback::eoc(f.t / 1.2), f.room);
  const double gradientRadius = std::max(o, 2.0);
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * kPi * i / 12 + 0.25 * f.t;
    QPainterPath& wedge = c.path();
    wedge.moveTo(f.origin);
    wedge.lineTo(f.origin + o * QPointF(std::cos(a - 0.1), std::sin(a - 0.1)));
    wedge.lineTo(f.origin + o * QPointF(std::cos(a + 0.1), std::sin(a + 0.1)));
    wedge.closeSubpath();
    const Argb tone = f.C[static_cast<std::size_t>(i % 2)];
    QRadialGradient gradient(f.origin, gradientRadius);
    gradient.setStops(paint::stops({{0, colour(tone, 0.4 * f.d)}, {1, colour(tone, 0)}}));
    c.fillPath(wedge, gradient);
  }
  const double ring = std::min(0.4 * f.H * CelFallback::eoc(f.t / 1.4), f.room - 2);
  if (ring > 0) c.strokeCircle(f.origin, ring, 2, colour(f.C[0], f.g));
}

// One scratch layer for the family: kept transparent between calls.
paint::Scratch& celScratch() {
  thread_local paint::Scratch scratch;
  return scratch;
}

// Each run the layer is laid in costs a few hundred instructions before
// its pixels (the fade's bounds, the prefetches, the clip, the clearing),
// an empty chunk between two runs a few dozen: runs up to this many chunks
// apart are laid as one (fewest instructions in the bench's frames).
constexpr int kBridge = 6;

// The layer's pixels the edge fade keeps whole, as fadeAndLay finds them:
// those at least e from every edge.
QRect unfadedPixels(QSizeF size, double scale, double e) {
  const double reach = e * scale;
  const int band = static_cast<int>(std::ceil(reach));
  const int farX = static_cast<int>(std::floor(size.width() * scale - reach));
  const int farY = static_cast<int>(std::floor(size.height() * scale - reach));
  return QRect(QPoint(band, band), QPoint(farX - 1, farY - 1));
}

// The edge fade, the composite and the clearing of the layer in one pass
// of our own over the pixels the recipe touched, where the canvas puts
// each layer pixel on one device pixel: the same sums as the four
// destination-out bands and the source-over blit, without their passes
// over the empty pixels between the shapes. The layer is transparent
// again afterwards. False, changing nothing, when the canvas does not
// allow it.
bool fadeAndLay(QPainter& canvas, const QImage& layer, double scale, const ui::TouchedRows& touched,
                const QRectF& inside, QSizeF size, double e) {
  const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(canvas);
  if (!spans || !spans->aligned(scale)) return false;
  const QRect pixels = layer.rect();
  const QRect insidePixels(QPoint(static_cast<int>(std::ceil(inside.left() * scale)),
                                  static_cast<int>(std::ceil(inside.top() * scale))),
                           QPoint(static_cast<int>(std::floor(inside.right() * scale)) - 1,
                                  static_cast<int>(std::floor(inside.bottom() * scale)) - 1));
  // What each band keeps of a pixel, by row and by column: 255 less the
  // alpha the band's gradient (opaque at the edge, clear at e) has at the
  // pixel's centre. They follow from the layer's size alone, so they are
  // kept for the next layer of the same size.
  const double reach = e * scale;
  const double h = size.height() * scale;
  const double w = size.width() * scale;
  struct Keep {
    QSize pixels;
    double reach = 0, w = 0, h = 0;
    std::vector<quint32> top, bottom, left, right;
  };
  thread_local Keep kept;
  if (kept.pixels != pixels.size() || kept.reach != reach || kept.w != w || kept.h != h) {
    static const QGradientStops rampStops = {{0, QColor(0, 0, 0, 255)}, {1, QColor(0, 0, 0, 0)}};
    thread_local const ui::GradientTable ramp(rampStops);
    const auto keep = [&](double fromEdge) {
      const double t = std::clamp(fromEdge / reach, 0.0, 1.0);
      const int index = static_cast<int>(t * (ui::GradientTable::kSize - 1) + 0.5);
      return 255 - (ramp.table()[index] >> 24);
    };
    kept = {pixels.size(), reach, w, h, {}, {}, {}, {}};
    kept.top.resize(static_cast<std::size_t>(pixels.height()));
    kept.bottom.resize(kept.top.size());
    for (int y = 0; y < pixels.height(); ++y) {
      kept.top[static_cast<std::size_t>(y)] = keep(y + 0.5);
      kept.bottom[static_cast<std::size_t>(y)] = keep(h - (y + 0.5));
    }
    kept.left.resize(static_cast<std::size_t>(pixels.width()));
    kept.right.resize(kept.left.size());
    for (int x = 0; x < pixels.width(); ++x) {
      kept.left[static_cast<std::size_t>(x)] = keep(x + 0.5);
      kept.right[static_cast<std::size_t>(x)] = keep(w - (x + 0.5));
    }
  }
  const std::vector<quint32>& top = kept.top;
  const std::vector<quint32>& bottom = kept.bottom;
  const std::vector<quint32>& left = kept.left;
  const std::vector<quint32>& right = kept.right;
  // The bands reach e into the layer: only their pixels change.
  const int bandX = static_cast<int>(std::ceil(reach));
  const int bandY = bandX;
  const int farX = static_cast<int>(std::floor(w - reach));
  const int farY = static_cast<int>(std::floor(h - reach));
  const auto fadeRow = [&](quint32* line, int y, int from, int to) {
    const quint32 t = top[static_cast<std::size_t>(y)];
    const quint32 b = bottom[static_cast<std::size_t>(y)];
    for (int x = from; x <= to; ++x) {
      quint32 v = line[x];
      if (v == 0) continue;
      if (t != 255) v = ui::pixel::byteMul(v, t);
      if (b != 255) v = ui::pixel::byteMul(v, b);
      const quint32 l = left[static_cast<std::size_t>(x)];
      const quint32 r = right[static_cast<std::size_t>(x)];
      if (l != 255) v = ui::pixel::byteMul(v, l);
      if (r != 255) v = ui::pixel::byteMul(v, r);
      line[x] = v;
    }
  };
  // The runs are spread over the layer and mostly short, too short for the
  // processor to fetch them ahead itself: both the layer's pixels and the
  // canvas's are asked for a few runs before they are blended.
  struct Run {
    int y, x0, x1;
  };
  thread_local std::vector<Run> runs;
  runs.clear();
  touched.forRuns([&](int y, int x0, int x1) { runs.push_back({y, x0, x1}); }, kBridge);
  constexpr std::size_t kRunsAhead = 6;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i + kRunsAhead < runs.size()) {
      const Run& next = runs[i + kRunsAhead];
      const auto* row = reinterpret_cast<const quint32*>(layer.constScanLine(next.y));
      for (int x = next.x0; x <= next.x1; x += 16) __builtin_prefetch(row + x, 1);
      spans->prefetchRow(next.y, next.x0, next.x1);
    }
    const auto [y, x0, x1] = runs[i];
    // The layer's painter is still open on these bytes: never detach.
    auto* line = reinterpret_cast<quint32*>(const_cast<uchar*>(layer.constScanLine(y)));
    const int from = std::max(x0, insidePixels.left());
    const int to = std::min(x1, insidePixels.right());
    if (y >= insidePixels.top() && y <= insidePixels.bottom() && from <= to) {
      if (y < bandY || y >= farY) {
        fadeRow(line, y, from, to);
      } else {
        fadeRow(line, y, from, std::min(to, bandX - 1));
        fadeRow(line, y, std::max(from, farX), to);
      }
      spans->compositeRow(line, y, from, to);
    }
    std::memset(line + x0, 0, static_cast<std::size_t>(x1 - x0 + 1) * 4);
  }
  return true;
}

// A shape alone on the transparent layer holds its own colours whatever
// the blend, and the layer laid down source-over puts them on the canvas
// as drawing the shape there source-over does; the fade leaves pixels
// beyond e alone. So recipes of shapes that do not overlap are drawn
// straight onto the canvas where the fade keeps them whole, skipping the
// layer's passes: the glow's one disc, and the feedback rings while they
// are apart and clear of the faded margin.
enum class Direct { none, all, inside };

Direct drawnDirectly(QPainter& canvas, CelKind kind, const Frame& f, double scale, double e) {
  if (kind != CelKind::glow && kind != CelKind::rings) return Direct::none;
  double reach = 0;  // of the shapes about the origin, anti-aliasing included
  std::vector<Ring> shown;
  if (kind == CelKind::glow) {
    reach = glowRadius(f) + 1;
  } else {
    shown = ringsOf(f);
    if (shown.size() == 2 &&
        std::abs(shown[0].radius - shown[1].radius) * scale < kRingWidth * scale + 4) {
      return Direct::none;
    }
    for (const Ring& ring : shown) reach = std::max(reach, ring.radius + kRingWidth / 2 + 1);
  }
  const QRect unfaded = unfadedPixels(QSizeF(f.W, f.H), scale, e);
  const QRectF kept(QPointF(unfaded.left(), unfaded.top()),
                    QPointF(unfaded.right() + 1, unfaded.bottom() + 1));
  const QRectF bounds((f.origin.x() - reach) * scale - 1, (f.origin.y() - reach) * scale - 1,
                      2 * reach * scale + 2, 2 * reach * scale + 2);
  const bool whole = kept.contains(bounds);
  // A disc's pixels are picked one by one: cut by a clip, the rest are
  // those it draws whole. The rings' outline is not cut so cheaply.
  if (!whole && (kind != CelKind::glow || !kept.intersects(bounds))) return Direct::none;
  canvas.save();
  canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
  canvas.setRenderHint(QPainter::Antialiasing);
  if (!whole) {
    canvas.setClipRect(QRectF(kept.topLeft() / scale, kept.bottomRight() / scale),
                       Qt::IntersectClip);
  }
  const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(canvas);
  if (!spans || !spans->aligned(scale)) {
    canvas.restore();
    return Direct::none;
  }
  ui::TouchedRows unused;
  CelCanvas c(canvas, QPainter::CompositionMode_SourceOver, unused, scale);
  if (kind == CelKind::glow) {
    glow(c, f);
  } else {
    rings(c, f);
  }
  canvas.restore();
  return whole ? Direct::all : Direct::inside;
}

}  // namespace

double CelFallback::eoc(double x) noexcept {
  const double c = std::clamp(x, 0.0, 1.0);
  return 1 - (1 - c) * (1 - c) * (1 - c);
}

double CelFallback::hash(std::uint32_t i, std::int64_t seed, std::uint32_t salt) noexcept {
  const auto s = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seed));
  const std::uint32_t x = (i * 374761393u + s * 668265263u - salt) & 0x7FFFFFFFu;
  const std::uint32_t y = ((x ^ (x >> 13)) * 1274126177u) & 0xFFFFu;
  return y / 65535.0;
}

void CelFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const double W = layer.width();
  const double H = layer.height();
  if (W <= 2 || H <= 2) return;
  const double D = r.life > 0 ? r.life : 3;
  const double p = std::clamp(r.t / D, 0.0, 1.0);
  const double d = r.strength * (1 - std::clamp((p - 0.7) / 0.3, 0.0, 1.0));
  if (d <= 0.004) return;
  const FxPalette& pal = r.palette;
  const Argb bright = pal.shade();
  const Frame f{r,
                W,
                H,
                r.t,
                p,
                d,
                d * (1 - p),
                edgeRoom(r.origin, layer),
                QPointF(r.origin.x, r.origin.y),
                {r.light ? bright : pal.core(), r.light ? bright : pal.glow(),
                 r.light ? bright : pal.accent(), pal.spark()}};

  const double scale = paint::pixelScale(canvas);
  const double e = std::max(0.07 * std::min(W, H), 16.0);
  const Direct direct = drawnDirectly(canvas, kind_, f, scale, e);
  if (direct == Direct::all) return;
  const QSize pixels(static_cast<int>(std::ceil(W * scale)),
                     static_cast<int>(std::ceil(H * scale)));
  paint::Scratch& scratch = celScratch();
  QImage& image = scratch.image(pixels, false);
  const QRectF inside(1, 1, W - 2, H - 2);
  // One rectangle around everything drawn: fading, compositing and
  // clearing it costs little where it is empty, far less than a call per
  // piece of a region.
  QRect dirty;
  thread_local ui::TouchedRows rows;
  rows.reset(pixels);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setClipRect(inside);
    const ui::TouchRecorder recorder(image, rows);
    CelCanvas c(p, paint::blendFor(r.light), rows, scale);
    if (direct == Direct::inside) {
      // What is left of the glow: the faded frame, a piece at a time.
      const QRect unfaded = unfadedPixels(QSizeF(W, H), scale, e);
      const QRect within(
          QPoint(static_cast<int>(std::ceil(scale)), static_cast<int>(std::ceil(scale))),
          QPoint(static_cast<int>(std::floor((W - 1) * scale)) - 1,
                 static_cast<int>(std::floor((H - 1) * scale)) - 1));
      const QRect pieces[] = {
          QRect(QPoint(within.left(), within.top()), QPoint(within.right(), unfaded.top() - 1)),
          QRect(QPoint(within.left(), unfaded.bottom() + 1), within.bottomRight()),
          QRect(QPoint(within.left(), unfaded.top()), QPoint(unfaded.left() - 1, unfaded.bottom())),
          QRect(QPoint(unfaded.right() + 1, unfaded.top()),
                QPoint(within.right(), unfaded.bottom()))};
      for (const QRect& piece : pieces) {
        if (piece.isEmpty()) continue;
        p.setClipRect(QRectF(QPointF(piece.left(), piece.top()) / scale,
                             QPointF(piece.right() + 1, piece.bottom() + 1) / scale));
        glow(c, f);
      }
    } else {
      switch (kind_) {
        case CelKind::fireworks:
          fireworks(c, f);
          break;
        case CelKind::confetti:
          confetti(c, f);
          break;
        case CelKind::streamers:
          streamers(c, f);
          break;
        case CelKind::coins:
          coins(c, f);
          break;
        case CelKind::stars:
          stars(c, f);
          break;
        case CelKind::rings:
          rings(c, f);
          break;
        case CelKind::glow:
          glow(c, f);
          break;
        case CelKind::finale:
          finale(c, f);
          break;
      }
    }
    QRectF touched;
    for (const QRectF& t : c.touched()) touched |= t;
    touched &= inside;
    if (touched.isEmpty()) return;
    dirty = QRect(QPoint(static_cast<int>(std::floor(touched.left() * scale)),
                         static_cast<int>(std::floor(touched.top() * scale))),
                  QPoint(static_cast<int>(std::ceil(touched.right() * scale)),
                         static_cast<int>(std::ceil(touched.bottom() * scale)))) &
            image.rect();

    canvas.save();
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (fadeAndLay(canvas, image, scale, rows, inside, QSizeF(W, H), e)) {
      canvas.restore();
      return;
    }
    canvas.restore();

    // Fade out within e of every edge.
    p.resetTransform();
    p.setClipRect(dirty);
    p.scale(scale, scale);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setPen(Qt::NoPen);
    const QColor opaque(0, 0, 0, 255);
    const QColor clear(0, 0, 0, 0);
    const auto band = [&](QPointF from, QPointF to, const QRectF& rect) {
      if (!(rect & touched).isValid()) return;
      QLinearGradient gradient(from, to);
      gradient.setColorAt(0, opaque);
      gradient.setColorAt(1, clear);
      p.fillRect(rect, gradient);
    };
    band({0, 0}, {0, e}, QRectF(0, 0, W, e));
    band({0, H}, {0, H - e}, QRectF(0, H - e, W, e));
    band({0, 0}, {e, 0}, QRectF(0, 0, e, H));
    band({W, 0}, {W - e, 0}, QRectF(W - e, 0, e, H));
  }

  canvas.save();
  canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
  canvas.drawImage(QRectF(dirty.left() / scale, dirty.top() / scale, dirty.width() / scale,
                          dirty.height() / scale),
                   image, QRectF(dirty));
  canvas.restore();
  scratch.clear(dirty);
}

}  // namespace qv::fx
