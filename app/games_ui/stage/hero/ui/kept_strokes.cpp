#include "games_ui/stage/hero/ui/kept_strokes.h"

#include <QImage>
#include <QPaintEngine>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/ui/span_canvas.h"
#include "base/ui/span_rows.h"
#include "games_ui/stage/hero/ui/engine_clip.h"

namespace qv::stage {

namespace {

// Dropped when unused for this many frames (a few stages may paint their
// hero layers in turn).
constexpr std::uint64_t kKeptFrames = 4;
constexpr std::size_t kMaxKept = 256;

// A run of covered pixels on one row and where its coverage starts.
struct Run {
  int y, x, length;
  std::size_t at;
};

struct Kept {
  std::uint64_t hash = 0;
  std::vector<double> key;  // the stroke itself, compared on a match
  std::uint64_t lastFrame = 0;
  bool masked = false;
  std::vector<Run> runs;
  std::vector<uchar> coverage;
};

struct State {
  bool enabled = true;
  std::uint64_t frame = 1;
  std::vector<Kept> kept;
  std::vector<double> key;
  QImage scratch;
};

State& state() {
  thread_local State s;
  return s;
}

std::uint64_t mix(std::uint64_t h, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (h ^ bits) * 0x100000001B3ull;
}

// What makes two strokes draw the same pixels: every element of the path,
// the pen's width, cap and join, the device transform.
std::uint64_t keyOf(const QPainterPath& path, const QPen& pen, const QTransform& t,
                    std::vector<double>& key) {
  key.clear();
  key.reserve(static_cast<std::size_t>(path.elementCount()) * 3 + 8);
  key.push_back(pen.widthF());
  key.push_back(static_cast<double>(pen.capStyle()));
  key.push_back(static_cast<double>(pen.joinStyle()));
  key.push_back(static_cast<double>(path.fillRule()));
  key.push_back(t.m11());
  key.push_back(t.m22());
  key.push_back(t.dx());
  key.push_back(t.dy());
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    key.push_back(static_cast<double>(e.type));
    key.push_back(e.x);
    key.push_back(e.y);
  }
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const double v : key) h = mix(h, v);
  return h;
}

// The device pixels the stroke can reach.
QRect reachOf(const QPainterPath& path, const QPen& pen, const QTransform& t) {
  const double margin = pen.widthF() + 2;
  return t.mapRect(path.controlPointRect().adjusted(-margin, -margin, margin, margin))
      .toAlignedRect();
}

// Strokes into the scratch image under the canvas's device transform (so
// the row fills meet the very coordinates they meet on the canvas), in
// opaque white, and takes each covered pixel's alpha, clearing it again.
bool takeCoverage(State& s, const QImage& canvas, const QTransform& t, const QPainterPath& path,
                  const QPen& pen, const QRect& reach, Kept& kept) {
  if (s.scratch.size() != canvas.size()) {
    s.scratch = QImage(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    s.scratch.fill(Qt::transparent);
  }
  {
    QPainter p(&s.scratch);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(t);
    const auto rows = ui::SpanCanvas::of(p);
    QPen white = pen;
    white.setColor(Qt::white);
    if (!rows || !ui::SpanRows::stroke(*rows, path, white)) return false;
  }
  kept.runs.clear();
  kept.coverage.clear();
  for (int y = reach.top(); y <= reach.bottom(); ++y) {
    auto* line = reinterpret_cast<quint32*>(s.scratch.scanLine(y));
    int x = reach.left();
    while (x <= reach.right()) {
      if (line[x] == 0) {
        ++x;
        continue;
      }
      const int from = x;
      const std::size_t at = kept.coverage.size();
      for (; x <= reach.right() && line[x] != 0; ++x) {
        kept.coverage.push_back(static_cast<uchar>(line[x] >> 24));
        line[x] = 0;
      }
      kept.runs.push_back({y, from, x - from, at});
    }
  }
  kept.masked = true;
  return true;
}

// The kept coverage laid down in `colour` with the row fills' blend: the
// source at a coverage, over what is beneath.
void layDown(const QImage& image, const Kept& kept, const QColor& colour) {
  const quint32 src = qPremultiply(colour.rgba64()).toArgb32();
  if (src == 0) return;
  quint32 source[256];
  quint32 rest[256];
  bool known[256] = {};
  uchar* const bits = const_cast<uchar*>(image.constBits());
  const qsizetype stride = image.bytesPerLine();
  for (const Run& run : kept.runs) {
    auto* px = reinterpret_cast<quint32*>(bits + run.y * stride) + run.x;
    const uchar* cov = kept.coverage.data() + run.at;
    for (int i = 0; i < run.length; ++i) {
      const int c = cov[i];
      if (!known[c]) {
        source[c] = c == 255 ? src : ui::pixel::byteMul(src, static_cast<quint32>(c));
        rest[c] = 255 - (source[c] >> 24);
        known[c] = true;
      }
      px[i] = source[c] + ui::pixel::byteMul(px[i], rest[c]);
    }
  }
}

}  // namespace

void KeptStrokes::nextFrame() {
  State& s = state();
  ++s.frame;
  // A stroke not yet kept matters only if the very next frame draws it
  // again (so strokes that move every frame do not crowd out those coming
  // to rest); a kept one waits a few frames.
  std::erase_if(
      s.kept, [&](const Kept& k) { return k.lastFrame + (k.masked ? kKeptFrames : 1) < s.frame; });
}

void KeptStrokes::setEnabled(bool enabled) noexcept {
  state().enabled = enabled;
  if (!enabled) state().kept.clear();
}

int KeptStrokes::keptCount() {
  const auto& kept = state().kept;
  return static_cast<int>(
      std::count_if(kept.begin(), kept.end(), [](const Kept& k) { return k.masked; }));
}

bool KeptStrokes::stroke(QPainter& painter, const QPainterPath& path, const QPen& pen) {
  const auto canvas = ui::SpanCanvas::of(painter);
  if (!canvas) return false;
  State& s = state();
  const auto direct = [&] { return ui::SpanRows::stroke(*canvas, path, pen); };
  if (!s.enabled || painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
      pen.brush().style() != Qt::SolidPattern) {
    return direct();
  }
  const auto* image = static_cast<const QImage*>(painter.paintEngine()->paintDevice());
  const QTransform& t = painter.deviceTransform();
  const QRect reach = reachOf(path, pen, t);
  // Kept only where the row fills would not cut the stroke: inside the
  // image and inside the clip.
  QRegion clip;
  bool whole = false;
  if (!image->rect().contains(reach) || !engineClip(painter, *image, clip, whole) ||
      (!whole && !(clip.rectCount() == 1 && clip.boundingRect().contains(reach)))) {
    return direct();
  }
  const std::uint64_t hash = keyOf(path, pen, t, s.key);
  auto it = std::find_if(s.kept.begin(), s.kept.end(),
                         [&](const Kept& k) { return k.hash == hash && k.key == s.key; });
  if (it == s.kept.end()) {
    if (!direct()) return false;
    if (s.kept.size() < kMaxKept) s.kept.push_back({hash, s.key, s.frame, false, {}, {}});
    return true;
  }
  const bool seenBefore = it->lastFrame + 1 == s.frame || it->masked;
  it->lastFrame = s.frame;
  if (!it->masked) {
    // Twice in a row: from now on it is kept.
    if (!seenBefore || !takeCoverage(s, *image, t, path, pen, reach, *it)) return direct();
  }
  layDown(*image, *it, pen.color());
  return true;
}

}  // namespace qv::stage
