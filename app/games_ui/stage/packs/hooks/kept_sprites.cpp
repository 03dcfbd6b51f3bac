/*
 * Saves redrawing in two ways. KeptSprites works out where a drawing's bounds fall on the raster
 * device, looks for a picture already made for the same key, size, scale and sub-pixel offset, and
 * blits it onto whole device pixels; on a miss the caller paints into the cleared image first.
 * SparsePicture scans an image once in take, recording per row which columns hold ink, and lay
 * then blends just those columns straight into the target's rows. Because lay compares image cache
 * keys, take must have been given the very image that is later laid.
 */
#include "games_ui/stage/packs/hooks/kept_sprites.h"

#include <QPaintEngine>

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/ui/pixel_sse2.h"
#include "base/ui/span_canvas.h"

namespace qv::stage {

// Zero and negative zero compare equal but differ in their bits, so both are folded as 0.0;
// otherwise one drawing could end up under two keys.
std::uint64_t spriteKey(std::uint64_t seed, double value) noexcept {
  return spriteKey(seed, std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value));
}

// Splits the mapped corner into a whole device pixel and a fraction. At scale 2 with no move, a
// left edge of 10.25 maps to 20.5, so the pixel is 20 and fx is 0.5; a width of 5 then needs
// ceil(0.5 + 10) = 11 pixels.
bool KeptSprites::placeOf(const QPainter& canvas, const QRectF& bounds, int maxPixels, Place& out) {
  const QPaintEngine* engine = canvas.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  if (canvas.opacity() < 1 || canvas.compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  // Written as negated comparisons so that NaN is turned away along with empty bounds.
  if (!(bounds.width() > 0) || !(bounds.height() > 0)) return false;
  const QTransform t = canvas.deviceTransform();
  if (t.type() > QTransform::TxScale || !(t.m11() > 0) || t.m11() != t.m22()) return false;
  const double s = t.m11();
  const QPointF corner = t.map(bounds.topLeft());
  const double ox = std::floor(corner.x()), oy = std::floor(corner.y());
  out.scale = s;
  out.fx = corner.x() - ox;
  out.fy = corner.y() - oy;
  const double w = std::ceil(out.fx + bounds.width() * s);
  const double h = std::ceil(out.fy + bounds.height() * s);
  // The area is compared as a double, before any narrowing, so huge bounds cannot overflow an int;
  // the limit on the origin keeps the casts below in range.
  if (!(w * h <= maxPixels) || std::abs(ox) > 1e6 || std::abs(oy) > 1e6) return false;
  out.at = QPoint(int(ox), int(oy));
  out.pixels = QSize(int(w), int(h));
  // The canvas's own transform moved back by the whole pixel, so the fraction stays in the picture
  // and antialiased edges get the coverage they would have in place.
  out.local = QTransform(s, 0, 0, s, t.dx() - ox, t.dy() - oy);
  return true;
}

void KeptSprites::blit(QPainter& canvas, const QImage& image, QPoint at, double opacity,
                       const QRect& source) {
  // Put back by hand: a save allocates the engine's state.
  const QTransform world = canvas.worldTransform();
  const double was = canvas.opacity();
  const bool smooth = canvas.testRenderHint(QPainter::SmoothPixmapTransform);
  canvas.setOpacity(opacity);
  // The picture's pixels land exactly on device pixels, so filtering could only blur them.
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
  canvas.resetTransform();
  // Whatever the painter still applies beneath the world transform is cancelled by its inverse,
  // leaving a plain move to the device pixel.
  canvas.setWorldTransform(QTransform::fromTranslate(at.x(), at.y()) *
                           canvas.deviceTransform().inverted());
  if (source.isNull())
    canvas.drawImage(QPointF(0, 0), image);
  else
    canvas.drawImage(QPointF(0, 0), image, source);
  canvas.setWorldTransform(world);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  canvas.setOpacity(was);
}

// The reference points into entries_, so it holds only until the next call, which may grow the
// vector or reuse the slot. When fresh comes back true the image is blank and must be drawn before
// it is blitted.
QImage& KeptSprites::pictureFor(const Place& place, const QSizeF& size, std::uint64_t key,
                                bool& fresh) {
  ++clock_;
  for (Entry& e : entries_) {
    // Size and scale must match exactly, while the fractions get a tiny tolerance because
    // subtracting the whole pixel leaves rounding noise that varies with position.
    if (e.key == key && e.w == size.width() && e.h == size.height() && e.scale == place.scale &&
        std::abs(e.fx - place.fx) < 1e-9 && std::abs(e.fy - place.fy) < 1e-9) {
      e.used = clock_;
      fresh = false;
      return e.image;
    }
  }
  Entry* slot = nullptr;
  if (entries_.size() < capacity_) {
    slot = &entries_.emplace_back();
  } else {
    // Full: the entry unused for longest gives up its slot. The clock steps on every call, so no
    // two entries tie.
    slot = &*std::min_element(entries_.begin(), entries_.end(),
                              [](const Entry& a, const Entry& b) { return a.used < b.used; });
  }
  slot->key = key;
  slot->w = size.width();
  slot->h = size.height();
  slot->scale = place.scale;
  slot->fx = place.fx;
  slot->fy = place.fy;
  slot->used = clock_;
  // A buffer of the right size is reused. Either way the fill is needed, since a new QImage is
  // uninitialised and a reused one still holds the old picture.
  if (slot->image.size() != place.pixels)
    slot->image = QImage(place.pixels, QImage::Format_ARGB32_Premultiplied);
  slot->image.fill(Qt::transparent);
  ++draws_;
  fresh = true;
  return slot->image;
}

void SparsePicture::take(const QImage& image) {
  clear();
  // Any other format leaves the picture empty, and lay then declines.
  if (image.format() != QImage::Format_ARGB32_Premultiplied) return;
  // An implicitly shared copy, so its cache key equals the source's until the source is modified.
  image_ = image;
  const int w = image.width();
  rows_.reserve(std::size_t(image.height()));
  std::vector<int> lone;
  for (int y = 0; y < image.height(); ++y) {
    lone.clear();
    const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
    const std::size_t firstRun = runs_.size();
    for (int x = 0; x < w;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < w && row[x] != 0) ++x;
      if (x - x0 == 1) {
        lone.push_back(x0);
        continue;
      }
      // Widened to whole groups of eight, which the row loops lay a group
      // at a time (the clear pixels among them stay as they are), and
      // joined where they meet: fewer, longer runs.
      const int from = x0 & ~7, to = std::min((x + 7) & ~7, w);
      // Pixels 3 to 5 widen to columns 0 to 8 and pixels 9 to 12 to 8 to 16; they meet at 8 and
      // become one run, 0 to 16. The firstRun test keeps a run from joining one of the row above.
      if (runs_.size() > firstRun && runs_.back().x1 >= from)
        runs_.back().x1 = std::max(runs_.back().x1, to);
      else
        runs_.push_back({from, to});
    }
    // A lone pixel within a run is laid with it.
    const std::size_t firstLone = lone_.size();
    // Both lists are in column order, so k only moves forward. A pixel kept in both would be
    // blended twice, which shows wherever it is translucent.
    std::size_t k = firstRun;
    for (const int x : lone) {
      while (k < runs_.size() && runs_[k].x1 <= x) ++k;
      if (k < runs_.size() && runs_[k].x0 <= x) continue;
      lone_.x.push_back(x);
      lone_.colour.push_back(row[x]);
    }
    Row here{int(firstRun), int(runs_.size() - firstRun), int(firstLone),
             int(lone_.size() - firstLone)};
    if (!rows_.empty()) {
      const Row& above = rows_.back();
      const auto same = [](const auto& v, int a, int b, int n) {
        return std::equal(v.begin() + a, v.begin() + a + n, v.begin() + b);
      };
      // Runs are compared by position alone, because their pixels are read from the image's own
      // row; lone pixels are drawn from the stored colours, so those must match too.
      if (above.runs == here.runs && above.lones == here.lones &&
          same(runs_, above.run, here.run, here.runs) &&
          same(lone_.x, above.lone, here.lone, here.lones) &&
          same(lone_.colour, above.lone, here.lone, here.lones)) {
        // Drops what this row just appended and points it at the entries of the row above, which
        // may themselves be shared from further up.
        runs_.resize(firstRun);
        lone_.x.resize(firstLone);
        lone_.colour.resize(firstLone);
        here = above;
      }
    }
    rows_.push_back(here);
  }
}

void SparsePicture::clear() {
  image_ = QImage();
  rows_.clear();
  runs_.clear();
  lone_.x.clear();
  lone_.colour.clear();
}

bool SparsePicture::lay(QPainter& canvas, QPointF at, const QImage& image) const {
  if (image_.isNull() || image.cacheKey() != image_.cacheKey() || image_.devicePixelRatio() != 1 ||
      canvas.opacity() != 1) {
    return false;
  }
  const std::optional<ui::WholePixelTarget> target = ui::wholePixelTargetWithin(canvas, at);
  if (!target) return false;
  QImage& into = *target->image;
  const QRect area = QRect(target->origin, image_.size()) & into.rect();
  if (target->system.isEmpty()) {
    // No region to build: building one allocates.
    if (!area.isEmpty()) layRows(into, target->origin, area);
  } else {
    const QRegion clip = target->system & area;
    for (const QRect& r : clip) layRows(into, target->origin, r);
  }
  // True even when nothing overlapped the target: there was nothing to draw.
  return true;
}

namespace {

#if defined(QV_PIXEL_WIDE)
// Four pixels of the line at `at`'s places, and back.
[[gnu::target("avx2")]] inline __m128i pick4(const quint32* line, const int* at) {
  __m128i v = _mm_cvtsi32_si128(int(line[at[0]]));
  v = _mm_insert_epi32(v, int(line[at[1]]), 1);
  v = _mm_insert_epi32(v, int(line[at[2]]), 2);
  return _mm_insert_epi32(v, int(line[at[3]]), 3);
}
[[gnu::target("avx2")]] inline void put4(quint32* line, const int* at, __m128i v) {
  line[at[0]] = quint32(_mm_cvtsi128_si32(v));
  line[at[1]] = quint32(_mm_extract_epi32(v, 1));
  line[at[2]] = quint32(_mm_extract_epi32(v, 2));
  line[at[3]] = quint32(_mm_extract_epi32(v, 3));
}

// Lone pixels colour[i] laid on line[x[i]], eight at a time: eight plain
// loads and stores about one blend (a gather takes longer than the loads
// here). Returns how many it laid.
[[gnu::target("avx2")]] int layLone8(quint32* line, const int* x, const quint32* colour, int n) {
  // All eight pixels are read before any is written back, so the columns must be distinct, as
  // take's are. With 19 pixels it lays 16 and leaves 3 to the caller.
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const int* at = x + i;
    const __m256i d =
        _mm256_inserti128_si256(_mm256_castsi128_si256(pick4(line, at)), pick4(line, at + 4), 1);
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colour + i));
    const __m256i out = ui::pixel::sourceOver8(d, s);
    put4(line, at, _mm256_castsi256_si128(out));
    put4(line, at + 4, _mm256_extracti128_si256(out, 1));
  }
  return i;
}

// Runs of whole groups of eight laid from `from` onto `line`, an empty
// group skipped, up to the first run that is not; returns that run.
template <class Run>
[[gnu::target("avx2")]] const Run* layGroups8(quint32* line, const quint32* from, const Run* run,
                                              const Run* end) {
  // Runs start on a multiple of eight, and only one cut short by the picture's right edge has a
  // remainder: at width 20, a run of 16 to 20 stops the loop.
  for (; run != end && (run->x1 - run->x0) % 8 == 0; ++run) {
    for (int x = run->x0; x < run->x1; x += 8) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
      if (_mm256_testz_si256(s, s)) continue;
      // Unaligned access, since the target's origin can put a group at any pixel.
      auto* at = reinterpret_cast<__m256i*>(line + x);
      _mm256_storeu_si256(at, ui::pixel::sourceOver8(_mm256_loadu_si256(at), s));
    }
  }
  return run;
}
#endif

}  // namespace

// The rectangle is in the target's coordinates and must lie within both the target and the placed
// picture, as lay ensures by intersecting; nothing here checks it again.
void SparsePicture::layRows(QImage& into, QPoint origin, const QRect& rect) const {
  // The engine draws into these bytes too; taking them never detaches.
  uchar* bits = const_cast<uchar*>(into.constBits());
  const qsizetype stride = into.bytesPerLine();
  // The picture's columns the rectangle takes.
  const int lo = rect.left() - origin.x(), hi = rect.right() + 1 - origin.x();
  // With the origin at 100 and a rectangle over pixels 104 to 119, lo is 4 and hi is 20, one past
  // the last since QRect's right is inclusive.
  const bool whole = lo <= 0 && hi >= image_.width();
#if defined(QV_PIXEL_WIDE)
  const bool wide = ui::pixel::wideLoops();
#endif
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    const auto row = std::size_t(y - origin.y());
    const auto* from = reinterpret_cast<const quint32*>(image_.constScanLine(int(row)));
    // Shifted by the origin so one column number indexes both picture and target.
    auto* line = reinterpret_cast<quint32*>(bits + y * stride) + origin.x();
    const Row& kept = rows_[row];
    const Run* run = runs_.data() + kept.run;
    const Run* end = run + kept.runs;
    const auto layCut = [&](const Run& r) {
      const int x0 = std::max(r.x0, lo), x1 = std::min(r.x1, hi);
      if (x0 < x1) ui::pixel::layRow(from + x0, line + x0, x1 - x0);
    };
    if (!whole) {
      // The runs are in order: those before the rectangle skipped, the one
      // across its left edge cut.
      while (run != end && run->x1 <= lo) ++run;
      if (run != end && run->x0 < lo) layCut(*run++);
    }
#if defined(QV_PIXEL_WIDE)
    // Most runs are a group or two of eight: laid here, not through a call.
    if (wide) {
      // The group loop does not clip, so it is handed just the runs that end by hi.
      const Run* inside = run;
      if (whole)
        inside = end;
      else
        while (inside != end && inside->x1 <= hi) ++inside;
      run = layGroups8(line, from, run, inside);
    }
#endif
    // Takes what remains: a run that is not whole groups, one crossing the right edge, or every
    // run where the wide loop is not used.
    for (; run != end && run->x0 < hi; ++run) layCut(*run);
    const int* x = lone_.x.data() + kept.lone;
    const quint32* colour = lone_.colour.data() + kept.lone;
    // In order too: those within the rectangle are one stretch.
    int i = 0, stop = kept.lones;
    if (!whole) {
      // For lone columns 2, 9, 17 and 30 with lo 4 and hi 20, i becomes 1 and stop 3, so 9 and 17
      // are laid.
      i = int(std::lower_bound(x, x + stop, lo) - x);
      stop = int(std::lower_bound(x + i, x + stop, hi) - x);
    }
#if defined(QV_PIXEL_WIDE)
    if (wide) i += layLone8(line, x + i, colour + i, stop - i);
#endif
    // Finishes the fewer than eight left by the wide loop, or the whole stretch without it.
    for (; i < stop; ++i) line[x[i]] = ui::pixel::over(line[x[i]], colour[i]);
  }
}

}  // namespace qv::stage
