// The cook game's kitchen drawn in code: static tiles of six themes
// (recorded once per size into pictures and replayed), floor hazards,
// station animations, the serve pop and the chefs' feet. Main loop only.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QRgb>

#include <cstddef>
#include <string>
#include <string_view>

class QPainter;

namespace qv::games_art {

struct CookArtTheme {
  std::string name;
  QRgb floor;
  QRgb floorAlt;
  QRgb wall;
  QRgb counter;
  QRgb accent;
  int pattern;
};

class CookArt {
 public:
  CookArt() = delete;

  // The theme of a key; "bistro" for a key it does not know.
  static const CookArtTheme& theme(std::string_view key);

  // Written by the cook views: seconds since their ticker started, and the
  // reduce-motion and high-contrast settings.
  static inline double time = 0;
  static inline bool reduceMotion = false;
  static inline bool highContrast = false;

  // The static look of a tile kind from the cache; unknown kinds look like
  // "counter". `checker` picks the alternate floor colour.
  static void paintTile(QPainter& painter, std::string_view kind, const QRectF& rect,
                        const CookArtTheme& theme, bool checker);
  static void paintConveyor(QPainter& painter, const QRectF& rect, double dx, double dy,
                            double phase);
  static void paintSlip(QPainter& painter, const QRectF& rect);
  static void paintTide(QPainter& painter, const QRectF& rect, bool deep, bool flooded, bool warn);
  static void paintLive(QPainter& painter, std::string_view kind, const QRectF& rect, bool busy);
  static void paintPlateSpin(QPainter& painter, QPointF centre, double radius, double angle);
  static void paintServePop(QPainter& painter, QPointF centre, double size, double progress);
  static void paintChefFeet(QPainter& painter, QPointF centre, QPointF facing, double bodySize,
                            double speed);
  static void paintItemBacking(QPainter& painter, QPointF centre, double size);

  // Frees every cached tile picture.
  static void dropCaches();
  static std::size_t cachedTiles();
  // "name|kind|flag|contrast|px", the key a tile is cached under.
  static std::string tileKey(std::string_view kind, const CookArtTheme& theme, bool checker,
                             int px);
  static bool isCached(std::string_view key);

  // The tile in the square (0, 0)-(px, px), as recorded into the cache.
  static void paintStatic(QPainter& painter, std::string_view kind, const CookArtTheme& theme,
                          bool checker, int px);
  static void paintFloorPattern(QPainter& painter, int pattern, bool checker, double px);

  static constexpr std::size_t kCacheLimit = 300;
  static constexpr int kMinTilePx = 8;
};

}  // namespace qv::games_art
