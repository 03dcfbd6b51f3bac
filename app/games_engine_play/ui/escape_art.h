// The escape room's pictures, drawn by code: the six puzzle symbols and the
// room with its door, its lock and the three lamps that light up as the
// puzzles are solved. Both rebuild their paths on every paint and repaint
// only when what they draw changed.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <optional>

#include "games_ui/stage/paint/colour.h"

class QPainter;

namespace qv::stage {
struct GameColorScheme;
}  // namespace qv::stage

namespace qv::games::play {

using stage::Argb;

// A board whose options, symbols and swatches take its theme's colours,
// found once per turn of the event loop: finding the theme walks the
// widget tree, and a new puzzle paints some forty of them.
class BoardScheme {
 public:
  explicit BoardScheme(QWidget* board);
  virtual ~BoardScheme();
  const stage::GameColorScheme& scheme() const;

 protected:
  // Looked up again at the next ask.
  void forgetScheme() const;

 private:
  QWidget* board_;
  struct Kept;
  mutable std::unique_ptr<Kept> kept_;
};

// The colours for `widget`: its board's where it sits under one.
const stage::GameColorScheme& schemeFor(const QWidget* widget);

// The four slot colours: red, blue, green, gold.
inline constexpr Argb kSlotColours[4] = {0xFFC0392B, 0xFF2E6DA4, 0xFF2E8B57, 0xFFC9A227};

// The filled outline of a symbol (circle, triangle, square, star, moon,
// diamond; any other index the diamond) on a canvas of that size.
QPainterPath escapeSymbolPath(int symbol, QSizeF size);
void paintEscapeSymbol(QPainter& painter, QSizeF size, int symbol, Argb colour);

// A symbol in a square of the given side, in the theme's on-surface colour;
// the control around it carries the symbol's name.
class EscapeSymbol final : public QWidget {
 public:
  EscapeSymbol(int symbol, int size, QWidget* parent = nullptr);
  int symbol() const noexcept { return symbol_; }
  void setSymbol(int symbol);
  int paints() const noexcept { return paints_; }
  QSize sizeHint() const override { return minimumSize(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int symbol_;
  int paints_ = 0;
};

struct EscapeRoomPainter {
  int variant = 0;
  int solved = 0;
  bool escaped = false;
  std::optional<Argb> wallTint;
  std::optional<Argb> floorTint;

  static constexpr Argb kWalls[3] = {0xFF5B3A29, 0xFF2F5560, 0xFF3B4A6B};
  static constexpr Argb kFloors[3] = {0xFF3A2418, 0xFF1E3840, 0xFF28324A};
  static constexpr Argb kFrame = 0xFF1B1B1B;
  static constexpr Argb kDoorLit = 0xFFFFF3B0;
  static constexpr Argb kDoorWood = 0xFF7A5230;
  static constexpr Argb kLampLit = 0xFFFFD54F;
  static constexpr Argb kLampDark = 0xFF222222;

  // The theme 0..2: the variant modulo 3, never negative.
  int theme() const noexcept { return ((variant % 3) + 3) % 3; }
  Argb wall() const noexcept;
  Argb floor() const noexcept;
  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const EscapeRoomPainter& old) const noexcept { return !(*this == old); }
  friend bool operator==(const EscapeRoomPainter&, const EscapeRoomPainter&) = default;
};

// The room picture: the painter clipped to rounded corners.
class EscapeRoomPicture final : public QWidget {
 public:
  explicit EscapeRoomPicture(QWidget* parent = nullptr);
  void setPainter(const EscapeRoomPainter& painter);
  void setRadius(double radius);
  const EscapeRoomPainter& painter() const noexcept { return painter_; }
  double radius() const noexcept { return radius_; }
  int paints() const noexcept { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  EscapeRoomPainter painter_;
  double radius_ = 8;
  int paints_ = 0;
  QImage picture_;
};

}  // namespace qv::games::play
