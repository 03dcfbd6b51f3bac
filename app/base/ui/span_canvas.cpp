#include "base/ui/span_canvas.h"

#include "base/ui/bit_runs.h"
#include "base/ui/pixel_sse2.h"

#include <QImage>
#include <QPaintEngine>
#include <QRegion>
#include <QRgba64>
#include <QTransform>
#include <QtMath>

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace qv::ui {

namespace {

// Whether a device coordinate lies on a pixel edge.
bool whole(double v) {
  return v == std::floor(v);
}

using pixel::byteMul;

// (x × a + y × b) / 255 on each channel, as Qt interpolates a pixel.
inline quint32 interpolate255(quint32 x, quint32 a, quint32 y, quint32 b) {
  quint32 t = (x & 0xFF00FFu) * a + (y & 0xFF00FFu) * b;
  t = ((t + ((t >> 8) & 0xFF00FFu) + 0x800080u) >> 8) & 0xFF00FFu;
  x = ((x >> 8) & 0xFF00FFu) * a + ((y >> 8) & 0xFF00FFu) * b;
  x = (x + ((x >> 8) & 0xFF00FFu) + 0x800080u) & 0xFF00FF00u;
  return x | t;
}

inline quint32 addSaturated(quint32 d, quint32 s) {
#if defined(__SSE2__)
  return static_cast<quint32>(_mm_cvtsi128_si32(_mm_adds_epu8(
      _mm_cvtsi32_si128(static_cast<int>(d)), _mm_cvtsi32_si128(static_cast<int>(s)))));
#else
  quint32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const quint32 c = std::min(((d >> shift) & 0xFFu) + ((s >> shift) & 0xFFu), 255u);
    out |= c << shift;
  }
  return out;
#endif
}

// floor for the coordinates of a layer, without a library call.
inline int floorInt(double v) {
  const int i = static_cast<int>(v);
  return i - (v < i ? 1 : 0);
}

inline quint32 sourceOver(quint32 d, quint32 s) {
  return pixel::over(d, s);
}

// A source pixel onto a destination pixel with coverage `cov` (0..255), as
// Qt blends a solid colour along an anti-aliased span.
inline quint32 blendCovered(quint32 d, quint32 s, quint32 cov, bool plus) {
  if (plus) {
    const quint32 full = addSaturated(d, s);
    return cov == 255 ? full : interpolate255(full, cov, d, 255 - cov);
  }
  return sourceOver(d, cov == 255 ? s : byteMul(s, cov));
}

#if defined(__SSE2__)
using pixel::sourceOver4;
#endif

#if defined(__SSE2__)
// Four premultiplied pixels × a / 255 (a on each 16-bit lane).
inline __m128i byteMul4(__m128i x, __m128i a) {
  const __m128i mask = _mm_set1_epi32(0x00FF00FF);
  const __m128i half = _mm_set1_epi16(0x80);
  __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(x, 8), a);
  __m128i rb = _mm_mullo_epi16(_mm_and_si128(x, mask), a);
  rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
  ag = _mm_andnot_si128(mask, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
  return _mm_or_si128(ag, rb);
}
#endif

#if defined(__SSE2__)
// Four table entries at the indices (already clamped to the table).
inline __m128i lookUp4(const quint32* table, __m128 at) {
  alignas(16) int index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvttps_epi32(at));
  return _mm_set_epi32(static_cast<int>(table[index[3]]), static_cast<int>(table[index[2]]),
                       static_cast<int>(table[index[1]]), static_cast<int>(table[index[0]]));
}

// blendCovered's sum added as light for four pixels, each pixel's
// coverage in both 16-bit halves of its lane: the saturated sum weighed
// against the pixel by the coverage (each channel's sums stay within 16
// bits; a coverage of 255 gives the sum, 0 the pixel).
inline __m128i addCovered4(__m128i d, __m128i s, __m128i a) {
  const __m128i mask = _mm_set1_epi32(0x00FF00FF);
  const __m128i half = _mm_set1_epi16(0x80);
  const __m128i full = _mm_adds_epu8(d, s);
  const __m128i b = _mm_sub_epi16(_mm_set1_epi16(255), a);
  __m128i rb = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(full, mask), a),
                             _mm_mullo_epi16(_mm_and_si128(d, mask), b));
  __m128i ag = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(full, 8), a),
                             _mm_mullo_epi16(_mm_srli_epi16(d, 8), b));
  rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
  ag = _mm_andnot_si128(mask, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
  return _mm_or_si128(ag, rb);
}

inline void blend4(quint32* line, int x, __m128i s, bool plus) {
  auto* at = reinterpret_cast<__m128i*>(line + x);
  const __m128i d = _mm_loadu_si128(at);
  _mm_storeu_si128(at, plus ? _mm_adds_epu8(d, s) : sourceOver4(d, s));
}
#endif

constexpr double kLastEntry = GradientTable::kSize - 1;

// For each byte a, a factor m with (c·m + 2¹⁴) >> 15 equal to Qt's
// c × a / 255 (BYTE_MUL's rounding) for every byte c, or −1 where none is
// (five values of a): one rounding multiply a channel instead of Qt's
// multiply, two adds and two shifts.
constexpr std::array<short, 256> kByteMulFactor = [] {
  std::array<short, 256> out{};
  for (int a = 0; a < 256; ++a) {
    out[static_cast<std::size_t>(a)] = -1;
    const int near = (a * 32768 + 127) / 255;
    for (int m = std::max(near - 2, 0); m <= std::min(near + 2, 32767); ++m) {
      bool all = true;
      for (int c = 0; c < 256 && all; ++c) {
        const int t = c * a;
        all = (((c * m) >> 14) + 1) >> 1 == (t + (t >> 8) + 0x80) >> 8;
      }
      if (all) {
        out[static_cast<std::size_t>(a)] = static_cast<short>(m);
        break;
      }
    }
  }
  return out;
}();

// Eight pixels at a time where the processor has AVX2 (the same sums lane
// by lane as the four-pixel loops); chosen when the program runs, so the
// build stays for any x86-64. Each loop returns where it stopped.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QV_SPANS_WIDE 1
namespace wide {

#define QV_AVX2 __attribute__((target("avx2")))

using pixel::sourceOver8;

QV_AVX2 inline void blend8(quint32* line, int x, __m256i s, bool plus) {
  auto* at = reinterpret_cast<__m256i*>(line + x);
  const __m256i d = _mm256_loadu_si256(at);
  _mm256_storeu_si256(at, plus ? _mm256_adds_epu8(d, s) : sourceOver8(d, s));
}

// Eight table entries by eight plain loads: on the processors measured a
// gather instruction takes longer than the loads and inserts together.
QV_AVX2 inline __m256i lookUp8(const quint32* table, __m256 at) {
  const __m256i index = _mm256_cvttps_epi32(at);
#if defined(__x86_64__)
  const __m128i low = _mm256_castsi256_si128(index);
  const __m128i high = _mm256_extracti128_si256(index, 1);
  const auto q0 = static_cast<quint64>(_mm_cvtsi128_si64(low));
  const auto q1 = static_cast<quint64>(_mm_extract_epi64(low, 1));
  const auto q2 = static_cast<quint64>(_mm_cvtsi128_si64(high));
  const auto q3 = static_cast<quint64>(_mm_extract_epi64(high, 1));
  const auto entry = [table](quint64 pair, int half) {
    return static_cast<int>(table[static_cast<quint32>(pair >> (32 * half))]);
  };
  return _mm256_setr_epi32(entry(q0, 0), entry(q0, 1), entry(q1, 0), entry(q1, 1), entry(q2, 0),
                           entry(q2, 1), entry(q3, 0), entry(q3, 1));
#else
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
#endif
}

QV_AVX2 int radial(quint32* line, int x, int to, float dx0, float dy2, float k,
                   const quint32* table, bool plus) {
  const __m256 kV = _mm256_set1_ps(k);
  const __m256 dy2V = _mm256_set1_ps(dy2);
  const __m256 halfV = _mm256_set1_ps(0.5f);
  const __m256 lastV = _mm256_set1_ps(static_cast<float>(kLastEntry));
  const __m256 step = _mm256_set1_ps(8.0f);
  __m256 dx = _mm256_add_ps(_mm256_set1_ps(dx0), _mm256_set_ps(7, 6, 5, 4, 3, 2, 1, 0));
  for (; x + 7 <= to; x += 8) {
    const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), dy2V);
    const __m256 at =
        _mm256_min_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sqrt_ps(d2), kV), halfV), lastV);
    blend8(line, x, lookUp8(table, at), plus);
    dx = _mm256_add_ps(dx, step);
  }
  return x;
}

// at = base + ax · (x − from), clamped to the table.
QV_AVX2 int linear(quint32* line, int x, int to, float base, float ax, const quint32* table,
                   bool plus) {
  const __m256 axV = _mm256_set1_ps(ax);
  const __m256 baseV = _mm256_set1_ps(base);
  const __m256 lastV = _mm256_set1_ps(static_cast<float>(kLastEntry));
  const __m256 zero = _mm256_setzero_ps();
  const __m256 step = _mm256_set1_ps(8.0f);
  __m256 i = _mm256_set_ps(7, 6, 5, 4, 3, 2, 1, 0);
  if (std::abs(ax) <= 0.85f) {
    // Eight pixels' entries then lie among eight in a row (the
    // position is monotone along the row): one load of the eight entries
    // from the lowest, each pixel's picked out of them.
    const __m256i lastStart = _mm256_set1_epi32(GradientTable::kSize - 8);
    const int low = ax >= 0 ? 0 : 7;
    for (; x + 7 <= to; x += 8) {
      const __m256 at =
          _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(baseV, _mm256_mul_ps(i, axV)), zero), lastV);
      const __m256i index = _mm256_cvttps_epi32(at);
      const __m256i start =
          _mm256_min_epi32(_mm256_permutevar8x32_epi32(index, _mm256_set1_epi32(low)), lastStart);
      const __m256i entries =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + _mm256_cvtsi256_si32(start)));
      blend8(line, x, _mm256_permutevar8x32_epi32(entries, _mm256_sub_epi32(index, start)), plus);
      i = _mm256_add_ps(i, step);
    }
    return x;
  }
  for (; x + 7 <= to; x += 8) {
    const __m256 at =
        _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(baseV, _mm256_mul_ps(i, axV)), zero), lastV);
    blend8(line, x, lookUp8(table, at), plus);
    i = _mm256_add_ps(i, step);
  }
  return x;
}

// Source-over of one colour: the destination's channels scaled by the
// colour's inverse alpha through its factor, sixteen pixels a step.
QV_AVX2 inline __m256i solidOver8(__m256i d, __m256i s, __m256i m) {
  const __m256i rb = _mm256_mulhrs_epi16(_mm256_and_si256(d, _mm256_set1_epi32(0x00FF00FF)), m);
  const __m256i ag = _mm256_mulhrs_epi16(_mm256_srli_epi16(d, 8), m);
  return _mm256_add_epi32(s, _mm256_or_si256(rb, _mm256_slli_epi16(ag, 8)));
}

QV_AVX2 int solidOver(quint32* line, int x, int to, quint32 s, short factor) {
  const __m256i s8 = _mm256_set1_epi32(static_cast<int>(s));
  const __m256i m = _mm256_set1_epi16(factor);
  for (; x + 15 <= to; x += 16) {
    auto* at = reinterpret_cast<__m256i*>(line + x);
    const __m256i d0 = _mm256_loadu_si256(at);
    const __m256i d1 = _mm256_loadu_si256(at + 1);
    _mm256_storeu_si256(at, solidOver8(d0, s8, m));
    _mm256_storeu_si256(at + 1, solidOver8(d1, s8, m));
  }
  if (x + 7 <= to) {
    auto* at = reinterpret_cast<__m256i*>(line + x);
    _mm256_storeu_si256(at, solidOver8(_mm256_loadu_si256(at), s8, m));
    x += 8;
  }
  return x;
}

QV_AVX2 int solid(quint32* line, int x, int to, quint32 s, bool plus) {
  if (!plus) {
    const short factor = kByteMulFactor[255 - (s >> 24)];
    if (factor >= 0) return solidOver(line, x, to, s, factor);
  }
  const __m256i s8 = _mm256_set1_epi32(static_cast<int>(s));
  for (; x + 7 <= to; x += 8) blend8(line, x, s8, plus);
  return x;
}

QV_AVX2 int lay(const quint32* from, quint32* to, int x, int right, bool plus) {
  for (; x + 7 <= right; x += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
    if (_mm256_testz_si256(s, s)) continue;  // most of a layer is empty
    blend8(to, x, s, plus);
  }
  return x;
}

// from[n − 1 − x] laid source-over on to[x] for x from `x` on.
QV_AVX2 int layReversed(const quint32* from, quint32* to, int x, int n) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (; x + 8 <= n; x += 8) {
    const __m256i s = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + (n - 8 - x))), reverse);
    if (_mm256_testz_si256(s, s)) continue;
    blend8(to, x, s, false);
  }
  return x;
}

// layFaded of the pixels src[columns[x]] for x from `x` on, n in all
// (src's row holding `width` pixels): eight columns lying within sixteen
// pixels of the first are picked from two loads of the row.
QV_AVX2 int layPickedFaded(const quint32* src, int width, const int* columns, quint32* to, int x,
                           int n, quint32 alpha) {
  const __m256i a = _mm256_set1_epi16(static_cast<short>(alpha));
  for (; x + 8 <= n; x += 8) {
    const int first = columns[x];
    __m256i s;
    if (columns[x + 7] - first < 16 && first + 16 <= width) {
      const __m256i index =
          _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + x)),
                           _mm256_set1_epi32(first));
      s = pixel::pick16(src + first, index);
    } else {
      const int* c = columns + x;
      s = _mm256_setr_epi32(static_cast<int>(src[c[0]]), static_cast<int>(src[c[1]]),
                            static_cast<int>(src[c[2]]), static_cast<int>(src[c[3]]),
                            static_cast<int>(src[c[4]]), static_cast<int>(src[c[5]]),
                            static_cast<int>(src[c[6]]), static_cast<int>(src[c[7]]));
    }
    if (_mm256_testz_si256(s, s)) continue;
    blend8(to, x, pixel::byteMul8(s, a), false);
  }
  return x;
}

// from[x] × alpha / 255 laid source-over, as Qt lays an image under an
// opacity.
QV_AVX2 int layFaded(const quint32* from, quint32* to, int x, int right, quint32 alpha) {
  const __m256i a = _mm256_set1_epi16(static_cast<short>(alpha));
  for (; x + 7 <= right; x += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
    if (_mm256_testz_si256(s, s)) continue;
    blend8(to, x, pixel::byteMul8(s, a), false);
  }
  return x;
}

#undef QV_AVX2

}  // namespace wide
#endif

thread_local bool wideEnabled = true;

#if defined(QV_SPANS_WIDE)
// Asked once, before main: a function's own static would be checked for
// its first use on every call, and the loops ask tens of thousands of
// times a frame.
const bool hasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

inline bool wideHere() noexcept {
#if defined(QV_SPANS_WIDE)
  return hasAvx2 && wideEnabled;
#else
  return false;
#endif
}

}  // namespace

bool pixel::wideLoops() noexcept {
  return wideHere();
}

namespace {

// Whether the eight-pixel loops run over pixels x..to. A run shorter than
// eight pixels is never asked about: the question is a thread-local read,
// more than a short run costs.
inline bool wideRun(int x, int to) noexcept {
  return x + 7 <= to && wideHere();
}

// Pixels from..to of a row, each of its colour at the entry nearest
// `toIndex` × its centre's distance from the centre (dy² the row's part),
// as Qt's radial gradient samples its table.
void radialSpan(quint32* line, int from, int to, double dx0, double dy2, double toIndex,
                const quint32* table, bool plus) {
  int x = from;
#if defined(QV_SPANS_WIDE)
  if (wideRun(x, to)) {
    x = wide::radial(line, x, to, static_cast<float>(dx0), static_cast<float>(dy2),
                     static_cast<float>(toIndex), table, plus);
  }
#endif
#if defined(__SSE2__)
  const __m128 kV = _mm_set1_ps(static_cast<float>(toIndex));
  const __m128 dy2V = _mm_set1_ps(static_cast<float>(dy2));
  const __m128 halfV = _mm_set1_ps(0.5f);
  const __m128 lastV = _mm_set1_ps(static_cast<float>(kLastEntry));
  const __m128 step = _mm_set1_ps(4.0f);
  __m128 dx = _mm_add_ps(_mm_set1_ps(static_cast<float>(dx0 + (x - from))),
                         _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
  for (; x + 3 <= to; x += 4) {
    const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), dy2V);
    const __m128 at = _mm_min_ps(_mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(d2), kV), halfV), lastV);
    blend4(line, x, lookUp4(table, at), plus);
    dx = _mm_add_ps(dx, step);
  }
#endif
  for (; x <= to; ++x) {
    const double dx = dx0 + (x - from);
    const double at = std::sqrt(dx * dx + dy2) * toIndex + 0.5;
    const quint32 s = table[std::min(static_cast<int>(at), GradientTable::kSize - 1)];
    line[x] = plus ? addSaturated(line[x], s) : sourceOver(line[x], s);
  }
}

}  // namespace

void GradientTable::set(const QGradientStops& stops) {
  if (stops.isEmpty()) {
    table_.fill(0);
    return;
  }
  // Qt's table holds the colour at the middle of each of its entries, and
  // premultiplies before it interpolates. Colours as floats 0..255 in the
  // byte order of a pixel (blue first).
  using Px = float __attribute__((vector_size(16)));
  const auto premultiplied = [](const QColor& c) {
    const QRgba64 v = c.rgba64();
    const float a = v.alpha() / 65535.0f;
    return Px{v.blue() / 65535.0f * a, v.green() / 65535.0f * a, v.red() / 65535.0f * a, a} *
           255.0f;
  };
  const auto pack = [](Px v) {
#if defined(__SSE2__)
    __m128 m;
    std::memcpy(&m, &v, sizeof m);
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(m, _mm_set1_ps(0.5f)));
    i = _mm_packs_epi32(i, i);
    return static_cast<quint32>(_mm_cvtsi128_si32(_mm_packus_epi16(i, i)));
#else
    quint32 out = 0;
    for (int k = 0; k < 4; ++k) {
      const auto c = static_cast<quint32>(std::clamp(v[k] + 0.5f, 0.0f, 255.0f));
      out |= c << (8 * k);
    }
    return out;
#endif
  };
  // The first entry whose middle lies at or past `position`.
  const auto firstAt = [](double position) {
    return std::clamp(static_cast<int>(std::ceil(position * kSize - 0.5)), 0, kSize);
  };
  Px from = premultiplied(stops.front().second);
  int i = 0;
  const quint32 first = pack(from);
  for (const int end = firstAt(stops.front().first); i < end; ++i) {
    table_[static_cast<std::size_t>(i)] = first;
  }
  for (qsizetype k = 0; k + 1 < stops.size(); ++k) {
    const Px to = premultiplied(stops[k + 1].second);
    const double fromAt = stops[k].first;
    const double span = stops[k + 1].first - fromAt;
    const int end = firstAt(stops[k + 1].first);
    if (i < end && span > 0) {
      // Stepped along the segment: each entry a constant step further.
      const auto step = static_cast<float>(1 / (kSize * span));
      auto at = static_cast<float>(((i + 0.5) / kSize - fromAt) / span);
      const Px delta = to - from;
      for (; i < end; ++i, at += step)
        table_[static_cast<std::size_t>(i)] = pack(from + delta * at);
    }
    from = to;
  }
  const quint32 last = pack(from);
  for (; i < kSize; ++i) table_[static_cast<std::size_t>(i)] = last;
  // The first entry is the first stop's colour itself.
  table_[0] = first;
}

namespace {
thread_local bool spansEnabled = true;
// The image whose pixels are being recorded, and where.
thread_local const uchar* recordedBits = nullptr;
thread_local TouchedRows* recordedRows = nullptr;
}  // namespace

void TouchedRows::reset(QSize size) {
  const int width = std::max(size.width(), 0);
  const int height = std::max(size.height(), 0);
  if (width == width_ && height == height_) {
    // Only the rows between the first and last marked hold a bit: a layer
    // reset for every recipe drawn on it costs what the recipe touched.
    if (!empty()) {
      std::fill(bits_.begin() + static_cast<std::ptrdiff_t>(top_) * words_,
                bits_.begin() + static_cast<std::ptrdiff_t>(bottom_ + 1) * words_, 0);
    }
  } else {
    width_ = width;
    height_ = height;
    words_ = ((width_ + kChunk - 1) / kChunk + 63) / 64;
    bits_.assign(static_cast<std::size_t>(words_) * static_cast<std::size_t>(height_), 0);
  }
  top_ = INT_MAX;
  bottom_ = INT_MIN;
}

void TouchedRows::mark(int y, int x0, int x1) noexcept {
  if (y < 0 || y >= height_) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_ - 1);
  if (x0 > x1) return;
  top_ = std::min(top_, y);
  bottom_ = std::max(bottom_, y);
  quint64* row = bits_.data() + static_cast<std::size_t>(y) * words_;
  bits::setRun(row, x0 / kChunk, x1 / kChunk);
}

void TouchedRows::mark(const QRect& r) noexcept {
  for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), height_ - 1); ++y) {
    mark(y, r.left(), r.right());
  }
}

void TouchedRows::markShown(const QImage& image) {
  reset(image.size());
  for (int y = 0; y < height_; ++y) {
    const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
    for (int x0 = 0; x0 < width_; x0 += kChunk) {
      const int x1 = std::min(x0 + kChunk, width_);
      if (std::any_of(row + x0, row + x1, [](quint32 v) { return v != 0; })) mark(y, x0, x1 - 1);
    }
  }
}

TouchRecorder::TouchRecorder(const QImage& image, TouchedRows& rows) noexcept
    : previousBits_(recordedBits), previousRows_(recordedRows) {
  recordedBits = image.constBits();
  recordedRows = &rows;
}

TouchRecorder::~TouchRecorder() {
  recordedBits = previousBits_;
  recordedRows = previousRows_;
}

void SpanCanvas::setEnabled(bool enabled) noexcept {
  spansEnabled = enabled;
}

void SpanCanvas::setWideLoops(bool enabled) noexcept {
  wideEnabled = enabled;
}

QImage* rasterImage(const QPainter& painter) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return nullptr;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied &&
      image->format() != QImage::Format_RGB32) {
    return nullptr;
  }
  return image;
}

namespace {

std::optional<WholePixelTarget> unclippedTarget(const QPainter& painter, QPointF at) {
  if (painter.compositionMode() != QPainter::CompositionMode_SourceOver) return std::nullopt;
  QImage* image = rasterImage(painter);
  if (image == nullptr || image->devicePixelRatio() != 1.0) return std::nullopt;
  const QTransform& t = painter.deviceTransform();
  const QPointF place = t.map(at);
  if (t.type() > QTransform::TxTranslate || !whole(place.x()) || !whole(place.y())) {
    return std::nullopt;
  }
  return WholePixelTarget{image, QPoint(static_cast<int>(place.x()), static_cast<int>(place.y())),
                          painter.paintEngine()->systemClip()};
}

}  // namespace

std::optional<WholePixelTarget> wholePixelTarget(const QPainter& painter, QPointF at) {
  if (painter.hasClipping()) return std::nullopt;
  return unclippedTarget(painter, at);
}

std::optional<WholePixelTarget> wholePixelTargetWithin(const QPainter& painter, QPointF at) {
  std::optional<WholePixelTarget> target = unclippedTarget(painter, at);
  if (!target || !painter.hasClipping()) return target;
  // Only a clip that is exactly one rectangle: Qt's region of any other
  // shape is not the coverage it clips by.
  const QRegion region = painter.clipRegion();
  const QRectF bounds = painter.clipBoundingRect();
  if (region.rectCount() != 1 || QRectF(region.boundingRect()) != bounds) return std::nullopt;
  const QRectF device = painter.deviceTransform().mapRect(bounds);
  if (!whole(device.left()) || !whole(device.top()) || !whole(device.right()) ||
      !whole(device.bottom())) {
    return std::nullopt;
  }
  const QRegion clip(device.toRect());
  target->system = target->system.isEmpty() ? clip : target->system & clip;
  if (target->system.isEmpty()) return std::nullopt;
  return target;
}

std::optional<SpanCanvas> SpanCanvas::of(const QPainter& painter) {
  if (!spansEnabled || !painter.isActive() || painter.opacity() != 1) return std::nullopt;
  const QPainter::CompositionMode mode = painter.compositionMode();
  if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Plus) {
    return std::nullopt;
  }
  QImage* image = rasterImage(painter);
  if (image == nullptr) return std::nullopt;
  const QTransform& t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m11() != t.m22()) return std::nullopt;

  SpanCanvas canvas;
  // The engine draws into these bytes too; taking them never detaches.
  canvas.bits_ = const_cast<uchar*>(image->constBits());
  if (recordedBits == canvas.bits_) canvas.touched_ = recordedRows;
  canvas.stride_ = image->bytesPerLine();
  canvas.device_ = image->rect();
  canvas.plus_ = mode == QPainter::CompositionMode_Plus;
  canvas.scale_ = t.m11();
  canvas.offset_ = QPointF(t.dx(), t.dy());

  const QRegion system = painter.paintEngine()->systemClip();
  if (!painter.hasClipping() && system.isEmpty()) {
    // The whole image: no region to build (building one allocates).
    canvas.clip_[0] = image->rect();
    canvas.clipCount_ = 1;
    return canvas;
  }
  QRegion clip(image->rect());
  if (painter.hasClipping()) {
    // A clip rectangle ends where Qt's raster engine puts it: at its
    // edges rounded to device pixels. Clip paths are left to Qt.
    if (painter.clipRegion().rectCount() > 1) return std::nullopt;
    const QRectF r = t.mapRect(painter.clipBoundingRect());
    const int left = qRound(r.left());
    const int top = qRound(r.top());
    clip &= QRect(left, top, qRound(r.right()) - left, qRound(r.bottom()) - top);
  }
  if (!system.isEmpty()) clip &= system;
  if (clip.rectCount() > kMaxRects) return std::nullopt;
  for (const QRect& r : clip) canvas.clip_[static_cast<std::size_t>(canvas.clipCount_++)] = r;
  return canvas;
}

namespace {

// How far ahead of the row being drawn its successors are fetched.
constexpr int kRowsAhead = 3;

// Asks for the cache lines of pixels x0..x1 of a row, to be written.
inline void prefetchPixels(const quint32* line, int x0, int x1) noexcept {
  constexpr int kPerLine = 16;  // pixels in a 64-byte line
  for (int x = x0 & ~(kPerLine - 1); x <= x1; x += kPerLine) __builtin_prefetch(line + x, 1);
}

}  // namespace

template <class Rows>
void SpanCanvas::forRows(const QRectF& device, Rows&& rows) const {
  const QRect box(QPoint(static_cast<int>(std::floor(device.left())),
                         static_cast<int>(std::floor(device.top()))),
                  QPoint(static_cast<int>(std::ceil(device.right())),
                         static_cast<int>(std::ceil(device.bottom()))));
  for (int k = 0; k < clipCount_; ++k) {
    const QRect r = box & clip_[static_cast<std::size_t>(k)];
    if (r.isEmpty()) continue;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      rows(y, r.left(), r.right(), reinterpret_cast<quint32*>(bits_ + y * stride_));
    }
  }
}

namespace {

// A disc's place on the device, where fillRadial takes it.
struct DeviceDisc {
  double cx, cy, r;
};

// The device disc of `centre` and `radius`, or nothing for the discs whose
// pixels Qt picks by other rules.
std::optional<DeviceDisc> deviceDisc(QPointF centre, double radius, double scale, QPointF offset) {
  const DeviceDisc d{centre.x() * scale + offset.x(), centre.y() * scale + offset.y(),
                     radius * scale};
  // A disc a few pixels wide is all edge, where Qt's choice of pixels
  // shows; one on whole device pixels Qt draws with its midpoint ellipse.
  if (!(d.r >= 4)) return std::nullopt;
  if (whole(d.cx - d.r) && whole(d.cy - d.r) && whole(2 * d.r)) return std::nullopt;
  return d;
}

}  // namespace

template <class Span>
void SpanCanvas::forDiscRows(double cx, double cy, double r, bool mark, Span&& span) const {
  forRows(QRectF(cx - r, cy - r, 2 * r, 2 * r), [&](int y, int left, int right, quint32* line) {
    // The canvas rows under a glow are seldom in the cache, and a row is
    // over before the processor's own prefetch gets going: ask for the
    // span a few rows on while this one is blended.
    const double ahead = y + kRowsAhead + 0.5 - cy;
    if (const double a2 = r * r - ahead * ahead; a2 > 0 && y + kRowsAhead < device_.height()) {
      const double reach = std::sqrt(a2);
      prefetchPixels(line + kRowsAhead * (stride_ / 4),
                     std::max(left, static_cast<int>(cx - reach)),
                     std::min(right, static_cast<int>(cx + reach)));
    }
    const double dy = y + 0.5 - cy;
    const double h2 = r * r - dy * dy;
    if (h2 <= 0) return;
    const double half = std::sqrt(h2);
    // Pixels whose centre lies inside the circle.
    const int x0 = std::max(left, static_cast<int>(std::floor(cx - half - 0.5)) + 1);
    const int x1 = std::min(right, static_cast<int>(std::ceil(cx + half - 0.5)) - 1);
    if (x0 > x1) return;
    span(y, x0, x1, dy * dy, line);
    if (mark && touched_ != nullptr) touched_->mark(y, x0, x1);
  });
}

bool SpanCanvas::fillRadial(QPointF centre, double radius, const GradientTable& profile) const {
  const std::optional<DeviceDisc> d = deviceDisc(centre, radius, scale_, offset_);
  if (!d) return false;
  const quint32* table = profile.table();
  // Qt's gradient looks a colour up at the pixel's centre, at the entry
  // nearest the distance.
  const double toIndex = (GradientTable::kSize - 1) / d->r;
  const bool plus = plus_;
  forDiscRows(d->cx, d->cy, d->r, true, [&](int, int x0, int x1, double dy2, quint32* line) {
    radialSpan(line, x0, x1, x0 + 0.5 - d->cx, dy2, toIndex, table, plus);
  });
  return true;
}

namespace {

// A cubic is halved (de Casteljau at t = 1/2) until its control points lie
// within `threshold` of the chord, measured against the chord's L1 length
// (or, for a chord shorter than a unit, their L1 offsets from the start),
// at most nine times deep; the end points of the flat pieces are appended
// in order. Outlines flattened to that measure fill with the pixels the
// raster engine gives the same curves.
struct Cubic {
  QPointF a, b, c, d;
};

bool flatEnough(const Cubic& q, double threshold) {
  const QPointF chord = q.d - q.a;
  const auto cross = [&](QPointF v) { return std::abs(chord.x() * v.y() - chord.y() * v.x()); };
  const double span = std::abs(chord.x()) + std::abs(chord.y());
  if (span > 1.) return cross(q.a - q.b) + cross(q.a - q.c) < threshold * span;
  const auto l1 = [](QPointF v) { return std::abs(v.x()) + std::abs(v.y()); };
  return l1(q.a - q.b) + l1(q.a - q.c) < threshold;
}

void appendFlattened(const Cubic& q, double threshold, int depth, QPolygonF& out) {
  if (depth == 0 || flatEnough(q, threshold)) {
    out.append(q.d);
    return;
  }
  const QPointF ab = (q.a + q.b) * .5;
  const QPointF bc = (q.b + q.c) * .5;
  const QPointF cd = (q.c + q.d) * .5;
  const QPointF abc = (ab + bc) * .5;
  const QPointF bcd = (bc + cd) * .5;
  const QPointF mid = (abc + bcd) * .5;
  appendFlattened({q.a, ab, abc, mid}, threshold, depth - 1, out);
  appendFlattened({mid, bcd, cd, q.d}, threshold, depth - 1, out);
}

void flattenCubic(QPointF p1, QPointF p2, QPointF p3, QPointF p4, double threshold,
                  QPolygonF& out) {
  appendFlattened({p1, p2, p3, p4}, threshold, 9, out);
}

// Signed area accumulated per pixel, as a scan-line rasteriser of exact
// coverage keeps it: `cover` is the height the outline crosses within the
// pixel, `area` that height times the crossing's mean distance from the
// pixel's left side.
struct Cell {
  int x;
  int y;
  float cover;
  float area;
};

class CellRaster {
 public:
  void reset(int top, int bottom) {
    top_ = top;
    bottom_ = bottom;
    count_ = 0;
    perRow_.assign(static_cast<std::size_t>(bottom - top + 2), 0);
  }

  void line(double x0, double y0, double x1, double y1) {
    if (y0 == y1) return;
    if (y1 > y0) {
      walk<true>(x0, y0, x1, y1);
    } else {
      walk<false>(x0, y0, x1, y1);
    }
  }

  const Cell* cells() const noexcept { return cells_.data(); }
  std::size_t size() const noexcept { return count_; }
  // Entry 1 + r: how many cells lie in row top + r (entry 0 is 0), counted
  // as they are made; the caller may sum them up in place.
  std::vector<std::size_t>& perRow() noexcept { return perRow_; }

 private:
  // The edge row by row, downwards or upwards, its cells written straight
  // into room made for all of them: one a row and one a column crossed
  // (the edge's x is monotone, so the crossings of all its rows add up
  // to those of its whole run, give or take the rounding of its ends).
  template <bool Down>
  void walk(double x0, double y0, double x1, double y1) {
    const double dxdy = (x1 - x0) / (y1 - y0);
    const double lo = Down ? y0 : y1;
    const double hi = Down ? y1 : y0;
    const int first = std::max(floorInt(lo), top_);
    const int last = std::min(-floorInt(-hi) - 1, bottom_);
    if (first > last) return;
    const std::size_t room = static_cast<std::size_t>(last - first + 1) +
                             static_cast<std::size_t>(std::abs(floorInt(x1) - floorInt(x0))) + 4;
    if (count_ + room > cells_.size()) cells_.resize(std::max(cells_.size() * 2, count_ + room));
    Cell* out = cells_.data() + count_;
    for (int row = first; row <= last; ++row) {
      const double ya = Down ? std::max(y0, double(row)) : std::min(y0, double(row + 1));
      const double yb = Down ? std::min(y1, double(row + 1)) : std::max(y1, double(row));
      if (ya == yb) continue;
      Cell* const from = out;
      out = piece(out, row, x0 + (ya - y0) * dxdy, ya, x0 + (yb - y0) * dxdy, yb);
      perRow_[static_cast<std::size_t>(row - top_ + 1)] += static_cast<std::size_t>(out - from);
    }
    count_ = static_cast<std::size_t>(out - cells_.data());
  }

  // A piece of an edge within one pixel row, cut at pixel columns.
  static Cell* piece(Cell* out, int row, double xa, double ya, double xb, double yb) {
    const int c0 = floorInt(xa);
    const int c1 = floorInt(xb);
    if (c0 == c1) return add(out, c0, row, xa, ya, xb, yb);
    const double dydx = (yb - ya) / (xb - xa);
    double cx = xa;
    double cy = ya;
    if (c1 > c0) {
      for (int bx = c0 + 1; bx <= c1; ++bx) {
        const double by = ya + (bx - xa) * dydx;
        out = add(out, bx - 1, row, cx, cy, bx, by);
        cx = bx;
        cy = by;
      }
      return add(out, c1, row, cx, cy, xb, yb);
    }
    // Leftwards, the same cells from the left, so that a row's cells
    // come mostly in order for the sort.
    double by = ya + (c1 + 1 - xa) * dydx;
    out = add(out, c1, row, c1 + 1, by, xb, yb);
    for (int bx = c1 + 1; bx < c0; ++bx) {
      const double next = ya + (bx + 1 - xa) * dydx;
      out = add(out, bx, row, bx + 1, next, bx, by);
      by = next;
    }
    return add(out, c0, row, xa, ya, c0, by);
  }

  static Cell* add(Cell* out, int column, int row, double xa, double ya, double xb, double yb) {
    const double dy = yb - ya;
    if (dy == 0) return out;
    *out = {column, row, static_cast<float>(dy),
            static_cast<float>(dy * ((xa + xb) * 0.5 - column))};
    return out + 1;
  }

  int top_ = 0;
  int bottom_ = 0;
  std::size_t count_ = 0;
  std::vector<Cell> cells_;  // its size is room, count_ of it used
  std::vector<std::size_t> perRow_;
};

// Coverage in 256ths of a pixel, capped at 255, as Qt's rasteriser counts
// it (its fixed-point sums land nearest the exact share, not below it).
inline int coverage256(double v, bool oddEven) {
  int c = static_cast<int>(std::abs(v) * 256 + 0.5);
  if (oddEven) {
    c &= 511;
    if (c > 256) c = 512 - c;
  }
  return std::min(c, 255);
}

// from[x] laid over to[x] for x in x..right, source-over or added,
// skipping empty groups of pixels.
void layRow(const quint32* from, quint32* to, int x, int right, bool plus) {
#if defined(QV_SPANS_WIDE)
  if (wideRun(x, right)) x = wide::lay(from, to, x, right, plus);
#endif
#if defined(__SSE2__)
  for (; x + 3 <= right; x += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, _mm_setzero_si128())) == 0xFFFF) continue;
    blend4(to, x, s, plus);
  }
#endif
  for (; x <= right; ++x) {
    if (from[x] != 0) to[x] = plus ? addSaturated(to[x], from[x]) : sourceOver(to[x], from[x]);
  }
}

// from[x] × alpha / 255 laid over to[x] for x in x..right, source-over,
// skipping empty groups of pixels.
void layRowFaded(const quint32* from, quint32* to, int x, int right, quint32 alpha) {
#if defined(QV_SPANS_WIDE)
  if (wideRun(x, right)) x = wide::layFaded(from, to, x, right, alpha);
#endif
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi16(static_cast<short>(alpha));
  for (; x + 3 <= right; x += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, _mm_setzero_si128())) == 0xFFFF) continue;
    blend4(to, x, byteMul4(s, a), false);
  }
#endif
  for (; x <= right; ++x) {
    if (from[x] != 0) to[x] = sourceOver(to[x], byteMul(from[x], alpha));
  }
}

// (x × (256 − w) + y × w) / 256 on each channel, truncated: the weighing
// of two neighbours by Qt's bilinear filter (the two rows first, then the
// two columns).
inline quint32 mix256(quint32 x, quint32 y, quint32 w) {
  const quint32 v = 256 - w;
  const quint32 rb = (((x & 0xFF00FFu) * v + (y & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
  const quint32 ag = (((x >> 8) & 0xFF00FFu) * v + ((y >> 8) & 0xFF00FFu) * w) & 0xFF00FF00u;
  return rb | ag;
}

// out[i · stride] = mix256(x[i], y[i], w) for i < n.
void mixRow(const quint32* x, const quint32* y, quint32 w, quint32* out, int n,
            std::size_t stride = 1) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wy = _mm_set1_epi16(static_cast<short>(w));
  const __m128i wx = _mm_set1_epi16(static_cast<short>(256 - w));
  // Each product stays below 2^16: 255 × 256 at most, for the sum too.
  const auto mix = [&](__m128i a, __m128i b) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wx), _mm_mullo_epi16(b, wy)), 8);
  };
  for (; i + 3 < n; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
    const __m128i lo = mix(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = mix(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    const __m128i four = _mm_packus_epi16(lo, hi);
    if (stride == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), four);
      continue;
    }
    quint32* at = out + static_cast<std::size_t>(i) * stride;
    at[0] = static_cast<quint32>(_mm_cvtsi128_si32(four));
    at[stride] = static_cast<quint32>(_mm_cvtsi128_si32(_mm_srli_si128(four, 4)));
    at[2 * stride] = static_cast<quint32>(_mm_cvtsi128_si32(_mm_srli_si128(four, 8)));
    at[3 * stride] = static_cast<quint32>(_mm_cvtsi128_si32(_mm_srli_si128(four, 12)));
  }
#endif
  for (; i < n; ++i) out[static_cast<std::size_t>(i) * stride] = mix256(x[i], y[i], w);
}

// A position along the image in 1/65536 of a pixel from the first pixel's
// centre, as Qt's filter takes it (a unit short of the exact one).
inline int filterPosition(int device, int start, int k) {
  return static_cast<int>(std::floor(((device - start + 0.5) / k - 0.5) * 65536)) - 1;
}

// The colours of a solid fill.
struct SolidPaint {
  quint32 s;
  bool plus;
  void row(int) {}
  void pixel(quint32* line, int x, quint32 cov) const {
    line[x] = blendCovered(line[x], s, cov, plus);
  }
  void span(quint32* line, int from, int to, quint32 cov) const {
    int x = from;
#if defined(QV_SPANS_WIDE)
    if (cov == 255 && wideRun(x, to)) x = wide::solid(line, x, to, s, plus);
#endif
#if defined(__SSE2__)
    if (cov == 255) {
      const __m128i s4 = _mm_set1_epi32(static_cast<int>(s));
      for (; x + 3 <= to; x += 4) {
        auto* at = reinterpret_cast<__m128i*>(line + x);
        const __m128i d = _mm_loadu_si128(at);
        _mm_storeu_si128(at, plus ? _mm_adds_epu8(d, s4) : sourceOver4(d, s4));
      }
    }
#endif
    for (; x <= to; ++x) pixel(line, x, cov);
  }
  // Pixels x..x + 3 at the coverages in the bytes of `covs` (the first
  // pixel's lowest): each as pixel() lays it, a coverage of 0 leaving its
  // pixel as it was.
  void four(quint32* line, int x, quint32 covs) const {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Each coverage in both 16-bit halves of its pixel's lane.
    __m128i a = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(covs)), zero), zero);
    a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    const __m128i s4 = _mm_set1_epi32(static_cast<int>(s));
    auto* at = reinterpret_cast<__m128i*>(line + x);
    const __m128i d = _mm_loadu_si128(at);
    _mm_storeu_si128(at, plus ? addCovered4(d, s4, a) : sourceOver4(d, byteMul4(s4, a)));
#else
    for (int k = 0; k < 4; ++k) {
      const quint32 cov = (covs >> (8 * k)) & 0xFFu;
      if (cov != 0) pixel(line, x + k, cov);
    }
#endif
  }
};

// The colours of a gradient fill, in device pixels: the table entry at
// `at` for a pixel, `at` from its centre (rounding added: the entry is
// the integer part, clamped to the table).
struct GradientPaint {
  const quint32* table;
  bool plus;
  bool radial;
  // Linear: at = ax · x + ay · y + c at the pixel centre (x, y).
  double ax = 0, ay = 0, c = 0;
  // Radial: at = k · |centre − (x, y)| + 0.5.
  double cx = 0, cy = 0, k = 0;
  double rowPart = 0;  // ay · y + c, or the squared distance in y

  void row(int y) {
    const double py = y + 0.5;
    rowPart = radial ? (py - cy) * (py - cy) : ay * py + c;
  }
  quint32 colourAt(int x) const {
    const double px = x + 0.5;
    const double at =
        radial ? std::sqrt((px - cx) * (px - cx) + rowPart) * k + 0.5 : ax * px + rowPart;
    return table[static_cast<int>(std::clamp(at, 0.0, kLastEntry))];
  }
  void pixel(quint32* line, int x, quint32 cov) const {
    line[x] = blendCovered(line[x], colourAt(x), cov, plus);
  }
  void span(quint32* line, int from, int to, quint32 cov) const {
    if (cov != 255) {
      for (int x = from; x <= to; ++x) pixel(line, x, cov);
      return;
    }
    if (radial) {
      radialSpan(line, from, to, from + 0.5 - cx, rowPart, k, table, plus);
      return;
    }
    int x = from;
    // Positions relative to the span's start keep the floats exact.
    const double base = ax * (from + 0.5) + rowPart;
#if defined(QV_SPANS_WIDE)
    if (wideRun(x, to)) {
      x = wide::linear(line, x, to, static_cast<float>(base), static_cast<float>(ax), table, plus);
    }
#endif
#if defined(__SSE2__)
    const __m128 axV = _mm_set1_ps(static_cast<float>(ax));
    const __m128 lastV = _mm_set1_ps(static_cast<float>(kLastEntry));
    const __m128 zero = _mm_setzero_ps();
    const __m128 baseV = _mm_set1_ps(static_cast<float>(base));
    const auto done = static_cast<float>(x - from);
    __m128 i = _mm_add_ps(_mm_set1_ps(done), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
    const __m128 step = _mm_set1_ps(4.0f);
    for (; x + 3 <= to; x += 4) {
      const __m128 at = _mm_min_ps(_mm_max_ps(_mm_add_ps(baseV, _mm_mul_ps(i, axV)), zero), lastV);
      blend4(line, x, lookUp4(table, at), plus);
      i = _mm_add_ps(i, step);
    }
#endif
    for (; x <= to; ++x) {
      const quint32 s = colourAt(x);
      line[x] = plus ? addSaturated(line[x], s) : sourceOver(line[x], s);
    }
  }
};

}  // namespace

template <class Paint>
void SpanCanvas::fillCells(const QPainterPath& path, Paint& paint) const {
  if (path.isEmpty()) return;
  // Qt flattens in the painter's coordinates to a quarter of a device
  // pixel, then maps and rounds every point to 1/64 of a pixel.
  const double threshold = 0.25 / scale_;
  thread_local std::vector<QPolygonF> contours;
  std::size_t used = 0;
  QPolygonF* current = nullptr;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (e.isMoveTo()) {
      if (used == contours.size()) contours.emplace_back();
      current = &contours[used++];
      current->clear();
      current->append(QPointF(e));
    } else if (e.isLineTo()) {
      current->append(QPointF(e));
    } else if (e.isCurveTo()) {
      flattenCubic(current->last(), QPointF(e), QPointF(path.elementAt(i + 1)),
                   QPointF(path.elementAt(i + 2)), threshold, *current);
      i += 2;
    }
  }
  const auto device = [&](QPointF p) {
    const auto fixed = [](double v) { return floorInt(v * 64 + 0.5) / 64.0; };
    return QPointF(fixed(p.x() * scale_ + offset_.x()), fixed(p.y() * scale_ + offset_.y()));
  };
  QRectF bounds = path.controlPointRect();
  bounds = QRectF(bounds.topLeft() * scale_ + offset_, bounds.size() * scale_);
  int top = static_cast<int>(std::floor(bounds.top()));
  int bottom = static_cast<int>(std::ceil(bounds.bottom()));
  int clipTop = INT_MAX;
  int clipBottom = INT_MIN;
  for (int k = 0; k < clipCount_; ++k) {
    clipTop = std::min(clipTop, clip_[static_cast<std::size_t>(k)].top());
    clipBottom = std::max(clipBottom, clip_[static_cast<std::size_t>(k)].bottom());
  }
  top = std::max(top, clipTop);
  bottom = std::min(bottom, clipBottom);
  if (top > bottom) return;

  thread_local CellRaster raster;
  raster.reset(top, bottom);
  for (std::size_t c = 0; c < used; ++c) {
    const QPolygonF& poly = contours[c];
    if (poly.size() < 2) continue;
    QPointF a = device(poly.front());
    const QPointF start = a;
    for (qsizetype k = 1; k < poly.size(); ++k) {
      const QPointF b = device(poly[k]);
      raster.line(a.x(), a.y(), b.x(), b.y());
      a = b;
    }
    raster.line(a.x(), a.y(), start.x(), start.y());  // every contour is closed
  }
  const std::size_t count = raster.size();
  if (count == 0) return;
  // By row (counted), then by column within each row: a row holds a few
  // cells from each edge that crosses it, mostly in order already.
  const auto rows = static_cast<std::size_t>(bottom - top + 1);
  std::vector<std::size_t>& rowStart = raster.perRow();
  thread_local std::vector<Cell> sorted;
  const Cell* const drawn = raster.cells();
  for (std::size_t k = 1; k <= rows; ++k) rowStart[k] += rowStart[k - 1];
  if (sorted.size() < count) sorted.resize(count);
  {
    thread_local std::vector<std::size_t> fill;
    fill.assign(rowStart.begin(), rowStart.end() - 1);
    Cell* const into = sorted.data();
    for (std::size_t k = 0; k < count; ++k) {
      into[fill[static_cast<std::size_t>(drawn[k].y - top)]++] = drawn[k];
    }
  }
  Cell* const cells = sorted.data();
  for (std::size_t k = 0; k < rows; ++k) {
    Cell* first = cells + rowStart[k];
    Cell* last = cells + rowStart[k + 1];
    for (Cell* c = first + 1; c < last; ++c) {
      const Cell v = *c;
      Cell* at = c;
      while (at > first && (at - 1)->x > v.x) {
        *at = *(at - 1);
        --at;
      }
      *at = v;
    }
  }

  const bool oddEven = path.fillRule() == Qt::OddEvenFill;
  const int lastColumn = static_cast<int>(stride_ / 4) - 1;
  for (int k = 0; k < clipCount_; ++k) {
    const QRect& r = clip_[static_cast<std::size_t>(k)];
    const int rowFrom = std::max(r.top(), top);
    const int rowTo = std::min(r.bottom(), bottom);
    for (int y = rowFrom; y <= rowTo; ++y) {
      std::size_t i = rowStart[static_cast<std::size_t>(y - top)];
      const std::size_t end = rowStart[static_cast<std::size_t>(y - top + 1)];
      if (i == end) continue;
      auto* line = reinterpret_cast<quint32*>(bits_ + y * stride_);
      paint.row(y);
      // Everything drawn in the row lies between its first and last cell.
      if (touched_ != nullptr) {
        touched_->mark(y, std::max(cells[i].x, r.left()), std::min(cells[end - 1].x, r.right()));
      }
      if constexpr (requires { paint.marked(y, 0, 0); }) {
        paint.marked(y, std::max(cells[i].x, r.left()), std::min(cells[end - 1].x, r.right()));
      }
      // The canvas's pixels under an outline are seldom in the cache: ask
      // for the ends of a row a few rows on before they are blended (what
      // lies between is walked in order, which the processor follows).
      if (y + kRowsAhead <= rowTo) {
        const std::size_t at = rowStart[static_cast<std::size_t>(y + kRowsAhead - top)];
        const std::size_t stop = rowStart[static_cast<std::size_t>(y + kRowsAhead - top + 1)];
        if (at != stop) {
          const uchar* ahead = bits_ + (y + kRowsAhead) * stride_;
          __builtin_prefetch(ahead + std::clamp(cells[at].x, 0, lastColumn) * 4, 1);
          __builtin_prefetch(ahead + std::clamp(cells[stop - 1].x, 0, lastColumn) * 4, 1);
        }
      }
      double acc = 0;
      while (i < end) {
        const int x = cells[i].x;
        double cover = 0;
        double area = 0;
        for (; i < end && cells[i].x == x; ++i) {
          cover += cells[i].cover;
          area += cells[i].area;
        }
        if (x >= r.left() && x <= r.right()) {
          const int cov = coverage256(acc + cover - area, oddEven);
          if (cov > 0) paint.pixel(line, x, static_cast<quint32>(cov));
        }
        acc += cover;
        const int next = i < end ? cells[i].x : r.right() + 1;
        const int from = std::max(x + 1, r.left());
        const int to = std::min(next - 1, r.right());
        if (from <= to) {
          const int cov = coverage256(acc, oddEven);
          if (cov > 0) paint.span(line, from, to, static_cast<quint32>(cov));
        }
      }
    }
  }
}

bool SpanCanvas::fillPath(const QPainterPath& path, const QColor& colour) const {
  SolidPaint paint{qPremultiply(colour.rgba64()).toArgb32(), plus_};
  fillCells(path, paint);
  return true;
}

bool SpanCanvas::takes(const QBrush& brush) noexcept {
  if (brush.style() == Qt::SolidPattern) return true;
  if (!brush.transform().isIdentity()) return false;
  const QGradient* g = brush.gradient();
  if (g == nullptr || g->spread() != QGradient::PadSpread ||
      g->coordinateMode() != QGradient::LogicalMode) {
    return false;
  }
  if (g->type() == QGradient::LinearGradient) {
    const auto* linear = static_cast<const QLinearGradient*>(g);
    return linear->start() != linear->finalStop();
  }
  if (g->type() == QGradient::RadialGradient) {
    const auto* radial = static_cast<const QRadialGradient*>(g);
    return radial->focalPoint() == radial->center() && radial->focalRadius() == 0 &&
           radial->centerRadius() > 0;
  }
  return false;
}

bool SpanCanvas::fillPath(const QPainterPath& path, const QBrush& brush,
                          const GradientTable& table) const {
  if (!takes(brush)) return false;
  if (brush.style() == Qt::SolidPattern) return fillPath(path, brush.color());
  GradientPaint paint{table.table(), plus_, brush.style() == Qt::RadialGradientPattern};
  const auto device = [&](QPointF p) { return p * scale_ + offset_; };
  if (paint.radial) {
    const auto* g = static_cast<const QRadialGradient*>(brush.gradient());
    const QPointF centre = device(g->center());
    paint.cx = centre.x();
    paint.cy = centre.y();
    paint.k = kLastEntry / (g->radius() * scale_);
  } else {
    const auto* g = static_cast<const QLinearGradient*>(brush.gradient());
    const QPointF from = device(g->start());
    const QPointF d = device(g->finalStop()) - from;
    // t = (p − from) · d / |d|², scaled to the table and rounded.
    const double norm = kLastEntry / (d.x() * d.x() + d.y() * d.y());
    paint.ax = d.x() * norm;
    paint.ay = d.y() * norm;
    paint.c = 0.5 - (from.x() * d.x() + from.y() * d.y()) * norm;
  }
  fillCells(path, paint);
  return true;
}

bool SpanCanvas::strokes(const QPainterPath& path, const QPen& pen) const noexcept {
  // Pens of a device pixel or less take Qt's line stroker, and a single
  // straight segment its line rasteriser, whose pixels differ from an
  // outline's; Qt's raster engine strokes a round-capped segment as an
  // outline too.
  return pen.style() == Qt::SolidLine && !pen.isCosmetic() && pen.widthF() * scale_ > 1 &&
         pen.brush().style() == Qt::SolidPattern &&
         (pen.capStyle() == Qt::RoundCap ||
          !(path.elementCount() == 2 && path.elementAt(1).isLineTo()));
}

bool SpanCanvas::strokePath(const QPainterPath& path, const QPen& pen) const {
  if (!strokes(path, pen)) return false;
  QPainterPathStroker stroker(pen);
  return fillPath(stroker.createStroke(path), pen.color());
}

namespace {

// What fillCells laid down, in its order: a pixel or a run at a coverage,
// or the run of a row it marked as touched.
struct CoverageStep {
  // four: pixels x0..x0 + 3, their coverages in x1's bytes (the first
  // pixel's lowest), 0 for a pixel left as it is.
  enum Kind : quint8 { pixel, span, mark, four };
  int y;
  int x0;
  int x1;
  quint8 cov;
  Kind kind;
};

// Runs of two to four pixel steps of a row, next to each other, taken as
// one step of four where the row (to `last`) holds them: laid four at a
// time, a thin outline's edge pixels cost less than one by one.
void groupPixels(std::vector<CoverageStep>& steps, int last) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < steps.size();) {
    const CoverageStep step = steps[i];
    std::size_t n = 1;
    if (step.kind == CoverageStep::pixel && step.x0 + 3 <= last) {
      while (n < 4 && i + n < steps.size() && steps[i + n].kind == CoverageStep::pixel &&
             steps[i + n].y == step.y && steps[i + n].x0 == step.x0 + static_cast<int>(n)) {
        ++n;
      }
    }
    if (n == 1) {
      steps[out++] = step;
      ++i;
      continue;
    }
    quint32 covs = 0;
    for (std::size_t k = 0; k < n; ++k) covs |= quint32{steps[i + k].cov} << (8 * k);
    steps[out++] = {step.y, step.x0, static_cast<int>(covs), 0, CoverageStep::four};
    i += n;
  }
  steps.resize(out);
}

// A paint that notes every step while `inner` draws it.
template <class Inner>
struct RecordingPaint {
  Inner& inner;
  std::vector<CoverageStep>& steps;
  int y = 0;

  void row(int at) {
    y = at;
    inner.row(at);
  }
  void pixel(quint32* line, int x, quint32 cov) {
    steps.push_back({y, x, x, static_cast<quint8>(cov), CoverageStep::pixel});
    inner.pixel(line, x, cov);
  }
  void span(quint32* line, int from, int to, quint32 cov) {
    steps.push_back({y, from, to, static_cast<quint8>(cov), CoverageStep::span});
    inner.span(line, from, to, cov);
  }
  void marked(int at, int x0, int x1) { steps.push_back({at, x0, x1, 0, CoverageStep::mark}); }
};

// An outline's coverage with what it was made from.
struct KeptOutline {
  KeptStroke stroke;
  CanvasState state;
  std::uint64_t used = 0;  // 0: holds nothing
  std::vector<CoverageStep> steps;
};

}  // namespace

void KeptStroke::set(const QPainterPath& path, const QPen& pen) {
  elements_.resize(static_cast<std::size_t>(path.elementCount()));
  for (int i = 0; i < path.elementCount(); ++i) {
    elements_[static_cast<std::size_t>(i)] = path.elementAt(i);
  }
  width_ = pen.widthF();
  miter_ = pen.miterLimit();
  cap_ = pen.capStyle();
  join_ = pen.joinStyle();
}

bool KeptStroke::same(const QPainterPath& path, const QPen& pen) const noexcept {
  if (width_ != pen.widthF() || miter_ != pen.miterLimit() || cap_ != pen.capStyle() ||
      join_ != pen.joinStyle() || static_cast<int>(elements_.size()) != path.elementCount()) {
    return false;
  }
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QPainterPath::Element& k = elements_[static_cast<std::size_t>(i)];
    if (e.x != k.x || e.y != k.y || e.type != k.type) return false;
  }
  return true;
}

bool SpanCanvas::strokeStill(const QPainterPath& path, const QPen& pen) const {
  if (!strokes(path, pen)) return false;
  // Enough for every still ring of a busy host; a few tens of kilobytes each.
  constexpr std::size_t kKept = 32;
  thread_local std::array<KeptOutline, kKept> kept;
  thread_local std::uint64_t clock = 0;
  ++clock;
  const CanvasState state = this->state();
  SolidPaint paint{qPremultiply(pen.color().rgba64()).toArgb32(), plus_};
  for (KeptOutline& k : kept) {
    if (k.used == 0 || k.state != state || !k.stroke.same(path, pen)) {
      continue;
    }
    k.used = clock;
    quint32* line = nullptr;
    int lineY = INT_MIN;
    for (const CoverageStep& step : k.steps) {
      if (step.kind == CoverageStep::mark) {
        if (touched_ != nullptr) touched_->mark(step.y, step.x0, step.x1);
        continue;
      }
      if (step.y != lineY) {
        lineY = step.y;
        line = reinterpret_cast<quint32*>(bits_ + step.y * stride_);
        paint.row(step.y);
      }
      if (step.kind == CoverageStep::pixel) {
        paint.pixel(line, step.x0, step.cov);
      } else if (step.kind == CoverageStep::four) {
        paint.four(line, step.x0, static_cast<quint32>(step.x1));
      } else {
        paint.span(line, step.x0, step.x1, step.cov);
      }
    }
    return true;
  }
  KeptOutline& k =
      *std::min_element(kept.begin(), kept.end(),
                        [](const KeptOutline& a, const KeptOutline& b) { return a.used < b.used; });
  k.stroke.set(path, pen);
  k.state = state;
  k.used = clock;
  k.steps.clear();
  RecordingPaint<SolidPaint> recording{paint, k.steps};
  QPainterPathStroker stroker(pen);
  fillCells(stroker.createStroke(path), recording);
  // An outline of more steps than a large ring's is not kept: the memory
  // would outgrow what laying it again saves.
  constexpr std::size_t kMostSteps = 1 << 15;
  if (k.steps.size() > kMostSteps) {
    k.used = 0;
    std::vector<CoverageStep>().swap(k.steps);
  } else {
    groupPixels(k.steps, device_.right());
  }
  return true;
}

namespace {

// A disc's colours as fillRadial picks them, row by row, and what they
// were picked for.
struct KeptDisc {
  struct Row {
    int y, x0, x1;
    std::size_t at;  // of its first pixel in `pixels`
  };
  double cx = 0, cy = 0, r = 0;
  CanvasState state;  // only its target counts: the disc is in device pixels
  std::array<quint32, GradientTable::kSize> table{};
  std::vector<Row> rows;
  std::vector<quint32> pixels;
  std::uint64_t used = 0;
};

// What a disc is known by before it is kept: its place and two entries,
// and when it was first met (not part of what it is known by).
struct SeenDisc {
  double cx = 0, cy = 0, r = -1;
  quint32 first = 0, middle = 0;
  std::uint64_t at = 0;
  bool operator==(const SeenDisc& o) const {
    return cx == o.cx && cy == o.cy && r == o.r && first == o.first && middle == o.middle;
  }
};

}  // namespace

bool SpanCanvas::fillRadialStill(QPointF centre, double radius,
                                 const GradientTable& profile) const {
  const std::optional<DeviceDisc> d = deviceDisc(centre, radius, scale_, offset_);
  if (!d) return false;
  // Enough for the glows of a busy host: a glow of 200 px is about 125 K
  // pixels, laid again at a fraction of what picking its colours costs.
  constexpr std::size_t kKept = 64;
  constexpr std::size_t kMostPixels = std::size_t{1} << 21;
  thread_local std::vector<KeptDisc> kept(kKept);
  thread_local std::array<SeenDisc, kKept> seen;
  thread_local std::size_t nextSeen = 0;
  thread_local std::uint64_t clock = 0;
  ++clock;
  const quint32* table = profile.table();
  const CanvasState state = this->state();
  const auto sameDisc = [&](const KeptDisc& k) {
    if (k.used == 0 || k.cx != d->cx || k.cy != d->cy || k.r != d->r ||
        !k.state.sameTarget(state)) {
      return false;
    }
    return std::memcmp(k.table.data(), table, sizeof k.table) == 0;
  };
  const auto lay = [&](const KeptDisc& k) {
    for (std::size_t i = 0; i < k.rows.size(); ++i) {
      const KeptDisc::Row& row = k.rows[i];
      if (i + kRowsAhead < k.rows.size()) {
        const KeptDisc::Row& ahead = k.rows[i + kRowsAhead];
        prefetchPixels(reinterpret_cast<quint32*>(bits_ + ahead.y * stride_), ahead.x0, ahead.x1);
      }
      auto* line = reinterpret_cast<quint32*>(bits_ + row.y * stride_);
      layRow(k.pixels.data() + row.at, line + row.x0, 0, row.x1 - row.x0, plus_);
      if (touched_ != nullptr) touched_->mark(row.y, row.x0, row.x1);
    }
  };
  for (KeptDisc& k : kept) {
    if (!sameDisc(k)) continue;
    k.used = clock;
    lay(k);
    return true;
  }
  // Kept from the second time it is met: a disc that moves or changes
  // colour every frame would only cost the keeping.
  SeenDisc key{d->cx, d->cy, d->r, table[0], table[GradientTable::kSize / 2], clock};
  const auto known = std::find(seen.begin(), seen.end(), key);
  if (known == seen.end()) {
    seen[nextSeen] = key;
    nextSeen = (nextSeen + 1) % seen.size();
    return fillRadial(centre, radius, profile);
  }
  // Room is made only from pictures not laid since this disc was first
  // met. Those laid since are met as often as it is: giving one up for it
  // would only have the two take turns, each kept and given up again
  // every round (a frame's glows over the budget, all of them kept anew).
  const std::uint64_t since = known->at;
  std::size_t size = 0;
  forDiscRows(d->cx, d->cy, d->r, false, [&](int, int x0, int x1, double, quint32*) {
    size += static_cast<std::size_t>(x1 - x0 + 1);
  });
  const auto givable = [&](const KeptDisc& other) { return other.used < since; };
  KeptDisc* slot = nullptr;
  for (KeptDisc& other : kept) {
    if (other.used == 0) {
      slot = &other;
      break;
    }
    if (givable(other) && (slot == nullptr || other.used < slot->used)) slot = &other;
  }
  std::size_t total = 0;
  std::size_t freed = 0;
  for (const KeptDisc& other : kept) {
    if (&other == slot) continue;
    total += other.pixels.capacity();
    if (givable(other)) freed += other.pixels.capacity();
  }
  if (slot == nullptr || size > kMostPixels || total - freed + size > kMostPixels) {
    // Met again from now: it is tried once more when room is made.
    known->at = clock;
    return fillRadial(centre, radius, profile);
  }
  *known = SeenDisc{};
  // Within the budget, the least recently laid of those that may go given
  // up first.
  while (total + size > kMostPixels) {
    KeptDisc* oldest = nullptr;
    for (KeptDisc& other : kept) {
      if (&other != slot && other.pixels.capacity() != 0 && givable(other) &&
          (oldest == nullptr || other.used < oldest->used)) {
        oldest = &other;
      }
    }
    total -= oldest->pixels.capacity();
    oldest->used = 0;
    std::vector<quint32>().swap(oldest->pixels);
    std::vector<KeptDisc::Row>().swap(oldest->rows);
  }
  KeptDisc& k = *slot;
  // Each picture's memory is its own disc's: the budget holds.
  std::vector<quint32>().swap(k.pixels);
  k.rows.clear();
  // The colours alone: added to transparent pixels, each is its entry.
  const double toIndex = (GradientTable::kSize - 1) / d->r;
  k.pixels.reserve(size);
  forDiscRows(d->cx, d->cy, d->r, false, [&](int y, int x0, int x1, double dy2, quint32*) {
    const std::size_t at = k.pixels.size();
    k.pixels.resize(at + static_cast<std::size_t>(x1 - x0 + 1), 0);
    radialSpan(k.pixels.data() + at, 0, x1 - x0, x0 + 0.5 - d->cx, dy2, toIndex, table, true);
    k.rows.push_back({y, x0, x1, at});
  });
  k.cx = d->cx;
  k.cy = d->cy;
  k.r = d->r;
  k.state = state;
  std::memcpy(k.table.data(), table, sizeof k.table);
  k.used = clock;
  lay(k);
  return true;
}

bool SpanCanvas::aligned(double layerScale) const noexcept {
  return !plus_ && scale_ == layerScale && offset_.x() == std::floor(offset_.x()) &&
         offset_.y() == std::floor(offset_.y());
}

bool SpanCanvas::fillRect(const QRectF& rect, const QColor& colour) const {
  if (plus_) return false;
  const QRectF device(rect.left() * scale_ + offset_.x(), rect.top() * scale_ + offset_.y(),
                      rect.width() * scale_, rect.height() * scale_);
  if (!whole(device.left()) || !whole(device.top()) || !whole(device.right()) ||
      !whole(device.bottom())) {
    return false;
  }
  const quint32 s = qPremultiply(colour.rgba64()).toArgb32();
  // Qt draws nothing of a transparent colour laid source-over.
  if (device.width() <= 0 || device.height() <= 0 || s == 0) return true;
  forRows(device.adjusted(0, 0, -1, -1), [&](int y, int from, int to, quint32* line) {
    pixel::overRow(line + from, to - from + 1, s);
    if (touched_ != nullptr) touched_->mark(y, from, to);
  });
  return true;
}

bool SpanCanvas::layUnsmoothed(const QImage& image, const QRectF& target, double opacity) const {
  if (plus_ || clipCount_ != 1 || image.format() != QImage::Format_ARGB32_Premultiplied ||
      image.width() * image.height() < 2 || !(opacity < 1) || !(opacity >= 0)) {
    return false;
  }
  if (target.isEmpty()) return true;
  // The corners mapped as the engine maps them, not normalised.
  const QRectF device(
      QPointF(target.left() * scale_ + offset_.x(), target.top() * scale_ + offset_.y()),
      QPointF(target.right() * scale_ + offset_.x(), target.bottom() * scale_ + offset_.y()));
  const bool doubled =
      scale_ == 2 && target.width() * 2 == image.width() && target.height() * 2 == image.height();
  if (doubled || !(device.width() > 0) || !(device.height() > 0) || device.width() > 0xffff ||
      device.height() > 0xffff) {
    return false;
  }
  const QRect box = device.toRect() & clip_[0];
  if (box.isEmpty()) return true;
  const int sw = image.width();
  const int sh = image.height();
  const double sx = sw / device.width();
  const double sy = sh / device.height();
  const auto ix = static_cast<quint32>(static_cast<int>(0x10000 * sx));
  const auto iy = static_cast<quint32>(static_cast<int>(0x10000 * sy));
  // The 16.16 places of the first column and row, from the pixel the box
  // starts on: a box cut by the clip starts its steps afresh.
  const quint32 basex =
      static_cast<quint32>(qCeil((box.left() + 0.5 - device.left()) * sx * 65536) - 1);
  const quint32 basey =
      static_cast<quint32>(qCeil((box.top() + 0.5 - device.top()) * sy * 65536) - 1);
  int w = box.width();
  int h = box.height();
  // The engine drops a last column or row that its rounding puts past the
  // image.
  const int yend = static_cast<int>((basey + iy * static_cast<quint32>(h - 1)) >> 16);
  if (yend < 0 || yend >= sh) --h;
  const int xend = static_cast<int>((basex + ix * static_cast<quint32>(w - 1)) >> 16);
  if (xend < 0 || xend >= sw) --w;
  if (w <= 0 || h <= 0) return true;
  // Every place read must lie in the image (the engine would read past it).
  if ((basex >> 16) >= static_cast<quint32>(sw) || (basey >> 16) >= static_cast<quint32>(sh) ||
      ((basex + ix * static_cast<quint32>(w - 1)) >> 16) >= static_cast<quint32>(sw) ||
      ((basey + iy * static_cast<quint32>(h - 1)) >> 16) >= static_cast<quint32>(sh)) {
    return false;
  }
  const quint32 alpha = imageAlpha(opacity);
  if (alpha == 0) return true;
  // Every row picks the same columns: found once, each row then read
  // through them.
  thread_local std::vector<quint32> row;
  thread_local std::vector<int> columns;
  row.resize(static_cast<std::size_t>(w));
  columns.resize(static_cast<std::size_t>(w));
  quint32 srcx = basex;
  for (int x = 0; x < w; ++x, srcx += ix) columns[static_cast<std::size_t>(x)] = srcx >> 16;
  const uchar* bits = image.constBits();
  const qsizetype sbpl = image.bytesPerLine();
  int gathered = -1;
  quint32 srcy = basey;
  for (int y = 0; y < h; ++y, srcy += iy) {
    const int from = static_cast<int>(srcy >> 16);
#if defined(QV_SPANS_WIDE)
    if (w >= 8 && wideHere()) {
      const auto* src = reinterpret_cast<const quint32*>(bits + from * sbpl);
      auto* line = reinterpret_cast<quint32*>(bits_ + (box.top() + y) * stride_) + box.left();
      const int x = wide::layPickedFaded(src, sw, columns.data(), line, 0, w, alpha);
      for (int k = x; k < w; ++k) {
        const quint32 p = src[columns[static_cast<std::size_t>(k)]];
        if (p != 0) line[k] = sourceOver(line[k], byteMul(p, alpha));
      }
      continue;
    }
#endif
    if (from != gathered) {
      const auto* src = reinterpret_cast<const quint32*>(bits + from * sbpl);
      const int* column = columns.data();
      quint32* to = row.data();
      for (int x = 0; x < w; ++x) to[x] = src[column[x]];
      gathered = from;
    }
    auto* line = reinterpret_cast<quint32*>(bits_ + (box.top() + y) * stride_) + box.left();
    layRowFaded(row.data(), line, 0, w - 1, alpha);
  }
  if (touched_ != nullptr) {
    for (int y = 0; y < h; ++y) touched_->mark(box.top() + y, box.left(), box.left() + w - 1);
  }
  return true;
}

void ScaledPicture::clear() noexcept {
  std::vector<Row>().swap(rows_);
  std::vector<quint32>().swap(pixels_);
}

bool SpanCanvas::drawScaled(const QImage& image, const QRectF& target) const {
  return scaled(image, target, nullptr);
}

bool SpanCanvas::drawScaled(const QImage& image, const QRectF& target,
                            ScaledPicture& picture) const {
  return scaled(image, target, &picture);
}

bool SpanCanvas::layScaled(const QImage& image, const QRectF& target,
                           const ScaledPicture& picture) const {
  if (picture.empty() || picture.image_ != image.cacheKey() || picture.target_ != target ||
      picture.state_ != state()) {
    return false;
  }
  for (const ScaledPicture::Row& row : picture.rows_) {
    auto* line = reinterpret_cast<quint32*>(bits_ + row.y * stride_);
    layRow(picture.pixels_.data() + row.at, line + row.x0, 0, row.x1 - row.x0, plus_);
  }
  return true;
}

bool SpanCanvas::scaled(const QImage& image, const QRectF& target, ScaledPicture* picture) const {
  if (picture != nullptr) picture->clear();
  if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied) return false;
  const double left = target.left() * scale_ + offset_.x();
  const double top = target.top() * scale_ + offset_.y();
  const double k = target.width() * scale_ / image.width();
  if (!whole(left) || !whole(top) || !whole(k) || k < 1 || k > 64 ||
      target.height() * scale_ != k * image.height()) {
    return false;
  }
  const int w = image.width();
  const int h = image.height();
  const int x0 = static_cast<int>(left);
  const int y0 = static_cast<int>(top);
  const int step = static_cast<int>(k);
  if (step == 1) {  // nothing to filter: a blit
    forRows(QRectF(left, top, w - 1, h - 1), [&](int y, int from, int to, quint32* line) {
      const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y - y0));
      layRow(row + (from - x0), line + from, 0, to - from, plus_);
    });
    return true;
  }
  // A device column d = c·k + j (c an image column, j its phase) samples
  // between image columns c + o_j and c + o_j + 1 with the weight w_j:
  // its position is c units further than phase j's.
  thread_local std::vector<int> shift;
  thread_local std::vector<quint32> weight;
  shift.resize(static_cast<std::size_t>(step));
  weight.resize(shift.size());
  for (int j = 0; j < step; ++j) {
    const int f = filterPosition(j, 0, step);
    shift[static_cast<std::size_t>(j)] = f >> 16;
    weight[static_cast<std::size_t>(j)] = static_cast<quint32>((f >> 8) & 0xFF);
  }
  // A blurred shape leaves most of its image transparent: each image row's
  // first and last shown column (first > last when it shows none), so that
  // only the columns a device row can show are mixed and laid (mixing two
  // transparent pixels gives a transparent one, which a lay skips).
  thread_local std::vector<std::pair<int, int>> shown;
  shown.resize(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
    int first = 0;
    while (first < w && row[first] == 0) ++first;
    int last = w - 1;
    while (last > first && row[last] == 0) --last;
    shown[static_cast<std::size_t>(y)] = {first, first < w ? last : -1};
  }
  // Per row: the two image rows mixed (padded by their ends, where the
  // filter clamps), each phase's columns mixed, and the row laid down.
  thread_local std::vector<quint32> rows;
  thread_local std::vector<quint32> out;
  rows.resize(static_cast<std::size_t>(w) + 2);
  out.resize(static_cast<std::size_t>(w * step));
  quint32* mixed = rows.data() + 1;
  // The pixels whose centres the target covers.
  forRows(QRectF(left, top, w * k - 1, h * k - 1), [&](int y, int from, int to, quint32* line) {
    const int f = filterPosition(y, y0, step);
    const int row = f >> 16;
    const int ra = std::clamp(row, 0, h - 1);
    const int rb = std::clamp(row + 1, 0, h - 1);
    const auto [firstA, lastA] = shown[static_cast<std::size_t>(ra)];
    const auto [firstB, lastB] = shown[static_cast<std::size_t>(rb)];
    const int lo = std::min(firstA, firstB);
    const int hi = std::max(lastA, lastB);
    if (lo > hi) return;
    const auto* a = reinterpret_cast<const quint32*>(image.constScanLine(ra));
    const auto* b = reinterpret_cast<const quint32*>(image.constScanLine(rb));
    mixRow(a + lo, b + lo, static_cast<quint32>((f >> 8) & 0xFF), mixed + lo, hi - lo + 1);
    // The two neighbours either side the phases read: transparent, or the
    // end repeated where the filter clamps.
    if (lo == 0) {
      mixed[-1] = mixed[0];
    } else {
      mixed[lo - 1] = 0;
      mixed[lo - 2] = 0;
    }
    if (hi == w - 1) {
      mixed[w] = mixed[w - 1];
    } else {
      mixed[hi + 1] = 0;
      mixed[hi + 2] = 0;
    }
    // Image columns that can show after the columns' mix.
    const int c0 = std::max(lo - 1, 0);
    const int c1 = std::min(hi + 1, w - 1);
    for (int j = 0; j < step; ++j) {
      const int o = shift[static_cast<std::size_t>(j)];
      // Shifts are -1 or 0: the pair stays within the padding, except the
      // last column of a shift 0, which the padding repeats.
      // Phase j of image column c lands in device column c · step + j.
      mixRow(mixed + c0 + o, mixed + c0 + o + 1, weight[static_cast<std::size_t>(j)],
             out.data() + c0 * step + j, c1 - c0 + 1, static_cast<std::size_t>(step));
    }
    const int l = std::max(from, x0 + c0 * step);
    const int r = std::min(to, x0 + c1 * step + step - 1);
    if (l > r) return;
    layRow(out.data() + (l - x0), line + l, 0, r - l, plus_);
    if (picture != nullptr) {
      picture->rows_.push_back({y, l, r, picture->pixels_.size()});
      picture->pixels_.insert(picture->pixels_.end(), out.data() + (l - x0),
                              out.data() + (r - x0) + 1);
    }
  });
  if (picture != nullptr && !picture->empty()) {
    picture->image_ = image.cacheKey();
    picture->target_ = target;
    picture->state_ = state();
  }
  return true;
}

void SpanCanvas::compositeRow(const quint32* from, int y, int x0, int x1,
                              QPoint at) const noexcept {
  compositeRow(from, y, x0, x1, at, 255);
}

void SpanCanvas::prefetchRow(int y, int x0, int x1, QPoint at) const noexcept {
  const int row = y + static_cast<int>(offset_.y()) + at.y();
  if (row < 0 || row >= device_.height()) return;
  const int dx = static_cast<int>(offset_.x()) + at.x();
  const int last = static_cast<int>(stride_ / 4) - 1;
  prefetchPixels(reinterpret_cast<const quint32*>(bits_ + row * stride_),
                 std::clamp(x0 + dx, 0, last), std::clamp(x1 + dx, 0, last));
}

quint32 SpanCanvas::imageAlpha(double opacity) noexcept {
  // The engine truncates the opacity to 256ths.
  return static_cast<quint32>(static_cast<int>(std::clamp(opacity, 0.0, 1.0) * 256) * 255) >> 8;
}

void SpanCanvas::compositeRow(const quint32* from, int y, int x0, int x1, QPoint at,
                              quint32 alpha) const noexcept {
  if (alpha == 0) return;
  const int dx = static_cast<int>(offset_.x()) + at.x();
  const int dy = static_cast<int>(offset_.y()) + at.y();
  const int row = y + dy;
  for (int k = 0; k < clipCount_; ++k) {
    const QRect& clip = clip_[static_cast<std::size_t>(k)];
    if (row < clip.top() || row > clip.bottom()) continue;
    const int left = std::max(x0, clip.left() - dx);
    const int right = std::min(x1, clip.right() - dx);
    auto* to = reinterpret_cast<quint32*>(bits_ + row * stride_);
    if (left > right) continue;
    if (alpha == 255) {
      layRow(from + left, to + left + dx, 0, right - left, false);
    } else {
      layRowFaded(from + left, to + left + dx, 0, right - left, alpha);
    }
  }
}

void SpanCanvas::composite(const QImage& layer, const TouchedRows& shown,
                           QPoint at) const noexcept {
  shown.forRuns([&](int y, int x0, int x1) {
    compositeRow(reinterpret_cast<const quint32*>(layer.constScanLine(y)), y, x0, x1, at);
  });
}

void pixel::overRow(quint32* line, int n, quint32 s) noexcept {
  int x = 0;
  const int to = n - 1;
#if defined(QV_SPANS_WIDE)
  if (wideRun(x, to)) x = wide::solid(line, x, to, s, false);
#endif
#if defined(__SSE2__)
  const __m128i s4 = _mm_set1_epi32(static_cast<int>(s));
  for (; x + 3 <= to; x += 4) blend4(line, x, s4, false);
#endif
  for (; x <= to; ++x) line[x] = sourceOver(line[x], s);
}

void pixel::coverRow(quint32* line, const uchar* cover, int n, quint32 s) noexcept {
  int x = 0;
#if defined(__SSE2__)
  const __m128i s4 = _mm_set1_epi32(static_cast<int>(s));
  const __m128i zero = _mm_setzero_si128();
  for (; x + 4 <= n; x += 4) {
    std::uint32_t four;
    std::memcpy(&four, cover + x, sizeof four);
    // Each coverage in both 16-bit halves of its pixel's lane.
    __m128i a = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
    a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    auto* at = reinterpret_cast<__m128i*>(line + x);
    _mm_storeu_si128(at, sourceOver4(_mm_loadu_si128(at), byteMul4(s4, a)));
  }
#endif
  for (; x < n; ++x) line[x] = over(line[x], byteMul(s, cover[x]));
}

short pixel::byteMulFactor(quint32 a) noexcept {
  return kByteMulFactor[a & 0xFFu];
}

void pixel::layRow(const quint32* from, quint32* line, int n) noexcept {
  qv::ui::layRow(from, line, 0, n - 1, false);
}

void pixel::layRowReversed(const quint32* from, quint32* line, int n) noexcept {
  int x = 0;
#if defined(QV_SPANS_WIDE)
  if (wideRun(x, n - 1)) x = wide::layReversed(from, line, x, n);
#endif
#if defined(__SSE2__)
  for (; x + 4 <= n; x += 4) {
    const __m128i s = _mm_shuffle_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (n - 4 - x))), 0x1B);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, _mm_setzero_si128())) == 0xFFFF) continue;
    blend4(line, x, s, false);
  }
#endif
  for (; x < n; ++x) {
    const quint32 s = from[n - 1 - x];
    if (s != 0) line[x] = sourceOver(line[x], s);
  }
}

}  // namespace qv::ui
