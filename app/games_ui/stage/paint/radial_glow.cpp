#include "games_ui/stage/paint/radial_glow.h"

#include <QImage>
#include <QPaintEngine>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/paint/kept_pictures.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace qv::stage {

namespace {

// Qt's gradient colour table has this many entries; a pixel at distance d
// takes entry int(d / radius * (kTable - 1) + 0.5), the last beyond.
constexpr int kTable = 1024;

int walks = 0;

// What WalkOnlyWithin asks of the walks over the rows' colours.
struct WalkLimit {
  const uchar* bits = nullptr;
  QSize size;
  QRect pixels;
};
thread_local WalkLimit walkLimit;

// The pixels of `image` a walk writes.
QRect walkedArea(const QImage& image) {
  if (walkLimit.bits == nullptr || walkLimit.bits != image.constBits() ||
      walkLimit.size != image.size())
    return image.rect();
  return walkLimit.pixels & image.rect();
}

QGradientStops glowStops(const QColor& colour) {
  QColor rim = colour;
  rim.setAlphaF(0);
  return {{0.0, colour}, {1.0, rim}};
}

// A gradient's colours as distinct runs of Qt's table: colour[k] from
// distance from[k] on (in units of the radius), from[0] == 0, and colour
// .back() beyond 1. Read from Qt's own drawing of the gradient along a row,
// where pixel x sits at distance x of a radius of kTable - 1 pixels.
struct Rings {
  QGradientStops stops;
  std::vector<double> from;
  std::vector<QRgb> colour;
};

const Rings& ringsOf(const QGradientStops& stops) {
  thread_local std::array<Rings, 4> kept{};
  thread_local int next = 0;
  for (const Rings& rings : kept)
    if (!rings.from.empty() && rings.stops == stops) return rings;
  Rings& rings = kept[static_cast<std::size_t>(next)];
  next = (next + 1) % static_cast<int>(kept.size());
  rings.stops = stops;
  QImage row(kTable + 1, 1, QImage::Format_ARGB32_Premultiplied);
  row.fill(Qt::transparent);
  {
    QPainter p(&row);
    QRadialGradient gradient(QPointF(0.5, 0.5), kTable - 1);
    gradient.setStops(stops);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRectF(0, 0, kTable + 1, 1), gradient);
  }
  const auto* table = reinterpret_cast<const QRgb*>(row.constScanLine(0));
  rings.from.assign(1, 0.0);
  rings.colour.assign(1, table[0]);
  for (int j = 1; j <= kTable; ++j) {
    if (table[j] == rings.colour.back()) continue;
    // Entry j from distance (j - 0.5) / (kTable - 1) of the radius on.
    rings.from.push_back((j - 0.5) / (kTable - 1));
    rings.colour.push_back(table[j]);
  }
  return rings;
}

// Qt's source-over of a premultiplied pixel: s + d × (255 − alpha(s)) / 255,
// rounded as Qt rounds.
inline QRgb over(QRgb s, QRgb d) {
  const std::uint32_t a = 255 - qAlpha(s);
  std::uint64_t t = ((std::uint64_t(d) | (std::uint64_t(d) << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return s + (std::uint32_t(t) | std::uint32_t(t >> 24));
}

// Lays `s` over pixels [from, to) of a row, within [x0, x1). The pixels
// under a gradient mostly repeat along a row, so one blend serves each run
// of equal pixels, found four at a time.
void blendRun(QRgb* line, int from, int to, int x0, int x1, QRgb s) {
  from = std::max(from, x0);
  to = std::min(to, x1);
  if (from >= to || s == 0) return;
  QRgb* p = line + from;
  QRgb* const end = line + to;
  while (p < end) {
    const QRgb d = *p;
    const QRgb out = over(s, d);
    *p++ = out;
#ifdef __SSE2__
    const __m128i same = _mm_set1_epi32(static_cast<int>(d));
    const __m128i laid = _mm_set1_epi32(static_cast<int>(out));
    while (end - p >= 4) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(four, same)) != 0xffff) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), laid);
      p += 4;
    }
#endif
    while (p < end && *p == d) *p++ = out;
  }
}

// Writes `v` on pixels [from, to) of a row, within [x0, x1).
void fillRun(QRgb* line, int from, int to, int x0, int x1, QRgb v) {
  from = std::max(from, x0);
  to = std::min(to, x1);
  const int n = to - from;
  if (n <= 0) return;
  QRgb* p = line + from;
#ifdef __SSE2__
  // The walk writes every pixel of a frame, mostly in short runs: four at
  // a time, the last four overlapping what came before.
  if (n >= 4) {
    const __m128i four = _mm_set1_epi32(static_cast<int>(v));
    for (int i = 0; i + 4 < n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), four);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 4), four);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) p[i] = v;
}

// floor and ceil of values well inside int's range, without a call.
inline int floorOf(double v) {
  const int i = static_cast<int>(v);
  return i > v ? i - 1 : i;
}
inline int ceilOf(double v) {
  const int i = static_cast<int>(v);
  return i < v ? i + 1 : i;
}

// The image a painter draws into when the loop can stand in for Qt, with
// the device transform; nullptr otherwise.
QImage* walkable(QPainter& canvas, QTransform& t) {
  const QPaintEngine* engine = canvas.paintEngine();
  QPaintDevice* device = canvas.device();
  t = canvas.deviceTransform();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || device == nullptr ||
      device->devType() != QInternal::Image || t.type() > QTransform::TxScale || t.m11() <= 0 ||
      t.m11() != t.m22() || canvas.hasClipping() || canvas.opacity() != 1 ||
      canvas.compositionMode() != QPainter::CompositionMode_SourceOver)
    return nullptr;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied &&
      image->format() != QImage::Format_RGB32)
    return nullptr;
  return image;
}

// Walks the gradient over the pixels [x0, x1) × [y0, y1) of `image`: only
// within the outer circle when `disc`, else the last colour beyond it too.
// With `under`, each row y is first taken to hold the colour under[y]
// throughout (whatever it held): every pixel is written once, the
// gradient's colour over that.
void walk(const QImage& image, const Rings& rings, QPointF c, double r, QRect area, bool disc,
          const QRgb* under = nullptr) {
  ++walks;
  const int count = static_cast<int>(rings.from.size());
  const int x0 = area.left(), x1 = area.left() + area.width();
  // The painter draws into the image's pixels: so does this.
  auto* bits = const_cast<uchar*>(image.constBits());
  const qsizetype stride = image.bytesPerLine();
  int y0 = area.top(), y1 = area.top() + area.height();
  if (disc) {
    y0 = std::max(y0, floorOf(c.y() - r - 1));
    y1 = std::min(y1, ceilOf(c.y() + r + 1));
  }
  // Over a row's colour, each ring's colour laid on it (made again when
  // the colour beneath changes, every few rows).
  thread_local std::vector<QRgb> laid;
  QRgb laidOn = 0;
  if (under != nullptr) laid.clear();
  for (int y = y0; y < y1; ++y) {
    const double dy = y + 0.5 - c.y();
    const double dy2 = dy * dy;
    auto* line = reinterpret_cast<QRgb*>(bits + stride * y);
    if (under != nullptr && (laid.empty() || laidOn != under[y])) {
      laidOn = under[y];
      laid.resize(rings.colour.size());
      for (std::size_t j = 0; j < laid.size(); ++j) laid[j] = over(rings.colour[j], laidOn);
    }
    // Ring k's colour over pixels [from, to).
    const auto lay = [&](int from, int to, int k) {
      if (under != nullptr) {
        fillRun(line, from, to, x0, x1, laid[static_cast<std::size_t>(k)]);
      } else {
        blendRun(line, from, to, x0, x1, rings.colour[static_cast<std::size_t>(k)]);
      }
    };
    // Ring k holds the pixels whose centres lie from from[k] to from[k+1]
    // of the radius: those inside the circle of from[k+1] and not inside
    // that of from[k]. Inside a circle of half-chord h on this row are the
    // pixels from floor(cx - 0.5 - h) + 1 to ceil(cx - 0.5 + h). The rings
    // the row reaches are those whose outer circle passes beyond it.
    int k =
        static_cast<int>(std::upper_bound(rings.from.begin(), rings.from.end(), std::abs(dy) / r) -
                         rings.from.begin()) -
        1;
    bool inner = false;
    int left = 0, right = 0;
    for (k = std::max(k, 0); k + 1 < count; ++k) {
      const double rim = rings.from[static_cast<std::size_t>(k) + 1] * r;
      const double h2 = rim * rim - dy2;
      if (h2 <= 0) continue;
      const double h = std::sqrt(h2);
      const int lo = floorOf(c.x() - 0.5 - h) + 1;
      const int hi = ceilOf(c.x() - 0.5 + h);
      if (lo >= hi) continue;
      if (!inner) {
        lay(lo, hi, k);
      } else {
        lay(lo, left, k);
        lay(right, hi, k);
      }
      inner = true;
      left = lo;
      right = hi;
    }
    if (disc) continue;
    if (!inner) {
      lay(x0, x1, count - 1);
    } else {
      lay(x0, left, count - 1);
      lay(right, x1, count - 1);
    }
  }
}

// A walk kept from one frame to the next: each row's ring edges, their
// half-chords reused while the centre moves along the rows. Each row is
// written from its edges straight into the image (over the rows' colours
// the whole row, a glow its span over transparent pixels): a kept picture
// of the walk, brought up to date where edges moved and copied, was one
// more stage-sized pass over memory a frame. What it gives is always the
// walk's picture for its centre, exactly.
class KeptWalk {
 public:
  // The walk for `c` on an image of `size` (over the rows' colours
  // `under`, or a glow over transparent when null) brought up to date,
  // `row(kept, y)` called for each row once its edges are; null, nothing
  // called, when the walk is not one to keep.
  template <class Row>
  static KeptWalk* of(QSize size, const Rings& rings, QPointF c, double r, const QRgb* under,
                      Row&& row);

  // The pixels [x0, x1) of row y the glow covers (empty over the rows'
  // colours, where it covers all).
  std::pair<int, int> span(int y) const {
    const std::size_t at = std::size_t(y) * n_ + n_ - 1;
    return {std::max(lo_[at], 0), std::min(hi_[at], size_.width())};
  }
  // Lays the glow's row y over `line`, one blend per run of equal pixels
  // beneath, as the walk does.
  // Within pixels [x0, x1) of the row alone.
  void blendRow(int y, QRgb* line, int x0, int x1) const;
  // Writes row y of the walk onto `line`: over the rows' colours the whole
  // row, a glow's its span alone (what it is over transparent).
  void layOnto(int y, QRgb* line) { layOnto(y, line, 0, size_.width()); }
  // The same within pixels [x0, x1) of the row alone.
  void layOnto(int y, QRgb* line, int x0, int x1) {
    const std::size_t at = std::size_t(y) * n_;
    layRow(line, lo_.data() + at, hi_.data() + at, colours(y), first_[std::size_t(y)],
           !under_.empty(), x0, x1);
  }
  // Writes pixels [x0, x1) of row y of the walk over the rows' colours
  // with the layers of `over` on it; `walk` counts the walks, each with
  // layers of its own.
  void layOnto(int y, QRgb* line, const WalkedRowsOver& over, std::uint64_t walk, int x0, int x1);

 private:
  // The farthest a centre may move and its rows' half-chords still be
  // taken for the rows' (a centre moved along them reuses them).
  static constexpr double kStep = 4;
  static constexpr std::size_t kMaxPixels = std::size_t(2560) * 1600;

  bool same(QSize size, const Rings& rings, double r, const QRgb* under) const;
  // The kept walk nearest `c` that may be brought up to it, else the one
  // used longest ago (`fits` false).
  static KeptWalk* nearest(QSize size, const Rings& rings, QPointF c, double r, const QRgb* under,
                           bool& fits);
  template <class Row>
  void take(QSize size, const Rings& rings, QPointF c, double r, const QRgb* under, Row&& row);
  // Row y's ring edges for the centre c: ring k over [lo[k], hi[k]) less
  // the rings inside, empty when lo[k] >= hi[k]; the walk's arithmetic.
  // Their half-chords are kept (negative for none): a centre that moved
  // along the rows (`sameRow`) reuses them. Returns the first ring that
  // may not be empty (first_[y] kept for the row).
  int edges(int y, QPointF c, bool sameRow, int* lo, int* hi);
  // The colour of ring k on row y (k == n_: beyond the rings).
  const QRgb* colours(int y);
  // Writes a row of the picture from its edges within [x0, x1), the rings
  // before `first` empty: with `beyond` the whole row, else the rings'
  // span alone.
  void layRow(QRgb* line, const int* lo, const int* hi, const QRgb* colour, int first, bool beyond,
              int x0, int x1) const;
  template <class Row>
  void update(QPointF c, Row&& row);
  // Row y brought up to date for the centre c_ (`sameRows`: it moved along
  // the rows alone).
  void updateRow(int y, bool sameRows);

  QSize size_;
  double r_ = 0;
  QPointF c_;
  int n_ = 0;  // rings, the colour beyond them not counted
  std::vector<double> from_;
  std::vector<QRgb> colour_;
  std::vector<QRgb> under_;  // empty for a glow
  std::vector<int> lo_, hi_;
  std::vector<double> half_;
  // Per row, the rings before this one are empty (the row passes outside
  // them, or beyond the glow).
  std::vector<int> first_;
  std::vector<QRgb> laid_;
  // For layOnto with layers over it: a row's runs, and each ring's colour
  // under each depth.
  std::vector<int> runEnds_;
  std::vector<QRgb> runColours_;
  std::vector<QRgb> stacked_;
  std::vector<std::uint32_t> stackedStamp_;  // an entry holds where it is stamp_
  std::uint32_t stamp_ = 0;
  std::size_t stackedDepths_ = 0;
  QRgb stackedOn_ = 0;
  std::uint64_t stackedWalk_ = 0;
  bool stackedValid_ = false;
  QRgb laidOn_ = 0;
  bool laidValid_ = false;
  std::uint64_t used_ = 0;
};

bool KeptWalk::same(QSize size, const Rings& rings, double r, const QRgb* under) const {
  if (size != size_ || r != r_ || (under == nullptr) != under_.empty() || rings.from != from_ ||
      rings.colour != colour_)
    return false;
  return under == nullptr || std::equal(under_.begin(), under_.end(), under);
}

KeptWalk* KeptWalk::nearest(QSize size, const Rings& rings, QPointF c, double r, const QRgb* under,
                            bool& fits) {
  // The calm backdrop and two glows over it.
  thread_local std::array<KeptWalk, 3> kept;
  thread_local std::uint64_t uses = 0;
  KeptWalk* best = nullptr;
  double nearest = kStep;
  for (KeptWalk& k : kept) {
    const QPointF d = c - k.c_;
    const double far = std::max(std::abs(d.x()), std::abs(d.y()));
    if (far <= nearest && k.same(size, rings, r, under)) {
      best = &k;
      nearest = far;
    }
  }
  fits = best != nullptr;
  if (best == nullptr) {
    best = &*std::min_element(kept.begin(), kept.end(), [](const KeptWalk& a, const KeptWalk& b) {
      return a.used_ < b.used_;
    });
  }
  best->used_ = ++uses;
  return best;
}

template <class Row>
KeptWalk* KeptWalk::of(QSize size, const Rings& rings, QPointF c, double r, const QRgb* under,
                       Row&& row) {
  if (std::size_t(size.width()) * size.height() > kMaxPixels || rings.from.size() < 2)
    return nullptr;
  bool fits = false;
  KeptWalk* best = nearest(size, rings, c, r, under, fits);
  if (fits) {
    best->update(c, row);
  } else {
    best->take(size, rings, c, r, under, row);
  }
  return best;
}

#ifdef __SSE2__
// The edges of two rings from their half-chords h, as floorOf(cx - h) + 1
// and ceilOf(cx + h) give them; both 0 where `none`.
inline void edgePair(__m128d cx, __m128d h, __m128d none, int* lo, int* hi) {
  const auto lanes = [](__m128d m) {
    return _mm_shuffle_epi32(_mm_castpd_si128(m), _MM_SHUFFLE(2, 0, 2, 0));
  };
  const __m128d l = _mm_sub_pd(cx, h), r = _mm_add_pd(cx, h);
  const __m128i lt = _mm_cvttpd_epi32(l), rt = _mm_cvttpd_epi32(r);
  const __m128i left = _mm_sub_epi32(_mm_add_epi32(lt, lanes(_mm_cmpgt_pd(_mm_cvtepi32_pd(lt), l))),
                                     _mm_set1_epi32(-1));
  const __m128i right = _mm_sub_epi32(rt, lanes(_mm_cmplt_pd(_mm_cvtepi32_pd(rt), r)));
  const __m128i empty = lanes(none);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(lo), _mm_andnot_si128(empty, left));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(hi), _mm_andnot_si128(empty, right));
}
#endif

#ifdef __SSE2__
// Four rings' edges at a time from k on while four remain, as edgePair
// gives them (half-chords `h`, or from the rims' squares less `dy2` where
// `h` is null, kept into `half`); where the next rings begin. Only the
// moves, products, roots and conversions SSE2 makes, so the same doubles.
[[gnu::target("avx2")]] int edgesAvx2(int k, int n, double cx, const double* h, const double* from,
                                      double r, double dy2, double* half, int* lo, int* hi) {
  const __m256d centre = _mm256_set1_pd(cx), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1),
                none = _mm256_set1_pd(-1);
  const __m256d radius = _mm256_set1_pd(r), beneath = _mm256_set1_pd(dy2);
  for (; k + 4 <= n; k += 4) {
    __m256d chord, empty;
    if (h != nullptr) {
      chord = _mm256_loadu_pd(h + k);
      empty = _mm256_cmp_pd(chord, zero, _CMP_LT_OQ);
    } else {
      const __m256d rim = _mm256_mul_pd(_mm256_loadu_pd(from + k + 1), radius);
      const __m256d h2 = _mm256_sub_pd(_mm256_mul_pd(rim, rim), beneath);
      empty = _mm256_cmp_pd(h2, zero, _CMP_LE_OQ);
      chord = _mm256_sqrt_pd(_mm256_max_pd(h2, zero));
      _mm256_storeu_pd(half + k, _mm256_blendv_pd(chord, none, empty));
    }
    const __m256d l = _mm256_sub_pd(centre, chord), rr = _mm256_add_pd(centre, chord);
    const __m256d lt = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(l));
    const __m256d rt = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(rr));
    // floor(l) + 1 and ceil(r), 0 for an empty ring.
    const __m256d left =
        _mm256_add_pd(_mm256_sub_pd(lt, _mm256_and_pd(_mm256_cmp_pd(lt, l, _CMP_GT_OQ), one)), one);
    const __m256d right = _mm256_add_pd(rt, _mm256_and_pd(_mm256_cmp_pd(rt, rr, _CMP_LT_OQ), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + k),
                     _mm256_cvttpd_epi32(_mm256_andnot_pd(empty, left)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + k),
                     _mm256_cvttpd_epi32(_mm256_andnot_pd(empty, right)));
  }
  return k;
}

#endif

int KeptWalk::edges(int y, QPointF c, bool sameRow, int* lo, int* hi) {
#ifdef __SSE2__
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
  double* half = half_.data() + std::size_t(y) * n_;
  const double cx = c.x() - 0.5;
  int k = 0;
#ifdef __SSE2__
  const __m128d centre = _mm_set1_pd(cx), zero = _mm_setzero_pd();
#endif
  if (sameRow) {
    // The row lies where it lay from the centre: the same half-chords, the
    // same rings empty.
    const int first = first_[static_cast<std::size_t>(y)];
    std::fill(lo, lo + first, 0);
    std::fill(hi, hi + first, 0);
    k = first;
#ifdef __SSE2__
    if (avx2) k = edgesAvx2(k, n_, cx, half, nullptr, 0, 0, half, lo, hi);
    for (; k + 2 <= n_; k += 2) {
      const __m128d h = _mm_loadu_pd(half + k);
      edgePair(centre, h, _mm_cmplt_pd(h, zero), lo + k, hi + k);
    }
#endif
    for (; k < n_; ++k) {
      if (half[k] < 0) {
        lo[k] = hi[k] = 0;
        continue;
      }
      lo[k] = floorOf(cx - half[k]) + 1;
      hi[k] = ceilOf(cx + half[k]);
    }
    return first;
  }
  const double dy = y + 0.5 - c.y();
  const double dy2 = dy * dy;
  k = static_cast<int>(std::upper_bound(from_.begin(), from_.end(), std::abs(dy) / r_) -
                       from_.begin()) -
      1;
  k = std::max(k, 0);
  const int first = k;
  std::fill(lo, lo + k, 0);
  std::fill(hi, hi + k, 0);
  std::fill(half, half + k, -1.0);
#ifdef __SSE2__
  if (avx2) k = edgesAvx2(k, n_, cx, nullptr, from_.data(), r_, dy2, half, lo, hi);
  const __m128d radius = _mm_set1_pd(r_), beneath = _mm_set1_pd(dy2), none = _mm_set1_pd(-1);
  for (; k + 2 <= n_; k += 2) {
    const __m128d rim = _mm_mul_pd(_mm_loadu_pd(from_.data() + k + 1), radius);
    const __m128d h2 = _mm_sub_pd(_mm_mul_pd(rim, rim), beneath);
    const __m128d empty = _mm_cmple_pd(h2, zero);
    const __m128d h = _mm_sqrt_pd(_mm_max_pd(h2, zero));
    _mm_storeu_pd(half + k, _mm_or_pd(_mm_and_pd(empty, none), _mm_andnot_pd(empty, h)));
    edgePair(centre, h, empty, lo + k, hi + k);
  }
#endif
  for (; k < n_; ++k) {
    const double rim = from_[static_cast<std::size_t>(k) + 1] * r_;
    const double h2 = rim * rim - dy2;
    if (h2 <= 0) {
      lo[k] = hi[k] = 0;
      half[k] = -1;
      continue;
    }
    const double h = std::sqrt(h2);
    half[k] = h;
    lo[k] = floorOf(cx - h) + 1;
    hi[k] = ceilOf(cx + h);
  }
  return first;
}

const QRgb* KeptWalk::colours(int y) {
  if (under_.empty()) return laid_.data();
  const QRgb beneath = under_[static_cast<std::size_t>(y)];
  if (!laidValid_ || laidOn_ != beneath) {
    for (std::size_t j = 0; j < colour_.size(); ++j) laid_[j] = over(colour_[j], beneath);
    laidOn_ = beneath;
    laidValid_ = true;
  }
  return laid_.data();
}

template <class Row>
void KeptWalk::take(QSize size, const Rings& rings, QPointF c, double r, const QRgb* under,
                    Row&& row) {
  size_ = size;
  r_ = r;
  c_ = c;
  n_ = static_cast<int>(rings.from.size()) - 1;
  from_ = rings.from;
  colour_ = rings.colour;
  const int h = size.height();
  if (under != nullptr) {
    under_.assign(under, under + h);
  } else {
    under_.clear();
  }
  // A glow's picture is over transparent: nothing beyond its rings.
  laid_ = colour_;
  if (under == nullptr) laid_.back() = 0;
  laidValid_ = false;
  lo_.assign(std::size_t(n_) * h, 0);
  hi_.assign(std::size_t(n_) * h, 0);
  half_.assign(std::size_t(n_) * h, -1.0);
  first_.assign(std::size_t(h), 0);
  for (int y = 0; y < h; ++y) {
    int* lo = lo_.data() + std::size_t(y) * n_;
    int* hi = hi_.data() + std::size_t(y) * n_;
    first_[static_cast<std::size_t>(y)] = edges(y, c, false, lo, hi);
    row(*this, y);
  }
}

// A row's runs from nested rings' edges, rings [inner, n) all crossed,
// left to right: with `beyond`, the colour beyond the rings up to them;
// each ring's left part from the outermost in, the innermost ring whole,
// each ring's right part outwards; with `beyond`, beyond again.
// `run(end, colour)` lays each from where the last ended.
template <class Run>
inline void forRuns(const int* lo, const int* hi, const QRgb* colour, int inner, int n, bool beyond,
                    Run&& run) {
  if (beyond) run(lo[n - 1], colour[n]);
  for (int k = n - 1; k > inner; --k) run(lo[k - 1], colour[k]);
  run(hi[inner], colour[inner]);
  for (int k = inner + 1; k < n; ++k) run(hi[k], colour[k]);
  if (beyond) run(std::numeric_limits<int>::max(), colour[n]);
}

#ifdef __SSE2__
// Pixels [from, end) set to v (from < end), within [0, limit): a run of up
// to sixteen in one or two stores of eight, free to run on past `end` as
// runAvx2's are.
[[gnu::target("avx2"), gnu::always_inline]] inline void fillAvx2(QRgb* line, int limit, int from,
                                                                 int end, QRgb v) {
  const __m256i eight = _mm256_set1_epi32(static_cast<int>(v));
  const int n = end - from;
  if (n <= 16 && from + 16 <= limit) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + from), eight);
    if (n > 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + from + 8), eight);
    return;
  }
  int x = from;
  for (; x < end && x + 8 <= limit; x += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), eight);
  for (; x < end; ++x) line[x] = v;
}

// Pixels [from, end) set to v within [0, limit), eight at a time past
// `end` but not past `limit`; where the next run begins.
[[gnu::target("avx2")]] inline int runAvx2(QRgb* line, int limit, int from, int end, QRgb v) {
  end = std::min(std::max(end, 0), limit);
  if (end <= from) return from;
  fillAvx2(line, limit, from, end, v);
  return end;
}

// forRuns's runs from `from`, laid in its order within [0, limit): each may
// be written past its end, as the next run writes over what it overran.
[[gnu::target("avx2")]] void layRunsAvx2(QRgb* line, int from, int limit, const int* lo,
                                         const int* hi, const QRgb* colour, int inner, int n,
                                         bool beyond) {
  if (beyond) from = runAvx2(line, limit, from, lo[n - 1], colour[n]);
  for (int k = n - 1; k > inner; --k) from = runAvx2(line, limit, from, lo[k - 1], colour[k]);
  from = runAvx2(line, limit, from, hi[inner], colour[inner]);
  for (int k = inner + 1; k < n; ++k) from = runAvx2(line, limit, from, hi[k], colour[k]);
  if (beyond) runAvx2(line, limit, from, limit, colour[n]);
}
#endif

// Pixels [ends[i - 1], ends[i]) set to colours[i], from `from`; the ends
// rise to `limit`.
#ifdef __SSE2__
[[gnu::target("avx2")]] void layListAvx2(QRgb* line, int from, int limit, const int* ends,
                                         const QRgb* colours, int count) {
  int x = from;
  for (int i = 0; i < count; ++i) x = runAvx2(line, limit, x, ends[i], colours[i]);
}
#endif

void layList(QRgb* line, int from, int limit, const int* ends, const QRgb* colours, int count) {
#ifdef __SSE2__
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    layListAvx2(line, from, limit, ends, colours, count);
    return;
  }
#endif
  int x = from;
  for (int i = 0; i < count; ++i) {
    for (; x < ends[i]; ++x) line[x] = colours[i];
  }
}

void KeptWalk::layRow(QRgb* line, const int* lo, const int* hi, const QRgb* colour, int first,
                      bool beyond, int x0, int x1) const {
  int inner = first;
  while (inner < n_ && lo[inner] >= hi[inner]) ++inner;
  if (inner == n_) {
    if (beyond) fillRun(line, x0, x1, x0, x1, colour[n_]);
    return;
  }
  // The rings nest, each one's edges at or outside the one's within it
  // (the half-chords grow with the rings' radii and the edges are their
  // floor and ceiling about the same centre), so every ring outside the
  // innermost one the row crosses is crossed too. Without `beyond` the
  // outermost ring's edges bound what is written.
  int from = beyond ? x0 : std::clamp(lo[n_ - 1], x0, x1);
  const int limit = beyond ? x1 : std::clamp(hi[n_ - 1], x0, x1);
#ifdef __SSE2__
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    layRunsAvx2(line, from, limit, lo, hi, colour, inner, n_, beyond);
    return;
  }
#endif
  forRuns(lo, hi, colour, inner, n_, beyond, [&](int end, QRgb v) {
    end = std::clamp(end, 0, limit);
    int x = from;
#ifdef __SSE2__
    // Four at a time, past the run's end as above.
    const __m128i four = _mm_set1_epi32(static_cast<int>(v));
    for (; x < end && x + 4 <= limit; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), four);
#endif
    for (; x < end; ++x) line[x] = v;
    from = std::max(from, end);
  });
}

// A row of the walk being written with layers over it: its runs, each cut
// where the depth of the layers changes, each piece its ring's colour
// under that depth, kept at kept[depth * perDepth + ring] while the stamp
// beside it is `stamp`.
struct LayeredRow {
  QRgb* line;
  int from;  // written from here
  int w;     // up to here
  const QRgb* colour;
  const int* ends;
  const int* depths;
  const WalkedRowsOver* over;
  QRgb* kept;
  std::uint32_t* stamps;
  std::uint32_t stamp;
  std::size_t perDepth;
};

QRgb stackedBy(const WalkedRowsOver* over, QRgb pixel, int depth) {
  return over->stacked(pixel, depth);
}

#ifdef __SSE2__
// Where a layered row's writing stands: the next pixel, and the stretch
// of one depth it lies in with that depth's kept colours.
struct LayeredAt {
  int from, s, stretchEnd, depth;
  QRgb* kept;
  std::uint32_t* stamps;
};

// Ring k's run of a layered row up to `end`.
[[gnu::target("avx2"), gnu::always_inline]] inline void layeredRunAvx2(const LayeredRow& row,
                                                                       LayeredAt& at, int end,
                                                                       int k) {
  end = std::min(std::max(end, 0), row.w);
  while (at.from < end) {
    if (at.from >= at.stretchEnd) {
      ++at.s;
      at.stretchEnd = row.ends[at.s];
      at.depth = row.depths[at.s];
      at.kept = row.kept + std::size_t(at.depth) * row.perDepth;
      at.stamps = row.stamps + std::size_t(at.depth) * row.perDepth;
      continue;
    }
    const int to = std::min(end, at.stretchEnd);
    QRgb v = row.colour[k];
    if (at.depth > 0) {
      if (at.stamps[k] != row.stamp) {
        at.kept[k] = stackedBy(row.over, v, at.depth);
        at.stamps[k] = row.stamp;
      }
      v = at.kept[k];
    }
    fillAvx2(row.line, row.w, at.from, to, v);
    at.from = to;
  }
}

// forRuns's runs of a layered row from ring `inner` (or the colour beyond
// alone where inner == n).
[[gnu::target("avx2")]] void layLayeredAvx2(const LayeredRow& given, const int* lo, const int* hi,
                                            int inner, int n) {
  const LayeredRow row = given;
  LayeredAt at{row.from,
               0,
               row.ends[0],
               row.depths[0],
               row.kept + std::size_t(row.depths[0]) * row.perDepth,
               row.stamps + std::size_t(row.depths[0]) * row.perDepth};
  if (inner == n) {
    layeredRunAvx2(row, at, row.w, n);
    return;
  }
  layeredRunAvx2(row, at, lo[n - 1], n);
  for (int k = n - 1; k > inner; --k) layeredRunAvx2(row, at, lo[k - 1], k);
  layeredRunAvx2(row, at, hi[inner], inner);
  for (int k = inner + 1; k < n; ++k) layeredRunAvx2(row, at, hi[k], k);
  layeredRunAvx2(row, at, row.w, n);
}
#endif

void KeptWalk::layOnto(int y, QRgb* line, const WalkedRowsOver& over, std::uint64_t walk, int x0,
                       int x1) {
  const std::size_t at = std::size_t(y) * n_;
  const int* lo = lo_.data() + at;
  const int* hi = hi_.data() + at;
  const QRgb* colour = colours(y);
  const int w = size_.width();
  int ends[WalkedRowsOver::kMaxStretches], depths[WalkedRowsOver::kMaxStretches];
  const int stretches = over.stretches(y, ends, depths);
  if (stretches < 1 || stretches > WalkedRowsOver::kMaxStretches || ends[stretches - 1] < w) {
    // Layers that do not cover the row break their contract: the row bare,
    // never a read past what they gave.
    layOnto(y, line, x0, x1);
    return;
  }
  int deepest = 0;
  for (int s = 0; s < stretches; ++s) deepest = std::max(deepest, depths[s]);
  // Each ring's colour under each depth, kept within one walk while the
  // rows' colour beneath stays (a run's colour is its ring's over the row's).
  const std::size_t depthsKept = std::size_t(deepest) + 1;
  if (stackedDepths_ < depthsKept || stacked_.size() != std::size_t(n_ + 1) * stackedDepths_) {
    stackedDepths_ = std::max(stackedDepths_, depthsKept);
    stacked_.assign(std::size_t(n_ + 1) * stackedDepths_, 0);
    stackedStamp_.assign(stacked_.size(), 0);
    stamp_ = 0;
    stackedValid_ = false;
  }
  if (!stackedValid_ || stackedOn_ != laidOn_ || stackedWalk_ != walk) {
    ++stamp_;
    stackedOn_ = laidOn_;
    stackedWalk_ = walk;
    stackedValid_ = true;
  }
  int inner = first_[std::size_t(y)];
  while (inner < n_ && lo[inner] >= hi[inner]) ++inner;
#ifdef __SSE2__
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && ui::pixel::wideLoops()) {
    const LayeredRow row{line,
                         x0,
                         x1,
                         colour,
                         ends,
                         depths,
                         &over,
                         stacked_.data(),
                         stackedStamp_.data(),
                         stamp_,
                         std::size_t(n_ + 1)};
    layLayeredAvx2(row, lo, hi, inner, n_);
    return;
  }
#endif
  // The same runs listed, then written.
  runEnds_.resize(std::size_t(2 * n_ + 2 + WalkedRowsOver::kMaxStretches));
  runColours_.resize(runEnds_.size());
  int count = 0, from = x0, s = 0;
  // layRow's runs as it writes them, each from where the last ended, cut
  // where the depth changes.
  const auto run = [&](int end, int k) {
    end = std::min(std::max(end, 0), x1);
    while (from < end) {
      while (ends[s] <= from) ++s;
      const int to = std::min(end, ends[s]);
      QRgb v = colour[k];
      if (const int depth = depths[s]; depth > 0) {
        const std::size_t i = std::size_t(depth) * std::size_t(n_ + 1) + std::size_t(k);
        if (stackedStamp_[i] != stamp_) {
          stacked_[i] = over.stacked(v, depth);
          stackedStamp_[i] = stamp_;
        }
        v = stacked_[i];
      }
      runEnds_[std::size_t(count)] = to;
      runColours_[std::size_t(count++)] = v;
      from = to;
    }
  };
  if (inner == n_) {
    run(w, n_);
  } else {
    // forRuns's order, by ring.
    run(lo[n_ - 1], n_);
    for (int k = n_ - 1; k > inner; --k) run(lo[k - 1], k);
    run(hi[inner], inner);
    for (int k = inner + 1; k < n_; ++k) run(hi[k], k);
    run(w, n_);
  }
  layList(line, x0, x1, runEnds_.data(), runColours_.data(), count);
}

template <class Row>
void KeptWalk::update(QPointF c, Row&& row) {
  const int h = size_.height();
  if (c == c_) {
    for (int y = 0; y < h; ++y) row(*this, y);
    return;
  }
  const bool sameRows = c.y() == c_.y();
  c_ = c;
  // Each row handed on as soon as its edges are made.
  for (int y = 0; y < h; ++y) {
    updateRow(y, sameRows);
    row(*this, y);
  }
}

void KeptWalk::updateRow(int y, bool sameRows) {
  // A row is written whole from its edges: only they are kept.
  first_[static_cast<std::size_t>(y)] =
      edges(y, c_, sameRows, lo_.data() + std::size_t(y) * n_, hi_.data() + std::size_t(y) * n_);
}

void KeptWalk::blendRow(int y, QRgb* line, int x0, int x1) const {
  const int* lo = lo_.data() + std::size_t(y) * n_;
  const int* hi = hi_.data() + std::size_t(y) * n_;
  bool inner = false;
  int left = 0, right = 0;
  for (int k = 0; k < n_; ++k) {
    if (lo[k] >= hi[k]) continue;
    const QRgb s = colour_[static_cast<std::size_t>(k)];
    if (!inner) {
      blendRun(line, lo[k], hi[k], x0, x1, s);
    } else {
      blendRun(line, lo[k], left, x0, x1, s);
      blendRun(line, right, hi[k], x0, x1, s);
    }
    inner = true;
    left = lo[k];
    right = hi[k];
  }
}

// Whether pixels [0, n) of `p` are all transparent.
bool clear(const QRgb* p, int n) {
  int i = 0;
#ifdef __SSE2__
  __m128i any = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4)
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xffff) return false;
#endif
  QRgb rest = 0;
  for (; i < n; ++i) rest |= p[i];
  return rest == 0;
}

// The walk over a whole unclipped image, from the kept walk: its rows
// written from their edges over the rows' colours; a glow's rows copied
// where the image beneath is transparent there, else blended. False when
// not kept.
bool walkKept(const QImage& image, const Rings& rings, QPointF c, double r,
              const QRgb* under = nullptr, const WalkedRowsOver* over = nullptr) {
  auto* bits = const_cast<uchar*>(image.constBits());
  const qsizetype stride = image.bytesPerLine();
  thread_local std::uint64_t layered = 0;
  if (over != nullptr) ++layered;
  // Every row's edges are brought up to date (the next picture may be read
  // elsewhere); only the pixels read are written.
  const QRect area = walkedArea(image);
  const int x0 = area.left(), x1 = area.left() + area.width();
  const auto lay = [&](KeptWalk& kept, int y) {
    if (y < area.top() || y > area.bottom()) return;
    auto* line = reinterpret_cast<QRgb*>(bits + stride * y);
    if (under != nullptr) {
      if (over != nullptr) {
        kept.layOnto(y, line, *over, layered, x0, x1);
      } else {
        kept.layOnto(y, line, x0, x1);
      }
      return;
    }
    const auto [from, to] = kept.span(y);
    const int x = std::max(from, x0), end = std::min(to, x1);
    if (x >= end) return;
    // Copied and blended over clear pixels alike, the glow is its colours.
    if (clear(line + x, end - x)) {
      kept.layOnto(y, line, x0, x1);
    } else {
      kept.blendRow(y, line, x0, x1);
    }
  };
  if (KeptWalk::of(image.size(), rings, c, r, under, lay) == nullptr) return false;
  ++walks;
  return true;
}

// Far-off or vast shapes (beyond int pixel maths) are left to Qt.
bool withinReach(QPointF c, double r) {
  return std::abs(c.x()) < 1e6 && std::abs(c.y()) < 1e6 && r < 1e6;
}

// A gradient filled again and again with the same rect, centre, radius and
// stops (a vignette that does not move) is walked once onto a transparent
// layer and laid from there: the walk's colours over transparent are the
// colours themselves, so laying them source-over gives the walk's pixels,
// and the layer's empty middle is skipped.
struct KeptGradient {
  QRect pixels;
  QPointF centre;
  double radius = 0;
  QGradientStops stops;
  QImage layer;
  qv::ui::TouchedRows shown;

  bool same(QRect p, QPointF c, double r, const QGradientStops& s) const {
    return pixels == p && centre == c && radius == r && stops == s;
  }
};

// Lays the gradient from a kept layer when it came before; false when it
// is new (the caller walks it onto the canvas) or the canvas is not one the
// span loops take.
bool layKept(const QPainter& canvas, const Rings& rings, QPointF c, double r, QRect pixels,
             const QGradientStops& stops) {
  const auto spans = qv::ui::SpanCanvas::of(canvas);
  const QTransform t = canvas.deviceTransform();
  if (!spans || !spans->aligned(t.m11())) return false;
  thread_local KeptGradient kept;
  if (!kept.same(pixels, c, r, stops)) {
    // Seen once: kept from its second fill on.
    kept = KeptGradient{pixels, c, r, stops, {}, {}};
    return false;
  }
  if (kept.layer.isNull()) {
    kept.layer = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    kept.layer.fill(Qt::transparent);
    walk(kept.layer, rings, c - QPointF(pixels.topLeft()), r, kept.layer.rect(), false);
    kept.shown.markShown(kept.layer);
  } else {
    ++walks;
  }
  // The span canvas adds the painter's own translation.
  spans->composite(kept.layer, kept.shown,
                   pixels.topLeft() - QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy())));
  return true;
}

// The colour of each row of Qt's picture of a wash over a whole image, kept
// while the wash, the transform and the image's size stay; empty when the
// picture is not opaque and the same along every row.
const std::vector<QRgb>& washRows(const QPainter& canvas, const QImage& image, const QRectF& rect,
                                  const QLinearGradient& wash) {
  const QTransform t = canvas.deviceTransform();
  PictureKey key;
  key.add(std::uint64_t(image.width()) << 32 | unsigned(image.height()))
      .add(t.m11())
      .add(t.dx())
      .add(t.dy())
      .add(rect)
      .add(wash.start().x())
      .add(wash.start().y())
      .add(wash.finalStop().x())
      .add(wash.finalStop().y())
      .add(std::uint64_t(wash.spread()) << 8 | std::uint64_t(wash.coordinateMode()))
      .add(std::uint64_t(canvas.renderHints()));
  for (const auto& [at, colour] : wash.stops()) key.add(at).add(std::uint64_t(colour.rgba64()));
  thread_local std::uint64_t keptKey = 0;
  thread_local std::vector<QRgb> rows;
  if (keptKey == key.value() && keptKey != 0) return rows;
  keptKey = key.value();
  rows.clear();
  QImage picture(image.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    QPainter p(&picture);
    p.setRenderHints(canvas.renderHints());
    p.setTransform(t);
    p.fillRect(rect, wash);
  }
  rows.reserve(static_cast<std::size_t>(picture.height()));
  for (int y = 0; y < picture.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    if (qAlpha(row[0]) != 255 ||
        std::any_of(row, row + picture.width(), [&](QRgb v) { return v != row[0]; })) {
      rows.clear();
      break;
    }
    rows.push_back(row[0]);
  }
  return rows;
}

}  // namespace

WalkOnlyWithin::WalkOnlyWithin(const QImage& image, const QRect& pixels) noexcept
    : bits_(walkLimit.bits), size_(walkLimit.size), pixels_(walkLimit.pixels) {
  walkLimit = pixels.isEmpty() ? WalkLimit{} : WalkLimit{image.constBits(), image.size(), pixels};
}

WalkOnlyWithin::~WalkOnlyWithin() {
  walkLimit = WalkLimit{bits_, size_, pixels_};
}

int radialGlowWalks() noexcept {
  return walks;
}

void fillRadialGlow(QPainter& canvas, const QPointF& centre, double radius, const QColor& colour) {
  if (radius <= 0 || colour.alpha() == 0) return;
  QTransform t;
  const QImage* image = walkable(canvas, t);
  const QPointF c = t.map(centre);
  const double r = radius * t.m11();
  if (image == nullptr || !withinReach(c, r)) {
    QRadialGradient glow(centre, radius);
    glow.setStops(glowStops(colour));
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(glow);
    canvas.drawEllipse(centre, radius, radius);
    canvas.restore();
    return;
  }
  const Rings& rings = ringsOf(glowStops(colour));
  // Kept only where the span loops are on (off, the walk is the reference)
  // and for glows over a good part of the image (a backdrop's, not a
  // card's: the kept picture is the whole image's).
  const QRectF disc(c.x() - r, c.y() - r, 2 * r, 2 * r);
  const QRectF reach = disc & QRectF(image->rect());
  const bool keep =
      reach.width() * reach.height() * 4 >= double(image->width()) * image->height() &&
      qv::ui::SpanCanvas::of(canvas) && canvas.paintEngine()->systemClip().isEmpty();
  if (!keep || !walkKept(*image, rings, c, r)) walk(*image, rings, c, r, walkedArea(*image), true);
}

void fillRadialGradient(QPainter& canvas, const QRectF& rect, const QPointF& centre, double radius,
                        const QGradientStops& stops) {
  if (radius <= 0 || stops.isEmpty()) return;
  QTransform t;
  const QImage* image = walkable(canvas, t);
  const QPointF c = t.map(centre);
  const double r = radius * t.m11();
  const QRectF device = t.mapRect(rect);
  const QRect pixels = device.toAlignedRect();
  const bool whole = std::abs(device.left() - pixels.left()) < 1e-9 &&
                     std::abs(device.top() - pixels.top()) < 1e-9 &&
                     std::abs(device.right() - (pixels.left() + pixels.width())) < 1e-9 &&
                     std::abs(device.bottom() - (pixels.top() + pixels.height())) < 1e-9;
  if (image == nullptr || !withinReach(c, r) || !whole || !withinReach(device.center(), 0)) {
    QRadialGradient gradient(centre, radius);
    gradient.setStops(stops);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.fillRect(rect, gradient);
    canvas.restore();
    return;
  }
  const Rings& rings = ringsOf(stops);
  const QRect area = pixels & image->rect();
  if (!layKept(canvas, rings, c, r, area, stops)) walk(*image, rings, c, r, area, false);
}

namespace {

// fillWashAndGlow, with `over` laid on the rows of a kept walk (true).
bool washAndGlow(QPainter& canvas, const QRectF& rect, const QLinearGradient& wash,
                 const QPointF& centre, double radius, const QColor& colour,
                 const WalkedRowsOver* over) {
  QTransform t;
  const QImage* image = walkable(canvas, t);
  const QPointF c = t.map(centre);
  const double r = radius * t.m11();
  const QPaintEngine* engine = canvas.paintEngine();
  if (image != nullptr && radius > 0 && colour.alpha() != 0 && withinReach(c, r) &&
      qv::ui::SpanCanvas::of(canvas) && engine->systemClip().isEmpty()) {
    const std::vector<QRgb>& rows = washRows(canvas, *image, rect, wash);
    if (!rows.empty()) {
      const Rings& rings = ringsOf(glowStops(colour));
      if (walkKept(*image, rings, c, r, rows.data(), over)) return over != nullptr;
      walk(*image, rings, c, r, walkedArea(*image), false, rows.data());
      return false;
    }
  }
  canvas.fillRect(rect, wash);
  fillRadialGlow(canvas, centre, radius, colour);
  return false;
}

}  // namespace

void fillWashAndGlow(QPainter& canvas, const QRectF& rect, const QLinearGradient& wash,
                     const QPointF& centre, double radius, const QColor& colour) {
  washAndGlow(canvas, rect, wash, centre, radius, colour, nullptr);
}

bool fillWashAndGlow(QPainter& canvas, const QRectF& rect, const QLinearGradient& wash,
                     const QPointF& centre, double radius, const QColor& colour,
                     const WalkedRowsOver& over) {
  return washAndGlow(canvas, rect, wash, centre, radius, colour, &over);
}

}  // namespace qv::stage
