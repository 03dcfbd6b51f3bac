/*
 * Supplies the retro grid for a glyph name and keeps it for the rest of the run. A lookup tries
 * the cache, then the hand-drawn art, and falls back to one shared grid rasterised from the
 * default glyph. Rasterising fits the glyph into a unit box, lights the body cells first and only
 * then turns some of those into accents.
 */
#include "games_ui/stage/cards_art/retro_pixels.h"

#include <QTransform>
#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "games_ui/stage/cards_art/art_common.h"

namespace qv::stage {

using namespace cards;

namespace {

bool near(const std::vector<QPointF>& samples, QPointF centre, double reach) {
  const double r2 = reach * reach;
  return std::any_of(samples.begin(), samples.end(), [&](const QPointF& s) {
    const double dx = s.x() - centre.x(), dy = s.y() - centre.y();
    return dx * dx + dy * dy <= r2;
  });
}

std::vector<QPointF> sampled(const std::vector<QPainterPath>& paths, const QTransform& map) {
  std::vector<QPointF> out;
  for (const QPainterPath& p : paths) {
    // Sampling follows the mapping, so the step is a quarter of a cell whatever the glyph's size.
    const std::vector<QPointF> pts = samplePath(map.map(p), 1.0 / 48);
    out.insert(out.end(), pts.begin(), pts.end());
  }
  return out;
}

struct Mapped {
  QPainterPath path;
  QRectF box;
};

std::vector<Mapped> mapped(const std::vector<QPainterPath>& paths, const QTransform& map) {
  std::vector<Mapped> out;
  for (const QPainterPath& p : paths) {
    QPainterPath m = map.map(p);
    m.setFillRule(p.fillRule());
    out.push_back({m, m.boundingRect()});
  }
  return out;
}

bool insideAny(const std::vector<Mapped>& paths, QPointF pt) {
  // The box test is cheap and spares most points the exact path test.
  return std::any_of(paths.begin(), paths.end(),
                     [&](const Mapped& m) { return m.box.contains(pt) && m.path.contains(pt); });
}

}  // namespace

RetroGrid rasteriseRetro(const Glyph& g) {
  RetroGrid grid{};
  const QRectF b = g.bounds();
  const double s = std::max(b.width(), b.height());
  if (!(s > 0)) return grid;
  // This is 0.9 / s: a longer side of 0.5 gives a factor of 1.8, so the glyph spans 10.8 of the 12
  // cells.
  const double f = 10.8 / (12 * s);
  const QTransform map =
      QTransform::fromTranslate(0.5, 0.5).scale(f, f).translate(-b.center().x(), -b.center().y());
  const std::vector<Mapped> fills = mapped(g.fills, map);
  const std::vector<Mapped> holes = mapped(g.holes, map);
  const std::vector<QPointF> lineSamples = sampled(g.lines, map);
  const std::vector<QPointF> detailSamples = sampled(g.details, map);
  constexpr double q = 1.0 / kRetroCells;

  for (int r = 0; r < kRetroCells; ++r) {
    for (int c = 0; c < kRetroCells; ++c) {
      // Counts hits at 1/6, 1/2 and 5/6 of the cell both ways; three of nine light it, so slim
      // parts survive.
      int count = 0;
      for (int v = 0; v < 3; ++v)
        for (int h = 0; h < 3; ++h)
          if (insideAny(fills, {((h + 0.5) / 3 + c) * q, ((v + 0.5) / 3 + r) * q})) ++count;
      const QPointF centre((c + 0.5) * q, (r + 0.5) * q);
      if (count >= 3 || near(lineSamples, centre, 0.62 * q)) grid[r][c] = kRetroBody;
    }
  }
  // Accents replace only lit cells, so they never widen the shape. With 40 lit cells, 13 accents
  // stay (39 ≤ 40), while 14 (42) all revert to body.
  int lit = 0, accents = 0;
  for (int r = 0; r < kRetroCells; ++r) {
    for (int c = 0; c < kRetroCells; ++c) {
      if (grid[r][c] == kRetroEmpty) continue;
      ++lit;
      const QPointF centre((c + 0.5) * q, (r + 0.5) * q);
      if (insideAny(holes, centre) || near(detailSamples, centre, 0.38 * q)) {
        grid[r][c] = kRetroAccent;
        ++accents;
      }
    }
  }
  // Accents may not swamp the shape.
  if (lit > 0 && 3 * accents > lit)
    for (auto& row : grid)
      for (auto& cell : row)
        if (cell == kRetroAccent) cell = kRetroBody;
  return grid;
}

const RetroGrid& retroPixels(std::string_view name) {
  // The transparent hash and comparison let a lookup use the string_view without building a
  // string. References to elements survive rehashing, so returned grids stay valid.
  static std::unordered_map<std::string, RetroGrid, NameHash, std::equal_to<>> cache;
  if (const auto it = cache.find(name); it != cache.end()) return it->second;
  if (std::optional<RetroGrid> art = handDrawnRetro(name))
    return cache.emplace(std::string(name), *art).first->second;
  // Unknown names all draw the default glyph: rasterise it once.
  static const RetroGrid ring = rasteriseRetro(defaultGlyph());
  return ring;
}

}  // namespace qv::stage
