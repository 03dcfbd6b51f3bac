/*
 * Caches repeated drawings for the raster engine, so that later calls lay stored pixels instead of
 * running Qt's rasteriser again. The three caches share one scheme: hash what the drawing depends
 * on, compare that with the stored key, render onto a transparent image when they differ, then lay
 * the result on the canvas. They differ in what they store: whole images under a byte budget, runs
 * of premultiplied pixels, or runs of coverage that take a fresh colour on each call. The last two
 * write straight into the canvas image's memory, so they first refuse painters whose clip, opacity
 * or blend mode that would bypass.
 */
#include "games_ui/stage/paint/kept_pictures.h"

#include <QPaintEngine>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/ui/span_canvas.h"

namespace qv::stage {

// Takes the low byte first by shifting, so the hash does not depend on the machine's byte order.
// The order of calls matters: adding 1 then 2 gives another key than 2 then 1.
PictureKey& PictureKey::add(std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) {
    h_ ^= (v >> (8 * i)) & 0xFF;
    h_ *= 1099511628211ull;
  }
  return *this;
}

// Hashes the bit pattern, so 0.0 and -0.0 give different keys though they compare equal; that
// costs a second rendering, not a wrong picture.
PictureKey& PictureKey::add(double v) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return add(bits);
}

PictureKey& PictureKey::add(const QRectF& r) noexcept {
  return add(r.x()).add(r.y()).add(r.width()).add(r.height());
}

PictureKey& PictureKey::add(const QPainterPath& path) noexcept {
  const int n = path.elementCount();
  // Count and fill rule share one word: 5 elements give 11 with the winding rule and 10 without.
  // The leading count also marks where one path ends and the next begins in a longer key.
  add(static_cast<std::uint64_t>(n) << 1 | (path.fillRule() == Qt::WindingFill ? 1 : 0));
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    add(static_cast<std::uint64_t>(e.type)).add(e.x).add(e.y);
  }
  return *this;
}

// `draw` gets either the caller's painter or a new one given only its hints and transform, so it
// must set its own pen, brush and font.
void KeptPictures::paint(QPainter& canvas, std::uint64_t key, const QRectF& bounds,
                         const std::function<void(QPainter&)>& draw) {
  const QPaintEngine* engine = canvas.paintEngine();
  const QTransform t = canvas.deviceTransform();
  // A rotation or shear would be lost in `phase`, which carries only scale and translation. Clip
  // and opacity need no test, as the picture is laid through the canvas itself.
  if (engine == nullptr || engine->type() != QPaintEngine::Raster ||
      t.type() > QTransform::TxScale ||
      canvas.compositionMode() != QPainter::CompositionMode_SourceOver) {
    draw(canvas);
    return;
  }
  // The picture depends on the transform's scale and on where within a
  // pixel the drawing lands, not on the whole pixels it is moved by.
  const double wholeX = std::floor(t.dx()), wholeY = std::floor(t.dy());
  // A dx of 10.25 splits into 10 and 0.25, so moving to 11.25 finds the same picture. Floor keeps
  // the remainder from going negative: -0.25 becomes -1 and 0.75.
  const QTransform phase(t.m11(), 0, 0, t.m22(), t.dx() - wholeX, t.dy() - wholeY);
  const std::uint64_t full = PictureKey()
                                 .add(key)
                                 .add(phase.m11())
                                 .add(phase.m22())
                                 .add(phase.dx())
                                 .add(phase.dy())
                                 .add(static_cast<std::uint64_t>(canvas.renderHints()))
                                 .value();
  ++clock_;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [full](const Entry& e) { return e.key == full; });
  if (it == entries_.end()) {
    if (secondUse_ && std::find(seen_.begin(), seen_.end(), full) == seen_.end()) {
      seen_[seenAt_] = full;
      // The slot named here is the next to be overwritten; a key pushed out by 128 newer ones
      // counts as new again.
      seenAt_ = (seenAt_ + 1) % seen_.size();
      draw(canvas);
      return;
    }
    // The extra pixel on each side leaves room for anti-aliased edges. Bounds 0 to 10 at scale 1.5
    // and phase 0.25 map to 0.25 to 15.25, align to 0 to 16 and widen to -1 to 17.
    const QRect area = phase.mapRect(bounds).toAlignedRect().adjusted(-1, -1, 1, 1);
    const std::size_t bytes = static_cast<std::size_t>(std::max(0, area.width())) *
                              static_cast<std::size_t>(std::max(0, area.height())) * 4;
    // A picture larger than the whole budget is drawn directly, before the loop below could empty
    // the cache for it.
    if (area.isEmpty() || bytes > budget_) {
      draw(canvas);
      return;
    }
    while (bytes_ + bytes > budget_ && !entries_.empty()) {
      auto oldest =
          std::min_element(entries_.begin(), entries_.end(),
                           [](const Entry& a, const Entry& b) { return a.used < b.used; });
      bytes_ -= static_cast<std::size_t>(oldest->image.sizeInBytes());
      entries_.erase(oldest);
    }
    Entry entry{full, clock_, area.topLeft(),
                QImage(area.size(), QImage::Format_ARGB32_Premultiplied)};
    entry.image.fill(Qt::transparent);
    {
      QPainter p(&entry.image);
      p.setRenderHints(canvas.renderHints());
      // The left transform applies first, so the shift is in whole device pixels and brings the
      // area's top left to the image's pixel (0, 0).
      p.setTransform(phase * QTransform::fromTranslate(-area.left(), -area.top()));
      draw(p);
    }
    ++renders_;
    bytes_ += static_cast<std::size_t>(entry.image.sizeInBytes());
    entries_.push_back(std::move(entry));
    // Taken after the push, which may have moved the entries.
    it = entries_.end() - 1;
  }
  it->used = clock_;
  canvas.save();
  canvas.resetTransform();
  // What remains is the device's own scale; land the picture pixel on
  // pixel.
  const QRectF device(QPointF(wholeX + it->offset.x(), wholeY + it->offset.y()),
                      QSizeF(it->image.size()));
  // With a device scale of 2, a picture due at device x 20 is drawn at 10, which the canvas maps
  // back to 20, so nothing is resampled.
  canvas.drawImage(canvas.deviceTransform().inverted().mapRect(device), it->image);
  canvas.restore();
}

namespace {

// A raster image the painter draws on whole: nothing clipped, full
// opacity, source-over.
bool wholeImage(const QPainter& canvas) {
  const QPaintEngine* engine = canvas.paintEngine();
  // The image test is also what makes the callers' casts of the device to QImage valid.
  return engine != nullptr && engine->type() == QPaintEngine::Raster && !canvas.hasClipping() &&
         engine->systemClip().isEmpty() && canvas.opacity() == 1 &&
         canvas.compositionMode() == QPainter::CompositionMode_SourceOver &&
         canvas.device()->devType() == QInternal::Image;
}

// A key with the painter's transform, the image's size and the hints.
PictureKey canvasKey(PictureKey key, const QPainter& canvas, const QImage& image) {
  const QTransform t = canvas.deviceTransform();
  // Unlike the phase used for whole pictures, the full translation counts: runs are stored at
  // absolute image positions, so even a move by one whole pixel needs a rebuild.
  return key.add(t.m11())
      .add(t.m12())
      .add(t.m21())
      .add(t.m22())
      .add(t.dx())
      .add(t.dy())
      .add(std::uint64_t(image.width()) << 32 | unsigned(image.height()))
      .add(std::uint64_t(canvas.renderHints()));
}

}  // namespace

// `count` is not hashed here, so the caller's key must change when it does.
bool KeptRuns::paintWith(QPainter& canvas, std::uint64_t key, int count, DrawFn draw,
                         const void* with) {
  if (!wholeImage(canvas)) return false;
  const auto* image = static_cast<const QImage*>(canvas.device());
  const QTransform t = canvas.deviceTransform();
  const PictureKey full = canvasKey(PictureKey().add(key), canvas, *image);
  // The runs are laid in the image's own pixels.
  canvas.save();
  canvas.resetTransform();
  // This cancels the device's own scale too, leaving one unit per image pixel. The drawings'
  // transform was read into `t` beforehand because it is replaced here.
  canvas.setTransform(canvas.deviceTransform().inverted());
  const auto spans = qv::ui::SpanCanvas::of(canvas);
  if (!spans) {
    canvas.restore();
    return false;
  }
  // The test of `renders_` covers the first call, when `key_` is still its initial 0 and nothing
  // has been built.
  if (full.value() != key_ || renders_ == 0)
    build(full.value(), *image, t, canvas.renderHints(), count, draw, with);
  // The canvas is the whole unclipped image and the runs lie within it:
  // each run goes straight onto its row. Most are a few pixels of a thin
  // line's row, where a call into the row loops costs more than the blend.
  auto* bits = const_cast<uchar*>(image->constBits());  // the engine's bytes; never detaches
  const qsizetype stride = image->bytesPerLine();
  for (const Run& run : runs_) {
    const quint32* from = pixels_.data() + run.at;
    auto* line = reinterpret_cast<quint32*>(bits + run.y * stride) + run.x0;
    // `x1` is inclusive: a run from 5 to 9 has 5 pixels and takes the plain loop.
    const int n = run.x1 - run.x0 + 1;
    if (n < 8) {
      for (int x = 0; x < n; ++x) line[x] = ui::pixel::over(line[x], from[x]);
    } else {
      ui::pixel::layRow(from, line, n);
    }
  }
  canvas.restore();
  return true;
}

void KeptRuns::build(std::uint64_t key, const QImage& like, const QTransform& t,
                     QPainter::RenderHints hints, int count, DrawFn draw, const void* with) {
  key_ = key;
  ++renders_;
  runs_.clear();
  pixels_.clear();
  // One scratch image serves all the drawings, each wiped as its runs are read. Pixels outside the
  // rectangle `draw` returns, beyond the margin, would stay and could turn up in a later drawing's
  // runs.
  QImage scratch(like.size(), QImage::Format_ARGB32_Premultiplied);
  scratch.fill(Qt::transparent);
  // Runs part at gaps this long: the pixels between two strokes on a row
  // are not laid.
  constexpr int kGap = 16;
  for (int i = 0; i < count; ++i) {
    QRect area;
    {
      QPainter p(&scratch);
      p.setRenderHints(hints);
      p.setTransform(t);
      area = t.mapRect(draw(p, i, with)).toAlignedRect().adjusted(-2, -2, 2, 2) & scratch.rect();
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
      auto* row = reinterpret_cast<quint32*>(scratch.scanLine(y));
      const int w = area.left() + area.width();
      int x = area.left();
      while (x < w) {
        while (x < w && row[x] == 0) ++x;
        if (x >= w) break;
        int end = x, last = x;
        // With `last` at 10, a pixel at 26 still joins the run, the 15 clear ones between being
        // stored as zeros; 16 clear pixels end it.
        while (end < w && end - last <= kGap) {
          if (row[end] != 0) last = end;
          ++end;
        }
        runs_.push_back({y, x, last, pixels_.size()});
        pixels_.insert(pixels_.end(), row + x, row + last + 1);
        std::fill(row + x, row + last + 1, 0u);
        x = last + 1;
      }
    }
  }
}

bool KeptDiscs::paintWith(QPainter& canvas, std::uint64_t key, int count, DiscFn disc,
                          const void* discs, ColourFn colour, const void* colours) {
  if (!wholeImage(canvas) || !qv::ui::SpanCanvas::of(canvas)) return false;
  const auto* image = static_cast<const QImage*>(canvas.device());
  if (image->format() != QImage::Format_ARGB32_Premultiplied) return false;
  const QTransform t = canvas.deviceTransform();
  // The colours stay out of the key, so they can change on every call without a rebuild.
  const PictureKey full =
      canvasKey(PictureKey().add(key).add(std::uint64_t(count)), canvas, *image);
  if (full.value() != key_ || renders_ == 0) {
    // Kept only when the key comes twice running: discs that keep moving
    // cost no more than Qt's drawing of them.
    if (full.value() != asked_) {
      // Keys alternating A, B, A, B are never kept. Once A is kept, a single call with B leaves it
      // in place, and the next A is laid at once.
      asked_ = full.value();
      return false;
    }
    key_ = full.value();
    count_ = count;
    ++renders_;
    runs_.clear();
    firstRun_.clear();
    coverage_.clear();
    // Each disc alone in opaque white over clear: its pixels' alpha is the
    // coverage Qt's rasteriser gave them.
    QImage scratch(image->size(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    for (int i = 0; i < count; ++i) {
      // Recorded before the radius test, so a skipped disc has an empty range and the indices
      // still match those `colour` is asked with.
      firstRun_.push_back(static_cast<int>(runs_.size()));
      const Disc d = disc(i, discs);
      // Written this way round, the test also skips a NaN radius.
      if (!(d.radius > 0)) continue;
      QPainter p(&scratch);
      p.setRenderHints(canvas.renderHints());
      p.setTransform(t);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(d.centre, d.radius, d.radius);
      p.end();
      const QRect area = t.mapRect(QRectF(d.centre.x() - d.radius, d.centre.y() - d.radius,
                                          2 * d.radius, 2 * d.radius))
                             .toAlignedRect()
                             .adjusted(-2, -2, 2, 2) &
                         scratch.rect();
      for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<quint32*>(scratch.scanLine(y));
        int x0 = area.left(), x1 = area.right();
        while (x0 <= x1 && row[x0] == 0) ++x0;
        while (x1 >= x0 && row[x1] == 0) --x1;
        if (x0 > x1) continue;
        runs_.push_back({y, x0, x1 - x0 + 1, coverage_.size()});
        for (int x = x0; x <= x1; ++x) coverage_.push_back(static_cast<uchar>(row[x] >> 24));
        std::fill(row + x0, row + x1 + 1, 0u);
      }
    }
    // Three discs with 4, 0 and 5 runs give 0, 4, 4, 9, so the loop below can read entry i + 1 for
    // the last disc too.
    firstRun_.push_back(static_cast<int>(runs_.size()));
  }
  auto* bits = const_cast<uchar*>(image->constBits());  // the engine's bytes; never detaches
  const qsizetype stride = image->bytesPerLine();
  for (int i = 0; i < count_; ++i) {
    const QColor c = colour(i, colours);
    // What the raster engine fills with: the colour premultiplied, in bytes.
    const quint32 s = qPremultiply(c.rgba64()).toArgb32();
    if (s == 0) continue;
    for (int r = firstRun_[static_cast<std::size_t>(i)];
         r < firstRun_[static_cast<std::size_t>(i) + 1]; ++r) {
      const Run& run = runs_[static_cast<std::size_t>(r)];
      auto* line = reinterpret_cast<quint32*>(bits + run.y * stride) + run.x0;
      const uchar* cov = coverage_.data() + run.at;
      for (int x = 0; x < run.n; ++x)
        line[x] = ui::pixel::over(line[x], ui::pixel::byteMul(s, cov[x]));
    }
  }
  // True even if every colour was transparent: the caller must not draw the discs again.
  return true;
}

}  // namespace qv::stage
