#include "games_ui/stage/ui/motion/motion_painters.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QV_GLOW_WIDE 1
#endif

#include "base/ui/image_blur.h"
#include "base/ui/pixel_sse2.h"
#include "base/ui/round_stroke.h"
#include "base/ui/span_canvas.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/hero/ui/raster_fill.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/motion/row_slabs.h"

namespace qv::stage {

namespace {

constexpr double kTau = 2 * std::numbers::pi;

double fracOf(double v) {
  return v - std::floor(v);
}

// The turn pulse: a 0.9 s swell after the turn changed.
double turnPulse(double t, double turnAt) {
  const double d = t - turnAt;
  return d > 0 && d < 0.9 ? std::sin(d * std::numbers::pi / 0.9) : 0.0;
}

QPointF rotated(double x, double y, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return {x * c - y * s, x * s + y * c};
}

void fillPolygon(QPainter& canvas, QPointF at, double angle,
                 std::initializer_list<std::pair<double, double>> corners) {
  QPolygonF poly;
  for (const auto& [x, y] : corners) poly << at + rotated(x, y, angle);
  canvas.drawPolygon(poly);
}

// A radial glow from `inner` at the centre to `outer` at the radius, over
// the part of the stage it can touch; beyond the radius `outer` is padded.
void fillRadial(QPainter& canvas, const QRectF& stage, QPointF centre, double radius,
                const QColor& inner, const QColor& outer, bool wholeStage) {
  if (radius <= 0) return;
  QRadialGradient g(centre, radius);
  g.setColorAt(0, inner);
  g.setColorAt(1, outer);
  const QRectF area = wholeStage
                          ? stage
                          : QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius)
                                .intersected(stage);
  // Its edge is transparent or the stage's own: smoothing would cost and
  // show nothing.
  canvas.setRenderHint(QPainter::Antialiasing, false);
  fillRectInSlabs(canvas, area, g);
  canvas.setRenderHint(QPainter::Antialiasing, true);
}

// `n` pixels of one value from `at`, four at a time where SSE2 is there
// (the compiler leaves this loop scalar at -O2).
void fillPixels(QRgb* at, int n, QRgb p) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i four = _mm_set1_epi32(static_cast<int>(p));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), four);
#endif
  for (; i < n; ++i) at[i] = p;
}

// Qt's d × ia / 255, (t + (t >> 8) + 128) >> 8 with t = d × ia, is for
// all but five ia the rounding product (d × b + 2^14) >> 15 of one b
// near ia × 2^15 / 255: b in both 16-bit halves, or all ones where there
// is none.
quint32 roundingPair(int ia) {
  const short b = ui::pixel::byteMulFactor(static_cast<quint32>(ia));
  return b < 0 ? 0xFFFFFFFFu : static_cast<quint32>(b) * 0x10001u;
}

#if defined(QV_GLOW_WIDE)
// s + d × (255 − alpha(s)) / 255 on eight pixels at `at`, `inverse` being
// each pixel's 255 − alpha in both 16-bit halves: Qt's source-over.
[[gnu::target("avx2")]] inline void blendAt(quint32* at, __m256i s, __m256i inverse) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i half = _mm256_set1_epi16(0x80);
  auto* p = reinterpret_cast<__m256i*>(at);
  const __m256i d = _mm256_loadu_si256(p);
  __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(d, 8), inverse);
  __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(d, mask), inverse);
  rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
  ag = _mm256_andnot_si256(mask,
                           _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half));
  _mm256_storeu_si256(p, _mm256_add_epi32(s, _mm256_or_si256(ag, rb)));
}

// Each pixel's 255 − alpha in both 16-bit halves of its lane.
[[gnu::target("avx2")]] inline __m256i inverseOf(__m256i s) {
  const __m256i spread =
      _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7,
                       -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
  return _mm256_sub_epi16(_mm256_set1_epi16(255), _mm256_shuffle_epi8(s, spread));
}

// blendAt on the lanes of `lanes` only, touching no other pixel.
[[gnu::target("avx2")]] inline void blendLanes(quint32* at, __m256i s, __m256i inverse,
                                               __m256i lanes) {
  alignas(32) quint32 row[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(row),
                     _mm256_maskload_epi32(reinterpret_cast<const int*>(at), lanes));
  blendAt(row, s, inverse);
  _mm256_maskstore_epi32(reinterpret_cast<int*>(at), lanes,
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(row)));
}

// s + d × b with rounding, (d × b + 2^14) >> 15 per channel, `lo` and
// `hi` being b for the channels of pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
[[gnu::target("avx2")]] inline void scaleAt(quint32* at, __m256i s, __m256i lo, __m256i hi) {
  const __m256i zero = _mm256_setzero_si256();
  auto* p = reinterpret_cast<__m256i*>(at);
  const __m256i d = _mm256_loadu_si256(p);
  const __m256i dl = _mm256_mulhrs_epi16(_mm256_unpacklo_epi8(d, zero), lo);
  const __m256i dh = _mm256_mulhrs_epi16(_mm256_unpackhi_epi8(d, zero), hi);
  _mm256_storeu_si256(p, _mm256_add_epi32(s, _mm256_packus_epi16(dl, dh)));
}

// scaleAt on the lanes of `lanes` only, touching no other pixel.
[[gnu::target("avx2")]] inline void scaleLanes(quint32* at, __m256i s, __m256i lo, __m256i hi,
                                               __m256i lanes) {
  alignas(32) quint32 row[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(row),
                     _mm256_maskload_epi32(reinterpret_cast<const int*>(at), lanes));
  scaleAt(row, s, lo, hi);
  _mm256_maskstore_epi32(reinterpret_cast<int*>(at), lanes,
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(row)));
}

// A side band's row from column `from` (n pixels) in eight-pixel groups,
// the spare lanes of the last clear, with their pixels' 255 − alpha and,
// where every pixel of the group has one, their rounding multipliers
// spread as scaleAt takes them.
struct BandGroups {
  std::vector<quint32> pixels, inverses, lo, hi;
  std::vector<char> rounding;  // per group
};

// The same n pixels laid along `line`.
[[gnu::target("avx2")]] void layBandRow(quint32* line, int n, const BandGroups& groups) {
  const auto* s = reinterpret_cast<const __m256i*>(groups.pixels.data());
  const auto* a = reinterpret_cast<const __m256i*>(groups.inverses.data());
  const auto* lo = reinterpret_cast<const __m256i*>(groups.lo.data());
  const auto* hi = reinterpret_cast<const __m256i*>(groups.hi.data());
  const char* rounding = groups.rounding.data();
  int x = 0, g = 0;
  for (; x + 8 <= n; x += 8, ++g) {
    if (rounding[g] != 0) {
      scaleAt(line + x, _mm256_loadu_si256(s + g), _mm256_loadu_si256(lo + g),
              _mm256_loadu_si256(hi + g));
    } else {
      blendAt(line + x, _mm256_loadu_si256(s + g), _mm256_loadu_si256(a + g));
    }
  }
  if (x < n) {
    if (rounding[g] != 0) {
      scaleLanes(line + x, _mm256_loadu_si256(s + g), _mm256_loadu_si256(lo + g),
                 _mm256_loadu_si256(hi + g), ui::pixel::lanesBelow(n - x));
    } else {
      blendLanes(line + x, _mm256_loadu_si256(s + g), _mm256_loadu_si256(a + g),
                 ui::pixel::lanesBelow(n - x));
    }
  }
}

[[gnu::target("avx2")]] const BandGroups& groupsOf(const QImage& picture, int from, int n) {
  thread_local BandGroups out;
  const auto* row = reinterpret_cast<const quint32*>(picture.constScanLine(0)) + from;
  const std::size_t count = std::size_t(n + 7) / 8;
  out.pixels.resize(count * 8);
  out.inverses.resize(count * 8);
  out.lo.resize(count * 8);
  out.hi.resize(count * 8);
  out.rounding.resize(count);
  for (std::size_t g = 0; g < count; ++g) {
    const __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int*>(row + g * 8),
                                            ui::pixel::lanesBelow(std::min(n - int(g) * 8, 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.pixels.data() + g * 8), s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.inverses.data() + g * 8), inverseOf(s));
    alignas(32) quint32 pixels[8], pairs[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(pixels), s);
    bool all = true;
    for (int k = 0; k < 8; ++k) {
      pairs[k] = roundingPair(static_cast<int>(255 - (pixels[k] >> 24)));
      all = all && pairs[k] != 0xFFFFFFFFu;
    }
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.lo.data() + g * 8),
                        _mm256_unpacklo_epi32(b, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.hi.data() + g * 8),
                        _mm256_unpackhi_epi32(b, b));
    out.rounding[g] = all ? 1 : 0;
  }
  return out;
}

// The quadrant's columns 0..n−1 (n a multiple of eight) laid onto columns
// x and w − 1 − x of `top` and, with `Both`, of `bottom`: each source
// pixel's alpha is spread once for the four places it goes. Where every
// pixel of eight has a rounding multiplier (`scales`, none: all ones) the
// blend is one rounding multiply a channel.
template <bool Both>
[[gnu::target("avx2")]] void layMirrored(const quint32* row, const quint32* scales, quint32* top,
                                         quint32* bottom, int w, int n) {
  const __m256i spread =
      _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7,
                       -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
  const __m256i full = _mm256_set1_epi16(255);
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int x = 0; x < n; x += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i sr = _mm256_permutevar8x32_epi32(s, reverse);
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scales + x));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(b, none)) == 0) {
      const __m256i br = _mm256_permutevar8x32_epi32(b, reverse);
      const __m256i lo = _mm256_unpacklo_epi32(b, b), hi = _mm256_unpackhi_epi32(b, b);
      const __m256i lor = _mm256_unpacklo_epi32(br, br), hir = _mm256_unpackhi_epi32(br, br);
      scaleAt(top + x, s, lo, hi);
      scaleAt(top + (w - 8 - x), sr, lor, hir);
      if constexpr (Both) {
        scaleAt(bottom + x, s, lo, hi);
        scaleAt(bottom + (w - 8 - x), sr, lor, hir);
      }
      continue;
    }
    const __m256i inverse = _mm256_sub_epi16(full, _mm256_shuffle_epi8(s, spread));
    const __m256i inverser = _mm256_permutevar8x32_epi32(inverse, reverse);
    blendAt(top + x, s, inverse);
    blendAt(top + (w - 8 - x), sr, inverser);
    if constexpr (Both) {
      blendAt(bottom + x, s, inverse);
      blendAt(bottom + (w - 8 - x), sr, inverser);
    }
  }
}
#endif

}  // namespace

void MotionUnderPainter::paintGlow(QPainter& canvas, QSize size, const Frame& f) {
  const Argb colour = f.glow;
  const double radius = f.radius, opacity = f.opacity;
  glowOpacity_ = opacity;
  if (radius <= 0 || opacity <= 0 || size.isEmpty()) return;
  // The glow breathes a few pixels and a few alpha levels at a time: its
  // picture is kept per radius step of kGlowStep and per level of the
  // centre's alpha (the frame's opacity in 1/255 steps, within half a level
  // of the exact blend), and laid down as it is, which is cheaper than a
  // blend at an opacity.
  const auto [step, level] = glowKey(f, canvas.opacity());
  if (level == 0) return;
  if (glow_.size() != size || glowColour_ != colour || glowStep_ != step || glowLevel_ != level) {
    glow_.draw(size, colour, step * kGlowStep, level);
    glowColour_ = colour;
    glowStep_ = step;
    glowLevel_ = level;
  }
  canvas.save();
  canvas.setOpacity(1);
  // Laid straight into a raster image's rows, or else as a picture.
  if (const std::optional<RasterTarget> target = rasterTarget(canvas, QPointF(0, 0), size)) {
    glow_.lay(*target);
  } else {
    drawImageInSlabs(canvas, QPointF(0, 0), glow_.image());
  }
  canvas.restore();
}

// Qt interpolates the stops premultiplied; the stage is symmetric about its
// centre, so one quadrant is worked out.
void GlowPicture::draw(QSize size, Argb colour, double radius, int level) {
  const int w = size.width(), h = size.height();
  const int qw = (w + 1) / 2, qh = (h + 1) / 2;
  if (distanceSize_ != size) {
    distance_.resize(static_cast<std::size_t>(qw) * static_cast<std::size_t>(qh));
    const double cx = w / 2.0, cy = h / 2.0;
    for (int y = 0; y < qh; ++y) {
      const double dy = y + 0.5 - cy;
      for (int x = 0; x < qw; ++x) {
        const double dx = x + 0.5 - cx;
        distance_[static_cast<std::size_t>(y * qw + x)] =
            static_cast<float>(std::sqrt(dx * dx + dy * dy));
      }
    }
    distanceSize_ = size;
  }
  size_ = size;
  quarterWidth_ = qw;
  quarter_.resize(distance_.size());
  scales_.resize(distance_.size());
  imageStale_ = true;
  // The premultiplied colour at each alpha up to the centre's.
  std::array<QRgb, 256> lut{};
  const int r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
  for (int a = 0; a <= level; ++a) {
    lut[static_cast<std::size_t>(a)] =
        qRgba((r * a + 127) / 255, (g * a + 127) / 255, (b * a + 127) / 255, a);
  }
  // Each level's rounding multiplier of what it leaves beneath.
  std::array<quint32, 256> multipliers{};
  for (int a = 0; a <= level; ++a) {
    multipliers[static_cast<std::size_t>(a)] = roundingPair(255 - a);
  }
  const float scale = static_cast<float>(level), inv = static_cast<float>(1.0 / radius);
  // Towards the centre a row's distances fall and its levels rise, a level
  // in runs of many pixels: each run's end is guessed from the radius and
  // settled by the per-pixel rule on either side of it, and the run filled.
  for (int y = 0; y < qh; ++y) {
    QRgb* top = quarter_.data() + static_cast<std::size_t>(y) * qw;
    quint32* scales = scales_.data() + static_cast<std::size_t>(y) * qw;
    const float* d = distance_.data() + static_cast<std::size_t>(y) * qw;
    const auto levelAt = [&](int x) {
      const float v = scale * (1.0f - d[x] * inv);
      return v <= 0 ? 0 : static_cast<int>(v + 0.5f);
    };
    const double dy = y + 0.5 - h / 2.0;
    for (int x = 0; x < qw;) {
      const int k = levelAt(x);
      // The level rises past k where the distance falls to `reach`.
      const double reach = radius * (1.0 - (k + 0.5) / level);
      int end = qw;
      if (reach > std::abs(dy)) {
        const double dx = std::sqrt(reach * reach - dy * dy);
        end = std::clamp(static_cast<int>(std::ceil(w / 2.0 - 0.5 - dx)), x + 1, qw);
      }
      while (end > x + 1 && levelAt(end - 1) != k) --end;
      while (end < qw && levelAt(end) == k) ++end;
      fillPixels(top + x, end - x, lut[static_cast<std::size_t>(k)]);
      fillPixels(scales + x, end - x, multipliers[static_cast<std::size_t>(k)]);
      x = end;
    }
  }
}

void GlowPicture::lay(const RasterTarget& target) const {
  const int w = size_.width(), h = size_.height(), qw = quarterWidth_;
  if (w <= 0 || h <= 0) return;
  // The engine draws into these bytes too; taking them never detaches.
  uchar* bits = const_cast<uchar*>(target.image->constBits());
  const qsizetype stride = target.image->bytesPerLine();
  const QPoint o = target.origin;
  const auto lineAt = [&](int y) {
    return reinterpret_cast<quint32*>(bits + (o.y() + y) * stride) + o.x();
  };
#if defined(QV_GLOW_WIDE)
  // Laid whole, each quadrant pixel is read once for its four places.
  if (target.clip.rectCount() == 1 && target.clip.boundingRect() == QRect(o, size_) &&
      ui::pixel::wideLoops()) {
    const int n = w / 2 / 8 * 8;  // columns with a mirror of their own, in eights
    for (int y = 0; y < (h + 1) / 2; ++y) {
      const QRgb* row = quarter_.data() + static_cast<std::size_t>(y) * qw;
      quint32* top = lineAt(y);
      quint32* bottom = lineAt(h - 1 - y);
      const quint32* scales = scales_.data() + static_cast<std::size_t>(y) * qw;
      if (top != bottom) {
        layMirrored<true>(row, scales, top, bottom, w, n);
      } else {
        layMirrored<false>(row, scales, top, top, w, n);
      }
      for (quint32* line : {top, bottom}) {
        ui::pixel::layRow(row + n, line + n, qw - n);
        ui::pixel::layRowReversed(row + n, line + qw, w - qw - n);
        if (top == bottom) break;
      }
    }
    return;
  }
#endif
  for (const QRect& r : target.clip) {
    // Columns of the picture: those left of the middle read the quadrant's
    // row as it is, those right of it read it mirrored.
    const int x0 = r.left() - o.x(), x1 = r.right() + 1 - o.x();
    const int leftEnd = std::min(x1, qw), rightStart = std::max(x0, qw);
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const int py = y - o.y();
      const QRgb* row = quarter_.data() + static_cast<std::size_t>(std::min(py, h - 1 - py)) * qw;
      auto* line = reinterpret_cast<quint32*>(bits + y * stride) + o.x();
      if (x0 < leftEnd) ui::pixel::layRow(row + x0, line + x0, leftEnd - x0);
      // Picture column x reads the quadrant's column w − 1 − x.
      if (rightStart < x1) {
        ui::pixel::layRowReversed(row + (w - x1), line + rightStart, x1 - rightStart);
      }
    }
  }
}

const QImage& GlowPicture::image() const {
  if (!imageStale_) return image_;
  const int w = size_.width(), h = size_.height(), qw = quarterWidth_;
  if (image_.size() != size_) image_ = QImage(size_, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    const QRgb* row = quarter_.data() + static_cast<std::size_t>(std::min(y, h - 1 - y)) * qw;
    auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
    std::copy(row, row + qw, line);
    for (int x = qw; x < w; ++x) line[x] = row[w - 1 - x];
  }
  imageStale_ = false;
  return image_;
}

const QImage& MotionUnderPainter::sprite(MoteShape shape, Argb colour) {
  if (spriteKey_ && spriteKey_->first == shape && spriteKey_->second == colour) return sprite_;
  const MoteMotif& motif = MoteMotif::of(*field_.style);
  const double aMax = 1.5 * motif.size;
  const bool blob = shape == MoteShape::blob;
  const double sigma = blob ? 6 : 3;
  const double rx = blob ? 0.65 * aMax : 0.8 * aMax;
  const double ry = blob ? 1.2 * aMax : 0.8 * aMax;
  const int w = static_cast<int>(std::ceil(2 * (rx + 3 * sigma)));
  const int h = static_cast<int>(std::ceil(2 * (ry + 3 * sigma)));
  sprite_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  sprite_.fill(Qt::transparent);
  {
    QPainter p(&sprite_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(colour, 1.0));
    p.drawEllipse(QPointF(w / 2.0, h / 2.0), rx, ry);
  }
  ui::blurImage(sprite_, sigma);
  spriteKey_ = {shape, colour};
  spriteSize_ = aMax;
  return sprite_;
}

namespace {

// The stroker's outline as a path, built as QPainterPathStroker builds it.
struct OutlinePath final : ui::OutlineSink {
  QPainterPath* path;
  bool any = false;
  void moveTo(QPointF p) override {
    path->moveTo(p);
    any = true;
  }
  void lineTo(QPointF p) override { path->lineTo(p); }
  void cubicTo(QPointF c1, QPointF c2, QPointF end) override { path->cubicTo(c1, c2, end); }
};

}  // namespace

const QPainterPath& moteRingOutline(const QPainterPath& circle, const QPen& pen,
                                    QPainterPath& outline) {
  outline.clear();
  outline.setFillRule(Qt::WindingFill);
  // A circle of no size is the stroker's to outline (it gives nothing).
  if (pen.style() != Qt::SolidLine || pen.isCosmetic() || !(pen.widthF() > 0) ||
      !(circle.controlPointRect().width() > 0)) {
    outline = QPainterPathStroker(pen).createStroke(circle);
    return outline;
  }
  // A circle's pieces meet smoothly, so the stroker joins none of them and
  // its closed outline takes no caps: the round-joined outline is the one
  // of any join and cap.
  OutlinePath sink;
  sink.path = &outline;
  ui::RoundStroke(sink).elements(circle, 0, circle.elementCount(), pen.widthF());
  if (!sink.any) {
    // A cleared path still holds a move to the origin; the stroker's holds
    // nothing.
    static const QPainterPath none = [] {
      QPainterPath p;
      p.setFillRule(Qt::WindingFill);
      return p;
    }();
    return none;
  }
  return outline;
}

namespace {

// A mote's disc, as drawEllipse fills it with no pen: Qt's very pixels
// without its rasteriser's set-up, which is most of a disc this small.
void fillDisc(QPainter& canvas, QPointF at, double r, const QColor& colour) {
  if (RasterFill::disc(canvas, at, r, colour)) return;
  canvas.setBrush(colour);
  canvas.drawEllipse(at, r, r);
}

// A ring as drawEllipse strokes it: Qt fills its stroker's outline, so the
// raster fill of that outline is Qt's pixels to the byte.
void strokeRing(QPainter& canvas, QPointF at, double r, const QPen& pen) {
  thread_local QPainterPath circle, outline;
  circle.clear();
  circle.addEllipse(at, r, r);
  if (!RasterFill::path(canvas, moteRingOutline(circle, pen, outline), pen.color())) {
    canvas.drawEllipse(at, r, r);
  }
}

}  // namespace

void MotionUnderPainter::paintMote(QPainter& canvas, MoteShape shape, QPointF at, double a,
                                   double angle, double opacity, Argb colour) {
  const QColor c = qcolor(colour, opacity);
  switch (shape) {
    case MoteShape::spark:
    case MoteShape::ring:
    case MoteShape::plus:
    case MoteShape::hex: {
      pen_.setColor(c);
      pen_.setWidthF(1.2);
      pen_.setCapStyle(shape == MoteShape::spark ? Qt::RoundCap : Qt::FlatCap);
      canvas.setPen(pen_);
      canvas.setBrush(Qt::NoBrush);
      if (shape == MoteShape::spark) {
        canvas.drawLine(at, at + QPointF(0, 1.8 * a));
      } else if (shape == MoteShape::ring) {
        strokeRing(canvas, at, a, pen_);
        canvas.setPen(Qt::NoPen);
        fillDisc(canvas, at + QPointF(-0.35 * a, -0.35 * a), 0.16 * a,
                 qcolor(colour, 0.8 * opacity));
      } else if (shape == MoteShape::plus) {
        canvas.drawLine(at + QPointF(-0.6 * a, 0), at + QPointF(0.6 * a, 0));
        canvas.drawLine(at + QPointF(0, -0.6 * a), at + QPointF(0, 0.6 * a));
      } else {
        QPolygonF hex;
        for (int i = 0; i < 6; ++i) {
          const double th = angle + i * std::numbers::pi / 3;
          hex << at + QPointF(a * std::cos(th), a * std::sin(th));
        }
        canvas.drawPolygon(hex);
      }
      return;
    }
    case MoteShape::dot:
    case MoteShape::blob: {
      const QImage& img = sprite(shape, colour);
      const double scale = a / spriteSize_;
      const QSizeF s(img.width() * scale, img.height() * scale);
      const QRectF target(at - QPointF(s.width() / 2, s.height() / 2), s);
      // A repaint of scattered damage lays the sprite as a full paint does;
      // the span loops pick and blend the pixels Qt's unsmoothed scaling
      // gives, without its set-up for each sprite.
      drawAsUnclipped(canvas, target.adjusted(-1, -1, 1, 1), [&](QPainter& p) {
        if (!p.testRenderHint(QPainter::SmoothPixmapTransform)) {
          const std::optional<ui::SpanCanvas> rows = ui::SpanCanvas::of(p);
          if (rows && rows->layUnsmoothed(img, target, opacity)) return;
        }
        p.setOpacity(opacity);
        p.drawImage(target, img);
        p.setOpacity(1);
      });
      return;
    }
    default:
      break;
  }
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(c);
  switch (shape) {
    case MoteShape::sprinkle: {
      canvas.save();
      canvas.translate(at);
      canvas.rotate(angle * 180 / std::numbers::pi);
      canvas.drawRoundedRect(QRectF(-0.275 * a, -0.9 * a, 0.55 * a, 1.8 * a), 0.28 * a, 0.28 * a);
      canvas.restore();
      break;
    }
    case MoteShape::scrap:
      fillPolygon(canvas, at, angle, {{-a, 0.7 * a}, {a, 0.4 * a}, {-0.2 * a, -a}});
      break;
    case MoteShape::pixel: {
      const QPointF snapped(std::round(at.x() / 4) * 4, std::round(at.y() / 4) * 4);
      canvas.drawRect(QRectF(snapped.x() - a / 2, snapped.y() - a / 2, a, a));
      break;
    }
    case MoteShape::shard:
      fillPolygon(canvas, at, angle, {{0, -a}, {0.55 * a, 0}, {0, a}, {-0.55 * a, 0}});
      break;
    case MoteShape::star:
      fillDisc(canvas, at, 0.5 * a, c);
      break;
    case MoteShape::kite:
      fillPolygon(canvas, at, angle,
                  {{0, -a}, {0.6 * a, -0.1 * a}, {0, 0.8 * a}, {-0.6 * a, -0.1 * a}});
      break;
    case MoteShape::twinkle:
      fillDisc(canvas, at, 0.35 * a, c);
      break;
    default:
      break;
  }
}

MotionUnderPainter::Frame MotionUnderPainter::frame(const QSizeF& size) {
  Frame out;
  const double W = size.width(), H = size.height();
  if (!field_.drawable() || W <= 0 || H <= 0) return out;
  field_.advance();
  out.drawn = true;
  const LiquidStyle style = *field_.style;
  const MoteMotif& motif = MoteMotif::of(style);
  const PackPalette& pal = PackPalette::of(style);
  const double k = field_.strength();
  const double t = field_.now;
  const double lmax = std::max(W, H);
  const double lose = field_.outcome == StageOutcome::lose ? field_.outcomeLevel : 0;
  const double win = field_.outcome == StageOutcome::win ? field_.outcomeLevel : 0;
  double b = std::sin(kTau * t / motif.period);
  if (motif.steps > 0) b = std::round(b * motif.steps) / motif.steps;
  const double p = turnPulse(t, field_.turnAt);
  const double a =
      (((0.65 * field_.turnLevel + 0.35) * (1 - 0.6 * lose) * 0.1 + 0.05) * (0.18 * b + 0.82) +
       0.1 * p + 0.08 * win) *
      k;
  const Argb base = field_.turnLit || field_.turnLevel > 0.5 ? pal.primary : pal.secondary;
  out.glow = lerpArgb(base, pal.bad, 0.7 * lose);
  out.radius = lmax * (0.55 + 0.03 * b + 0.06 * p);
  out.opacity = std::clamp(a, 0.0, 0.3);
  out.rings = win > 0.05 && field_.lightsOn() && t - field_.outcomeAt < 0.9 + 2.6;

  if (!layoutKey_ || layoutKey_->first != style || layoutKey_->second != field_.seed) {
    motes_ = moteLayout(style, field_.seed);
    layoutKey_ = {style, field_.seed};
  }
  const int count =
      std::min(static_cast<int>(std::lround(motif.count * k)), static_cast<int>(motes_.size()));
  out.colour = lerpArgb(pal.primary, pal.secondary, 0.5);
  out.shape = motif.shape;
  const Offset parallax = field_.parallax().value();
  const double drift = 1 + 0.5 * win;
  out.motes.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const Mote& m = motes_[static_cast<std::size_t>(i)];
    const double sway = std::sin(0.3 * t * m.speed + m.phase);
    const double x = fracOf(m.x0 + (sway * motif.sway + motif.driftX * drift * t) * m.speed);
    double y = fracOf(m.y0 + motif.driftY * drift * t * m.speed);
    if (motif.steps > 0) y = std::round(40 * y) / 40;
    const QPointF at(x * W + parallax.x * 14 * m.depth, y * H + parallax.y * 10 * m.depth);
    const double f = std::min(1.0, 7 * std::min({x, 1 - x, y, 1 - y}));
    double o = ((m.depth - 0.5) * 0.12 + 0.1) * f * k;
    if (style == LiquidStyle::cosmic) {
      o *= 0.45 * std::abs(std::sin((0.4 * m.speed + 0.5) * t + m.phase)) + 0.55;
    } else if (style == LiquidStyle::sunset) {
      o *= 0.4 * std::sin(m.phase + 0.35 * t) + 0.6;
    }
    o = std::clamp(o * (1 - 0.5 * lose), 0.0, 0.4);
    if (o <= 0) continue;
    out.motes.push_back({at, m.depth * motif.size, m.phase + 0.08 * t * (m.speed - 1), o});
  }
  return out;
}

QRect MotionUnderPainter::reach(const Frame& f, const MotePlace& m) const {
  // A spark is a short upright stroke: a square about its place would
  // damage some twenty times the pixels it draws, and every widget over
  // them. Its pen's half width and the smoothed edge stay within 2 px.
  if (f.shape == MoteShape::spark) {
    return QRectF(m.at.x() - 2, m.at.y() - 2, 4, 1.8 * m.a + 4).toAlignedRect();
  }
  // How far each shape lies from its place, as `paintMote` draws it: the
  // farthest corner of its outline, plus half the 1.2 px pen (a hex's
  // mitred corner 0.7) for the stroked ones.
  const double a = m.a;
  double r = 0;
  switch (f.shape) {
    case MoteShape::ring:
      r = a + 0.6;
      break;
    case MoteShape::plus:
      r = 0.6 * a + 0.6;
      break;
    case MoteShape::hex:
      r = a + 0.7;
      break;
    case MoteShape::sprinkle:
      r = 0.95 * a;  // the half diagonal of 0.55 × 1.8, turned
      break;
    case MoteShape::scrap:
      r = 1.23 * a;
      break;
    case MoteShape::pixel:
      r = 0.5 * a + 2;  // snapped to the four-pixel grid
      break;
    case MoteShape::shard:
    case MoteShape::kite:
      r = a;
      break;
    case MoteShape::star:
      r = 0.5 * a;
      break;
    case MoteShape::twinkle:
      r = 0.35 * a;
      break;
    default: {
      // A dot's or blob's blurred sprite: 1.2 sizes and its blur.
      const double blur = f.shape == MoteShape::blob ? 18 : 9;
      r = 2 * a + blur * a / std::max(1.5 * MoteMotif::of(*field_.style).size, 1e-9) + 1;
      break;
    }
  }
  // Two pixels more for the smoothed edge.
  r += 2;
  return QRectF(m.at.x() - r, m.at.y() - r, 2 * r, 2 * r).toAlignedRect();
}

QRegion MotionUnderPainter::regionOf(const Frame& f) const {
  // Joined in pairs, then pairs of pairs: adding rectangles one at a time
  // merges each into an ever larger region.
  std::vector<QRegion> parts;
  parts.reserve(f.motes.size());
  for (const MotePlace& m : f.motes) parts.emplace_back(reach(f, m));
  for (std::size_t n = parts.size(); n > 1; n = (n + 1) / 2) {
    for (std::size_t i = 0; i < n / 2; ++i) parts[i] = parts[2 * i] + parts[2 * i + 1];
    if (n % 2 == 1) parts[n / 2] = std::move(parts[n - 1]);
  }
  return parts.empty() ? QRegion() : std::move(parts.front());
}

std::optional<QRegion> MotionUnderPainter::damage(const QSizeF& size) {
  const Frame next = frame(size);
  std::optional<QRegion> out;
  std::optional<QRegion> nextReach;
  const auto sameGlow = [&](const Frame& a) {
    return a.drawn == next.drawn && a.glow == next.glow && glowKey(a, 1) == glowKey(next, 1);
  };
  if (planned_ && painted_ && planned_->size == size && sameGlow(*planned_) &&
      sameGlow(*painted_) && !next.rings && !planned_->rings && !painted_->rings &&
      next.shape == planned_->shape && next.colour == planned_->colour) {
    const bool asPlanned = next.motes == planned_->motes;
    const bool asPainted = next.motes == painted_->motes;
    if (asPlanned && asPainted) {
      out = QRegion();
      // The planned motes stay where they were.
      nextReach = plannedReach_;
    } else {
      nextReach = regionOf(next);
      QRegion region = *nextReach;
      if (!asPlanned) region += plannedReach_ ? *plannedReach_ : regionOf(*planned_);
      // A paint of the planned frame painted the planned motes.
      if (!asPainted && !(painted_->motes == planned_->motes)) region += regionOf(*painted_);
      out = region;
    }
  }
  planned_ = next;
  planned_->size = size;
  plannedReach_ = std::move(nextReach);
  return out;
}

std::pair<int, int> MotionUnderPainter::glowKey(const Frame& f, double opacity) {
  const int step = static_cast<int>(std::lround(f.radius / kGlowStep));
  const int level = std::clamp(static_cast<int>(std::lround(opacity * f.opacity * 255)), 0, 255);
  return {step, level};
}

void MotionUnderPainter::paint(QPainter& canvas, const QSizeF& size) {
  drawn_ = 0;
  glowOpacity_ = 0;
  Frame f = frame(size);
  f.size = size;
  painted_ = f;
  if (!f.drawn) return;
  const double W = size.width(), H = size.height();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  paintGlow(canvas, QSize(static_cast<int>(std::ceil(W)), static_cast<int>(std::ceil(H))), f);

  if (f.rings) {
    const PackPalette& pal = PackPalette::of(*field_.style);
    const double k = field_.strength(), t = field_.now, lmin = std::min(W, H);
    const QPointF centre(W / 2, H / 2);
    for (int i = 0; i < 2; ++i) {
      const double s = (t - field_.outcomeAt - 0.9 * i) / 2.6;
      if (s <= 0 || s >= 1) continue;
      const double e = ease(Easing::easeOutCubic, s);
      pen_.setColor(qcolor(pal.good, (1 - s) * 0.22 * k));
      pen_.setWidthF((1 - e) * 6 + 3);
      pen_.setCapStyle(Qt::FlatCap);
      canvas.setPen(pen_);
      canvas.setBrush(Qt::NoBrush);
      const double r = (0.5 * e + 0.15) * lmin;
      canvas.drawEllipse(centre, r, r);
    }
  }
  for (const MotePlace& m : f.motes) {
    paintMote(canvas, f.shape, m.at, m.a, m.angle, m.opacity, f.colour);
    ++drawn_;
  }
  canvas.restore();
}

std::array<EdgeBands::Band, 4> EdgeBands::bandsOf(const QSizeF& size, double depth) {
  const double W = size.width(), H = size.height(), h = depth;
  return {{{QRectF(0, 0, W, h), {0, 0}, {0, h}},
           {QRectF(0, H - h, W, h), {0, H}, {0, H - h}},
           {QRectF(0, 0, h, H), {0, 0}, {h, 0}},
           {QRectF(W - h, 0, h, H), {W, 0}, {W - h, 0}}}};
}

QRegion EdgeBands::reach(const QSizeF& size, double depth) {
  QRegion out;
  for (const Band& b : bandsOf(size, depth)) out += b.rect.toAlignedRect();
  return out;
}

void EdgeBands::paint(QPainter& canvas, const QSizeF& size, double depth, Argb colour, int level) {
  const QColor band = qcolor(colour, level / 255.0);
  const QColor clear = qcolor(colour, 0.0);
  const auto gradient = [&](const Band& b) {
    QLinearGradient lg(b.from, b.to);
    lg.setColorAt(0, band);
    lg.setColorAt(1, clear);
    return lg;
  };
  const QTransform& t = canvas.deviceTransform();
  const bool aligned = canvas.paintEngine() != nullptr &&
                       canvas.paintEngine()->type() == QPaintEngine::Raster &&
                       t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) &&
                       t.dy() == std::floor(t.dy()) && canvas.opacity() == 1 &&
                       canvas.compositionMode() == QPainter::CompositionMode_SourceOver;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, false);
  if (!aligned) {
    for (const Band& b : bandsOf(size, depth)) fillRectInSlabs(canvas, b.rect, gradient(b));
    canvas.restore();
    return;
  }
  if (size != size_ || depth != depth_ || colour != colour_ || level != level_) {
    // Each band drawn alone onto a clear picture of the whole pixels it
    // touches, placed on the same pixel grid: the fill's own pixels.
    const auto bands = bandsOf(size, depth);
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const QRectF& r = bands[i].rect;
      const QPoint at(static_cast<int>(std::floor(r.left())),
                      static_cast<int>(std::floor(r.top())));
      const QSize pixels(static_cast<int>(std::ceil(r.right())) - at.x(),
                         static_cast<int>(std::ceil(r.bottom())) - at.y());
      if (pictures_[i].size() != pixels) {
        pictures_[i] = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      }
      pictures_[i].fill(Qt::transparent);
      {
        QPainter p(&pictures_[i]);
        p.translate(-at);
        p.fillRect(r, gradient(bands[i]));
      }
      places_[i] = at;
      if (i < rowColours_.size()) {
        // The top and bottom bands fade downwards or upwards: one colour a
        // row, as Qt fills them.
        std::vector<quint32>& colours = rowColours_[i];
        colours.clear();
        const QImage& picture = pictures_[i];
        for (int y = 0; y < picture.height(); ++y) {
          const auto* row = reinterpret_cast<const quint32*>(picture.constScanLine(y));
          if (std::find_if(row, row + picture.width(), [&](quint32 c) { return c != row[0]; }) !=
              row + picture.width()) {
            colours.clear();
            break;
          }
          colours.push_back(row[0]);
        }
      }
      // The side bands fade across: every row the same.
      const QImage& picture = pictures_[i];
      const std::size_t bytes = std::size_t(picture.width()) * 4;
      sameRows_[i] = true;
      for (int y = 1; y < picture.height() && sameRows_[i]; ++y) {
        sameRows_[i] = std::memcmp(picture.constScanLine(y), picture.constScanLine(0), bytes) == 0;
      }
    }
    size_ = size;
    depth_ = depth;
    colour_ = colour;
    level_ = level;
    ++draws_;
  }
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    if (!layRows(canvas, i)) drawImageInSlabs(canvas, QPointF(places_[i]), pictures_[i]);
  }
  canvas.restore();
}

bool EdgeBands::layRows(QPainter& canvas, std::size_t i) const {
  // Every pixel of a band is translucent, so Qt blends each one from its
  // picture. Here the top and bottom bands blend one colour along each row,
  // and the side bands one row of eight-pixel groups, the same on every
  // row, with Qt's source-over.
  const bool uniform = i < rowColours_.size() && !rowColours_[i].empty();
#if defined(QV_GLOW_WIDE)
  if (!ui::pixel::wideLoops() || (!uniform && !sameRows_[i])) return false;
#else
  if (!uniform) return false;
#endif
  const QImage& picture = pictures_[i];
  const std::optional<RasterTarget> target =
      rasterTarget(canvas, QPointF(places_[i]), picture.size());
  if (!target) return false;
  // The engine draws into these bytes too; taking them never detaches.
  uchar* bits = const_cast<uchar*>(target->image->constBits());
  const qsizetype stride = target->image->bytesPerLine();
  const QPoint origin = target->origin;
  for (const QRect& r : target->clip) {
    if (uniform) {
      for (int y = r.top(); y <= r.bottom(); ++y) {
        if (const quint32 s = rowColours_[i][std::size_t(y - origin.y())]; s != 0) {
          ui::pixel::overRow(reinterpret_cast<quint32*>(bits + y * stride) + r.left(), r.width(),
                             s);
        }
      }
      continue;
    }
#if defined(QV_GLOW_WIDE)
    const BandGroups& groups = groupsOf(picture, r.left() - origin.x(), r.width());
    for (int y = r.top(); y <= r.bottom(); ++y) {
      layBandRow(reinterpret_cast<quint32*>(bits + y * stride) + r.left(), r.width(), groups);
    }
#endif
  }
  return true;
}

MotionOverPainter::Look MotionOverPainter::look(const QSizeF& size) {
  Look out;
  out.size = size;
  const double W = size.width(), H = size.height();
  if (!field_.drawable() || W <= 0 || H <= 0) return out;
  field_.advance();
  out.drawn = true;
  const LiquidStyle style = *field_.style;
  const MoteMotif& motif = MoteMotif::of(style);
  const PackPalette& pal = PackPalette::of(style);
  const double k = field_.strength();
  const double t = field_.now;
  const double lmin = std::min(W, H);
  const Argb c = pal.primary;
  const Argb light = lerpArgb(c, kWhite, 0.35);
  const std::int64_t wall = field_.wallMs();

  const std::optional<Offset> point = field_.hover ? field_.hover : field_.lastPointer;
  if (point && field_.hoverLevel > 0.01 &&
      wall - field_.pointerWallMs < MotionField::kGlowGuardMs) {
    out.hover = Disc{
        QPointF(point->x * W, point->y * H),
        lmin * (0.035 * field_.pressLevel + 0.1) * (1 + 0.06 * std::sin(kTau * t / motif.period)),
        light, (0.16 * field_.pressLevel + 0.1) * field_.hoverLevel * k, 0};
  }

  const double s = (t - field_.lastHitAt) / 0.75;
  if (s > 0 && s < 1 && wall - field_.hitWallMs < MotionField::kRingGuardMs) {
    const double e = ease(Easing::easeOutCubic, s);
    out.ring = Disc{QPointF(field_.focus.x * W, field_.focus.y * H), lmin * (0.09 * e + 0.03),
                    light, (1 - s) * 0.26 * k, (1 - e) * 2.5 + 0.6};
  }

  const double p = turnPulse(t, field_.turnAt);
  const double g =
      (field_.turnLevel * 0.1 * (0.15 * std::sin(kTau * t / motif.period) + 0.85) + 0.12 * p) * k;
  if (g > 0.005 && field_.playing) {
    // The band's alpha in whole levels (within half a level of the exact).
    out.bandLevel = static_cast<int>(std::lround(std::clamp(g, 0.0, 0.22) * 255));
    out.bandDepth = 0.12 * lmin;
    out.bandColour = lerpArgb(c, pal.secondary, 0.35);
  }

  if (field_.outcome != StageOutcome::none && field_.outcomeLevel > 0.02) {
    out.outcome = field_.outcome;
    out.outcomeLevel = field_.outcomeLevel;
    out.outcomeAt = t;
  }
  return out;
}

QRect MotionOverPainter::Disc::reach() const {
  const double r = radius + width + 2;
  return QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r).toAlignedRect();
}

QRegion MotionOverPainter::reach(const Look& a, const Look& b) {
  QRegion region;
  const auto discs = [&](const std::optional<Disc>& x, const std::optional<Disc>& y) {
    if (x == y) return;
    if (x) region += x->reach();
    if (y) region += y->reach();
  };
  discs(a.hover, b.hover);
  discs(a.ring, b.ring);
  if (a.bandLevel != b.bandLevel || a.bandDepth != b.bandDepth || a.bandColour != b.bandColour) {
    for (const Look* l : {&a, &b}) {
      if (l->bandLevel == 0) continue;
      region += EdgeBands::reach(l->size, l->bandDepth);
    }
  }
  return region;
}

std::optional<QRegion> MotionOverPainter::damage(const QSizeF& size) {
  const Look next = look(size);
  std::optional<QRegion> out;
  // The outcome's tint covers the stage; so does a frame after a resize.
  const auto partial = [&](const Look& l) {
    return l.drawn == next.drawn && l.size == size && !l.outcome;
  };
  if (planned_ && painted_ && !next.outcome && partial(*planned_) && partial(*painted_)) {
    out = reach(next, *planned_) + reach(next, *painted_);
  }
  planned_ = next;
  return out;
}

void MotionOverPainter::paint(QPainter& canvas, const QSizeF& size) {
  const Look l = look(size);
  painted_ = l;
  if (!l.drawn) return;
  const double W = size.width(), H = size.height();
  const LiquidStyle style = *field_.style;
  const PackPalette& pal = PackPalette::of(style);
  const double k = field_.strength();
  const double lmin = std::min(W, H);
  const QRectF stage(0, 0, W, H);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);

  if (l.hover) {
    QRadialGradient g(l.hover->at, l.hover->radius);
    g.setColorAt(0, qcolor(l.hover->colour, l.hover->alpha));
    g.setColorAt(1, qcolor(l.hover->colour, 0));
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(g);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.drawEllipse(l.hover->at, l.hover->radius, l.hover->radius);
    canvas.setRenderHint(QPainter::Antialiasing, true);
  }

  if (l.ring) {
    pen_.setColor(qcolor(l.ring->colour, l.ring->alpha));
    pen_.setWidthF(l.ring->width);
    canvas.setPen(pen_);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawEllipse(l.ring->at, l.ring->radius, l.ring->radius);
  }

  if (l.bandLevel > 0) bands_.paint(canvas, size, l.bandDepth, l.bandColour, l.bandLevel);

  if (l.outcome) {
    const double t = l.outcomeAt;
    const QPointF centre(W / 2, H / 2);
    const double r = 0.75 * lmin;
    if (*l.outcome == StageOutcome::win) {
      const double o = 0.1 * l.outcomeLevel * k * (0.15 * std::sin(kTau * t / 4) + 0.85);
      fillRadial(canvas, stage, centre, r, qcolor(pal.good, o), qcolor(pal.good, 0), false);
    } else {
      const Argb tint = *l.outcome == StageOutcome::draw ? pal.secondary : pal.bad;
      fillRadial(canvas, stage, centre, r, qcolor(tint, 0), qcolor(kBlack, 0.24 * l.outcomeLevel),
                 true);
    }
  }
  canvas.restore();
}

}  // namespace qv::stage
