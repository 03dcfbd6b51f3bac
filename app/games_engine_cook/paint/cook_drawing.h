#pragma once
// Chefs, hats, kitchen items, emote bubbles and labels, drawn at any size
// on any painter. Sizes are canvas pixels: a chef of radius r, an item of
// size z (its backing disc has radius 1.1 z).
#include <QPointF>
#include <QRgb>
#include <QString>

#include "games_engine_cook/content/cook_level.h"

class QPainter;
class QSizeF;

namespace qv::games::cook {

inline constexpr int kCookLooks = 12;

// The look's body and accent colours (looks outside 0..11 read as 0).
QRgb lookBody(int look) noexcept;
QRgb lookAccent(int look) noexcept;

// The body disc, the hat, a facing dot and the label (none when empty).
void drawChefBody(QPainter& p, QPointF centre, int look, QPointF facing, const QString& label,
                  double r);
void drawHat(QPainter& p, QPointF bodyCentre, int look, double r);
// An item code: plates with what is on them, the extinguisher, burnt food
// or a component; `top` draws the high-contrast backing behind it.
void drawItem(QPainter& p, const CookPack& pack, QPointF centre, int code, double z,
              bool top = true);
// 1 wave, 2 point, any other thumbs up; over a chef at centre.
void drawEmote(QPainter& p, QPointF chefCentre, int emote, double r);
void drawLabel(QPainter& p, const QString& text, QPointF centre, QRgb colour, double size);

// The chef of a look centred in its box, no label, facing nobody.
class ChefPreviewPainter {
 public:
  explicit ChefPreviewPainter(int look) noexcept : look_(look) {}
  void paint(QPainter& p, const QSizeF& size) const;
  bool shouldRepaint(const ChefPreviewPainter& old) const noexcept { return old.look_ != look_; }
  int look() const noexcept { return look_; }

 private:
  int look_;
};

// One item code centred in its box, at half the shorter side.
class ItemIconPainter {
 public:
  ItemIconPainter(const CookPack& pack, int code) noexcept : pack_(&pack), code_(code) {}
  void paint(QPainter& p, const QSizeF& size) const;
  bool shouldRepaint(const ItemIconPainter& old) const noexcept {
    return old.pack_ != pack_ || old.code_ != code_;
  }

 private:
  const CookPack* pack_;
  int code_;
};

}  // namespace qv::games::cook
