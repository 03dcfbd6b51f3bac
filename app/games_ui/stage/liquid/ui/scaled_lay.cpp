#include "games_ui/stage/liquid/ui/scaled_lay.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/ui/line_columns.h"
#include "base/ui/pixel_sse2.h"
#include "base/ui/span_canvas.h"

namespace qv::stage {

namespace {

// Qt's rasteriser and bilinear fetch work in 16.16 fixed point.
using Fixed = std::int64_t;
constexpr Fixed kOne = 65536;
constexpr int kHalf = 1 << 15;
// The longest run Qt fetches in one piece; longer rows restart the fetch.
constexpr int kMaxRun = 2048;

thread_local bool wideLays = true;

// The rows of a rect as Qt's rasteriser covers it when it draws an image
// over a rect under a scale: a thick horizontal line from the middle of
// its left edge to the middle of its right, turned into a vertical one.
enum class Covered { drawn, nothing, other };

Covered coverOf(const QPointF& a, const QPointF& b, double width, const QRect& clipRect,
                ui::LineColumns& c) {
  if (a == b || !(width > 0.0) || clipRect.isEmpty()) return Covered::nothing;
  QPointF pa = a;
  QPointF pb = b;
  if (a.y() != b.y() || !(a.x() < b.x())) return Covered::other;
  const QRectF clip = ui::lineClipBounds(a, b, width, clipRect);
  {
    // Qt's line clip, for a horizontal line running left to right.
    if (!std::isfinite(pa.x()) || !std::isfinite(pa.y()) || !std::isfinite(pb.x()))
      return Covered::nothing;
    const double xmin = clip.left(), xmax = clip.right();
    if (pa.x() < xmin) {
      if (pb.x() <= xmin) return Covered::nothing;
      pa.rx() = xmin;
    } else if (pa.x() > xmax) {
      return Covered::nothing;  // pb lies further right
    }
    if (pb.x() > xmax) pb.rx() = xmax;
    if (pa.y() < clip.top() || pa.y() > clip.bottom()) return Covered::nothing;
  }
  switch (ui::lineColumns(a, b, pa, pb, width, clipRect, c)) {
    case ui::LineColumns::Kind::nothing:
      return Covered::nothing;
    case ui::LineColumns::Kind::slanted:
    case ui::LineColumns::Kind::beyond:
      return Covered::other;
    case ui::LineColumns::Kind::columns:
      break;
  }
  // A rect within two pixels across is covered by rules that changed
  // between Qt's releases; one wider than a fetch is fetched in pieces.
  if (c.right - c.left < 2 || c.right - c.left + 1 > kMaxRun) return Covered::other;
  return Covered::drawn;
}

// One row's picture columns mixed down the two picture rows, as Qt keeps
// them: red and blue, alpha and green, each pair in the low bytes of two
// 16-bit halves.
struct Mixed {
  std::vector<quint32> rb, ag;
};

void mixColumnsNarrow(const quint32* s1, const quint32* s2, int from, int to, int width, int disty,
                      quint32* rb, quint32* ag) {
  const quint32 idisty = 256 - quint32(disty);
  for (int c = from; c <= to; ++c) {
    const int at = std::clamp(c, 0, width - 1);
    const quint32 t = s1[at], b = s2[at];
    rb[c - from] = (((t & 0xff00ff) * idisty + (b & 0xff00ff) * quint32(disty)) >> 8) & 0xff00ff;
    ag[c - from] =
        ((((t >> 8) & 0xff00ff) * idisty + ((b >> 8) & 0xff00ff) * quint32(disty)) >> 8) & 0xff00ff;
  }
}

// The mixed pixel at 16.16 position `pos` of the mixed columns from `base`.
inline quint32 mixAcross(const Mixed& m, int pos, int base) {
  const int i = (pos >> 16) - base;
  const quint32 distx = quint32(pos & 0xffff) >> 8;
  const quint32 idistx = 256 - distx;
  const quint32 rb =
      (m.rb[std::size_t(i)] * idistx + m.rb[std::size_t(i) + 1] * distx) & 0xff00ff00;
  const quint32 ag =
      (m.ag[std::size_t(i)] * idistx + m.ag[std::size_t(i) + 1] * distx) & 0xff00ff00;
  return (rb >> 8) | ag;
}

void layNarrow(quint32* dst, int count, const Mixed& m, int pos, int fdx, int base, quint32 cover) {
  for (int k = 0; k < count; ++k, pos += fdx) {
    quint32 s = mixAcross(m, pos, base);
    if (s == 0) continue;
    if (cover != 255) s = ui::pixel::byteMul(s, cover);
    dst[k] = s + ui::pixel::byteMul(dst[k], 255 - (s >> 24));
  }
}

#if defined(QV_PIXEL_WIDE)
bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Columns c to c + 7 of two picture rows mixed down, stored from `rb` and
// `ag`.
[[gnu::target("avx2"), gnu::always_inline]] inline void mixEight(__m256i t, __m256i b, __m256i idy,
                                                                 __m256i dy, quint32* rb,
                                                                 quint32* ag) {
  const __m256i mask = _mm256_set1_epi32(0x00ff00ff);
  const __m256i r = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(t, mask), idy),
                                     _mm256_mullo_epi16(_mm256_and_si256(b, mask), dy));
  const __m256i g = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(t, 8), idy),
                                     _mm256_mullo_epi16(_mm256_srli_epi16(b, 8), dy));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(rb), _mm256_srli_epi16(r, 8));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(ag), _mm256_srli_epi16(g, 8));
}

[[gnu::target("avx2")]] void mixColumnsWide(const quint32* s1, const quint32* s2, int from, int to,
                                            int width, int disty, quint32* rb, quint32* ag) {
  // The columns inside the picture eight at a time, the last few under a
  // mask (the mixed arrays have room past their end); those clamped to its
  // edges one by one.
  const int inFrom = std::max(from, 0), inTo = std::min(to, width - 1);
  if (from < inFrom) mixColumnsNarrow(s1, s2, from, std::min(to, inFrom - 1), width, disty, rb, ag);
  const __m256i dy = _mm256_set1_epi16(short(disty));
  const __m256i idy = _mm256_set1_epi16(short(256 - disty));
  int c = inFrom;
  for (; c + 7 <= inTo; c += 8) {
    mixEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + c)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + c)), idy, dy, rb + (c - from),
             ag + (c - from));
  }
  if (c <= inTo) {
    const __m256i lanes = ui::pixel::lanesBelow(inTo + 1 - c);
    mixEight(_mm256_maskload_epi32(reinterpret_cast<const int*>(s1 + c), lanes),
             _mm256_maskload_epi32(reinterpret_cast<const int*>(s2 + c), lanes), idy, dy,
             rb + (c - from), ag + (c - from));
  }
  const int past = std::max(inTo + 1, from);
  if (past <= to) {
    mixColumnsNarrow(s1, s2, past, to, width, disty, rb + (past - from), ag + (past - from));
  }
}

[[gnu::target("avx2")]] inline __m256i load(const quint32* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Each pixel's picture column (16.16 place >> 16) and its weight (the
// place's fraction in 256ths, in both 16-bit halves) along a row, from the
// row's first pixel on. Every row of a body starts at the same place (only
// its coverage moves it), so these are taken once a body, not per group of
// eight on every row.
struct Columns {
  std::vector<std::int32_t> at;
  std::vector<std::int32_t> weight;
  int fx = 0, fdx = 0, n = -1;

  // For `count` pixels from place fx, and eight past them for the last
  // group's whole loads.
  void take(int start, int step, int count) {
    if (start == fx && step == fdx && count <= n) return;
    fx = start;
    fdx = step;
    n = count;
    const std::size_t size = std::size_t(count) + 8;
    if (at.size() < size) {
      at.resize(size);
      weight.resize(size);
    }
    // The places the eight lanes step through: unsigned, as they wrap.
    auto p = quint32(start);
    for (std::size_t c = 0; c < size; ++c, p += quint32(step)) {
      at[c] = std::int32_t(p) >> 16;
      const quint32 w = (p & 0xffff) >> 8;
      weight[c] = std::int32_t(w | (w << 16));
    }
  }
};

// Pixels k to k + 7 of a run from the mixed columns (`places` and
// `weights` from the run's first pixel on).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i mixedAt(const std::int32_t* places,
                                                                   const std::int32_t* weights,
                                                                   int k, const quint32* mixedRb,
                                                                   const quint32* mixedAg,
                                                                   int base) {
  const __m256i mask = _mm256_set1_epi32(0x00ff00ff);
  const int first = places[k];
  const __m256i i = _mm256_sub_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(places + k)), _mm256_set1_epi32(first));
  const quint32* rb = mixedRb + (first - base);
  const quint32* ag = mixedAg + (first - base);
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + k));
  const __m256i iw = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
  __m256i r, g;
  // Eight steps of at most two columns reach at most 15 columns on.
  if (places[k + 7] - first <= 7) {
    // Within eight columns (a scale of about one or more): each pixel's
    // left column from the eight at `first`, its right from the eight
    // after.
    r = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_permutevar8x32_epi32(load(rb), i), iw),
                         _mm256_mullo_epi16(_mm256_permutevar8x32_epi32(load(rb + 1), i), w));
    g = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_permutevar8x32_epi32(load(ag), i), iw),
                         _mm256_mullo_epi16(_mm256_permutevar8x32_epi32(load(ag + 1), i), w));
  } else {
    const __m256i i1 = _mm256_add_epi32(i, _mm256_set1_epi32(1));
    r = _mm256_add_epi16(_mm256_mullo_epi16(ui::pixel::pick16(rb, i), iw),
                         _mm256_mullo_epi16(ui::pixel::pick16(rb, i1), w));
    g = _mm256_add_epi16(_mm256_mullo_epi16(ui::pixel::pick16(ag, i), iw),
                         _mm256_mullo_epi16(ui::pixel::pick16(ag, i1), w));
  }
  return _mm256_or_si256(_mm256_srli_epi16(r, 8), _mm256_andnot_si256(mask, g));
}

// s × cover / 255, as Qt scales a source by a span's coverage.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i covered(__m256i s, __m256i cover) {
  return ui::pixel::byteMul8(s, cover);
}

// Eight whole pixels laid over `d`.
[[gnu::target("avx2"), gnu::always_inline]] inline void layEight(quint32* at, __m256i s) {
  const __m256i alphas = _mm256_set1_epi32(int(0xff000000u));
  auto* d = reinterpret_cast<__m256i*>(at);
  // Opaque over anything is itself.
  if (_mm256_testc_si256(s, alphas)) {
    _mm256_storeu_si256(d, s);
    return;
  }
  _mm256_storeu_si256(d, ui::pixel::sourceOver8(_mm256_loadu_si256(d), s));
}

// Takes the mixed columns' storage, not the kept `Mixed`: reached through
// the thread's storage, it was looked up again (registers spilt round it)
// at every group of eight. Pixel k of the run is pixel `from` + k of the
// row whose columns `cols` holds. Whole groups first, in a loop of their
// own for the inside (coverage 255) and for an edge, then the last few.
[[gnu::target("avx2")]] void layWide(quint32* dst, int count, const quint32* mixedRb,
                                     const quint32* mixedAg, const Columns& cols, int from,
                                     int base, quint32 cover) {
  const __m256i alphas = _mm256_set1_epi32(int(0xff000000u));
  const __m256i coverV = _mm256_set1_epi16(short(cover));
  const std::int32_t* const places = cols.at.data() + from;
  const std::int32_t* const weights = cols.weight.data() + from;
  int k = 0;
  if (cover == 255) {
    for (; k + 8 <= count; k += 8) {
      const __m256i s = mixedAt(places, weights, k, mixedRb, mixedAg, base);
      if (_mm256_testz_si256(s, alphas)) continue;  // nothing changes
      layEight(dst + k, s);
    }
  } else {
    for (; k + 8 <= count; k += 8) {
      const __m256i s = mixedAt(places, weights, k, mixedRb, mixedAg, base);
      if (_mm256_testz_si256(s, alphas)) continue;
      layEight(dst + k, covered(s, coverV));
    }
  }
  if (k == count) return;
  const __m256i lanes = ui::pixel::lanesBelow(count - k);
  __m256i s = mixedAt(places, weights, k, mixedRb, mixedAg, base);
  if (_mm256_testz_si256(s, _mm256_and_si256(alphas, lanes))) return;
  if (cover != 255) s = covered(s, coverV);
  auto* d = reinterpret_cast<int*>(dst + k);
  _mm256_maskstore_epi32(d, lanes, ui::pixel::sourceOver8(_mm256_maskload_epi32(d, lanes), s));
}
#endif

void mixColumns(const quint32* s1, const quint32* s2, int from, int to, int width, int disty,
                Mixed& m, bool wide) {
  // Room past the end for the wide loops' whole loads.
  const std::size_t n = std::size_t(to - from + 1) + 24;
  if (m.rb.size() < n) {
    m.rb.resize(n);
    m.ag.resize(n);
  }
#if defined(QV_PIXEL_WIDE)
  if (wide) {
    mixColumnsWide(s1, s2, from, to, width, disty, m.rb.data(), m.ag.data());
    return;
  }
#else
  (void)wide;
#endif
  mixColumnsNarrow(s1, s2, from, to, width, disty, m.rb.data(), m.ag.data());
}

// Pixel `from` on of a row starting at place fx (`cols` holds its columns
// where the lays go eight at a time).
void layRun(quint32* dst, int count, const Mixed& m, const Columns& cols, int fx, int from, int fdx,
            int base, quint32 cover, bool wide) {
#if defined(QV_PIXEL_WIDE)
  if (wide) {
    layWide(dst, count, m.rb.data(), m.ag.data(), cols, from, base, cover);
    return;
  }
#else
  (void)cols;
  (void)wide;
#endif
  layNarrow(dst, count, m, fx + from * fdx, fdx, base, cover);
}

// The smallest k with n + k × d ≥ 0, for d > 0.
std::int64_t firstReaching(std::int64_t n, std::int64_t d) {
  const std::int64_t need = -n;
  return need <= 0 ? -((-need) / d) : (need + d - 1) / d;
}

}  // namespace

ScaledLay::ScaledLay(const QImage& picture) {
  if (picture.format() != QImage::Format_ARGB32_Premultiplied || picture.isNull()) return;
  picture_ = picture;
  const int w = picture.width(), h = picture.height();
  first_.assign(std::size_t(h), w);
  last_.assign(std::size_t(h), -1);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const quint32*>(picture.constScanLine(y));
    int a = 0, b = w - 1;
    while (a < w && row[a] == 0) ++a;
    while (b >= a && row[b] == 0) --b;
    first_[std::size_t(y)] = a;
    last_[std::size_t(y)] = b;
  }
}

void ScaledLay::setWide(bool wide) noexcept {
  wideLays = wide;
}

bool ScaledLay::lay(QPainter& canvas, const QRectF& target) const {
  if (picture_.isNull() || target.isEmpty()) return false;
  if (!ui::SpanCanvas::of(canvas)) return false;  // off, or a state the loops leave to Qt
  QImage* image = ui::rasterImage(canvas);
  if (image == nullptr || image->format() != QImage::Format_ARGB32_Premultiplied ||
      canvas.hasClipping() || canvas.opacity() != 1 ||
      canvas.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !canvas.testRenderHint(QPainter::Antialiasing) ||
      !canvas.testRenderHint(QPainter::SmoothPixmapTransform))
    return false;
  const QTransform& matrix = canvas.deviceTransform();
  if (matrix.type() != QTransform::TxScale || matrix.m11() <= 0 || matrix.m22() <= 0) return false;
  QRect clipRect = image->rect();
  const QRegion system = canvas.paintEngine()->systemClip();
  if (!system.isEmpty()) {
    if (system.rectCount() != 1) return false;
    clipRect &= system.boundingRect();
  }

  // The picture's transform and its inverse as the engine sets them up.
  const QRectF source(0, 0, picture_.width(), picture_.height());
  QTransform copy = matrix;
  copy.translate(target.x(), target.y());
  if (target.width() != source.width() || target.height() != source.height())
    copy.scale(target.width() / source.width(), target.height() / source.height());
  copy.translate(-source.x(), -source.y());
  QTransform delta;
  delta.translate(1.0 / 65536, 1.0 / 65536);
  const QTransform inv = (delta * copy).inverted();
  const double m11 = inv.m11(), m12 = inv.m12(), m21 = inv.m21(), m22 = inv.m22();
  const double dx = inv.dx(), dy = inv.dy();
  const double f1 = m11 * m11 + m21 * m21, f2 = m12 * m12 + m22 * m22;
  if (!inv.isAffine() || !(f1 < 1e4 && f2 < 1e4 && f1 > 1.0 / 65536 && f2 > 1.0 / 65536) ||
      !(std::abs(dx) < 1e4 && std::abs(dy) < 1e4))
    return false;
  const int fdx = int(m11 * kOne);
  // Qt's other bilinear paths (mirrored, shrunk by more than half,
  // sheared) round differently.
  if (int(m12 * kOne) != 0 || fdx <= 0 || fdx > 2 * kOne) return false;

  const QRectF rect = target.normalized();
  const QPointF a = matrix.map((rect.topLeft() + rect.bottomLeft()) * 0.5f);
  const QPointF b = matrix.map((rect.topRight() + rect.bottomRight()) * 0.5f);
  ui::LineColumns cover;
  switch (coverOf(a, b, rect.height() / rect.width(), clipRect, cover)) {
    case Covered::nothing:
      return true;
    case Covered::other:
      return false;
    case Covered::drawn:
      break;
  }

  const int w = picture_.width(), h = picture_.height();
  uchar* const bits = const_cast<uchar*>(image->constBits());
  const qsizetype stride = image->bytesPerLine();
  // Rows by stride: constScanLine is a call a row.
  const uchar* const pictureBits = picture_.constBits();
  const qsizetype pictureStride = picture_.bytesPerLine();
  thread_local Mixed mixed;
  thread_local Columns columns;
#if defined(QV_PIXEL_WIDE)
  const bool wide = wideLays && hasAvx2();
#else
  const bool wide = false;
#endif
  for (int y = cover.firstRow; y <= cover.lastRow; ++y) {
    std::array<quint32, 3> shares{};
    int from = -1, to = -1;  // the row's first and last span with coverage
    for (int i = 0; i < cover.n; ++i) {
      shares[std::size_t(i)] = quint32(cover.coverage(y, i));
      if (shares[std::size_t(i)] == 0) continue;
      if (from < 0) from = i;
      to = i;
    }
    if (from < 0) continue;
    // Qt fetches the row from its first span's pixel.
    const int start = cover.x[from];
    const int end = cover.x[to] + cover.len[to];
    const double cx = start + 0.5, cy = y + 0.5;
    const int fx = int((m21 * cy + m11 * cx + dx) * kOne) - kHalf;
    const int fy = int((m22 * cy + m12 * cx + dy) * kOne) - kHalf;
    int y1 = fy >> 16, y2;
    if (y1 < 0) {
      y1 = y2 = 0;
    } else if (y1 >= h - 1) {
      y1 = y2 = h - 1;
    } else {
      y2 = y1 + 1;
    }
    int lo = std::min(first_[std::size_t(y1)], first_[std::size_t(y2)]);
    int hi = std::max(last_[std::size_t(y1)], last_[std::size_t(y2)]);
    if (lo > hi) continue;  // both picture rows empty
    // Pixels whose two columns both lie outside [lo, hi] mix to nothing;
    // the picture's edges stand for everything beyond them.
    std::int64_t k0 = 0, k1 = end - start - 1;
    if (lo > 0) k0 = std::max(k0, firstReaching(std::int64_t(fx) - Fixed(lo - 1) * kOne, fdx));
    if (hi < w - 1) {
      k1 = std::min(k1, firstReaching(std::int64_t(fx) - Fixed(hi + 1) * kOne, fdx) - 1);
    }
    if (k0 > k1) continue;
    const int base = (fx + int(k0) * fdx) >> 16;
    const int top = ((fx + int(k1) * fdx) >> 16) + 1;
    const auto* s1 =
        reinterpret_cast<const quint32*>(pictureBits + std::ptrdiff_t(y1) * pictureStride);
    const auto* s2 =
        reinterpret_cast<const quint32*>(pictureBits + std::ptrdiff_t(y2) * pictureStride);
    mixColumns(s1, s2, base, top, w, (fy & 0xffff) >> 8, mixed, wide);
    // The engine draws into these bytes too; taking them never detaches.
    auto* row = reinterpret_cast<quint32*>(bits + std::ptrdiff_t(y) * stride);
    if (wide) columns.take(fx, fdx, int(k1) + 1);
    for (int i = from; i <= to; ++i) {
      const int s = std::max<int>(cover.x[i] - start, int(k0));
      const int e = std::min<int>(cover.x[i] + cover.len[i] - start, int(k1) + 1);
      if (s >= e || shares[std::size_t(i)] == 0) continue;
      layRun(row + start + s, e - s, mixed, columns, fx, s, fdx, base, shares[std::size_t(i)],
             wide);
    }
  }
  return true;
}

}  // namespace qv::stage
