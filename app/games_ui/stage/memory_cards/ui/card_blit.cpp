#include "games_ui/stage/memory_cards/ui/card_blit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QV_CARD_WIDE 1
#endif

#include "base/ui/pixel_sse2.h"

namespace qv::stage {

namespace {

// Two premultiplied pixels mixed a : b in 256ths, channel by channel, as
// the raster engine's bilinear fetch mixes them.
inline std::uint32_t mix256(std::uint32_t x, std::uint32_t a, std::uint32_t y,
                            std::uint32_t b) noexcept {
  std::uint32_t t = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b;
  t = (t >> 8) & 0xff00ffu;
  std::uint32_t u = ((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b;
  return (u & 0xff00ff00u) | t;
}

// A move by whole pixels, give or take what the pose's float arithmetic
// leaves behind (a card at rest, face up, is turned twice by π) and the
// last of a settling turn: every corner of the picture lands within 1/256
// px of the same whole-pixel move, where Qt's 8-bit bilinear weights give
// each pixel back within a level. `at` is that move.
bool wholePixelMove(const QTransform& m, QSize size, QPoint& at) noexcept {
  constexpr double e = 1.0 / 256;
  if (std::abs(m.m13()) > 1e-6 || std::abs(m.m23()) > 1e-6) return false;
  at = QPoint(int(std::lround(m.dx() / m.m33())), int(std::lround(m.dy() / m.m33())));
  const double w = size.width(), h = size.height();
  for (const QPointF c : {QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)}) {
    const QPointF moved = m.map(c) - c;
    if (std::abs(moved.x() - at.x()) > e || std::abs(moved.y() - at.y()) > e) return false;
  }
  return true;
}

// Blits `source` of `image` so that its top-left pixel lands on device
// pixel `at`, without smoothing (nothing is resampled).
void blit(QPainter& canvas, const QImage& image, QPoint at, const QRect& source) {
  canvas.save();
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
  canvas.resetTransform();
  const QTransform device = canvas.deviceTransform();
  const double d = image.devicePixelRatio();
  canvas.setWorldTransform(QTransform::fromScale(d, d) * QTransform::fromTranslate(at.x(), at.y()) *
                           device.inverted());
  canvas.drawImage(QRectF(0, 0, source.width() / d, source.height() / d), image, QRectF(source));
  canvas.restore();
}

struct Source {
  const std::uint32_t* bits;
  std::ptrdiff_t stride;
  int w, h;
  // The four texels round (x1, y1), clamped to the picture.
  void quad(int x1, int y1, std::uint32_t q[4]) const noexcept {
    const int xa = std::clamp(x1, 0, w - 1), xb = std::clamp(x1 + 1, 0, w - 1);
    const int ya = std::clamp(y1, 0, h - 1), yb = std::clamp(y1 + 1, 0, h - 1);
    const std::uint32_t* r1 = bits + ya * stride;
    const std::uint32_t* r2 = bits + yb * stride;
    q[0] = r1[xa];
    q[1] = r1[xb];
    q[2] = r2[xa];
    q[3] = r2[xb];
  }
};

// floor(p) for p > −1, as the raster engine takes it.
inline int floorOf(double p) noexcept {
  return int(p) - (p < 0);
}

#if defined(__SSE2__)
// Four pixels of x mixed with four of y, pixel i at (256 − w[i]) : w[i]:
// mix256 lane by lane (each channel's sum fits 16 bits).
inline __m128i mix4(__m128i x, __m128i y, __m128i w) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w16 = _mm_packs_epi32(w, w);
  const __m128i pairs = _mm_unpacklo_epi16(w16, w16);
  const __m128i wlo = _mm_unpacklo_epi32(pairs, pairs), whi = _mm_unpackhi_epi32(pairs, pairs);
  const __m128i full = _mm_set1_epi16(256);
  const __m128i lo =
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), _mm_sub_epi16(full, wlo)),
                    _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), wlo));
  const __m128i hi =
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), _mm_sub_epi16(full, whi)),
                    _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), whi));
  return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}
#endif

#if defined(QV_CARD_WIDE)
// Eight pixels at a time where the processor has AVX2: mix4's sums lane by
// lane (each weight 0 to 255 in both 16-bit halves of its 32-bit lane), so
// the pixels are those the four-pixel loops give. Red and blue, then alpha
// and green, are weighed in the 16-bit halves where they lie, with no
// unpacking.
[[gnu::target("avx2")]] inline __m256i mix8Pairs(__m256i x, __m256i y, __m256i wy) noexcept {
  const __m256i mask = _mm256_set1_epi32(0x00ff00ff);
  const __m256i wx = _mm256_sub_epi16(_mm256_set1_epi16(256), wy);
  const __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(x, mask), wx),
                                      _mm256_mullo_epi16(_mm256_and_si256(y, mask), wy));
  const __m256i ag = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(x, 8), wx),
                                      _mm256_mullo_epi16(_mm256_srli_epi16(y, 8), wy));
  return _mm256_or_si256(_mm256_srli_epi16(rb, 8), _mm256_andnot_si256(mask, ag));
}

// Bits 8 to 15 of each lane of p, in both 16-bit halves: a place's weight
// in one shuffle.
[[gnu::target("avx2")]] inline __m256i weightPairs(__m256i p) noexcept {
  const __m256i pick =
      _mm256_setr_epi8(1, -128, 1, -128, 5, -128, 5, -128, 9, -128, 9, -128, 13, -128, 13, -128, 1,
                       -128, 1, -128, 5, -128, 5, -128, 9, -128, 9, -128, 13, -128, 13, -128);
  return _mm256_shuffle_epi8(p, pick);
}

// How eight screen columns read their picture columns xa and xa + 1.
enum class Reads : std::uint8_t {
  gathered,  // anywhere: gathered
  inOrder,   // eight neighbours from xa[0] (a card near face on): plain loads
  near,      // within fifteen of xa[0]: two loads of eight, each lane picked
};

// Groups of eight columns from `from` to `to` (past the last) that read
// their picture columns alike.
struct ReadRun {
  Reads how;
  int from, to;
};

// Columns x to x + 7 of the row mixed from their left and right texels.
[[gnu::target("avx2"), gnu::always_inline]] inline void mixAt(std::uint32_t* to,
                                                              const std::int32_t* pairs, int x,
                                                              __m256i l, __m256i rr) {
  const __m256i wy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + x));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), mix8Pairs(l, rr, wy));
}

// One picture row mixed across at the screen columns' places, eight
// columns at a time, run by run (`runs` cover the whole groups; `offsets`:
// each column's xa less the first's of its group), then the last few.
[[gnu::target("avx2")]] int acrossAvx2(const std::uint32_t* r, std::uint32_t* to, int span,
                                       const int* xa, const int* xb, const std::int32_t* pairs,
                                       const ReadRun* runs, int runCount,
                                       const std::int32_t* offsets) {
  const auto* bits = reinterpret_cast<const int*>(r);
  int x = 0;
  for (const ReadRun* run = runs; run != runs + runCount; ++run) {
    switch (run->how) {
      case Reads::inOrder:
        for (x = run->from; x < run->to; x += 8) {
          mixAt(to, pairs, x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + xa[x])),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + xa[x] + 1)));
        }
        break;
      case Reads::near:
        for (x = run->from; x < run->to; x += 8) {
          const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + x));
          mixAt(to, pairs, x, ui::pixel::pick16(r + xa[x], at),
                ui::pixel::pick16(r + xa[x] + 1, at));
        }
        break;
      case Reads::gathered:
        for (x = run->from; x < run->to; x += 8) {
          mixAt(to, pairs, x,
                _mm256_i32gather_epi32(
                    bits, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xa + x)), 4),
                _mm256_i32gather_epi32(
                    bits, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb + x)), 4));
        }
        break;
    }
  }
  x = span / 8 * 8;
  if (x < span) {
    // The last few columns under a mask: nothing read or written past them.
    const __m256i lanes = ui::pixel::lanesBelow(span - x);
    const auto* a = reinterpret_cast<const int*>(xa + x);
    const auto* b = reinterpret_cast<const int*>(xb + x);
    const __m256i l = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits,
                                                  _mm256_maskload_epi32(a, lanes), lanes, 4);
    const __m256i rr = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits,
                                                   _mm256_maskload_epi32(b, lanes), lanes, 4);
    const __m256i wy = _mm256_maskload_epi32(reinterpret_cast<const int*>(pairs + x), lanes);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(to + x), lanes, mix8Pairs(l, rr, wy));
    x = span;
  }
  return x;
}

// One screen row from the mixed rows, eight columns at a time, each
// column's place down the picture stepped on; returns where it stopped.
// `rows` is picture row 0 of the mixed rows, with a copy of the first row
// above it and of the last below it: a place inside the picture reads rows
// y1 and y1 + 1 (−1 to h) with no clamping.
[[gnu::target("avx2")]] int downAvx2(std::uint32_t* row, int span, std::int32_t* fixedRow,
                                     const std::int32_t* fixedStep, const std::uint32_t* rows,
                                     std::int32_t end) {
  const __m256i zero = _mm256_setzero_si256(), limit = _mm256_set1_epi32(end);
  const __m256i columns = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i stride = _mm256_set1_epi32(span);
  const __m256i half = _mm256_set1_epi32(32768);
  const auto* from = reinterpret_cast<const int*>(rows);
  int x = 0;
  for (; x + 8 <= span; x += 8) {
    auto* vp = reinterpret_cast<__m256i*>(fixedRow + x);
    const __m256i v = _mm256_loadu_si256(vp);
    _mm256_storeu_si256(
        vp,
        _mm256_add_epi32(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fixedStep + x))));
    // Inside: 0 ≤ v < end.
    const __m256i inside =
        _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, v), _mm256_cmpgt_epi32(limit, v));
    const int in = _mm256_movemask_epi8(inside);
    if (in == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), zero);
      continue;
    }
    const __m256i p = _mm256_sub_epi32(v, half);
    const __m256i y1 = _mm256_srai_epi32(p, 16);
    // Lanes outside read nothing, so their weight weighs nothing.
    const __m256i weight = weightPairs(p);
    __m256i t, d;
    // Mostly the eight columns sample the same two rows: read them whole.
    if (in == -1 &&
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(y1, _mm256_permutevar8x32_epi32(y1, zero))) == -1) {
      const std::uint32_t* a = rows + std::ptrdiff_t(_mm256_cvtsi256_si32(y1)) * span + x;
      t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
      d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + span));
    } else {
      const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y1, stride),
                                          _mm256_add_epi32(columns, _mm256_set1_epi32(x)));
      t = _mm256_mask_i32gather_epi32(zero, from, at, inside, 4);
      d = _mm256_mask_i32gather_epi32(zero, from, _mm256_add_epi32(at, stride), inside, 4);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), mix8Pairs(t, d, weight));
  }
  if (x < span) {
    // The last few columns under a mask, as the gathering case above.
    const __m256i lanes = ui::pixel::lanesBelow(span - x);
    auto* vp = reinterpret_cast<int*>(fixedRow + x);
    const __m256i v = _mm256_maskload_epi32(vp, lanes);
    _mm256_maskstore_epi32(
        vp, lanes,
        _mm256_add_epi32(
            v, _mm256_maskload_epi32(reinterpret_cast<const int*>(fixedStep + x), lanes)));
    const __m256i inside = _mm256_and_si256(
        lanes, _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, v), _mm256_cmpgt_epi32(limit, v)));
    if (_mm256_movemask_epi8(inside) != 0) {
      const __m256i p = _mm256_sub_epi32(v, half);
      const __m256i y1 = _mm256_srai_epi32(p, 16);
      const __m256i weight = weightPairs(p);
      const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y1, stride),
                                          _mm256_add_epi32(columns, _mm256_set1_epi32(x)));
      const __m256i t = _mm256_mask_i32gather_epi32(zero, from, at, inside, 4);
      const __m256i d =
          _mm256_mask_i32gather_epi32(zero, from, _mm256_add_epi32(at, stride), inside, 4);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(row + x), lanes, mix8Pairs(t, d, weight));
    } else {
      _mm256_maskstore_epi32(reinterpret_cast<int*>(row + x), lanes, zero);
    }
    x = span;
  }
  return x;
}

thread_local bool wideAllowed = true;

bool wideCards() noexcept {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && wideAllowed;
}
#endif

// A card turning about its vertical axis (scaled, moved, in perspective)
// keeps each picture column on one screen column. The picture is first
// mixed across, row by row, at each screen column's sampling place; each
// pixel then mixes two of those rows: Qt mixes in the same order, so the
// sums are the same, made half as often.
//
// What the two passes read, per screen column of the box from `first`:
// the two picture columns and their weight, and the place down the
// picture at the box's top row in 16.16 fixed point with its step a row.
// The pixels are a function of these and the picture alone, so two warps
// with equal plans over the same picture give the same bytes.
struct ColumnPlan {
  int w = 0, h = 0;  // the box
  int srcW = 0, srcH = 0;
  int first = 0, span = 0;
  std::vector<int> xa, xb;
  std::vector<std::int32_t> distx, fixedRow, fixedStep;
  bool operator==(const ColumnPlan&) const = default;
};

void planColumns(const Source& src, const QTransform& inv, const QRect& box, ColumnPlan& plan) {
  // Per screen column: the picture row as a + b × the screen row's centre.
  thread_local std::vector<int> xa, xb;
  thread_local std::vector<std::int32_t> distx;
  thread_local std::vector<double> ra, rb;
  const int w = box.width();
  int first = w, last = -1;
  xa.assign(std::size_t(w), 0);
  xb.assign(std::size_t(w), 0);
  distx.assign(std::size_t(w), 0);
  ra.assign(std::size_t(w), 0);
  rb.assign(std::size_t(w), 0);
  for (int x = 0; x < w; ++x) {
    const double cx = box.left() + x + 0.5;
    const double iw = 1 / (inv.m13() * cx + inv.m33());
    const double u = (inv.m11() * cx + inv.dx()) * iw;
    const auto i = std::size_t(x);
    if (!(u >= 0 && u < src.w)) continue;
    const double px = u - 0.5;
    const int x1 = floorOf(px);
    distx[i] = static_cast<std::int32_t>((px - x1) * 256);
    xa[i] = std::clamp(x1, 0, src.w - 1);
    xb[i] = std::clamp(x1 + 1, 0, src.w - 1);
    ra[i] = (inv.m12() * cx + inv.dy()) * iw;
    rb[i] = inv.m22() * iw;
    first = std::min(first, x);
    last = x;
  }
  plan.w = w;
  plan.h = box.height();
  plan.srcW = src.w;
  plan.srcH = src.h;
  plan.first = last < first ? 0 : first;
  plan.span = last < first ? 0 : last - first + 1;
  const auto from = std::size_t(plan.first), count = std::size_t(plan.span);
  plan.xa.assign(xa.begin() + std::ptrdiff_t(from), xa.begin() + std::ptrdiff_t(from + count));
  plan.xb.assign(xb.begin() + std::ptrdiff_t(from), xb.begin() + std::ptrdiff_t(from + count));
  plan.distx.assign(distx.begin() + std::ptrdiff_t(from),
                    distx.begin() + std::ptrdiff_t(from + count));
  // Down each column the picture row moves by b per screen row: kept in
  // 16.16 fixed point, stepped row by row (the drift over a card's height
  // stays under 1/256 px, a weight step at most).
  plan.fixedRow.resize(count);
  plan.fixedStep.resize(count);
  const double top = box.top() + 0.5;
  for (std::size_t x = 0; x < count; ++x) {
    const std::size_t i = from + x;
    plan.fixedRow[x] = static_cast<std::int32_t>(std::floor((ra[i] + rb[i] * top) * 65536));
    plan.fixedStep[x] = static_cast<std::int32_t>(std::lround(rb[i] * 65536));
  }
}

void runColumns(const Source& src, const ColumnPlan& plan, QImage& out) {
  thread_local std::vector<std::uint32_t> across;
  const int w = plan.w, first = plan.first, span = plan.span;
  // Rows by stride: each scanLine() call on a picture asks it to detach.
  uchar* const bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  if (span == 0) {
    for (int y = 0; y < plan.h; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(bits + y * stride);
      std::fill(row, row + w, 0u);
    }
    return;
  }
  const int* const xa = plan.xa.data();
  const int* const xb = plan.xb.data();
  const std::int32_t* const distx = plan.distx.data();
  // A copy of the first mixed row above them and of the last below.
  across.resize(std::size_t(span) * std::size_t(src.h + 2));
  std::uint32_t* const mixedRows = across.data() + span;
#if defined(QV_CARD_WIDE)
  thread_local std::vector<Reads> reads;
  thread_local std::vector<std::int32_t> offsets;
  reads.assign(std::size_t(span / 8), Reads::gathered);
  offsets.resize(std::size_t(span));
  for (int g = 0; g < span / 8; ++g) {
    const std::size_t i = std::size_t(g) * 8;
    bool inOrder = true, near = true;
    for (std::size_t k = 0; k < 8; ++k) {
      const int offset = xa[i + k] - xa[i];
      offsets[i + k] = offset;
      // Every lane reads xa and xa + 1, the two loads of eight past both
      // staying inside the row.
      near = near && xb[i + k] == xa[i + k] + 1 && offset >= 0 && offset <= 15;
      inOrder = inOrder && near && offset == int(k);
    }
    near = near && xa[i] + 16 < src.w;
    if (inOrder) {
      reads[std::size_t(g)] = Reads::inOrder;
    } else if (near) {
      reads[std::size_t(g)] = Reads::near;
    }
  }
  thread_local std::vector<std::int32_t> pairs;
  pairs.resize(std::size_t(span));
  for (std::size_t x = 0; x < std::size_t(span); ++x) pairs[x] = distx[x] | distx[x] << 16;
  thread_local std::vector<ReadRun> runs;
  runs.clear();
  for (int g = 0; g < span / 8; ++g) {
    const Reads how = reads[std::size_t(g)];
    if (runs.empty() || runs.back().how != how) runs.push_back({how, g * 8, g * 8});
    runs.back().to = g * 8 + 8;
  }
#endif
  // Picture row j mixed across; the first and last also copied out.
  const auto mixRow = [&](int j) {
    const std::uint32_t* r = src.bits + j * src.stride;
    std::uint32_t* to = mixedRows + std::size_t(j) * std::size_t(span);
    int x = 0;
#if defined(QV_CARD_WIDE)
    if (wideCards()) {
      x = acrossAvx2(r, to, span, xa, xb, pairs.data(), runs.data(), int(runs.size()),
                     offsets.data());
    }
#endif
#if defined(__SSE2__)
    for (; x + 4 <= span; x += 4) {
      const std::size_t i = std::size_t(x);
      const __m128i l =
          _mm_set_epi32(int(r[xa[i + 3]]), int(r[xa[i + 2]]), int(r[xa[i + 1]]), int(r[xa[i]]));
      const __m128i rr =
          _mm_set_epi32(int(r[xb[i + 3]]), int(r[xb[i + 2]]), int(r[xb[i + 1]]), int(r[xb[i]]));
      const __m128i wx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&distx[i]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), mix4(l, rr, wx));
    }
#endif
    for (; x < span; ++x) {
      const std::size_t i = std::size_t(x);
      const auto d = std::uint32_t(distx[i]);
      to[x] = mix256(r[xa[i]], 256 - d, r[xb[i]], d);
    }
    if (j == 0) std::copy_n(to, span, mixedRows - span);
    if (j == src.h - 1) std::copy_n(to, span, mixedRows + std::size_t(src.h) * std::size_t(span));
  };
  thread_local std::vector<std::int32_t> fixedRow;
  fixedRow = plan.fixedRow;
  const std::int32_t* const fixedStep = plan.fixedStep.data();
  const std::int32_t end = src.h * 65536;
  const auto sample = [&](int x, std::int32_t v) -> std::uint32_t {
    if (v < 0 || v >= end) return 0;
    const std::int32_t p = v - 32768;
    const std::int32_t y1 = p >> 16;
    const auto weight = std::uint32_t((p >> 8) & 0xff);
    const int ya = std::max(y1, 0), yb = std::min(y1 + 1, src.h - 1);
    const std::uint32_t t = mixedRows[std::size_t(ya) * std::size_t(span) + std::size_t(x)];
    const std::uint32_t d = mixedRows[std::size_t(yb) * std::size_t(span) + std::size_t(x)];
    return (t | d) == 0 ? 0 : mix256(t, 256 - weight, d, weight);
  };
  // The rows are mixed as the pass down comes to them, a band of screen
  // rows at a time, so that it reads them while they are in the cache.
  // Each band first makes every row its columns may reach: no column's
  // place at screen row y lies past the highest start plus y times the
  // highest step.
  const std::int64_t highestStart = *std::max_element(plan.fixedRow.begin(), plan.fixedRow.end());
  const std::int64_t highestStep = *std::max_element(plan.fixedStep.begin(), plan.fixedStep.end());
  const auto reachAt = [&](std::int64_t y) {
    return ((highestStart + y * highestStep - 32768) >> 16) + 1;
  };
  constexpr int kBand = 8;
  int made = -1;
  for (int y = 0; y < plan.h; ++y) {
    if (y % kBand == 0 && made < src.h - 1) {
      const std::int64_t reach = std::max(reachAt(y), reachAt(std::min(y + kBand, plan.h) - 1));
      while (made < std::min<std::int64_t>(reach, src.h - 1)) mixRow(++made);
    }
    auto* line = reinterpret_cast<std::uint32_t*>(bits + y * stride);
    // Outside the columns the picture reaches: transparent.
    std::fill(line, line + first, 0u);
    std::fill(line + first + span, line + w, 0u);
    auto* row = line + first;
    int x = 0;
#if defined(QV_CARD_WIDE)
    if (wideCards()) {
      x = downAvx2(row, span, fixedRow.data(), fixedStep, mixedRows, end);
    }
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi32(end);
    for (; x + 4 <= span; x += 4) {
      auto* vp = reinterpret_cast<__m128i*>(&fixedRow[std::size_t(x)]);
      const __m128i v = _mm_loadu_si128(vp);
      _mm_storeu_si128(
          vp, _mm_add_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(fixedStep + x))));
      // Inside: 0 ≤ v < end.
      const __m128i inside = _mm_andnot_si128(_mm_cmplt_epi32(v, zero), _mm_cmplt_epi32(v, limit));
      if (_mm_movemask_epi8(inside) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), zero);
        continue;
      }
      const __m128i p = _mm_sub_epi32(v, _mm_set1_epi32(32768));
      const __m128i y1 = _mm_srai_epi32(p, 16);
      const __m128i weight =
          _mm_and_si128(_mm_and_si128(_mm_srai_epi32(p, 8), _mm_set1_epi32(0xff)), inside);
      // Mostly the four columns sample the same two rows: read them whole.
      if (_mm_movemask_epi8(inside) == 0xFFFF &&
          _mm_movemask_epi8(_mm_cmpeq_epi32(y1, _mm_shuffle_epi32(y1, 0))) == 0xFFFF) {
        const int y = _mm_cvtsi128_si32(y1);
        const std::size_t ya = std::size_t(std::max(y, 0)),
                          yb = std::size_t(std::min(y + 1, src.h - 1));
        const std::size_t c = std::size_t(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                         mix4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                  &mixedRows[ya * std::size_t(span) + c])),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                  &mixedRows[yb * std::size_t(span) + c])),
                              weight));
        continue;
      }
      alignas(16) std::int32_t rows[4], in[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(rows), y1);
      _mm_store_si128(reinterpret_cast<__m128i*>(in), inside);
      alignas(16) std::uint32_t t[4], d[4];
      for (int k = 0; k < 4; ++k) {
        const int ya = std::max(rows[k], 0), yb = std::min(rows[k] + 1, src.h - 1);
        const std::size_t c = std::size_t(x + k);
        t[k] = in[k] != 0 ? mixedRows[std::size_t(ya) * std::size_t(span) + c] : 0;
        d[k] = in[k] != 0 ? mixedRows[std::size_t(yb) * std::size_t(span) + c] : 0;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                       mix4(_mm_load_si128(reinterpret_cast<const __m128i*>(t)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(d)), weight));
    }
#endif
    for (; x < span; ++x) {
      std::int32_t& v = fixedRow[std::size_t(x)];
      row[x] = sample(x, v);
      v += fixedStep[x];
    }
  }
}

// The pose's pixel bounds within `limit` and the map back into the
// picture; false when the pose cannot be drawn here.
bool poseBox(const QImage& source, const QTransform& map, const QRect& limit, QTransform& inv,
             QRect& box) {
  box = {};
  const int sw = source.width(), sh = source.height();
  if (sw <= 0 || sh <= 0 || source.format() != QImage::Format_ARGB32_Premultiplied) return false;
  const QPointF corners[4] = {{0, 0}, {double(sw), 0}, {double(sw), double(sh)}, {0, double(sh)}};
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  for (const QPointF& c : corners) {
    const double w = map.m13() * c.x() + map.m23() * c.y() + map.m33();
    if (!(w > 1e-6)) return false;
    const QPointF p = map.map(c);
    left = std::min(left, p.x());
    top = std::min(top, p.y());
    right = std::max(right, p.x());
    bottom = std::max(bottom, p.y());
  }
  // Rotated without perspective, Qt samples in fixed point with coarser
  // weights: left to Qt, which draws it rarely (a shaking card at rest).
  if (map.type() == QTransform::TxRotate || map.type() == QTransform::TxShear) return false;
  bool invertible = false;
  inv = map.inverted(&invertible);
  if (!invertible) return false;
  box = QRect(QPoint(int(std::floor(left)), int(std::floor(top))),
              QPoint(int(std::ceil(right)) - 1, int(std::ceil(bottom)) - 1)) &
        limit;
  return true;
}

void growFor(QImage& out, QSize size) {
  if (out.width() < size.width() || out.height() < size.height() ||
      out.format() != QImage::Format_ARGB32_Premultiplied) {
    out = QImage(std::max(out.width(), size.width()), std::max(out.height(), size.height()),
                 QImage::Format_ARGB32_Premultiplied);
  }
}

Source sourceOf(const QImage& source) {
  return {reinterpret_cast<const std::uint32_t*>(source.constBits()), source.bytesPerLine() / 4,
          source.width(), source.height()};
}

bool turnsAboutColumns(const QTransform& inv) {
  return inv.m21() == 0 && inv.m23() == 0;
}

// Any other pose, pixel by pixel.
void warpPixels(const Source& src, const QTransform& inv, const QRect& box, QImage& out) {
  std::uint32_t q[4];
  uchar* const bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  for (int y = 0; y < box.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(bits + y * stride);
    // Pixel centres mapped back into the picture, stepped along the row.
    const double cy = box.top() + y + 0.5, cx = box.left() + 0.5;
    double fx = inv.m21() * cy + inv.m11() * cx + inv.dx();
    double fy = inv.m22() * cy + inv.m12() * cx + inv.dy();
    double fw = inv.m23() * cy + inv.m13() * cx + inv.m33();
    for (int x = 0; x < box.width(); ++x, fx += inv.m11(), fy += inv.m12(), fw += inv.m13()) {
      const double iw = 1 / fw;
      const double u = fx * iw, v = fy * iw;
      // Outside the picture's quad: Qt fills only the pixels whose centre
      // lies inside it.
      if (!(u >= 0 && v >= 0 && u < src.w && v < src.h)) {
        row[x] = 0;
        continue;
      }
      const double px = u - 0.5, py = v - 0.5;
      const int x1 = floorOf(px), y1 = floorOf(py);
      const auto distx = static_cast<std::uint32_t>((px - x1) * 256);
      const auto disty = static_cast<std::uint32_t>((py - y1) * 256);
      src.quad(x1, y1, q);
      row[x] = mix256(mix256(q[0], 256 - distx, q[1], distx), 256 - disty,
                      mix256(q[2], 256 - distx, q[3], distx), disty);
    }
  }
}

}  // namespace

bool warpCardImage(const QImage& source, const QTransform& map, const QRect& limit, QImage& out,
                   QRect& box) {
  QTransform inv;
  if (!poseBox(source, map, limit, inv, box)) return false;
  if (box.isEmpty()) return true;
  growFor(out, box.size());
  const Source src = sourceOf(source);
  if (turnsAboutColumns(inv)) {
    thread_local ColumnPlan plan;
    planColumns(src, inv, box, plan);
    runColumns(src, plan, out);
  } else {
    warpPixels(src, inv, box, out);
  }
  return true;
}

namespace {

thread_local bool keepAllowed = true;

// Two pictures of the same pixels, compared once: each card paints its
// own back, so four backs are four pictures of one drawing.
bool samePicture(const QImage& a, const QImage& b) {
  const qint64 ka = a.cacheKey(), kb = b.cacheKey();
  if (ka == kb) return true;
  if (a.size() != b.size() || a.format() != b.format()) return false;
  struct Pair {
    qint64 a = 0, b = 0;
    bool same = false;
  };
  thread_local std::array<Pair, 16> memo;
  thread_local std::size_t next = 0;
  for (const Pair& p : memo) {
    if ((p.a == ka && p.b == kb) || (p.a == kb && p.b == ka)) return p.same;
  }
  bool same = true;
  const auto bytes = std::size_t(a.width()) * 4;
  for (int y = 0; y < a.height() && same; ++y) {
    same = std::memcmp(a.constScanLine(y), b.constScanLine(y), bytes) == 0;
  }
  memo[next++ % memo.size()] = {ka, kb, same};
  return same;
}

// A turning card's warp, kept with what made it. The two cards of a
// column turn alike and show one back, and a held pose repeats from frame
// to frame: an equal plan over the same pixels gives the same bytes.
struct KeptWarp {
  QImage picture;  // shared with the card, not copied
  ColumnPlan plan;
  QImage out;
  std::uint64_t used = 0;
};

const QImage& keptWarp(const QImage& picture, const Source& src, const QTransform& inv,
                       const QRect& box) {
  // Four, one a card of the board: more would only spread the stores.
  thread_local std::array<KeptWarp, 4> kept;
  thread_local std::uint64_t clock = 0;
  thread_local ColumnPlan plan;
  planColumns(src, inv, box, plan);
  ++clock;
  KeptWarp* oldest = &kept[0];
  for (KeptWarp& k : kept) {
    if (keepAllowed && !k.picture.isNull() && k.plan == plan && samePicture(k.picture, picture)) {
      k.used = clock;
      return k.out;
    }
    if (k.used < oldest->used) oldest = &k;
  }
  growFor(oldest->out, box.size());
  runColumns(src, plan, oldest->out);
  oldest->picture = picture;
  std::swap(oldest->plan, plan);
  oldest->used = clock;
  return oldest->out;
}

}  // namespace

void setKeptCardWarps(bool keep) noexcept {
  keepAllowed = keep;
}

void setWideCardLoops(bool wide) noexcept {
#if defined(QV_CARD_WIDE)
  wideAllowed = wide;
#else
  (void)wide;
#endif
}

void drawCardImage(QPainter& canvas, const QImage& image, const QRect& limit) {
  if (image.isNull()) return;
  const double d = image.devicePixelRatio();
  const QTransform map = QTransform::fromScale(1 / d, 1 / d) * canvas.deviceTransform();
  // Qt lays an image moved by a fraction of a pixel down at the nearest
  // whole pixel; a move with float dust left in it, resampled.
  if (map.type() <= QTransform::TxTranslate) {
    blit(canvas, image, QPoint(int(std::lround(map.dx())), int(std::lround(map.dy()))),
         image.rect());
    return;
  }
  if (QPoint at; wholePixelMove(map, image.size(), at)) {
    blit(canvas, image, at, image.rect());
    return;
  }
  QTransform inv;
  QRect box;
  if (!poseBox(image, map, limit, inv, box)) {
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.drawImage(QPointF(0, 0), image);
    canvas.restore();
    return;
  }
  if (box.isEmpty()) return;
  const Source src = sourceOf(image);
  const QRect from(QPoint(0, 0), box.size());
  if (turnsAboutColumns(inv)) {
    blit(canvas, keptWarp(image, src, inv, box), box.topLeft(), from);
    return;
  }
  thread_local QImage scratch;
  growFor(scratch, box.size());
  warpPixels(src, inv, box, scratch);
  blit(canvas, scratch, box.topLeft(), from);
}

}  // namespace qv::stage
