#include "base/ui/span_rows.h"

#include "base/ui/round_stroke.h"

#include <QPainterPathStroker>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/ui/bit_runs.h"
#include "base/ui/line_columns.h"
#include "base/ui/pixel_sse2.h"

namespace qv::ui {

namespace {

inline int floorToInt(double v) {
  const int i = static_cast<int>(v);
  return i - (v < i ? 1 : 0);
}

// A point rounded to the 1/64 pixel the raster engine keeps.
inline QPointF onGrid(double x, double y) {
  return {floorToInt(x * 64 + 0.5) / 64.0, floorToInt(y * 64 + 0.5) / 64.0};
}

// One straight piece of an outline in device pixels, top end first.
struct Edge {
  double x0, y0, y1;
  double dxdy;
  float dir;  // +1 where the outline runs down, −1 up
};

struct Range {
  int lo, hi;
};

// Qt's coverage of a pixel from its signed area: 256ths, capped at 255.
template <bool OddEven>
inline int coverageOf(float v) {
  int c = static_cast<int>(std::abs(v) * 256 + 0.5f);
  if constexpr (OddEven) {
    c &= 511;
    if (c > 256) c = 512 - c;
  }
  return std::min(c, 255);
}

void overSpan(quint32* line, int from, int to, quint32 s, int cov) {
  if (cov <= 0 || from > to) return;
  const quint32 src = cov >= 255 ? s : pixel::byteMul(s, static_cast<quint32>(cov));
  if (src != 0) pixel::overRow(line + from, to - from + 1, src);
}

#if defined(QV_PIXEL_WIDE)
// A 16-bit multiplier b whose rounding product (d × b + 2^14) >> 15 is
// the blend's (t + (t >> 8) + 128) >> 8, t = d × ia, for every channel d:
// one multiply a layer where the sums take five steps. Most ia have one
// near ia × 2^15 / 255; −1 for the few that have none. Kept for the last
// ia asked, since a frame's discs share one colour.
int roundingMultiplier(int ia) {
  thread_local int lastIa = -1, lastB = -1;
  if (ia == lastIa) return lastB;
  const int near = static_cast<int>(std::lround(ia * 32768.0 / 255));
  int found = -1;
  for (int step = 0; step <= 16 && found < 0; ++step) {
    for (const int b : {near - step, near + step}) {
      if (b < 0 || b > 32767) continue;
      bool exact = true;
      for (int d = 0; d <= 255 && exact; ++d) {
        const int t = d * ia;
        exact = ((d * b + 16384) >> 15) == ((t + (t >> 8) + 128) >> 8);
      }
      if (exact) {
        found = b;
        break;
      }
    }
  }
  lastIa = ia;
  lastB = found;
  return found;
}

// `s` laid `times` times over eight pixels held as sixteen 16-bit channels
// in two halves: sourceOver8's sums, without packing the channels between
// layers. Per channel s + (t + (t >> 8) + 128) >> 8 with t = d × (255 − a),
// taken as (t + (t >> 8) + 128 + 256 s) >> 8; no sum passes 16 bits, since
// the result is a channel of a premultiplied pixel.
struct StackedOver8 {
  __m256i ia, c;
  // With a rounding multiplier (above): the multiplier and the colour's
  // channels, a layer being (d × b + 2^14) >> 15 plus the channel.
  __m256i b, s16;
  bool rounding = false;
  [[gnu::target("avx2")]] StackedOver8(quint32 s, int multiplier) {
    s16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(s)), _mm256_setzero_si256());
    ia = _mm256_set1_epi16(static_cast<short>(255 - (s >> 24)));
    c = _mm256_add_epi16(_mm256_slli_epi16(s16, 8), _mm256_set1_epi16(0x80));
    rounding = multiplier >= 0;
    b = _mm256_set1_epi16(static_cast<short>(multiplier));
  }
  [[gnu::target("avx2")]] __m256i layer(__m256i d) const {
    const __m256i t = _mm256_mullo_epi16(d, ia);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), c), 8);
  }
  [[gnu::target("avx2")]] __m256i layerRounded(__m256i d) const {
    return _mm256_add_epi16(_mm256_mulhrs_epi16(d, b), s16);
  }
  template <bool Rounded>
  [[gnu::target("avx2"), gnu::always_inline]] __m256i step(__m256i d) const {
    if constexpr (Rounded) {
      return layerRounded(d);
    } else {
      return layer(d);
    }
  }
  // `n` layers over both halves, or N where N is not 0: a count known to
  // the compiler unrolls the layers, whose loop cost more than their sums.
  template <int N, bool Rounded>
  [[gnu::target("avx2"), gnu::always_inline]] void layers(__m256i& lo, __m256i& hi, int n) const {
    if constexpr (N == 0) {
      for (int k = 0; k < n; ++k) {
        lo = step<Rounded>(lo);
        hi = step<Rounded>(hi);
      }
    } else {
      lo = step<Rounded>(lo);
      hi = step<Rounded>(hi);
      if constexpr (N > 1) layers<N - 1, Rounded>(lo, hi, n);
    }
  }
  template <int N, bool Rounded>
  [[gnu::target("avx2"), gnu::always_inline]] void layers(__m256i& lo, int n) const {
    if constexpr (N == 0) {
      for (int k = 0; k < n; ++k) lo = step<Rounded>(lo);
    } else {
      lo = step<Rounded>(lo);
      if constexpr (N > 1) layers<N - 1, Rounded>(lo, n);
    }
  }
  template <int N>
  [[gnu::target("avx2"), gnu::always_inline]] __m256i times(__m256i d, int n) const {
    const __m256i zero = _mm256_setzero_si256();
    __m256i lo = _mm256_unpacklo_epi8(d, zero), hi = _mm256_unpackhi_epi8(d, zero);
    if (rounding) {
      layers<N, true>(lo, hi, n);
    } else {
      layers<N, false>(lo, hi, n);
    }
    return _mm256_packus_epi16(lo, hi);
  }
  // The same for eight equal pixels: one half carries them all.
  template <int N>
  [[gnu::target("avx2"), gnu::always_inline]] __m256i timesEqual(__m256i d, int n) const {
    __m256i lo = _mm256_unpacklo_epi8(d, _mm256_setzero_si256());
    if (rounding) {
      layers<N, true>(lo, n);
    } else {
      layers<N, false>(lo, n);
    }
    return _mm256_packus_epi16(lo, lo);
  }
};

// The wide part of overSpanTimes: all of [x, to], eight pixels at a time,
// the last few under a mask. A group of one colour takes the result kept
// for the last such group when it is that colour.
template <int N>
[[gnu::target("avx2")]] void overSpanTimes8(quint32* line, int x, int to, const StackedOver8& over,
                                            int times) {
  bool haveKept = false;
  quint32 keptIn = 0;
  __m256i kept = _mm256_setzero_si256();
  for (; x + 7 <= to; x += 8) {
    auto* at = reinterpret_cast<__m256i*>(line + x);
    const __m256i d = _mm256_loadu_si256(at);
    const __m256i first = _mm256_permutevar8x32_epi32(d, _mm256_setzero_si256());
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(d, first)) == -1) {
      const auto v = static_cast<quint32>(_mm256_cvtsi256_si32(d));
      if (!haveKept || v != keptIn) {
        haveKept = true;
        keptIn = v;
        kept = over.timesEqual<N>(d, times);
      }
      _mm256_storeu_si256(at, kept);
      continue;
    }
    _mm256_storeu_si256(at, over.times<N>(d, times));
  }
  // The last one to seven pixels in one masked pass: the same sums per
  // lane as the loops below, without a blend per pixel for each layer.
  if (const int left = to - x + 1; left > 0) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lanes);
    auto* at = reinterpret_cast<int*>(line + x);
    const __m256i d = _mm256_maskload_epi32(at, mask);
    _mm256_maskstore_epi32(at, mask, over.times<N>(d, times));
  }
}

// Runs up to twelve layers deep (two orbs of six discs) with their count
// fixed, deeper ones counted.
[[gnu::target("avx2")]] void overSpanTimes8(quint32* line, int x, int to, const StackedOver8& over,
                                            int times) {
  switch (times) {
#define QV_TIMES(n)                              \
  case n:                                        \
    overSpanTimes8<n>(line, x, to, over, times); \
    return;
    QV_TIMES(1)
    QV_TIMES(2)
    QV_TIMES(3)
    QV_TIMES(4)
    QV_TIMES(5)
    QV_TIMES(6)
    QV_TIMES(7)
    QV_TIMES(8)
    QV_TIMES(9)
    QV_TIMES(10)
    QV_TIMES(11)
    QV_TIMES(12)
#undef QV_TIMES
    default:
      overSpanTimes8<0>(line, x, to, over, times);
  }
}
using WideOver = StackedOver8;

// Eight pixels, each under its own coverage (0 to 255, in both 16-bit
// halves of its lane), laid with the premultiplied colour s: Shades::over's
// sums lane by lane (s × cov / 255 over the pixel; a coverage of 255 gives
// s and one of 0 leaves the pixel as it is).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i coveredOver8(__m256i d, quint32 s,
                                                                        __m256i cov) {
  return pixel::sourceOver8(d, pixel::byteMul8(_mm256_set1_epi32(static_cast<int>(s)), cov));
}
#else
struct WideOver {};
#endif

// `s` laid over pixels [from, to] `times` times, each pixel read and
// written once. What lies beneath a backdrop's shapes mostly repeats along
// a row, so four equal pixels take the result kept for their value. With
// `wide`, eight at a time by its layers.
void overSpanTimes(quint32* line, int from, int to, quint32 s, int times,
                   [[maybe_unused]] const WideOver* wide) {
  if (from > to) return;
  const auto times1 = [&](quint32 d) {
    for (int k = 0; k < times; ++k) d = pixel::over(d, s);
    return d;
  };
#if defined(QV_PIXEL_WIDE)
  if (wide != nullptr) {
    overSpanTimes8(line, from, to, *wide, times);
    return;
  }
#endif
  int x = from;
  // The last run of one colour: its pixel and what it became.
  quint32 keptIn = line[x];
  quint32 keptAs = times1(keptIn);
#if defined(__SSE2__)
  const __m128i s4 = _mm_set1_epi32(static_cast<int>(s));
  __m128i keptOut = _mm_set1_epi32(static_cast<int>(keptAs));
  for (; x + 3 <= to; x += 4) {
    auto* at = reinterpret_cast<__m128i*>(line + x);
    __m128i d = _mm_loadu_si128(at);
    const __m128i first = _mm_shuffle_epi32(d, 0);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(d, first)) == 0xFFFF) {
      const auto v = static_cast<quint32>(_mm_cvtsi128_si32(d));
      if (v != keptIn) {
        keptIn = v;
        keptOut = _mm_set1_epi32(static_cast<int>(times1(v)));
      }
      _mm_storeu_si128(at, keptOut);
      continue;
    }
    for (int k = 0; k < times; ++k) d = pixel::sourceOver4(d, s4);
    _mm_storeu_si128(at, d);
  }
#endif
  for (; x <= to; ++x) line[x] = times1(line[x]);
}

// A colour at every coverage: the source a covered pixel takes and what
// is left of the pixel beneath. Each coverage is worked out the first
// time a pixel takes it: a small shape (a spark, a thin ring) meets a
// few dozen of the 256, and every shape of a frame has a colour of its
// own.
struct Shades {
  static constexpr quint32 kUnset = 0xFFFFFFFF;
  quint32 colour = 0;
  bool built = false;
  mutable quint32 source[256];
  mutable quint32 rest[256];

  void set(quint32 s) {
    if (built && s == colour) return;
    colour = s;
    built = true;
    std::fill(std::begin(rest), std::end(rest), kUnset);
  }
  quint32 over(quint32 d, int cov) const {
    if (rest[cov] == kUnset) {
      const quint32 v = cov == 255 ? colour : pixel::byteMul(colour, static_cast<quint32>(cov));
      source[cov] = v;
      rest[cov] = 255 - (v >> 24);
    }
    return source[cov] + pixel::byteMul(d, rest[cov]);
  }
};

// One colour for every row, blended through its shades.
struct Solid {
  const Shades* shades;
  quint32 row(int) const { return shades->colour; }
  quint32 over(quint32 d, quint32, int cov) const { return shades->over(d, cov); }
#if defined(QV_PIXEL_WIDE)
  [[gnu::target("avx2"), gnu::always_inline]] __m256i over8(__m256i d, quint32, __m256i cov) const {
    return coveredOver8(d, shades->colour, cov);
  }
#endif
  void span(quint32* line, int from, int to, quint32 s, int cov) const {
    if (to - from < 3) {
      for (int x = from; x <= to; ++x) line[x] = shades->over(line[x], cov);
      return;
    }
    overSpan(line, from, to, s, cov);
  }
};

// Colours laid in turn over one coverage: each pixel blended by each as
// filling the same outline once per colour blends it.
struct Layered {
  const Shades* shades;
  std::size_t count;
  quint32 row(int) const { return 0; }
  quint32 over(quint32 d, quint32, int cov) const {
    for (std::size_t k = 0; k < count; ++k) d = shades[k].over(d, cov);
    return d;
  }
#if defined(QV_PIXEL_WIDE)
  [[gnu::target("avx2"), gnu::always_inline]] __m256i over8(__m256i d, quint32, __m256i cov) const {
    for (std::size_t k = 0; k < count; ++k) d = coveredOver8(d, shades[k].colour, cov);
    return d;
  }
#endif
  void span(quint32* line, int from, int to, quint32, int cov) const {
    if (to - from < 3) {
      // A thin ring's spans are a pixel or two: every colour in one pass.
      for (int x = from; x <= to; ++x) line[x] = over(line[x], 0, cov);
      return;
    }
    for (std::size_t k = 0; k < count; ++k) overSpan(line, from, to, shades[k].colour, cov);
  }
};

// A colour per row, blended directly.
template <class ColourOf>
struct PerRow {
  ColourOf colourOf;
  quint32 row(int y) const { return colourOf(y); }
  static quint32 over(quint32 d, quint32 s, int cov) {
    return pixel::over(d, cov >= 255 ? s : pixel::byteMul(s, static_cast<quint32>(cov)));
  }
#if defined(QV_PIXEL_WIDE)
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i over8(__m256i d, quint32 s,
                                                                   __m256i cov) {
    return coveredOver8(d, s, cov);
  }
#endif
  static void span(quint32* line, int from, int to, quint32 s, int cov) {
    overSpan(line, from, to, s, cov);
  }
};

#if defined(QV_PIXEL_WIDE)
// Columns c.. of a run of touched columns, eight at a time while eight are
// left: each column's coverage from the cover accumulated in column order
// (the sums the one-column loop makes, in its order), then the eight
// coverages and blends at once. Clears the columns' cells; the column
// after the last one taken.
template <bool OddEven, class Paint>
[[gnu::target("avx2")]] int sweep8(float* cover, float* area, quint32* line, int c, int end,
                                   float& acc, quint32 s, const Paint& paint) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 scale = _mm256_set1_ps(256.f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i top = _mm256_set1_epi32(255);
  const __m256i zero = _mm256_setzero_si256();
  float sum = acc;
  for (; end - c >= 8; c += 8) {
    // Summed in registers and put together there: eight stores read back
    // as one load would wait on the stores.
    const auto next = [&](int k) {
      sum += cover[c + k];
      return sum - area[c + k];
    };
    const float s0 = next(0), s1 = next(1), s2 = next(2), s3 = next(3);
    const float s4 = next(4), s5 = next(5), s6 = next(6), s7 = next(7);
    _mm256_storeu_ps(cover + c, _mm256_setzero_ps());
    _mm256_storeu_ps(area + c, _mm256_setzero_ps());
    // coverageOf, lane by lane: a share out of an int's range truncates to
    // INT_MIN there as here, and is no coverage.
    const __m256 v =
        _mm256_and_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_setr_ps(s0, s1, s2, s3)),
                                           _mm_setr_ps(s4, s5, s6, s7), 1),
                      magnitude);
    __m256i cov = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, scale), half));
    if constexpr (OddEven) {
      cov = _mm256_and_si256(cov, _mm256_set1_epi32(511));
      const __m256i folded = _mm256_sub_epi32(_mm256_set1_epi32(512), cov);
      cov = _mm256_min_epi32(cov, folded);
    }
    cov = _mm256_max_epi32(_mm256_min_epi32(cov, top), zero);
    if (_mm256_testz_si256(cov, cov)) continue;
    auto* at = reinterpret_cast<__m256i*>(line + c);
    const __m256i both = _mm256_or_si256(cov, _mm256_slli_epi32(cov, 16));
    _mm256_storeu_si256(at, paint.over8(_mm256_loadu_si256(at), s, both));
  }
  acc = sum;
  return c;
}
#endif

// The rasteriser: edges are taken in order of their tops, and each row
// cuts the edges that cross it into cells of signed cover and area in two
// arrays over the clip's columns, marking the columns it touches in a
// bitmap; the row is then swept only where some edge left a cell, in
// column order, runs between them taking the coverage accumulated.
class Raster {
 public:
  void begin() { edges_.clear(); }

  void edge(QPointF a, QPointF b) {
    if (a.y() == b.y()) return;
    if (a.y() < b.y()) {
      edges_.push_back({a.x(), a.y(), b.y(), (b.x() - a.x()) / (b.y() - a.y()), 1.f});
    } else {
      edges_.push_back({b.x(), b.y(), a.y(), (a.x() - b.x()) / (a.y() - b.y()), -1.f});
    }
  }

  // `paint` gives each row's premultiplied colour and blends a pixel.
  template <bool OddEven, class Paint>
  void run(uchar* bits, qsizetype stride, const QRect& clip, const Paint& paint);

 private:
  void cut(double xa, double xb, float dy);
  // Columns [c0, c1] (within the clip) as touched on this row.
  void mark(int c0, int c1) {
    const int a = c0 - left_, b = c1 - left_;
    lowest_ = std::min(lowest_, a);
    highest_ = std::max(highest_, b);
    bits::setRun(touched_.data(), a, b);
  }

  std::vector<Edge> edges_;
  std::vector<Edge> sorted_;
  std::vector<int> startsAt_;
  std::vector<Edge> active_;
  std::vector<float> cover_;
  std::vector<float> area_;
  std::vector<std::uint64_t> touched_;
  int lowest_ = INT_MAX;
  int highest_ = -1;
  int left_ = 0;
  int right_ = 0;
  float carry_ = 0;
  bool spread_ = false;  // an edge's piece crossed columns on this row
};

// Columns c0..whole of a piece that starts at `from` within c0 and runs on
// past whole: c0 takes its part, and each column after it is crossed whole
// (from c to c + 1), so takes the share perX and an area of half of it, the
// very floats the column-by-column sums give; four at a time. Out of
// line: a thin ring's pieces span two or three columns and never come here.
[[gnu::noinline]] void crossWhole(float* cover, float* area, int c0, int whole, double from,
                                  double perX) {
  const double to = c0 + 1.0;
  const auto first = static_cast<float>((to - from) * perX);
  cover[c0] += first;
  area[c0] += first * static_cast<float>((from + to) * 0.5 - c0);
  const auto share = static_cast<float>(perX);
  const float half = share * 0.5f;
  int c = c0 + 1;
#if defined(__SSE2__)
  const __m128 shares = _mm_set1_ps(share);
  const __m128 halves = _mm_set1_ps(half);
  for (; c + 3 <= whole; c += 4) {
    _mm_storeu_ps(cover + c, _mm_add_ps(_mm_loadu_ps(cover + c), shares));
    _mm_storeu_ps(area + c, _mm_add_ps(_mm_loadu_ps(area + c), halves));
  }
#endif
  for (; c <= whole; ++c) {
    cover[c] += share;
    area[c] += half;
  }
}

// A piece of an edge within one row, from x `xa` to `xb`, crossing `dy`
// of the row (signed): its share of the row falls on the columns it spans
// in proportion to its run across each.
[[gnu::always_inline]] inline void Raster::cut(double xa, double xb, float dy) {
  if (xa > xb) std::swap(xa, xb);
  int c0 = floorToInt(xa);
  const int c1 = floorToInt(xb);
  if (c1 < left_) {
    carry_ += dy;
    return;
  }
  if (c0 > right_) return;
  float* const cover = cover_.data() - left_;
  float* const area = area_.data() - left_;
  if (c0 == c1) {
    cover[c0] += dy;
    area[c0] += dy * static_cast<float>((xa + xb) * 0.5 - c0);
    const int i = c0 - left_;
    lowest_ = std::min(lowest_, i);
    highest_ = std::max(highest_, i);
    touched_[static_cast<std::size_t>(i >> 6)] |= std::uint64_t{1} << (i & 63);
    return;
  }
  const double perX = dy / (xb - xa);
  double from = xa;
  if (c0 < left_) {
    // What lies left of the clip only adds to the cover of what follows.
    carry_ += static_cast<float>((left_ - xa) * perX);
    from = left_;
    c0 = left_;
  }
  const int last = std::min(c1, right_);
  int c = c0;
  if (const int whole = std::min(c1 - 1, last); whole - c0 >= 4) {
    crossWhole(cover, area, c0, whole, from, perX);
    c = whole + 1;
    from = c;
  }
  for (; c <= last; ++c) {
    const double to = std::min(xb, c + 1.0);
    const auto share = static_cast<float>((to - from) * perX);
    cover[c] += share;
    area[c] += share * static_cast<float>((from + to) * 0.5 - c);
    from = to;
  }
  mark(c0, last);
  spread_ = true;
}

template <bool OddEven, class Paint>
void Raster::run(uchar* bits, qsizetype stride, const QRect& clip, const Paint& paint) {
  if (edges_.empty() || clip.isEmpty()) return;
  double minY = edges_.front().y0, maxY = edges_.front().y1;
  for (const Edge& e : edges_) {
    minY = std::min(minY, e.y0);
    maxY = std::max(maxY, e.y1);
  }
  const int first = floorToInt(minY);
  const int top = std::max(first, clip.top());
  const int bottom = std::min(floorToInt(maxY) - (maxY == std::floor(maxY) ? 1 : 0), clip.bottom());
  if (top > bottom) return;
  left_ = clip.left();
  right_ = clip.right();
  const auto width = static_cast<std::size_t>(right_ - left_ + 1);
  if (cover_.size() < width) {
    cover_.assign(width, 0.f);
    area_.assign(width, 0.f);
  }
  if (touched_.size() < width / 64 + 1) touched_.assign(width / 64 + 1, 0);
  // Edges by the row they start on (counted), those above the clip's top
  // on its first row.
  const auto rowOf = [&](const Edge& e) {
    return static_cast<std::size_t>(std::max(floorToInt(e.y0), top) - top);
  };
  const auto rows = static_cast<std::size_t>(bottom - top + 2);
  startsAt_.assign(rows + 1, 0);
  for (const Edge& e : edges_) {
    if (e.y1 > top) ++startsAt_[std::min(rowOf(e), rows - 1) + 1];
  }
  for (std::size_t k = 1; k <= rows; ++k) startsAt_[k] += startsAt_[k - 1];
  sorted_.resize(static_cast<std::size_t>(startsAt_[rows]));
  {
    std::vector<int>& fill = startsAt_;
    for (const Edge& e : edges_) {
      if (e.y1 > top) sorted_[static_cast<std::size_t>(fill[std::min(rowOf(e), rows - 1)]++)] = e;
    }
    // The counts moved each start one row on; shift them back.
    for (std::size_t k = rows; k > 0; --k) fill[k] = fill[k - 1];
    fill[0] = 0;
  }
  // Room for every edge at once: the active list is a count over it.
  if (active_.size() < sorted_.size()) active_.resize(sorted_.size());
  Edge* const act = active_.data();
  const Edge* const byTop = sorted_.data();
  std::size_t count = 0;
  float* const cover = cover_.data() - left_;
  float* const area = area_.data() - left_;
  std::uint64_t* const touched = touched_.data();
#if defined(QV_PIXEL_WIDE)
  const bool wide = pixel::wideLoops();
#endif
  for (int y = top; y <= bottom; ++y) {
    const auto row = static_cast<std::size_t>(y - top);
    for (int k = startsAt_[row]; k < startsAt_[row + 1]; ++k) {
      act[count++] = byTop[static_cast<std::size_t>(k)];
    }
    if (count == 0) continue;
    const double rowTop = y, rowBottom = y + 1.0;
    carry_ = 0;
    spread_ = false;
    lowest_ = INT_MAX;
    highest_ = -1;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const Edge& e = act[k];
      if (e.y1 <= rowTop) continue;  // done
      const double ya = std::max(e.y0, rowTop), yb = std::min(e.y1, rowBottom);
      cut(e.x0 + (ya - e.y0) * e.dxdy, e.x0 + (yb - e.y0) * e.dxdy,
          static_cast<float>(yb - ya) * e.dir);
      if (kept != k) act[kept] = e;
      ++kept;
    }
    count = kept;
    if (highest_ < 0 && carry_ == 0) continue;
    const quint32 s = paint.row(y);
    auto* line = reinterpret_cast<quint32*>(bits + y * stride);
    float acc = carry_;
    int x = left_;
    // The columns from x up to a touched column c take the cover so far.
    const auto gap = [&](int c) {
      if (x < c) {
        if (const int cov = coverageOf<OddEven>(acc); cov > 0) paint.span(line, x, c - 1, s, cov);
      }
    };
    // A touched column's share: the cover so far less the area left of the
    // edges within it.
    const auto cell = [&](int c) {
      acc += cover[c];
      const int cov = coverageOf<OddEven>(acc - area[c]);
      cover[c] = 0;
      area[c] = 0;
      if (cov > 0) line[c] = paint.over(line[c], s, cov);
    };
    if (highest_ >= 0) {
      for (int w = lowest_ >> 6, lastWord = highest_ >> 6; w <= lastWord; ++w) {
        std::uint64_t set = touched[w];
        if (set == 0) continue;
        touched[w] = 0;
        const int base = left_ + (w << 6);
        if (!spread_) {
          // Lone cells (steep edges): column by column.
          do {
            const int c = base + __builtin_ctzll(set);
            set &= set - 1;
            gap(c);
            cell(c);
            x = c + 1;
          } while (set != 0);
          continue;
        }
        do {
          // A run of touched columns at a time: an edge's cut marks its
          // columns as one run.
          const int b = __builtin_ctzll(set);
          const std::uint64_t rest = ~(set >> b);
          const int n = rest == 0 ? 64 - b : __builtin_ctzll(rest);
          set = b + n >= 64 ? 0 : set & (~std::uint64_t{0} << (b + n));
          int c = base + b;
          gap(c);
          const int end = c + n;
#if defined(QV_PIXEL_WIDE)
          if (wide && n >= 8) c = sweep8<OddEven>(cover, area, line, c, end, acc, s, paint);
#endif
          for (; c < end; ++c) cell(c);
          x = c;
        } while (set != 0);
      }
    }
    if (const int cov = coverageOf<OddEven>(acc); cov > 0 && x <= right_) {
      paint.span(line, x, right_, s, cov);
    }
  }
}

// Curves halved at t = 1/2 until the control points lie within the
// threshold of the chord (against its L1 length; for a chord under a
// unit, the control points' L1 offsets from the start), at most nine
// halvings deep: the flattening of Qt's raster engine.
template <class Sink>
void flatten(QPointF a, QPointF b, QPointF c, QPointF d, double threshold, Sink&& sink) {
  struct Piece {
    QPointF a, b, c, d;
    int depth;
  };
  Piece stack[10];
  int held = 0;
  Piece now{a, b, c, d, 0};
  for (;;) {
    const QPointF chord = now.d - now.a;
    const double span = std::abs(chord.x()) + std::abs(chord.y());
    bool flat = false;
    if (span > 1) {
      const QPointF u = now.a - now.b, v = now.a - now.c;
      flat = std::abs(chord.x() * u.y() - chord.y() * u.x()) +
                 std::abs(chord.x() * v.y() - chord.y() * v.x()) <
             threshold * span;
    } else {
      const QPointF u = now.a - now.b, v = now.a - now.c;
      flat = std::abs(u.x()) + std::abs(u.y()) + std::abs(v.x()) + std::abs(v.y()) < threshold;
    }
    if (flat || now.depth == 9) {
      sink(now.d);
      if (held == 0) return;
      now = stack[--held];
      continue;
    }
    const QPointF ab = (now.a + now.b) * 0.5, bc = (now.b + now.c) * 0.5,
                  cd = (now.c + now.d) * 0.5;
    const QPointF abc = (ab + bc) * 0.5, bcd = (bc + cd) * 0.5, mid = (abc + bcd) * 0.5;
    stack[held++] = {mid, bcd, cd, now.d, now.depth + 1};
    now = {now.a, ab, abc, mid, now.depth + 1};
  }
}

}  // namespace

// What a SpanCanvas keeps of its painter, read by the row loops.
struct SpanCanvasRows {
  static bool usable(const SpanCanvas& c) { return !c.plus_; }
  static double scale(const SpanCanvas& c) { return c.scale_; }
  static QPointF offset(const SpanCanvas& c) { return c.offset_; }
  static uchar* bits(const SpanCanvas& c) { return c.bits_; }
  static qsizetype stride(const SpanCanvas& c) { return c.stride_; }
  static QRect device(const SpanCanvas& c) { return c.device_; }
  static TouchedRows* touched(const SpanCanvas& c) { return c.touched_; }
  static std::span<const QRect> clip(const SpanCanvas& c) {
    return {c.clip_.data(), static_cast<std::size_t>(c.clipCount_)};
  }
};

namespace {

Raster& rasterOf() {
  thread_local Raster raster;
  return raster;
}

// An outline as closed polygons in device pixels, element by element:
// `edge(a, b)` for every straight piece, each subpath closed back to its
// start.
template <class EdgeSink>
class DeviceOutline {
 public:
  DeviceOutline(double scale, QPointF offset, EdgeSink& edge)
      : scale_(scale), offset_(offset), threshold_(0.25 / scale), edge_(edge) {}

  QPointF at() const { return at_; }
  void moveTo(QPointF p) {
    close();
    at_ = p;
    startDevice_ = atDevice_ = device(p);
    open_ = true;
  }
  void lineTo(QPointF p) {
    const QPointF d = device(p);
    edge_(atDevice_, d);
    atDevice_ = d;
    at_ = p;
  }
  void cubicTo(QPointF c1, QPointF c2, QPointF end) {
    flatten(at_, c1, c2, end, threshold_, [this](QPointF p) { lineTo(p); });
  }
  void close() {
    if (open_) edge_(atDevice_, startDevice_);
    open_ = false;
  }

 private:
  QPointF device(QPointF p) const {
    return onGrid(p.x() * scale_ + offset_.x(), p.y() * scale_ + offset_.y());
  }

  double scale_;
  QPointF offset_;
  double threshold_;
  EdgeSink& edge_;
  QPointF at_, atDevice_, startDevice_;
  bool open_ = false;
};

// The path's outline as closed polygons in device pixels: `edge(a, b)`
// for every straight piece.
template <class EdgeSink>
void outline(const QPainterPath& path, double scale, QPointF offset, EdgeSink&& edge) {
  DeviceOutline<EdgeSink> out(scale, offset, edge);
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (e.isMoveTo()) {
      out.moveTo(QPointF(e));
    } else if (e.isLineTo()) {
      out.lineTo(QPointF(e));
    } else if (e.isCurveTo()) {
      out.cubicTo(QPointF(e), QPointF(path.elementAt(i + 1)), QPointF(path.elementAt(i + 2)));
      i += 2;
    }
  }
  out.close();  // every contour is closed
}

// A stroke's outline as QPainterPathStroker builds it into a path, taken
// straight into the raster's edges: the path drops a line to where it
// already is and a curve that stays there.
class StrokeEdges final : public OutlineSink {
 public:
  StrokeEdges(double scale, QPointF offset, Raster& raster)
      : edge_{&raster}, out_(scale, offset, edge_) {}

  void moveTo(QPointF p) override {
    out_.moveTo(p);
    any_ = true;
  }
  void lineTo(QPointF p) override {
    if (out_.at() == p) return;
    out_.lineTo(p);
  }
  void cubicTo(QPointF c1, QPointF c2, QPointF end) override {
    if (out_.at() == c1 && c1 == c2 && c2 == end) return;
    out_.cubicTo(c1, c2, end);
  }
  bool finish() {
    out_.close();
    return any_;
  }

 private:
  struct ToRaster {
    Raster* raster;
    void operator()(QPointF a, QPointF b) const { raster->edge(a, b); }
  };
  ToRaster edge_;
  DeviceOutline<ToRaster> out_;
  bool any_ = false;
};

// Runs the raster's edges over the canvas's clip with `paint`.
template <class Paint>
void runOn(const SpanCanvas& canvas, Raster& raster, bool oddEven, const Paint& paint) {
  for (const QRect& clip : SpanCanvasRows::clip(canvas)) {
    uchar* bits = SpanCanvasRows::bits(canvas);
    const qsizetype stride = SpanCanvasRows::stride(canvas);
    if (oddEven) {
      raster.run<true>(bits, stride, clip, paint);
    } else {
      raster.run<false>(bits, stride, clip, paint);
    }
  }
}

template <class Paint>
bool fillWith(const SpanCanvas& canvas, const QPainterPath& path, const Paint& paint) {
  if (!SpanCanvasRows::usable(canvas)) return false;
  if (path.isEmpty()) return true;
  Raster& raster = rasterOf();
  raster.begin();
  outline(path, SpanCanvasRows::scale(canvas), SpanCanvasRows::offset(canvas),
          [&raster](QPointF a, QPointF b) { raster.edge(a, b); });
  runOn(canvas, raster, path.fillRule() == Qt::OddEvenFill, paint);
  return true;
}

bool strokable(const QPen& pen, double scale) {
  return pen.style() == Qt::SolidLine && !pen.isCosmetic() && pen.widthF() * scale > 1 &&
         pen.brush().style() == Qt::SolidPattern;
}

}  // namespace

bool SpanRows::fill(const SpanCanvas& canvas, const QPainterPath& path, const QColor& colour) {
  thread_local Shades shades;
  shades.set(qPremultiply(colour.rgba64()).toArgb32());
  return fillWith(canvas, path, Solid{&shades});
}

bool SpanRows::fillDown(const SpanCanvas& canvas, const QPainterPath& path,
                        const GradientTable& colours, double top, double bottom) {
  // Qt takes the colour at the pixel's centre, at the table entry nearest.
  const double scale = SpanCanvasRows::scale(canvas);
  const double y0 = top * scale + SpanCanvasRows::offset(canvas).y();
  const double y1 = bottom * scale + SpanCanvasRows::offset(canvas).y();
  if (!(std::abs(y1 - y0) > 1e-9)) return false;
  const double perRow = 1 / (y1 - y0);
  const quint32* table = colours.table();
  constexpr int kLast = GradientTable::kSize - 1;
  const auto colourOf = [=](int y) {
    const double t = std::clamp((y + 0.5 - y0) * perRow, 0.0, 1.0);
    return table[std::clamp(static_cast<int>(t * kLast + 0.5), 0, kLast)];
  };
  return fillWith(canvas, path, PerRow<decltype(colourOf)>{colourOf});
}

// Whether the path is only straight segments, each a subpath of its own:
// Qt rasterises those one by one as lines (not through the stroker) unless
// their caps are round.
bool onlySegments(const QPainterPath& path) {
  const int n = path.elementCount();
  if (n % 2 != 0) return false;
  for (int i = 0; i < n; i += 2) {
    if (!path.elementAt(i).isMoveTo() || !path.elementAt(i + 1).isLineTo()) return false;
  }
  return true;
}

namespace {

// Whether every subpath of the path ends where it began.
bool closedSubpaths(const QPainterPath& path) {
  const int n = path.elementCount();
  for (int i = 0; i < n;) {
    int end = i + 1;
    while (end < n && !path.elementAt(end).isMoveTo()) ++end;
    if (end - i >= 2 && !(QPointF(path.elementAt(end - 1)) == QPointF(path.elementAt(i)))) {
      return false;
    }
    i = end;
  }
  return true;
}

// The raster's edges, from the outline a round-joined pen gives, filled in
// the pen's colour.
bool fillStrokeEdges(const SpanCanvas& canvas, Raster& raster, StrokeEdges& edges,
                     const QPen& pen) {
  if (!edges.finish()) return true;
  thread_local Shades shades;
  shades.set(qPremultiply(pen.color().rgba64()).toArgb32());
  runOn(canvas, raster, false, Solid{&shades});
  return true;
}

// strokeRound of a path of one subpath through `points`, without the path.
bool strokeRoundPoints(const SpanCanvas& canvas, const QPointF* points, int count,
                       const QPen& pen) {
  Raster& raster = rasterOf();
  raster.begin();
  StrokeEdges edges(SpanCanvasRows::scale(canvas), SpanCanvasRows::offset(canvas), raster);
  RoundStroke(edges).subpath(points, count, pen.widthF());
  return fillStrokeEdges(canvas, raster, edges, pen);
}

bool strokeRound(const SpanCanvas& canvas, const QPainterPath& path, const QPen& pen) {
  thread_local std::vector<QPointF> points;
  Raster& raster = rasterOf();
  raster.begin();
  StrokeEdges edges(SpanCanvasRows::scale(canvas), SpanCanvasRows::offset(canvas), raster);
  RoundStroke stroke(edges);
  const int n = path.elementCount();
  for (int i = 0; i < n;) {
    int end = i + 1;
    bool curved = false;
    for (; end < n && !path.elementAt(end).isMoveTo(); ++end) {
      curved = curved || path.elementAt(end).isCurveTo();
    }
    if (curved) {
      stroke.elements(path, i, end, pen.widthF());
    } else {
      points.clear();
      for (int k = i; k < end; ++k) points.emplace_back(path.elementAt(k));
      stroke.subpath(points.data(), static_cast<int>(points.size()), pen.widthF());
    }
    i = end;
  }
  return fillStrokeEdges(canvas, raster, edges, pen);
}

}  // namespace

bool SpanRows::stroke(const SpanCanvas& canvas, const QPainterPath& path, const QPen& pen) {
  if (!SpanCanvasRows::usable(canvas) || !strokable(pen, SpanCanvasRows::scale(canvas)) ||
      (pen.capStyle() != Qt::RoundCap && onlySegments(path))) {
    return false;
  }
  // Round joins (closed, or open with round caps): the stroker's outline
  // without its path, curves offset as the stroker offsets them.
  if (pen.joinStyle() == Qt::RoundJoin &&
      (pen.capStyle() == Qt::RoundCap || closedSubpaths(path))) {
    return strokeRound(canvas, path, pen);
  }
  const QPainterPathStroker stroker(pen);
  return fill(canvas, stroker.createStroke(path), pen.color());
}

bool SpanRows::strokeInColours(const SpanCanvas& canvas, const QPainterPath& path, const QPen& pen,
                               std::span<const QColor> colours) {
  if (!SpanCanvasRows::usable(canvas) || !strokable(pen, SpanCanvasRows::scale(canvas)) ||
      (pen.capStyle() != Qt::RoundCap && onlySegments(path))) {
    return false;
  }
  constexpr std::size_t kLayers = 8;
  if (colours.size() > kLayers || (pen.joinStyle() == Qt::RoundJoin &&
                                   (pen.capStyle() == Qt::RoundCap || closedSubpaths(path)))) {
    // Round joins take their own outline, once per colour.
    QPen each = pen;
    for (const QColor& colour : colours) {
      each.setColor(colour);
      stroke(canvas, path, each);
    }
    return true;
  }
  if (colours.empty()) return true;
  thread_local std::array<Shades, kLayers> shades;
  for (std::size_t k = 0; k < colours.size(); ++k) {
    shades[k].set(qPremultiply(colours[k].rgba64()).toArgb32());
  }
  const QPainterPathStroker stroker(pen);
  return fillWith(canvas, stroker.createStroke(path), Layered{shades.data(), colours.size()});
}

bool SpanRows::strokePolyline(const SpanCanvas& canvas, const QPointF* points, int count,
                              const QPen& pen) {
  if (!SpanCanvasRows::usable(canvas) || !strokable(pen, SpanCanvasRows::scale(canvas))) {
    return false;
  }
  if (count < 2) return true;
  if (pen.joinStyle() == Qt::RoundJoin && pen.capStyle() == Qt::RoundCap) {
    // The points the path below would hold (lineTo drops a point equal to
    // the last), stroked as strokeRound strokes its one subpath.
    thread_local std::vector<QPointF> kept;
    kept.clear();
    bool valid = true;
    for (int i = 0; i < count && valid; ++i) {
      const QPointF p = points[i];
      valid = std::isfinite(p.x()) && std::isfinite(p.y()) && std::abs(p.x()) < 1e128 &&
              std::abs(p.y()) < 1e128;
      if (kept.empty() || !(p == kept.back())) kept.push_back(p);
    }
    if (valid) {
      if (kept.size() < 2) return true;  // a moveTo alone outlines nothing
      return strokeRoundPoints(canvas, kept.data(), static_cast<int>(kept.size()), pen);
    }
  }
  QPainterPath path;
  path.moveTo(points[0]);
  for (int i = 1; i < count; ++i) path.lineTo(points[i]);
  return stroke(canvas, path, pen);
}

namespace {

// Each disc's pixels on each row of `rows`, from its flattened outline: a
// pixel whose centre lies within the crossings of the row's centre line.
// `end(k, y, down, at)`: on row y disc k's pixels begin at `at` where its
// outline runs up there, and end before it where it runs `down`.
template <class End>
void discRowEnds(std::span<const SpanRows::FlatDisc> discs, double scale, QPointF offset,
                 const QRect& rows, End&& end) {
  QPainterPath circle;
  for (std::size_t k = 0; k < discs.size(); ++k) {
    circle.clear();
    circle.addEllipse(discs[k].centre, discs[k].radius, discs[k].radius);
    // The outline is convex: on each centre line one crossing going down
    // and one going up.
    outline(circle, scale, offset, [&](QPointF a, QPointF b) {
      const bool down = b.y() > a.y();
      const QPointF p = down ? a : b, q = down ? b : a;
      const int first = std::max(static_cast<int>(std::ceil(p.y() - 0.5)), rows.top());
      const int last = std::min(static_cast<int>(std::ceil(q.y() - 0.5)) - 1, rows.bottom());
      const double dxdy = (q.x() - p.x()) / (q.y() - p.y());
      for (int y = first; y <= last; ++y) {
        const double x = p.x() + (y + 0.5 - p.y()) * dxdy;
        // Pixels from the first centre at or right of the crossing.
        end(k, y, down, static_cast<int>(std::ceil(x - 0.5)));
      }
    });
  }
}

}  // namespace

bool SpanRows::fillFlatDiscs(const SpanCanvas& canvas, std::span<const FlatDisc> discs,
                             const QColor& colour) {
  if (!SpanCanvasRows::usable(canvas)) return false;
  const double scale = SpanCanvasRows::scale(canvas);
  const QPointF offset = SpanCanvasRows::offset(canvas);
  const quint32 s = qPremultiply(colour.rgba64()).toArgb32();
  if (s == 0 || discs.empty()) return true;
  thread_local std::vector<int> spans;  // per disc and row: first, last + 1
  QRect rows;
  for (const QRect& clip : SpanCanvasRows::clip(canvas)) rows |= clip;
  if (rows.isEmpty()) return true;
  const int height = rows.height();
  spans.assign(discs.size() * static_cast<std::size_t>(height) * 2, 0);
  discRowEnds(discs, scale, offset, rows, [&](std::size_t k, int y, bool down, int at) {
    spans[(k * static_cast<std::size_t>(height) + static_cast<std::size_t>(y - rows.top())) * 2 +
          (down ? 1 : 0)] = at;
  });
  thread_local std::vector<std::pair<int, int>> marks;  // (x, +1 / −1)
  // The layers' constants once for all the runs.
#if defined(QV_PIXEL_WIDE)
  std::optional<StackedOver8> wideOver;
  if (pixel::wideLoops()) wideOver.emplace(s, roundingMultiplier(255 - static_cast<int>(s >> 24)));
  const WideOver* wide = wideOver ? &*wideOver : nullptr;
#else
  const WideOver* wide = nullptr;
#endif
  uchar* const bits = SpanCanvasRows::bits(canvas);
  const qsizetype stride = SpanCanvasRows::stride(canvas);
  for (const QRect& clip : SpanCanvasRows::clip(canvas)) {
    for (int y = clip.top(); y <= clip.bottom(); ++y) {
      marks.clear();
      for (std::size_t k = 0; k < discs.size(); ++k) {
        const int* at =
            spans.data() +
            (k * static_cast<std::size_t>(height) + static_cast<std::size_t>(y - rows.top())) * 2;
        const int from = std::max(std::min(at[0], at[1]), clip.left());
        const int to = std::min(std::max(at[0], at[1]), clip.right() + 1);
        if (from >= to) continue;
        marks.emplace_back(from, 1);
        marks.emplace_back(to, -1);
      }
      if (marks.empty()) continue;
      std::sort(marks.begin(), marks.end());
      auto* line = reinterpret_cast<quint32*>(bits + y * stride);
      int depth = 0;
      for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
        depth += marks[i].second;
        if (depth > 0) {
          overSpanTimes(line, marks[i].first, marks[i + 1].first - 1, s, depth, wide);
        }
      }
    }
  }
  return true;
}

namespace {

// The pen one device pixel wide that Qt's line drawing takes at full
// weight, whatever its caps: wider pens are stroked as outlines, thinner
// ones fade.
bool fullWeightPen(const QPen& pen, double scale) {
  if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern) return false;
  const double w = pen.widthF();
  return w == 0 || (pen.isCosmetic() ? w == 1 : w * scale == 1);
}

// Which ends of a hairline segment take a cap. Qt's line drawing has no
// round cap: any cap but a flat one lengthens the end by half a pixel
// along the line, which a pen a pixel wide cannot tell from a round one.
enum HairlineCaps : int { kNoCaps = 0, kCapBegin = 1, kCapEnd = 2 };

inline int capsOf(const QPen& pen) {
  return pen.capStyle() == Qt::FlatCap ? kNoCaps : kCapBegin | kCapEnd;
}

// x / y in 16.16 fixed point, truncated, as the line drawing divides.
inline int fixedDiv(int x, int y) {
  return static_cast<int>(static_cast<std::int64_t>(x) * 65536 / y);
}

// One axis of the cut below: a cut to [lo, hi], b moved along the line.
bool cutAxis(double& a1, double& b1, double& a2, double& b2, double lo, double hi) {
  if (a1 < lo) {
    if (a2 <= lo) return false;
    b1 += (b2 - b1) / (a2 - a1) * (lo - a1);
    a1 = lo;
  } else if (a1 > hi) {
    if (a2 >= hi) return false;
    b1 += (b2 - b1) / (a2 - a1) * (hi - a1);
    a1 = hi;
  }
  if (a2 < lo) {
    b2 += (b2 - b1) / (a2 - a1) * (lo - a2);
    a2 = lo;
  } else if (a2 > hi) {
    b2 += (b2 - b1) / (a2 - a1) * (hi - a2);
    a2 = hi;
  }
  return true;
}

// The line cut to a pixel beyond the image on each side, in floating
// point (whole lines far outside would overflow the fixed point), across
// and then down; false when nothing of it is left.
bool cutToDevice(double& x1, double& y1, double& x2, double& y2, const QRect& device) {
  return cutAxis(x1, y1, x2, y2, device.left() - 1, device.right() + 2) &&
         cutAxis(y1, x1, y2, x2, device.top() - 1, device.bottom() + 2);
}

// A pixel under a solid colour added at `coverage` (255ths), as Qt's solid
// Plus takes a span: the saturated sum, then the coverage's share of the
// way from the pixel to it.
inline quint32 addCovered(quint32 d, quint32 s, quint32 coverage) {
  quint32 sum = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    sum |= std::min(((d >> shift) & 0xFFu) + ((s >> shift) & 0xFFu), 255u) << shift;
  }
  if (coverage >= 255) return sum;
  const quint32 rest = 255 - coverage;
  quint32 t = (sum & 0xFF00FFu) * coverage + (d & 0xFF00FFu) * rest;
  t = ((t + ((t >> 8) & 0xFF00FFu) + 0x800080u) >> 8) & 0xFF00FFu;
  quint32 x = ((sum >> 8) & 0xFF00FFu) * coverage + ((d >> 8) & 0xFF00FFu) * rest;
  x = (x + ((x >> 8) & 0xFF00FFu) + 0x800080u) & 0xFF00FF00u;
  return x | t;
}

// The pixels of a hairline's steps: at each step the pixel the line
// passes and the next one across (right of it, or below it), the colour
// weighed by their coverage in 255ths, laid source-over or, `Adding`,
// added as light.
template <bool AcrossIsX, bool Adding = false>
class HairlinePixels {
 public:
  HairlinePixels(const SpanCanvas& canvas, quint32 colour)
      : bits_(SpanCanvasRows::bits(canvas)),
        stride_(SpanCanvasRows::stride(canvas)),
        clip_(SpanCanvasRows::clip(canvas)),
        touched_(SpanCanvasRows::touched(canvas)),
        colour_(colour) {
    for (const QRect& r : clip_) bounds_ |= r;
#if defined(__SSE2__)
    colour4_ = _mm_set1_epi32(static_cast<int>(colour));
#endif
  }
  [[gnu::always_inline]] void step(int along, int across, int first, int second) const {
    const int x = AcrossIsX ? across : along, y = AcrossIsX ? along : across;
    // Both pixels in the one clip rectangle: laid together.
    if (clip_.size() != 1 || !inside(x, y) ||
        !inside(AcrossIsX ? x + 1 : x, AcrossIsX ? y : y + 1)) {
      one(x, y, first);
      one(AcrossIsX ? x + 1 : x, AcrossIsX ? y : y + 1, second);
      return;
    }
    auto* p = reinterpret_cast<quint32*>(bits_ + y * stride_) + x;
    quint32* q =
        AcrossIsX ? p + 1 : reinterpret_cast<quint32*>(reinterpret_cast<uchar*>(p) + stride_);
    if constexpr (Adding) {
#if defined(__SSE2__)
      // Both pixels' channels in 16-bit lanes: the sums and the weighing
      // stay within a lane, so the bytes are addCovered's.
      const __m128i zero = _mm_setzero_si128();
      const __m128i d = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(*p)),
                                           _mm_cvtsi32_si128(static_cast<int>(*q)));
      const __m128i sum = _mm_unpacklo_epi8(_mm_adds_epu8(d, colour4_), zero);
      const __m128i a = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(first)),
                                           _mm_set1_epi16(static_cast<short>(second)));
      const __m128i b = _mm_sub_epi16(_mm_set1_epi16(255), a);
      __m128i t =
          _mm_add_epi16(_mm_mullo_epi16(sum, a), _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), b));
      t = _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)), 8);
      const __m128i r = _mm_packus_epi16(t, t);
      *p = static_cast<quint32>(_mm_cvtsi128_si32(r));
      *q = static_cast<quint32>(_mm_cvtsi128_si32(_mm_srli_si128(r, 4)));
#else
      *p = addCovered(*p, colour_, static_cast<quint32>(first));
      *q = addCovered(*q, colour_, static_cast<quint32>(second));
#endif
    } else {
#if defined(__SSE2__)
      // Each pixel's coverage in both halves of its lane.
      const __m128i pair = _mm_cvtsi32_si128(first | (second << 16));
      const __m128i s = pixel::byteMul4(colour4_, _mm_unpacklo_epi16(pair, pair));
      const __m128i d = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(*p)),
                                           _mm_cvtsi32_si128(static_cast<int>(*q)));
      const __m128i r = pixel::sourceOver4(d, s);
      *p = static_cast<quint32>(_mm_cvtsi128_si32(r));
      *q = static_cast<quint32>(_mm_cvtsi128_si32(_mm_srli_si128(r, 4)));
#else
      *p = pixel::over(*p, pixel::byteMul(colour_, static_cast<quint32>(first)));
      *q = pixel::over(*q, pixel::byteMul(colour_, static_cast<quint32>(second)));
#endif
    }
    if (touched_ != nullptr) {
      touched_->mark(y, x, AcrossIsX ? x + 1 : x);
      if (!AcrossIsX) touched_->mark(y + 1, x, x);
    }
  }

 private:
  bool inside(int x, int y) const {
    return static_cast<unsigned>(x - bounds_.left()) < static_cast<unsigned>(bounds_.width()) &&
           static_cast<unsigned>(y - bounds_.top()) < static_cast<unsigned>(bounds_.height());
  }
  void one(int x, int y, int coverage) const {
    if (!inside(x, y) || coverage <= 0) return;
    if (clip_.size() > 1 && std::none_of(clip_.begin(), clip_.end(),
                                         [&](const QRect& r) { return r.contains(x, y); })) {
      return;
    }
    auto* at = reinterpret_cast<quint32*>(bits_ + y * stride_) + x;
    if constexpr (Adding) {
      *at = addCovered(*at, colour_, static_cast<quint32>(coverage));
    } else {
      *at = pixel::over(*at, pixel::byteMul(colour_, static_cast<quint32>(coverage)));
    }
    if (touched_ != nullptr) touched_->mark(y, x, x);
  }

  uchar* bits_;
  qsizetype stride_;
  std::span<const QRect> clip_;
  TouchedRows* touched_;
  QRect bounds_;
  quint32 colour_;
#if defined(__SSE2__)
  __m128i colour4_;
#endif
};

// One step along the line's long axis: the two pixels across it share the
// step's weight by where the line passes between their centres, the end
// steps weighed by the share of the pixel the line covers along it.
template <class Pixels>
void hairlineSteps(int a1, int a2, int across, int inc, const Pixels& pixels) {
  int at = a1 >> 6;
  const int last = a2 >> 6;
  int startShare, endShare;
  if (at == last) {
    startShare = a2 - a1;
    endShare = 0;
  } else {
    startShare = 64 - (a1 & 63);
    endShare = a2 & 63;
  }
  const auto weighed = [&](int share) {
    const int weight = static_cast<quint8>(across >> 8);
    pixels.step(at, across >> 16, (255 - weight) * share >> 6, weight * share >> 6);
  };
  weighed(startShare);
  across += inc;
  for (++at; at < last; ++at, across += inc) {
    const int weight = static_cast<quint8>(across >> 8);
    pixels.step(at, across >> 16, 255 - weight, weight);
  }
  if (endShare != 0) weighed(endShare);
}

// A line from (a1, c1) to (a2, c2) in 26.6 fixed point, a along its long
// axis and c across it: stepped from its top or left end.
// A cap lengthens its end by half a pixel, the start's moving the line's
// place across by half a step, as Qt's line drawing does.
template <bool AcrossIsX, bool Adding = false>
void hairlineAlong(int a1, int a2, int c1, int c2, int caps, const SpanCanvas& canvas,
                   quint32 colour) {
  const int inc = fixedDiv(c2 - c1, a2 - a1);
  if (a1 > a2) {
    std::swap(a1, a2);
    std::swap(c1, c2);
    caps = ((caps & kCapBegin) << 1) | ((caps & kCapEnd) >> 1);
  }
  int across = (c1 - 32) * 1024 - ((((a1 & 63) - 32) * inc) >> 6);
  if ((caps & kCapBegin) != 0) {
    a1 -= 32;
    across -= inc >> 1;
  }
  if ((caps & kCapEnd) != 0) a2 += 32;
  hairlineSteps(a1, a2, across, inc, HairlinePixels<AcrossIsX, Adding>(canvas, colour));
}

// A line between two points on the device with the given caps, as Qt
// draws each segment: nothing where both ends fall on the same 26.6 point,
// whatever the caps.
template <bool Adding = false>
void deviceHairline(double x1, double y1, double x2, double y2, int caps, const SpanCanvas& canvas,
                    quint32 colour) {
  if (!cutToDevice(x1, y1, x2, y2, SpanCanvasRows::device(canvas))) return;
  // 26.6 fixed point, truncated.
  const int fx1 = static_cast<int>(x1 * 64), fy1 = static_cast<int>(y1 * 64);
  const int fx2 = static_cast<int>(x2 * 64), fy2 = static_cast<int>(y2 * 64);
  const int dx = fx2 - fx1, dy = fy2 - fy1;
  if (std::abs(dx) < std::abs(dy)) {
    hairlineAlong<true, Adding>(fy1, fy2, fx1, fx2, caps, canvas, colour);  // down the rows
  } else if (dx != 0) {
    hairlineAlong<false, Adding>(fx1, fx2, fy1, fy2, caps, canvas, colour);  // along the columns
  }
}

// Qt's cosmetic stroker flattens a curve on the device by halving it (at
// most six times) until both control points lie within a quarter of the
// chord's taxicab length of the chord, as measured by the cross product
// with the chord, which it does not normalise; the same arithmetic in the
// same order gives the same segments.
constexpr int kHairlineSplits = 6;

// The first piece takes the curve's start cap, the last its end cap.
template <class Segment>
void hairlineCubic(QPointF s, QPointF c1, QPointF c2, QPointF e, int splits, int caps,
                   const Segment& segment) {
  const double dx = s.x() - e.x(), dy = s.y() - e.y();
  const double reach = 0.25 * (std::abs(dx) + std::abs(dy));
  const auto off = [&](QPointF c) {
    return std::abs(dx * (e.y() - c.y()) - dy * (e.x() - c.x())) >= reach;
  };
  if (splits == 0 || !(off(c1) || off(c2))) {
    segment(s, e, caps);
    return;
  }
  const auto half = [](QPointF a, QPointF b) {
    return QPointF((a.x() + b.x()) * 0.5, (a.y() + b.y()) * 0.5);
  };
  const QPointF s1 = half(s, c1), e1 = half(e, c2), m = half(c1, c2);
  const QPointF s2 = half(s1, m), e2 = half(e1, m), mid = half(e2, s2);
  hairlineCubic(s, s1, s2, mid, splits - 1, caps & kCapBegin, segment);
  hairlineCubic(mid, e2, e1, e, splits - 1, caps & kCapEnd, segment);
}

}  // namespace

bool SpanRows::hairline(const SpanCanvas& canvas, const QLineF& line, const QPen& pen) {
  const double scale = SpanCanvasRows::scale(canvas);
  if (!SpanCanvasRows::usable(canvas) || !fullWeightPen(pen, scale)) return false;
  const quint32 colour = qPremultiply(pen.color().rgba64()).toArgb32();
  const QPointF offset = SpanCanvasRows::offset(canvas);
  double x1 = scale * line.x1() + offset.x(), y1 = scale * line.y1() + offset.y();
  double x2 = scale * line.x2() + offset.x(), y2 = scale * line.y2() + offset.y();
  if (line.p1() == line.p2()) {
    // Qt draws a point: the pixel nearest it.
    HairlinePixels<true>(canvas, colour).step(qRound(y1), qRound(x1), 255, 0);
    return true;
  }
  deviceHairline(x1, y1, x2, y2, capsOf(pen), canvas, colour);
  return true;
}

namespace {

template <bool Adding>
bool hairlinesAlong(const SpanCanvas& canvas, const QPainterPath& path, const QPen& pen) {
  const double scale = SpanCanvasRows::scale(canvas);
  if (!fullWeightPen(pen, scale)) return false;
  // Qt caps only an open subpath's two ends (a subpath is closed when it
  // ends where it began): the first segment's start and the last's end.
  const int count = path.elementCount();
  const int caps = capsOf(pen);
  const quint32 colour = qPremultiply(pen.color().rgba64()).toArgb32();
  const QPointF offset = SpanCanvasRows::offset(canvas);
  const auto device = [&](int i) {
    const QPainterPath::Element& e = path.elementAt(i);
    return QPointF(scale * e.x + offset.x(), scale * e.y + offset.y());
  };
  // Each segment on its own: Qt's smooth line drawing keeps nothing from
  // one segment to the next, and a segment of no length draws nothing.
  const auto segment = [&](QPointF a, QPointF b, int ends) {
    deviceHairline<Adding>(a.x(), a.y(), b.x(), b.y(), ends, canvas, colour);
  };
  QPointF from;
  int start = 0;
  int end = 0;  // one past the subpath's last element
  bool open = false;
  for (int i = 0; i < count; ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    if (e.isMoveTo()) {
      start = i;
      end = i + 1;
      while (end < count && !path.elementAt(end).isMoveTo()) ++end;
      const QPainterPath::Element& last = path.elementAt(end - 1);
      open = last.x != e.x || last.y != e.y;
    }
    const QPointF to = device(e.isCurveTo() ? i + 2 : i);
    const int next = e.isCurveTo() ? i + 3 : i + 1;
    int ends = kNoCaps;
    if (open) {
      if (i == start + 1) ends |= caps & kCapBegin;
      if (next == end) ends |= caps & kCapEnd;
    }
    if (e.isLineTo()) {
      segment(from, to, ends);
    } else if (e.isCurveTo()) {
      hairlineCubic(from, device(i), device(i + 1), to, kHairlineSplits, ends, segment);
      i += 2;
    }
    from = to;
  }
  return true;
}

}  // namespace

bool SpanRows::hairlinePath(const SpanCanvas& canvas, const QPainterPath& path, const QPen& pen) {
  return SpanCanvasRows::usable(canvas) && hairlinesAlong<false>(canvas, path, pen);
}

bool SpanRows::addedHairlinePath(const SpanCanvas& canvas, const QPainterPath& path,
                                 const QPen& pen) {
  return !SpanCanvasRows::usable(canvas) && hairlinesAlong<true>(canvas, path, pen);
}

namespace {

// Qt's line rasteriser works in 16.16 fixed point in 32-bit integers,
// whose sums wrap where a slope is near infinite; so do these.
using Fixed = std::int32_t;
constexpr Fixed kOne = 65536;

inline Fixed wrap(std::int64_t v) {
  return static_cast<Fixed>(static_cast<std::uint32_t>(v));
}
inline Fixed plus(Fixed a, Fixed b) {
  return wrap(std::int64_t{a} + b);
}
inline Fixed fixedOf(int i) {
  return wrap(std::int64_t{i} * kOne);
}
inline int intOf(Fixed f) {
  return f >> 16;
}
inline Fixed fixedMul(Fixed x, Fixed y) {
  return wrap((std::int64_t{x} * y) >> 16);
}
// The product taken in 32 bits before its shift.
inline Fixed fastMul(Fixed x, Fixed y) {
  return wrap(std::int64_t{x} * y) >> 16;
}
// Truncated, held within the type where a slope is near infinite.
inline Fixed fixedOf(double x) {
  const double t = x * kOne;
  if (t > static_cast<double>(std::numeric_limits<Fixed>::max())) {
    return std::numeric_limits<Fixed>::max();
  }
  if (t < static_cast<double>(std::numeric_limits<Fixed>::min())) {
    return std::numeric_limits<Fixed>::min();
  }
  return static_cast<Fixed>(t);
}
// A division by zero as a number well outside the pixels.
inline double safeDiv(double x, double y) {
  if (y == 0) return x > 0 ? 1e20 : -1e20;
  return x / y;
}
inline QPointF floor64th(QPointF p) {
  return {std::floor(p.x() * 64) * (1 / 64.0), std::floor(p.y() * 64) * (1 / 64.0)};
}

// The share of the pixel column x, between rows top and bottom, that lies
// left of an edge crossing them from `leftX` to `rightX` (its slope and
// inverse), in the rasteriser's own approximations.
Fixed leftShare(int x, Fixed top, Fixed bottom, Fixed leftX, Fixed rightX, Fixed slope,
                Fixed invSlope) {
  const Fixed x0 = fixedOf(x);
  const Fixed x1 = plus(x0, kOne);
  const Fixed leftY =
      plus(top, fixedMul(wrap(std::int64_t{x0} - (slope > 0 ? leftX : rightX)), invSlope));
  const Fixed rightY = plus(leftY, invSlope);
  const Fixed height = wrap(std::int64_t{bottom} - top);
  const auto minus = [](Fixed a, Fixed b) { return wrap(std::int64_t{a} - b); };
  if (leftX >= x0 && rightX <= x1) {
    return fixedMul(height, plus(minus(leftX, x0), minus(rightX, leftX) >> 1));
  }
  if (leftX >= x1) return height;
  if (leftX >= x0) {
    return minus(height, fastMul(minus(x1, leftX) >> 1,
                                 slope > 0 ? minus(rightY, top) : minus(bottom, rightY)));
  }
  if (rightX <= x0) return 0;
  if (rightX <= x1) {
    return fastMul(minus(rightX, x0) >> 1, slope > 0 ? minus(bottom, leftY) : minus(leftY, top));
  }
  return slope > 0 ? plus(minus(bottom, rightY), minus(rightY, leftY) >> 1)
                   : plus(minus(rightY, top), minus(leftY, rightY) >> 1);
}

// Lays runs of a row at a coverage in 255ths, as Qt's solid fill lays its
// spans: source-over or, `Adding`, added as light. The rows come in order,
// so each row is marked as touched once, from its first pixel to its last.
template <bool Adding>
class CoverageRuns {
 public:
  CoverageRuns(const SpanCanvas& canvas, quint32 colour, const QRect& clip)
      : bits_(SpanCanvasRows::bits(canvas)),
        stride_(SpanCanvasRows::stride(canvas)),
        touched_(SpanCanvasRows::touched(canvas)),
        clip_(clip),
        colour_(colour) {
#if defined(__SSE2__)
    colour4_ = _mm_cvtsi32_si128(static_cast<int>(colour));
#endif
  }
  CoverageRuns(const CoverageRuns&) = delete;
  CoverageRuns& operator=(const CoverageRuns&) = delete;
  ~CoverageRuns() {
    flush();
  }

  void operator()(int x, int len, int y, int coverage) {
    if (coverage <= 0 || len <= 0) return;
    const int x0 = std::max(x, clip_.left());
    const int x1 = std::min(x + len - 1, clip_.right());
    if (x0 > x1 || y < clip_.top() || y > clip_.bottom()) return;
    if (y != row_) {
      flush();
      row_ = y;
      line_ = reinterpret_cast<quint32*>(bits_ + y * stride_);
      first_ = x0;
    }
    last_ = std::max(last_, x1);
    first_ = std::min(first_, x0);
    const auto cov = static_cast<quint32>(std::min(coverage, 255));
    if constexpr (Adding) {
      for (int i = x0; i <= x1; ++i) line_[i] = added(line_[i], cov);
    } else {
      const quint32 s = pixel::byteMul(colour_, cov);
      if (x1 - x0 >= 3) {
        pixel::overRow(line_ + x0, x1 - x0 + 1, s);
      } else {
        for (int i = x0; i <= x1; ++i) line_[i] = pixel::over(line_[i], s);
      }
    }
  }

 private:
  void flush() {
    if (touched_ != nullptr && row_ != INT_MIN) touched_->mark(row_, first_, last_);
    last_ = INT_MIN;
  }
  // addCovered, its channels in 16-bit lanes.
  quint32 added(quint32 d, quint32 cov) const {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i d4 = _mm_cvtsi32_si128(static_cast<int>(d));
    const __m128i sum = _mm_unpacklo_epi8(_mm_adds_epu8(d4, colour4_), zero);
    const __m128i a = _mm_set1_epi16(static_cast<short>(cov));
    const __m128i b = _mm_sub_epi16(_mm_set1_epi16(255), a);
    __m128i t =
        _mm_add_epi16(_mm_mullo_epi16(sum, a), _mm_mullo_epi16(_mm_unpacklo_epi8(d4, zero), b));
    t = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)),
                       8);
    return static_cast<quint32>(_mm_cvtsi128_si32(_mm_packus_epi16(t, t)));
#else
    return addCovered(d, colour_, cov);
#endif
  }

  uchar* bits_;
  qsizetype stride_;
  TouchedRows* touched_;
  QRect clip_;
  quint32 colour_;
#if defined(__SSE2__)
  __m128i colour4_;
#endif
  int row_ = INT_MIN;
  quint32* line_ = nullptr;
  int first_ = 0;
  int last_ = INT_MIN;
};

// Qt's anti-aliased line rasteriser (what its raster engine draws a lone
// straight segment with, under a pen wider than a device pixel with flat
// or square ends): the segment a–b on the device widened to `width` times
// its length, each pixel's coverage worked out in the same fixed point
// and the same order, so the same spans. False, drawing nothing, for a
// segment that reaches past the clip, and for an upright or level one on
// a clip past what Qt's 16.16 holds.
template <class Runs>
bool rasterLine(QPointF a, QPointF b, double width, bool squareCap, const QRect& clip, Runs& add) {
  if (a == b || !(width > 0.0) || clip.isEmpty()) return true;
  QPointF pa = a;
  QPointF pb = b;
  if (squareCap) {
    const QPointF delta = pb - pa;
    pa -= (0.5 * width) * delta;
    pb += (0.5 * width) * delta;
  }
  // A segment past the clip is cut first, in arithmetic whose pixels
  // ours do not follow: Qt draws it.
  const QRectF bounds = lineClipBounds(a, b, width, clip);
  if (!bounds.contains(pa) || !bounds.contains(pb)) return false;
  LineColumns columns;
  switch (lineColumns(a, b, pa, pb, width, clip, columns)) {
    case LineColumns::Kind::nothing:
      return true;
    case LineColumns::Kind::beyond:
      return false;
    case LineColumns::Kind::columns:
      for (int y = columns.firstRow; y <= columns.lastRow; ++y) {
        for (int i = 0; i < columns.n; ++i) {
          add(columns.x[i], columns.len[i], y, columns.coverage(y, i));
        }
      }
      return true;
    case LineColumns::Kind::slanted:
      break;
  }

  if (pa.y() > pb.y()) std::swap(pa, pb);
  QPointF delta = pb - pa;
  delta *= 0.5 * width;
  const QPointF perp(delta.y(), -delta.x());
  QPointF top, left, right, bottom;
  if (pa.x() < pb.x()) {
    top = pa + perp;
    left = pa - perp;
    right = pb + perp;
    bottom = pb - perp;
  } else {
    top = pa - perp;
    left = pb - perp;
    right = pa + perp;
    bottom = pb + perp;
  }
  top = floor64th(top);
  bottom = floor64th(bottom);
  left = floor64th(left);
  right = floor64th(right);
  const double topBound = std::clamp(top.y(), double(clip.top()), double(clip.bottom()));
  const double bottomBound = std::clamp(bottom.y(), double(clip.top()), double(clip.bottom()));

  const QPointF topLeftEdge = left - top;
  const QPointF topRightEdge = right - top;
  const QPointF bottomLeftEdge = bottom - left;
  const QPointF bottomRightEdge = bottom - right;
  const double topLeftSlope = safeDiv(topLeftEdge.x(), topLeftEdge.y());
  const double bottomLeftSlope = safeDiv(bottomLeftEdge.x(), bottomLeftEdge.y());
  const double topRightSlope = safeDiv(topRightEdge.x(), topRightEdge.y());
  const double bottomRightSlope = safeDiv(bottomRightEdge.x(), bottomRightEdge.y());
  const Fixed topLeftSlopeFP = fixedOf(topLeftSlope);
  const Fixed topRightSlopeFP = fixedOf(topRightSlope);
  const Fixed bottomLeftSlopeFP = fixedOf(bottomLeftSlope);
  const Fixed bottomRightSlopeFP = fixedOf(bottomRightSlope);
  const Fixed invTopLeftSlopeFP = fixedOf(safeDiv(1, topLeftSlope));
  const Fixed invTopRightSlopeFP = fixedOf(safeDiv(1, topRightSlope));
  const Fixed invBottomLeftSlopeFP = fixedOf(safeDiv(1, bottomLeftSlope));
  const Fixed invBottomRightSlopeFP = fixedOf(safeDiv(1, bottomRightSlope));

  const int topRow = static_cast<int>(topBound);
  const Fixed iTopFP = fixedOf(topRow);
  const Fixed iLeftFP = fixedOf(static_cast<int>(left.y()));
  const Fixed iRightFP = fixedOf(static_cast<int>(right.y()));
  const Fixed iBottomFP = fixedOf(static_cast<int>(bottomBound));
  Fixed leftAf = fixedOf(top.x() + (topRow - top.y()) * topLeftSlope);
  Fixed rightAf = fixedOf(top.x() + (topRow - top.y()) * topRightSlope);
  Fixed leftBf = 0;
  Fixed rightBf = 0;
  if (iLeftFP < iTopFP) leftBf = fixedOf(left.x() + (topRow - left.y()) * bottomLeftSlope);
  if (iRightFP < iTopFP) rightBf = fixedOf(right.x() + (topRow - right.y()) * bottomRightSlope);

  const Fixed yTopFP = fixedOf(top.y());
  const Fixed yLeftFP = fixedOf(left.y());
  const Fixed yRightFP = fixedOf(right.y());
  const Fixed yBottomFP = fixedOf(bottom.y());
  Fixed rowTop = std::max(iTopFP, yTopFP);
  Fixed topLeftAf = plus(leftAf, fixedMul(topLeftSlopeFP, rowTop - iTopFP));
  Fixed topRightAf = plus(rightAf, fixedMul(topRightSlopeFP, rowTop - iTopFP));

  for (Fixed yFP = iTopFP; yFP <= iBottomFP; yFP += kOne) {
    const Fixed rowBottomLeft = std::min(yFP + kOne, yLeftFP);
    const Fixed rowBottomRight = std::min(yFP + kOne, yRightFP);
    const Fixed rowTopLeft = std::max(yFP, yLeftFP);
    const Fixed rowTopRight = std::max(yFP, yRightFP);
    const Fixed rowBottom = std::min(yFP + kOne, yBottomFP);
    const int y = intOf(yFP);
    Fixed topLeftBf, bottomLeftAf, topRightBf, bottomRightAf, bottomLeftBf, bottomRightBf;
    if (yFP == iLeftFP) {
      leftBf = fixedOf(left.x() + (y - left.y()) * bottomLeftSlope);
      topLeftBf = plus(leftBf, fixedMul(bottomLeftSlopeFP, rowTopLeft - yFP));
      bottomLeftAf = plus(leftAf, fixedMul(topLeftSlopeFP, rowBottomLeft - yFP));
    } else {
      topLeftBf = leftBf;
      bottomLeftAf = plus(leftAf, topLeftSlopeFP);
    }
    if (yFP == iRightFP) {
      rightBf = fixedOf(right.x() + (y - right.y()) * bottomRightSlope);
      topRightBf = plus(rightBf, fixedMul(bottomRightSlopeFP, rowTopRight - yFP));
      bottomRightAf = plus(rightAf, fixedMul(topRightSlopeFP, rowBottomRight - yFP));
    } else {
      topRightBf = rightBf;
      bottomRightAf = plus(rightAf, topRightSlopeFP);
    }
    if (yFP == iBottomFP) {
      bottomLeftBf = plus(leftBf, fixedMul(bottomLeftSlopeFP, rowBottom - yFP));
      bottomRightBf = plus(rightBf, fixedMul(bottomRightSlopeFP, rowBottom - yFP));
    } else {
      bottomLeftBf = plus(leftBf, bottomLeftSlopeFP);
      bottomRightBf = plus(rightBf, bottomRightSlopeFP);
    }
    int leftMin, leftMax, rightMin, rightMax;
    if (yFP < iLeftFP) {
      leftMin = intOf(bottomLeftAf);
      leftMax = intOf(topLeftAf);
    } else if (yFP == iLeftFP) {
      leftMin = intOf(std::max(bottomLeftAf, topLeftBf));
      leftMax = intOf(std::max(topLeftAf, bottomLeftBf));
    } else {
      leftMin = intOf(topLeftBf);
      leftMax = intOf(bottomLeftBf);
    }
    leftMin = std::clamp(leftMin, clip.left(), clip.right());
    leftMax = std::clamp(leftMax, clip.left(), clip.right());
    if (yFP < iRightFP) {
      rightMin = intOf(topRightAf);
      rightMax = intOf(bottomRightAf);
    } else if (yFP == iRightFP) {
      rightMin = intOf(std::min(topRightAf, bottomRightBf));
      rightMax = intOf(std::min(bottomRightAf, topRightBf));
    } else {
      rightMin = intOf(bottomRightBf);
      rightMax = intOf(topRightBf);
    }
    rightMin = std::clamp(rightMin, clip.left(), clip.right());
    rightMax = std::clamp(rightMax, clip.left(), clip.right());
    leftMax = std::min(leftMax, rightMax);
    rightMin = std::max(rightMin, leftMin);

    const Fixed rowHeight = rowBottom - rowTop;
    // What the right edge leaves out of pixel x.
    const auto rightOut = [&](int x) {
      Fixed out = 0;
      if (yFP <= iRightFP) {
        out = plus(out, wrap(std::int64_t{rowBottomRight - rowTop} -
                             leftShare(x, rowTop, rowBottomRight, topRightAf, bottomRightAf,
                                       topRightSlopeFP, invTopRightSlopeFP)));
      }
      if (yFP >= iRightFP) {
        out = plus(out, wrap(std::int64_t{rowBottom - rowTopRight} -
                             leftShare(x, rowTopRight, rowBottom, bottomRightBf, topRightBf,
                                       bottomRightSlopeFP, invBottomRightSlopeFP)));
      }
      return out;
    };
    int x = leftMin;
    for (; x <= leftMax; ++x) {
      Fixed out = 0;
      if (yFP <= iLeftFP) {
        out = plus(out, leftShare(x, rowTop, rowBottomLeft, bottomLeftAf, topLeftAf, topLeftSlopeFP,
                                  invTopLeftSlopeFP));
      }
      if (yFP >= iLeftFP) {
        out = plus(out, leftShare(x, rowTopLeft, rowBottom, topLeftBf, bottomLeftBf,
                                  bottomLeftSlopeFP, invBottomLeftSlopeFP));
      }
      if (x >= rightMin) out = plus(out, rightOut(x));
      add(x, 1, y, intOf(wrap(std::int64_t{255} * wrap(std::int64_t{rowHeight} - out))));
    }
    if (x < rightMin) {
      add(x, rightMin - x, y, intOf(255 * rowHeight));
      x = rightMin;
    }
    for (; x <= rightMax; ++x)
      add(x, 1, y, intOf(wrap(std::int64_t{255} * wrap(std::int64_t{rowHeight} - rightOut(x)))));

    leftAf = plus(leftAf, topLeftSlopeFP);
    leftBf = plus(leftBf, bottomLeftSlopeFP);
    rightAf = plus(rightAf, topRightSlopeFP);
    rightBf = plus(rightBf, bottomRightSlopeFP);
    topLeftAf = leftAf;
    topRightAf = rightAf;
    rowTop = yFP + kOne;
  }
  return true;
}

}  // namespace

bool SpanRows::wideLine(const SpanCanvas& canvas, const QLineF& line, const QPen& pen) {
  const double scale = SpanCanvasRows::scale(canvas);
  const std::span<const QRect> clips = SpanCanvasRows::clip(canvas);
  if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern || pen.isCosmetic() ||
      !(pen.widthF() * scale > 1) || pen.capStyle() == Qt::RoundCap || clips.size() != 1) {
    return false;
  }
  // A point: nothing under flat caps; a square cap is left to Qt.
  if (line.p1() == line.p2()) return pen.capStyle() == Qt::FlatCap;
  const QRect clip = clips[0] & SpanCanvasRows::device(canvas);
  const quint32 colour = qPremultiply(pen.color().rgba64()).toArgb32();
  const QPointF offset = SpanCanvasRows::offset(canvas);
  const QPointF a(scale * line.x1() + offset.x(), scale * line.y1() + offset.y());
  const QPointF b(scale * line.x2() + offset.x(), scale * line.y2() + offset.y());
  const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
  // Qt's pixels of a segment shorter than a device pixel (two under a
  // scale) are not its rasteriser's alone (found by comparison): Qt's.
  if (length < (scale == 1 ? 1 : 2)) return false;
  const double width = pen.widthF() * scale / length;
  const bool square = pen.capStyle() == Qt::SquareCap;
  if (SpanCanvasRows::usable(canvas)) {
    CoverageRuns<false> runs(canvas, colour, clip);
    return rasterLine(a, b, width, square, clip, runs);
  }
  CoverageRuns<true> runs(canvas, colour, clip);
  return rasterLine(a, b, width, square, clip, runs);
}

// Stacked flat discs over rows written as runs: see FlatDiscRows.

bool FlatDiscRows::prepare(const SpanCanvas& canvas, std::span<const SpanRows::FlatDisc> discs,
                           const QColor& colour) {
  const std::span<const QRect> clip = SpanCanvasRows::clip(canvas);
  const QRect device = SpanCanvasRows::device(canvas);
  if (!SpanCanvasRows::usable(canvas) || clip.size() != 1 || clip[0] != device ||
      device.isEmpty() || discs.size() > std::size_t{kMaxDiscs})
    return false;
  colour_ = qPremultiply(colour.rgba64()).toArgb32();
  // Nothing to lay in a clear colour, as fillFlatDiscs lays nothing.
  discs_ = colour_ == 0 ? 0 : static_cast<int>(discs.size());
  top_ = device.top();
  height_ = device.height();
  width_ = device.width();
  const auto n = static_cast<std::size_t>(discs_);
  ends_.assign(n * static_cast<std::size_t>(height_) * 2, 0);
#if defined(QV_PIXEL_WIDE)
  wide_ = pixel::wideLoops();
  if (wide_) multiplier_ = roundingMultiplier(255 - static_cast<int>(colour_ >> 24));
#endif
  discRowEnds(discs.first(n), SpanCanvasRows::scale(canvas), SpanCanvasRows::offset(canvas), device,
              [&](std::size_t k, int y, bool down, int at) {
                ends_[(static_cast<std::size_t>(y - top_) * n + k) * 2 + (down ? 1 : 0)] = at;
              });
  return true;
}

int FlatDiscRows::stretches(int y, int* ends, int* depths) const {
  int starts[kMaxDiscs], stops[kMaxDiscs];
  int n = 0;
  if (y >= top_ && y < top_ + height_) {
    const int* at = ends_.data() + static_cast<std::size_t>(y - top_) * discs_ * 2;
    for (int k = 0; k < discs_; ++k) {
      const int from = std::max(std::min(at[2 * k], at[2 * k + 1]), 0);
      const int to = std::min(std::max(at[2 * k], at[2 * k + 1]), width_);
      if (from >= to) continue;
      starts[n] = from;
      stops[n] = to;
      ++n;
    }
  }
  std::sort(starts, starts + n);
  std::sort(stops, stops + n);
  // A pixel lies under the discs begun at or before it less those ended.
  int count = 0, depth = 0, i = 0, j = 0, x = 0;
  while (x < width_) {
    while (i < n && starts[i] <= x) ++depth, ++i;
    while (j < n && stops[j] <= x) --depth, ++j;
    int next = width_;
    if (i < n) next = std::min(next, starts[i]);
    if (j < n) next = std::min(next, stops[j]);
    ends[count] = next;
    depths[count++] = depth;
    x = next;
  }
  return count;
}

#if defined(QV_PIXEL_WIDE)
namespace {

// A pixel under `depth` layers by the eight-pixel loops' steps.
[[gnu::target("avx2")]] quint32 stackedWide(quint32 pixel, int depth, quint32 colour,
                                            int multiplier) {
  const StackedOver8 over(colour, multiplier);
  return static_cast<quint32>(
      _mm256_cvtsi256_si32(over.timesEqual<0>(_mm256_set1_epi32(static_cast<int>(pixel)), depth)));
}

}  // namespace
#endif

quint32 FlatDiscRows::stacked(quint32 pixel, int depth) const {
#if defined(QV_PIXEL_WIDE)
  if (wide_) return stackedWide(pixel, depth, colour_, multiplier_);
#endif
  for (int k = 0; k < depth; ++k) pixel = pixel::over(pixel, colour_);
  return pixel;
}

}  // namespace qv::ui
