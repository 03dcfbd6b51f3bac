/*
 * Draws square kitchen tiles and the moving effects laid over them with QPainter. The unmoving
 * look of a tile goes through a cache: paintTile builds a text key, has paintStatic record the
 * shapes on a miss, then replays the recording, scaled to the wanted rectangle. The moving parts,
 * such as steam, flames, belts, tides and feet, are drawn afresh on every call from `time`, and
 * `reduceMotion` stills or drops them. Those two settings and `highContrast` are shared by the
 * paint functions, so they have to be set before a frame is painted. Lengths are fractions of the
 * tile side, which keeps the look the same at any size.
 */
#include "games_art/cook/cook_art.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPicture>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

#include "games_art/cook/cook_shapes.h"

namespace qv::games_art {

namespace {

constexpr double kArtPi = std::numbers::pi;

// The first row is also what theme() returns for an unknown key. The name becomes part of the
// cache key, so two rows with the same name would be handed each other's tiles.
const std::array<CookArtTheme, 6> kThemes = {{
    {"Bistro", 0xFFE8DCC4, 0xFFC9B99A, 0xFF6D4C41, 0xFFB08457, 0xFFD84315, 0},
    {"Diner", 0xFFECEFF1, 0xFF9FB0B8, 0xFF00838F, 0xFFCFD8DC, 0xFFE53935, 1},
    {"Dock", 0xFF8D6E4F, 0xFF7A5E43, 0xFF37474F, 0xFF9E8466, 0xFF0288D1, 2},
    {"Mill", 0xFF9E9A92, 0xFF8A867E, 0xFF5D5A55, 0xFFA68B5B, 0xFFF9A825, 3},
    {"Roof", 0xFF8E6E5E, 0xFF7B5D4F, 0xFF3E3A47, 0xFFB0907A, 0xFF7E57C2, 4},
    {"Festival", 0xFFFFF3E0, 0xFFFFE0B2, 0xFF6A1B9A, 0xFFC98E5B, 0xFFEC407A, 5},
}};
// Runs parallel to kThemes: "diner" is found at index 1 and picks the second row, so a theme must
// be added at the same place in both arrays. The match is exact, including case.
constexpr std::array<std::string_view, 6> kThemeKeys = {"bistro", "diner", "dock",
                                                        "mill",   "roof",  "festival"};

// With `is_transparent` here and std::equal_to<> in the map, a lookup by string_view needs no
// temporary std::string.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept {
    return std::hash<std::string_view>{}(key);
  }
};

// The recorded picture, and the same picture played once into pixels at
// its own size: a raster painter replays a picture by drawing every shape
// again, so a tile drawn at about its recorded size is copied instead.
struct CachedTile {
  QPicture picture;
  // Null for tiles wider than kMaxPixelTilePx; paintTile then falls back to the picture.
  QImage pixels;
};

using TileCache = std::unordered_map<std::string, CachedTile, KeyHash, std::equal_to<>>;

// How far the device may scale a tile before its pixels would look soft
// (a window whose width is not a whole number of tiles scales a little).
constexpr double kPixelReplaySlack = 0.05;
// Bigger tiles are only ever replayed as pictures: their pixels would
// cost more memory than a kitchen's worth of ordinary tiles.
constexpr int kMaxPixelTilePx = 512;
// Widths beyond this are recorded at it and scaled up.
constexpr int kMaxRecordedPx = 1 << 14;

// Tells whether copying the pixels would look the same as drawing the shapes. Rotation, shear and
// perspective have a type above TxScale and are refused at once. A scale of 1.04 passes, 1.06 does
// not, and a mirrored axis (-1) is 2 away from 1 and fails too.
bool replaysAsPixels(const QTransform& device) {
  if (device.type() > QTransform::TxScale) return false;
  return std::abs(device.m11() - 1) <= kPixelReplaySlack &&
         std::abs(device.m22() - 1) <= kPixelReplaySlack;
}

// One map for the whole process, built on first use. It has no lock, so painting and dropping must
// stay on one thread.
TileCache& cache() {
  static TileCache tiles;
  return tiles;
}

// QColor's own constructor from a QRgb ignores the alpha byte; fromRgba keeps it, which the
// translucent colours below rely on.
QColor argb(QRgb value) {
  return QColor::fromRgba(value);
}

// Fractions of the tile side to pixels.
struct Tile {
  // Tile side in pixels; every helper multiplies by it.
  double p;
  QPointF at(double x, double y) const { return {x * p, y * p}; }
  QPointF fromCentre(double dx, double dy) const { return {(0.5 + dx) * p, (0.5 + dy) * p}; }
  // A box of the given width and height around the tile's middle, moved down by `dy`. On a 100 px
  // tile, centred(0.8, 0.6) starts at (10, 20) and measures 80 by 60.
  QRectF centred(double w, double h, double dy = 0) const {
    return {(0.5 - w / 2) * p, (0.5 + dy - h / 2) * p, w * p, h * p};
  }
  // The tile with `by` cut off on all four sides: shrunk(0.1) of a 100 px tile is the 80 px square
  // at (10, 10).
  QRectF shrunk(double by) const { return {by * p, by * p, (1 - 2 * by) * p, (1 - 2 * by) * p}; }
};

// Round caps carry an open line half its width past both end points.
QPen line(QRgb colour, double width) {
  QPen pen(argb(colour), width);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

void strokeLine(QPainter& p, QPointF a, QPointF b, QRgb colour, double width) {
  p.setPen(line(colour, width));
  p.drawLine(a, b);
}

void fillDisc(QPainter& p, QPointF c, double r, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(c, r, r);
}

void strokeRing(QPainter& p, QPointF c, double r, QRgb colour, double width) {
  p.setPen(line(colour, width));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
}

void fillRounded(QPainter& p, const QRectF& rect, double radius, QRgb colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(argb(colour));
  p.drawRoundedRect(rect, radius, radius);
}

// An anti-aliased box; fillRect would snap it to whole pixels, and a
// recorded picture plays fillRect back as a shape, so tiles use one form.
void fillBox(QPainter& p, const QRectF& rect, QRgb colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(argb(colour));
  p.drawRect(rect);
}

// The stroke straddles the rectangle's edge, half inside and half outside, so callers inset the
// rectangle to keep the band within the tile.
void strokeRect(QPainter& p, const QRectF& rect, QRgb colour, double width) {
  p.setPen(line(colour, width));
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect);
}

// Positive remainder, so negative times and phases wrap like positive ones.
double wrap01(double value) {
  // fmod keeps the sign of its input: -0.25 stays -0.25 and becomes 0.75 here.
  const double r = std::fmod(value, 1.0);
  return r < 0 ? r + 1 : r;
}

// `checker` matters for floors only, which buildTileKey relies on. Kinds without a line of their
// own, such as "board" or "crate", stand on the theme's counter colour.
QRgb backgroundOf(std::string_view kind, const CookArtTheme& theme, bool checker) {
  if (kind == "floor") return checker ? theme.floorAlt : theme.floor;
  if (kind == "wall" || kind == "mount") return theme.wall;
  if (kind == "stove" || kind == "pot") return 0xFF37393F;
  if (kind == "grill") return 0xFF2F3136;
  if (kind == "oven") return 0xFF4A4D55;
  if (kind == "fryer") return 0xFF3A3F4B;
  if (kind == "sink") return 0xFF8FB8D6;
  if (kind == "dirty") return 0xFF8C8279;
  if (kind == "window") return 0xFF5FA8D3;
  if (kind == "trash") return 0xFF607D8B;
  return theme.counter;
}

// Three courses of bricks in translucent black, so the theme's wall colour shows through. The
// upright joints are staggered: one at the middle of the top course, two at the quarters of the
// second, none in the last.
void paintWall(QPainter& p, const Tile& t) {
  constexpr QRgb brick = 0x33000000;
  const double w = 0.04 * t.p;
  strokeLine(p, t.at(0, 1.0 / 3), t.at(1, 1.0 / 3), brick, w);
  strokeLine(p, t.at(0, 2.0 / 3), t.at(1, 2.0 / 3), brick, w);
  strokeLine(p, t.at(0.5, 0), t.at(0.5, 1.0 / 3), brick, w);
  strokeLine(p, t.at(0.25, 1.0 / 3), t.at(0.25, 2.0 / 3), brick, w);
  strokeLine(p, t.at(0.75, 1.0 / 3), t.at(0.75, 2.0 / 3), brick, w);
}

// Draws the emblem of a kind over the background and frame from paintStatic. A new kind needs a
// branch here, and one in backgroundOf if it should not look like a counter.
void paintDetails(QPainter& p, std::string_view kind, const Tile& t) {
  const double s = t.p;
  const QPointF c = t.at(0.5, 0.5);
  if (kind == "board") {
    fillRounded(p, t.centred(0.8, 0.6), 0.06 * s, 0xFFE6C897);
    strokeLine(p, t.at(0.28, 0.74), t.at(0.72, 0.74), 0xFF8D6E4A, 0.03 * s);
  } else if (kind == "stove") {
    fillDisc(p, c, 0.36 * s, argb(0xFF8D8F96));
    fillDisc(p, c, 0.26 * s, argb(0xFF55575E));
  } else if (kind == "grill") {
    for (int i = -2; i <= 2; ++i) {
      strokeLine(p, t.fromCentre(-0.36, 0.14 * i), t.fromCentre(0.36, 0.14 * i), 0xFF9EA1A8,
                 0.05 * s);
    }
  } else if (kind == "pot") {
    fillDisc(p, c, 0.38 * s, argb(0xFF8D8F96));
    fillDisc(p, c, 0.3 * s, argb(0xFF2A2C31));
    strokeLine(p, t.fromCentre(-0.44, 0), t.fromCentre(-0.36, 0), 0xFFFFFFFF, 0.05 * s);
    strokeLine(p, t.fromCentre(0.44, 0), t.fromCentre(0.36, 0), 0xFFFFFFFF, 0.05 * s);
  } else if (kind == "oven") {
    fillRounded(p, t.centred(0.8, 0.7), 0.06 * s, 0xFF6B6F78);
    // Set 0.04 below the middle, so the glass spans 0.39 to 0.69 of the height and leaves room for
    // the handle at 0.28.
    fillBox(p, t.centred(0.52, 0.3, 0.04), 0xFF22242A);
    strokeLine(p, t.fromCentre(-0.25, -0.22), t.fromCentre(0.25, -0.22), 0xFFFFFFFF, 0.05 * s);
  } else if (kind == "fryer") {
    fillBox(p, t.centred(0.7, 0.7), 0xFFE0A800);
    for (int i = -1; i <= 1; ++i) {
      strokeLine(p, t.fromCentre(0.2 * i, -0.34), t.fromCentre(0.2 * i, 0.34), 0xFF3A3F4B,
                 0.04 * s);
      strokeLine(p, t.fromCentre(-0.34, 0.2 * i), t.fromCentre(0.34, 0.2 * i), 0xFF3A3F4B,
                 0.04 * s);
    }
  } else if (kind == "bowl") {
    fillDisc(p, c, 0.36 * s, argb(0xFFCFD8DC));
    fillDisc(p, c, 0.28 * s, argb(0xFF90A4AE));
  } else if (kind == "sink") {
    fillRounded(p, t.centred(0.78, 0.6), 0.1 * s, 0xFFE3F2FD);
    fillDisc(p, t.fromCentre(0, -0.36), 0.06 * s, Qt::white);
  } else if (kind == "window") {
    p.fillPath(cookBell(c, 0.5 * s), Qt::white);
  } else if (kind == "trash") {
    strokeLine(p, t.fromCentre(-0.2, -0.2), t.fromCentre(0.2, 0.2), 0xFFFFFFFF, 0.08 * s);
    strokeLine(p, t.fromCentre(0.2, -0.2), t.fromCentre(-0.2, 0.2), 0xFFFFFFFF, 0.08 * s);
  } else if (kind == "assembly") {
    strokeRing(p, c, 0.34 * s, 0xAAFFFFFF, 0.05 * s);
    strokeRing(p, c, 0.2 * s, 0xFFFFFFFF, 0.05 * s);
  } else if (kind == "mount") {
    fillRounded(p, t.centred(0.4, 0.7), 0.12 * s, 0xFFD32F2F);
    fillBox(p, t.centred(0.4, 0.12), 0xFFFFFFFF);
  } else if (kind == "crate") {
    p.setPen(line(0xFF5D4037, 0.04 * s));
    p.setBrush(argb(0xFF8D6E4A));
    p.drawRect(t.shrunk(0.1));
  } else if (kind == "hatch") {
    fillBox(p, t.centred(0.8, 0.34), 0xFF5D4037);
    strokeLine(p, t.fromCentre(-0.3, 0), t.fromCentre(0.3, 0), 0xFFFFFFFF, 0.05 * s);
    strokeLine(p, t.fromCentre(-0.3, 0), t.fromCentre(-0.18, -0.1), 0xFFFFFFFF, 0.05 * s);
    strokeLine(p, t.fromCentre(0.3, 0), t.fromCentre(0.18, 0.1), 0xFFFFFFFF, 0.05 * s);
  } else if (kind == "table") {
    fillDisc(p, c, 0.44 * s, argb(0xFF8D6E63));
    strokeRing(p, c, 0.44 * s, 0xFFFFFFFF, 0.03 * s);
  }
  // "counter", "plates", "dirty" and unknown kinds: chrome only.
}

// Everything that changes the recorded look must be in this key, or a stale tile would be
// replayed. A key reads like "Bistro|floor|true|false|48". `checker` is written as false for kinds
// other than floor, so these share one tile for both values. Clearing the string keeps its storage
// for the next call.
void buildTileKey(std::string& key, std::string_view kind, const CookArtTheme& theme, bool checker,
                  bool contrast, int px) {
  key.clear();
  key.append(theme.name).append("|").append(kind).append("|");
  key.append(kind == "floor" && checker ? "true" : "false").append("|");
  key.append(contrast ? "true" : "false").append("|");
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", px);
  key.append(digits, static_cast<std::size_t>(length));
}

}  // namespace

// The reference points into a static table and stays valid for the whole run.
const CookArtTheme& CookArt::theme(std::string_view key) {
  for (std::size_t i = 0; i < kThemeKeys.size(); ++i) {
    if (kThemeKeys[i] == key) return kThemes[i];
  }
  return kThemes[0];
}

// The key paintTile would use under the current `highContrast`, for asking isCached. `px` has to
// be the rounded and clamped size, not the raw width.
std::string CookArt::tileKey(std::string_view kind, const CookArtTheme& theme, bool checker,
                             int px) {
  std::string key;
  buildTileKey(key, kind, theme, checker, highContrast, px);
  return key;
}

void CookArt::paintTile(QPainter& painter, std::string_view kind, const QRectF& rect,
                        const CookArtTheme& theme, bool checker) {
  // A tile of no finite size has nothing to record.
  if (!std::isfinite(rect.width()) || !std::isfinite(rect.height())) return;
  // Only the width picks the recorded size; the height is merely checked above. The upper limit is
  // applied before rounding, so a huge width cannot overflow the int. A width of 47.6 records at
  // 48 px and is later scaled by about 0.992.
  const int px = std::max(
      kMinTilePx, static_cast<int>(std::lround(std::min(rect.width(), double(kMaxRecordedPx)))));
  // One key buffer for every call: a frame builds a key per tile.
  static std::string key;
  buildTileKey(key, kind, theme, checker, highContrast, px);

  TileCache& tiles = cache();
  auto it = tiles.find(std::string_view(key));
  if (it == tiles.end()) {
    // The cache is emptied as a whole rather than tile by tile. The test comes before the insert,
    // so it can hold kCacheLimit + 1 tiles. Clearing is harmless to `it`, which is set again by
    // the emplace below.
    if (tiles.size() > kCacheLimit) dropCaches();
    CachedTile tile;
    {
      // The inner scope ends the recorder before the picture is used; a picture still being
      // painted on cannot be played.
      QPainter recorder(&tile.picture);
      recorder.setRenderHint(QPainter::Antialiasing);
      paintStatic(recorder, kind, theme, checker, px);
    }
    if (px <= kMaxPixelTilePx) {
      tile.pixels = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
      // A new QImage holds uninitialised memory, so it is cleared before the picture is blended
      // onto it.
      tile.pixels.fill(Qt::transparent);
      QPainter player(&tile.pixels);
      player.drawPicture(0, 0, tile.picture);
    }
    // The map takes a copy of the key, since the buffer is overwritten by the next call.
    it = tiles.emplace(key, std::move(tile)).first;
  }
  painter.save();
  painter.translate(rect.topLeft());
  const double ratio = rect.width() / px;
  if (std::abs(ratio - 1) > 0.001) painter.scale(ratio, ratio);
  // Asked only after the translate and scale above, so the transform holds the tile's full scale
  // on the device. A 47.6 px tile on an unscaled painter copies its pixels; under a painter scaled
  // by 2 the shapes are drawn again and stay sharp.
  if (!it->second.pixels.isNull() && replaysAsPixels(painter.deviceTransform())) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QPointF(0, 0), it->second.pixels);
  } else {
    painter.drawPicture(0, 0, it->second.picture);
  }
  painter.restore();
}

// Later paints record their tiles again, so this costs time but changes no output.
void CookArt::dropCaches() {
  cache().clear();
}

std::size_t CookArt::cachedTiles() {
  return cache().size();
}

bool CookArt::isCached(std::string_view key) {
  return cache().find(key) != cache().end();
}

// May depend only on its arguments and `highContrast`, which are all in the key. Reading `time` or
// `reduceMotion` here would freeze whatever value the first paint saw.
void CookArt::paintStatic(QPainter& p, std::string_view kind, const CookArtTheme& theme,
                          bool checker, int px) {
  const Tile t{static_cast<double>(px)};
  p.save();
  fillBox(p, QRectF(0, 0, t.p, t.p), backgroundOf(kind, theme, checker));
  if (kind == "floor") {
    paintFloorPattern(p, theme.pattern, checker, t.p);
  } else if (kind == "wall") {
    paintWall(p, t);
  } else {
    // Inset by half the stroke width, so the band covers exactly the outer 0.05 of the tile.
    strokeRect(p, t.shrunk(0.025), 0x66000000, 0.05 * t.p);
    strokeLine(p, t.at(0.06, 0.07), t.at(0.94, 0.07), 0x40FFFFFF, 0.04 * t.p);
    paintDetails(p, kind, t);
    // Drawn last so that no detail covers it. The black band ends at 0.055 and the white one runs
    // from 0.0575 to 0.0825, giving a light and a dark edge against any background. Floors and
    // walls get no such frame.
    if (highContrast) {
      strokeRect(p, t.shrunk(0.02), 0xFF000000, 0.07 * t.p);
      strokeRect(p, t.shrunk(0.07), 0xFFFFFFFF, 0.025 * t.p);
    }
  }
  p.restore();
}

// Pattern 0 and unknown numbers leave the floor plain. `checker` alters patterns 2 and 5 only; the
// others rely on the two floor colours to tell neighbours apart.
void CookArt::paintFloorPattern(QPainter& p, int pattern, bool checker, double px) {
  const Tile t{px};
  constexpr QRgb faint = 0x14000000;
  const double w = 0.03 * px;
  switch (pattern) {
    case 1:
      strokeLine(p, t.at(0, 0.5), t.at(1, 0.5), 0x44E53935, 0.08 * px);
      break;
    case 2: {
      strokeLine(p, t.at(0, 0.5), t.at(1, 0.5), faint, w);
      // The joints of the two board rows swap sides between checkered neighbours: 0.3 above and
      // 0.7 below on one, the reverse on the other.
      const double upper = checker ? 0.3 : 0.7;
      const double lower = checker ? 0.7 : 0.3;
      strokeLine(p, t.at(upper, 0), t.at(upper, 0.5), faint, w);
      strokeLine(p, t.at(lower, 0.5), t.at(lower, 1), faint, w);
      break;
    }
    case 3:
      p.setPen(line(faint, w));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(t.at(0.08, 0.08), t.at(0.92, 0.92)), 0.12 * px, 0.12 * px);
      break;
    case 4: {
      const QPointF points[] = {t.at(0.5, 0.12), t.at(0.88, 0.5), t.at(0.5, 0.88), t.at(0.12, 0.5)};
      p.setPen(line(faint, w));
      p.setBrush(Qt::NoBrush);
      p.drawPolygon(points, 4);
      break;
    }
    case 5: {
      const QColor dot = argb(checker ? 0x33EC407A : 0x3342A5F5);
      fillDisc(p, t.at(0.3, 0.35), 0.05 * px, dot);
      fillDisc(p, t.at(0.7, 0.65), 0.05 * px, dot);
      break;
    }
    default:
      break;
  }
}

// (dx, dy) is the direction of travel and is used unscaled, so it should have length 1. A `phase`
// step of 1 moves the arrows by one whole tile.
void CookArt::paintConveyor(QPainter& p, const QRectF& rect, double dx, double dy, double phase) {
  const double s = rect.width();
  const QPointF centre = rect.center();
  const QPointF d(dx, dy);
  const QPointF across(-dy, dx);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Arrows near either end reach past the tile and are cut here. Intersecting keeps a clip the
  // caller has already set.
  p.setClipRect(rect, Qt::IntersectClip);
  p.fillRect(rect, argb(0x44455A64));
  const double shift = reduceMotion ? 0.25 : phase;
  p.setPen(line(0xCC37474F, 0.06 * s));
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 2; ++i) {
    // Offset from the centre along the belt, from -0.5 to 0.5 of a tile. At phase 0 the two arrows
    // sit at -0.5 and 0, always half a tile apart. With reduced motion they rest at -0.25 and
    // 0.25, both well inside.
    const double m = (wrap01(i * 0.5 + shift) - 0.5) * s;
    const QPointF tip = centre + d * (m + 0.12 * s);
    const QPointF base = centre + d * (m - 0.02 * s);
    const QPointF chevron[] = {base + across * (0.2 * s), tip, base - across * (0.2 * s)};
    p.drawPolyline(chevron, 3);
  }
  p.restore();
}

void CookArt::paintSlip(QPainter& p, const QRectF& rect) {
  const double s = rect.width();
  const QPointF o = rect.topLeft();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect, argb(0x4481D4FA));
  strokeLine(p, o + QPointF(0.2 * s, 0.4 * s), o + QPointF(0.5 * s, 0.1 * s), 0x88FFFFFF, 0.04 * s);
  strokeLine(p, o + QPointF(0.5 * s, 0.8 * s), o + QPointF(0.85 * s, 0.45 * s), 0x88FFFFFF,
             0.04 * s);
  p.restore();
}

// `warn` counts only while the tile is dry, and `deep` only once it is flooded.
void CookArt::paintTide(QPainter& p, const QRectF& rect, bool deep, bool flooded, bool warn) {
  constexpr QRgb bright = 0xFF29B6F6;
  constexpr QRgb dim = 0x6642A5F5;
  const double s = rect.width();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (!flooded) {
    const double inset = 0.05 * s;
    const QRectF edge = rect.adjusted(inset, inset, -inset, -inset);
    if (warn) {
      // Six beats per unit of `time`, odd ones dim: 0.2 gives beat 1 (dim), 0.4 gives beat 2
      // (bright). With reduced motion the border stays bright, so the warning is still seen.
      const auto beat = static_cast<long long>(std::floor(time * 6));
      const bool dimBeat = !reduceMotion && beat % 2 != 0;
      strokeRect(p, edge, dimBeat ? dim : bright, 0.07 * s);
    } else {
      strokeRect(p, edge, dim, 0.03 * s);
    }
    // The early return needs its own restore to balance the save above.
    p.restore();
    return;
  }
  p.fillRect(rect, argb(deep ? 0xAA1565C0 : 0x8842A5F5));
  // Slides the waves right by up to half a tile, then starts over; one run takes two thirds of a
  // unit of `time`.
  const double a = reduceMotion ? 0 : wrap01(time * 1.5) * 0.5 * s;
  p.setClipRect(rect, Qt::IntersectClip);
  p.setPen(line(0x99FFFFFF, 0.04 * s));
  p.setBrush(Qt::NoBrush);
  // Upper half arcs: from 3.14 rad clockwise through the top, in Qt's
  // counter-clockwise degrees.
  const double start = -3.14 * 180 / kArtPi;
  const double sweep = -3.14 * 180 / kArtPi;
  for (int i = 0; i < 3; ++i) {
    // Three rows with crests at 0.2, 0.5 and 0.8 of the tile side.
    const double y0 = rect.top() + (0.3 * i + 0.2) * s;
    for (const double left : {rect.left() - 0.25 * s + a, rect.left() + 0.25 * s + a}) {
      QPainterPath wave;
      const QRectF box(left, y0, 0.5 * s, 0.2 * s);
      wave.arcMoveTo(box, start);
      wave.arcTo(box, start, sweep);
      p.drawPath(wave);
    }
  }
  p.restore();
}

// Goes on top of an already painted tile, because paintTile fills the whole square. An idle
// station, reduced motion or a kind without a branch adds nothing.
void CookArt::paintLive(QPainter& p, std::string_view kind, const QRectF& rect, bool busy) {
  if (reduceMotion || !busy) return;
  const double t = time;
  const double s = rect.width();
  const QPointF centre = rect.center();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (kind == "pot" || kind == "oven" || kind == "fryer") {
    for (int i = 0; i < 3; ++i) {
      // Life of one puff from 0 to 1, the three being a third of a cycle apart. It rises from 0.35
      // below the top edge to the edge itself, doubles its radius and fades from alpha 150 to 0,
      // so its jump back to the start is not seen.
      const double m = wrap01(i / 3.0 + 0.7 * t);
      const QPointF puff(centre.x() + (i - 1) * 0.16 * s + std::sin(6 * m + i) * 0.04 * s,
                         rect.top() + 0.35 * s - m * 0.35 * s);
      fillDisc(p, puff, (0.05 + 0.05 * m) * s,
               QColor(255, 255, 255, static_cast<int>(std::lround(150 * (1 - m)))));
    }
  } else if (kind == "stove" || kind == "grill") {
    for (int i = 0; i < 5; ++i) {
      const double angle = 2 * kArtPi * i / 5;
      const QPointF at = centre + QPointF(std::cos(angle), std::sin(angle)) * (0.3 * s);
      // The 1.7 * i term sets the five flames out of step; sizes swing between 0.55 and 1.05 of
      // 0.14 tile.
      const double size = 0.14 * s * (0.8 + 0.25 * std::sin(1.7 * i + 16 * t));
      p.fillPath(cookFlame(at, size), argb(i % 2 == 0 ? 0xFF42A5F5 : 0xFF90CAF9));
    }
  } else if (kind == "board") {
    // The absolute value makes two chops per sine period. At k = 1 the blade points straight up,
    // at k = 0 it leans 0.9 rad to the left.
    const double k = std::abs(std::sin(14 * t));
    const QPointF pivot = centre + QPointF(0, 0.1 * s);
    const double theta = 0.9 * k - 0.9;
    const QPointF tip = pivot + QPointF(std::sin(theta), -std::cos(theta)) * (0.42 * s);
    strokeLine(p, pivot, tip, 0xFFECEFF1, 0.07 * s);
    // The handle is the first 30% of the same line, painted wider over the blade.
    strokeLine(p, pivot, pivot + 0.3 * (tip - pivot), 0xFF5D4037, 0.09 * s);
  } else if (kind == "sink") {
    paintPlateSpin(p, centre, 0.2 * s, 5 * t);
  }
  p.restore();
}

// The disc and rim look the same at any angle; the off-centre dot is what shows the turning.
void CookArt::paintPlateSpin(QPainter& p, QPointF centre, double radius, double angle) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  fillDisc(p, centre, radius, Qt::white);
  strokeRing(p, centre, radius, 0xFF9E9E9E, 0.12 * radius);
  fillDisc(p, centre + QPointF(std::cos(angle), std::sin(angle)) * (0.6 * radius), 0.16 * radius,
           argb(0xFF90A4AE));
  p.restore();
}

void CookArt::paintServePop(QPainter& p, QPointF centre, double size, double progress) {
  // Written as a negated range so that NaN is refused along with 0, 1 and anything outside.
  if (!(progress > 0 && progress < 1)) return;
  // Halfway through, g is 0.65: the ring's radius is 0.325 of `size` and its alpha 115. With
  // reduced motion the ring and star keep their size, but still fade, and the star still rises.
  const double g = reduceMotion ? 0.6 : 0.3 + 0.7 * progress;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen ring(QColor(255, 213, 79, static_cast<int>(std::lround(230 * (1 - progress)))), 0.07 * size);
  p.setPen(ring);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, 0.5 * size * g, 0.5 * size * g);
  const double outer = reduceMotion ? 0.2 * size : 0.2 * size * g;
  p.fillPath(cookStar(centre - QPointF(0, 0.3 * size * progress), outer),
             QColor(255, 238, 88, static_cast<int>(std::lround(255 * (1 - progress)))));
  p.restore();
}

void CookArt::paintChefFeet(QPainter& p, QPointF centre, QPointF facing, double b, double speed) {
  const double length = std::hypot(facing.x(), facing.y());
  // A zero or non-finite direction cannot be normalised, so the feet then point down the screen.
  const QPointF f = length > 0 && std::isfinite(length) ? facing / length : QPointF(0, 1);
  const QPointF q(-f.y(), f.x());
  // Full stride is reached at speed 1; zero, negative and NaN speeds give a standing pose.
  const double pace = speed > 0 ? std::min(speed, 1.0) : 0.0;
  const double w = reduceMotion ? 0 : std::sin(12 * time) * 0.32 * b * pace;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(argb(0xFF263238));
  const double rx = 0.25 * b;
  const double ry = 0.17 * b;
  // The feet swing by opposite amounts, one forward as the other goes back. The ellipses
  // themselves do not turn with the facing.
  p.drawEllipse(centre + q * (0.45 * b) + f * (0.35 * b + w), rx, ry);
  p.drawEllipse(centre - q * (0.45 * b) + f * (0.35 * b - w), rx, ry);
  p.restore();
}

// Has to be painted before the item, as the dark disc would cover it. The rim reaches 1.15 of
// `size` from the centre.
void CookArt::paintItemBacking(QPainter& p, QPointF centre, double size) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  fillDisc(p, centre, 1.1 * size, argb(0xCC000000));
  strokeRing(p, centre, 1.1 * size, 0xFFFFFFFF, 0.1 * size);
  p.restore();
}

}  // namespace qv::games_art
