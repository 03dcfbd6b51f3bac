// Four premultiplied pixels at a time with SSE2, rounded as Qt's raster
// engine rounds; shared by the span loops' sources, not part of their
// interface.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace qv::ui::pixel {

// Source-over of four premultiplied pixels: s + d × (255 − alpha(s)) / 255.
inline __m128i sourceOver4(__m128i d, __m128i s) {
  const __m128i mask = _mm_set1_epi32(0x00FF00FF);
  const __m128i half = _mm_set1_epi16(0x80);
  __m128i alpha = _mm_srli_epi32(s, 24);
  alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
  alpha = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
  __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(d, 8), alpha);
  __m128i rb = _mm_mullo_epi16(_mm_and_si128(d, mask), alpha);
  rb = _mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half);
  ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
  rb = _mm_srli_epi16(rb, 8);
  ag = _mm_andnot_si128(mask, ag);
  return _mm_add_epi32(s, _mm_or_si128(ag, rb));
}

// x × a / 255 on each channel of four premultiplied pixels, each pixel's
// a (0 to 255) in both 16-bit halves of its lane.
inline __m128i byteMul4(__m128i x, __m128i a) {
  const __m128i mask = _mm_set1_epi32(0x00FF00FF);
  const __m128i half = _mm_set1_epi16(0x80);
  __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(x, 8), a);
  __m128i rb = _mm_mullo_epi16(_mm_and_si128(x, mask), a);
  rb = _mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half);
  ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
  return _mm_or_si128(_mm_andnot_si128(mask, ag), _mm_srli_epi16(rb, 8));
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QV_PIXEL_WIDE 1
// byteMul4 for eight pixels, for loops built for AVX2 (each call site
// checks the processor first).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i byteMul8(__m256i x, __m256i a) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i half = _mm256_set1_epi16(0x80);
  __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(x, 8), a);
  __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(x, mask), a);
  rb = _mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half);
  ag = _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half);
  return _mm256_or_si256(_mm256_andnot_si256(mask, ag), _mm256_srli_epi16(rb, 8));
}

// The lanes below `count` (0 to 8) set: the mask of a last few pixels'
// loads and stores.
[[gnu::target("avx2")]] inline __m256i lanesBelow(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// sourceOver4's sums for eight pixels, lane by lane.
[[gnu::target("avx2")]] inline __m256i sourceOver8(__m256i d, __m256i s) {
  // Each pixel's alpha into both of its 16-bit lanes in one shuffle.
  const __m256i spread =
      _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7,
                       -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
  const __m256i alpha = _mm256_sub_epi16(_mm256_set1_epi16(255), _mm256_shuffle_epi8(s, spread));
  return _mm256_add_epi32(s, byteMul8(d, alpha));
}

// The pixels at `at` + index (each lane's own, 0 to 15), picked from two
// loads of eight: a gather's result where the places lie close together,
// without its cost.
[[gnu::target("avx2")]] inline __m256i pick16(const unsigned int* at, __m256i index) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8));
  const __m256 high = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
  return _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lo, index)),
                       _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(hi, index)), high));
}
#endif

}  // namespace qv::ui::pixel
#endif
