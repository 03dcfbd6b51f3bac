#pragma once
// Draws one running kitchen into a cook screen's play area, once per frame:
// the visible tiles in the level's theme, floor hazards, what the stations
// hold with their meters and badges, fire and cooling, the own chef's
// target, a pending ring, flights, serve pops, both chefs and wind. It
// never changes the kitchen; on the guest of a match hooks replace the
// authoritative chefs by the predicted own chef and the interpolated
// friend.
#include <QPointF>
#include <QSizeF>

#include <array>
#include <functional>
#include <optional>

#include "games_engine_cook/paint/cook_camera.h"
#include "games_engine_cook/sim/cook_sim.h"

class QPainter;
class QRectF;

namespace qv::games_art {
struct CookArtTheme;
}

namespace qv::games::cook {

class CookWorldPainter {
 public:
  struct Pending {
    int cell = -1;
    int item = kNoItem;
  };
  struct Hooks {
    // Position of a chef in 1/256 cell units.
    std::function<std::array<double, 2>(int chef)> chefPos;
    std::function<CookChef(int chef)> chefOf;
    std::function<int(int chef)> targetOf;
    std::function<std::optional<Pending>()> pending;
  };
  using ChefScreenFn = std::function<void(int chef, QPointF screen)>;
  using LookFn = std::function<int(int chef)>;

  CookWorldPainter(const CookSim& sim, int ownChef, CookCamera& camera, ChefScreenFn onChef,
                   LookFn look, Hooks hooks = {});

  void paint(QPainter& p, const QSizeF& size);
  bool shouldRepaint() const noexcept { return true; }
  const CookPack& pack() const noexcept { return *sim_.level().pack; }
  // The translation of the last frame (0 before the first).
  QPointF offset() const noexcept { return {tx_, ty_}; }
  double cellSize() const noexcept { return s_; }
  // The art key of a tile kind ("counter" for unknown kinds).
  static const char* artKey(int kind) noexcept;

 private:
  std::array<double, 2> pos(int chef) const;
  QPointF centre(int cell) const noexcept;
  QRectF cellRect(int cell) const noexcept;
  void tile(QPainter& p, int col, int row, const games_art::CookArtTheme& theme);
  void floorHazards(QPainter& p, int cell);
  void contents(QPainter& p, int cell, int kind);
  void flights(QPainter& p);
  void chef(QPainter& p, int i);
  void wind(QPainter& p);

  const CookSim& sim_;
  int own_;
  CookCamera& camera_;
  ChefScreenFn onChef_;
  LookFn look_;
  Hooks hooks_;
  double tx_ = 0;
  double ty_ = 0;
  double s_ = 0;
};

}  // namespace qv::games::cook
