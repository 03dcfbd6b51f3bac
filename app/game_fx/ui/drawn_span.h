// Where a row of premultiplied pixels is drawn: what a kept picture is
// cropped to.
#pragma once

#include <QRgb>

#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::fx {

#if defined(__SSE2__)
// Whether sixteen pixels from `at` are all clear.
inline bool clear16(const QRgb* at) {
  const auto* v = reinterpret_cast<const __m128i*>(at);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                   _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
}
#endif

// The first and last pixels of a row that are not clear; first is `n`
// when none is. Most of a layer is clear, so clear runs go sixteen at once.
inline std::pair<int, int> drawnSpan(const QRgb* line, int n) {
  int first = 0;
#if defined(__SSE2__)
  while (first + 16 <= n && clear16(line + first)) first += 16;
#endif
  while (first < n && line[first] == 0) ++first;
  if (first == n) return {n, n};
  int last = n - 1;
#if defined(__SSE2__)
  while (last - 15 > first && clear16(line + last - 15)) last -= 16;
#endif
  while (line[last] == 0) --last;
  return {first, last};
}

}  // namespace qv::fx
