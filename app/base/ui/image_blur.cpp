#include "base/ui/image_blur.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::ui {

namespace {

// The four channels of a pixel as one vector: the same float operations
// per channel as one at a time, in one instruction.
using Px = float __attribute__((vector_size(16)));

// One box pass over every line of one direction, from `in` to `out`;
// values beyond the line's ends count as zero. Each output is the running
// sum before the value leaving and then the one entering are taken into
// it, in that order for every line (so both directions give the bytes of
// one line walked at a time). The vertical pass walks all columns at
// once, row by row, keeping a sum per column.
void boxPass4(const std::vector<Px>& in, std::vector<Px>& out, std::vector<Px>& sums, int w, int h,
              int r, bool horizontal) {
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  const Px scaleV = {scale, scale, scale, scale};
  if (horizontal) {
    for (int y = 0; y < h; ++y) {
      const Px* from = in.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      Px* to = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      Px sum = {0, 0, 0, 0};
      for (int i = 0; i <= std::min(r, w - 1); ++i) sum += from[i];
      for (int i = 0; i < w; ++i) {
        to[i] = sum * scaleV;
        if (i - r >= 0) sum -= from[i - r];
        if (i + r + 1 < w) sum += from[i + r + 1];
      }
    }
    return;
  }
  const auto row = [&](const std::vector<Px>& v, int y) {
    return v.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
  };
  sums.assign(static_cast<std::size_t>(w), Px{0, 0, 0, 0});
  for (int i = 0; i <= std::min(r, h - 1); ++i) {
    const Px* from = row(in, i);
    for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] += from[x];
  }
  Px* sum = sums.data();
  for (int i = 0; i < h; ++i) {
    Px* to = out.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(w);
    const bool leaves = i - r >= 0;
    const bool enters = i + r + 1 < h;
    if (leaves && enters) {
      const Px* leaving = row(in, i - r);
      const Px* entering = row(in, i + r + 1);
      for (int x = 0; x < w; ++x) {
        to[x] = sum[x] * scaleV;
        sum[x] = (sum[x] - leaving[x]) + entering[x];
      }
      continue;
    }
    for (int x = 0; x < w; ++x) to[x] = sum[x] * scaleV;
    if (leaves) {
      const Px* leaving = row(in, i - r);
      for (int x = 0; x < w; ++x) sum[x] -= leaving[x];
    }
    if (enters) {
      const Px* entering = row(in, i + r + 1);
      for (int x = 0; x < w; ++x) sum[x] += entering[x];
    }
  }
}

#if !defined(__SSE2__)
// lround then clamped to a byte: for these values x + 0.5 is exact in
// double, so truncating it rounds half away from zero as lround does, and
// anything below 0.5 ends at 0 either way.
inline QRgb toByte(float x) {
  const double v = static_cast<double>(x) + 0.5;
  if (v < 1) return 0;
  if (v >= 255) return 255;
  return static_cast<QRgb>(static_cast<int>(v));
}
#endif

inline Px fromPixel(QRgb v) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(v));
  const __m128i words = _mm_unpacklo_epi8(bytes, zero);
  const __m128 f = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
  Px out;
  std::memcpy(&out, &f, sizeof out);
  return out;
#else
  return Px{static_cast<float>(v & 0xFF), static_cast<float>((v >> 8) & 0xFF),
            static_cast<float>((v >> 16) & 0xFF), static_cast<float>(v >> 24)};
#endif
}

// The four channels as toByte rounds and clamps each: the truncation of
// x + 0.5 (in double, where it is exact) clamped to 0..255 by the packs.
inline QRgb toPixel(const Px& p) {
#if defined(__SSE2__)
  __m128 f;
  std::memcpy(&f, &p, sizeof f);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(f), half));
  const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), half));
  const __m128i both = _mm_unpacklo_epi64(lo, hi);
  const __m128i words = _mm_packs_epi32(both, both);
  return static_cast<QRgb>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
  return toByte(p[0]) | toByte(p[1]) << 8 | toByte(p[2]) << 16 | toByte(p[3]) << 24;
#endif
}

}  // namespace

void blurImage(QImage& image, double sigma) {
  if (sigma <= 0.01 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const int w = image.width();
  const int h = image.height();
  // Three box passes of this radius approximate a Gaussian of sigma.
  const int r = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2)));
  // Reused between calls: painters blur every frame.
  thread_local std::vector<Px> data;
  thread_local std::vector<Px> other;
  thread_local std::vector<Px> sums;
  data.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  other.resize(data.size());
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    Px* out = data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) out[x] = fromPixel(row[x]);
  }
  for (int pass = 0; pass < 3; ++pass) {
    boxPass4(data, other, sums, w, h, r, true);
    boxPass4(other, data, sums, w, h, r, false);
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const Px* in = data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) row[x] = toPixel(in[x]);
  }
}

}  // namespace qv::ui
