/*
 * Checks the escape room's symbols and room picture by measuring paths and by reading single
 * pixels of images painted off screen. roomImage paints a room on a transparent canvas and at
 * reads it by fractions of the width and height, so the positions in the tests are shares of the
 * canvas, not pixels. Repaints are checked through the symbol widget's paint count and the
 * painter's own comparison. The last test saves a sheet of the rooms for viewing.
 */
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "games_engine_play/ui/escape_art.h"
#include "games_engine_play/ui/tests/play_board_rig.h"

namespace qv::games::play {
namespace {

QImage roomImage(const EscapeRoomPainter& painter, QSize size = {640, 280}) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  painter.paint(p, QSizeF(size));
  return image;
}

// Both fractions must stay below 1, or the pixel lies outside the image. On 640 × 280, 0.66 and
// 0.9 read pixel (422, 252).
QRgb at(const QImage& image, double fx, double fy) {
  return image.pixel(static_cast<int>(fx * image.width()), static_cast<int>(fy * image.height()));
}

TEST(EscapeSymbols, SizesFollowTheShorterSideAndUnknownIndicesDrawTheDiamond) {
  // In a box of 26, r = 0.42 × 26 = 10.92. The circle is 2 r wide, and the square 1.7 r = 18.564
  // on both sides.
  const QSizeF box(26, 26);
  EXPECT_NEAR(escapeSymbolPath(0, box).boundingRect().width(), 2 * 10.92, 1e-9);
  EXPECT_NEAR(escapeSymbolPath(2, box).boundingRect().width(), 18.564, 1e-9);
  EXPECT_NEAR(escapeSymbolPath(2, box).boundingRect().height(), 18.564, 1e-9);
  // r = 0.42 × 20 on a 40 × 20 canvas: the triangle reaches from c.y − r to c.y + 0.8 r.
  const QRectF tri = escapeSymbolPath(1, QSizeF(40, 20)).boundingRect();
  EXPECT_NEAR(tri.top(), 10 - 8.4, 1e-9);
  EXPECT_NEAR(tri.bottom(), 10 + 0.8 * 8.4, 1e-9);
  // The star's first vertex points straight up; the moon's hollow side is open.
  EXPECT_NEAR(escapeSymbolPath(3, box).boundingRect().top(), 13 - 10.92, 1e-9);
  EXPECT_FALSE(escapeSymbolPath(4, box).contains(QPointF(13 + 0.55 * 10.92, 13 - 0.2 * 10.92)));
  EXPECT_TRUE(escapeSymbolPath(4, box).contains(QPointF(13 - 0.7 * 10.92, 13)));
  // Below the range, just past it and far past it.
  for (int other : {-1, 6, 99}) {
    EXPECT_EQ(escapeSymbolPath(other, box), escapeSymbolPath(5, box)) << other;
  }
  const QRectF diamond = escapeSymbolPath(5, box).boundingRect();
  EXPECT_GT(diamond.height(), diamond.width());
}

TEST(EscapeSymbols, TheBoxIsHiddenAndRepaintsOnlyForAnotherSymbol) {
  QWidget host;
  auto* symbol = new EscapeSymbol(0, 22, &host);
  EXPECT_EQ(symbol->size(), QSize(22, 22));
  host.show();
  QApplication::processEvents();
  // Showing the host paints too, so the count is taken afterwards and only differences from it are
  // compared.
  const int paints = symbol->paints();
  symbol->setSymbol(0);
  QApplication::processEvents();
  EXPECT_EQ(symbol->paints(), paints);
  symbol->setSymbol(3);
  QApplication::processEvents();
  EXPECT_GT(symbol->paints(), paints);
}

TEST(EscapeRoom, LampsDoorAndLockFollowTheGame) {
  struct Case {
    int solved;
    bool escaped;
    int lit;
  };
  // The last two cases differ in escaped alone: three solved puzzles light all the lamps, but the
  // door stays wooden until the room is escaped.
  for (const Case& c : {Case{0, false, 0}, Case{1, false, 1}, Case{2, false, 2}, Case{3, false, 3},
                        Case{3, true, 3}}) {
    const QImage room = roomImage({.variant = 0, .solved = c.solved, .escaped = c.escaped});
    int lit = 0;
    for (int i = 0; i < 3; ++i) {
      // The middle of lamp i when the span from 0.4 to 0.6 is cut into three: about 0.433, 0.5 and
      // 0.567.
      const QRgb lamp = at(room, 0.4 + (i + 0.5) * 0.2 / 3, 0.11);
      if (lamp == EscapeRoomPainter::kLampLit) {
        ++lit;
      } else {
        EXPECT_EQ(lamp, EscapeRoomPainter::kLampDark) << c.solved << " lamp " << i;
      }
    }
    EXPECT_EQ(lit, c.lit) << c.solved;
    // The door's upper part, away from the lock.
    EXPECT_EQ(at(room, 0.45, 0.3),
              c.escaped ? EscapeRoomPainter::kDoorLit : EscapeRoomPainter::kDoorWood);
    // The lock's disc sits below the door's centre.
    EXPECT_EQ(at(room, 0.5, 0.46 + 0.052 - 0.02) == 0xFFC9A227, !c.escaped) << c.escaped;
  }
}

TEST(EscapeRoom, WallsAndFloorsAreTheBaseColoursOrPulledTowardTheTints) {
  for (int variant = 0; variant < 3; ++variant) {
    const QImage plain = roomImage({.variant = variant});
    // The wall right of the door, clear of shelves, benches and portholes.
    EXPECT_EQ(at(plain, 0.66, 0.05), EscapeRoomPainter::kWalls[variant]) << variant;
    EXPECT_EQ(at(plain, 0.66, 0.9), EscapeRoomPainter::kFloors[variant]) << variant;
  }
  // A tint moves the base colour 55 percent of the way toward itself, so white lifts the wall and
  // black darkens the floor.
  const EscapeRoomPainter tinted{.variant = 1, .wallTint = 0xFFFFFFFF, .floorTint = 0xFF000000};
  const QImage room = roomImage(tinted);
  EXPECT_EQ(at(room, 0.66, 0.05), stage::lerpArgb(0xFF2F5560, 0xFFFFFFFF, 0.55));
  EXPECT_EQ(at(room, 0.66, 0.9), stage::lerpArgb(0xFF1E3840, 0xFF000000, 0.55));
}

TEST(EscapeRoom, VariantsWrapIntoTheThreeRoomsAndRepaintOnlyOnChange) {
  // Variants wrap by threes in both directions. 4 and -2 both mean room 1, though a plain
  // remainder would leave -2 negative.
  EXPECT_EQ(roomImage({.variant = 4, .solved = 2}), roomImage({.variant = 1, .solved = 2}));
  EXPECT_EQ(roomImage({.variant = -2}), roomImage({.variant = 1}));
  EXPECT_NE(roomImage({.variant = 0}), roomImage({.variant = 1}));
  // Each room's own things: a book, a flask's bulb, a porthole's glass.
  EXPECT_EQ(at(roomImage({.variant = 0}), 0.04 + 4.0 / 640 + 0.01, 0.13 + 0.06), kSlotColours[0]);
  EXPECT_EQ(at(roomImage({.variant = 2}), 0.15, 0.38), 0xFF7FB3D5u);
  const QRgb bulb = at(roomImage({.variant = 1}), 0.09, 0.5);
  EXPECT_EQ(qRed(bulb) > qBlue(bulb), true);

  const EscapeRoomPainter a{.variant = 0, .solved = 1};
  EXPECT_FALSE(a.shouldRepaint(a));
  // Each of these differs from a in exactly one field, so a field left out of the comparison fails
  // its own case.
  for (const EscapeRoomPainter& b :
       {EscapeRoomPainter{.variant = 1, .solved = 1}, EscapeRoomPainter{.variant = 0, .solved = 2},
        EscapeRoomPainter{.variant = 0, .solved = 1, .escaped = true},
        EscapeRoomPainter{.variant = 0, .solved = 1, .wallTint = 0xFF000000},
        EscapeRoomPainter{.variant = 0, .solved = 1, .floorTint = 0xFF000000}}) {
    EXPECT_TRUE(b.shouldRepaint(a));
  }
}

TEST(EscapeRoom, GrabsOfTheThreeRooms) {
  QImage sheet(3 * 640, 5 * 280, QImage::Format_ARGB32);
  QPainter p(&sheet);
  for (int variant = 0; variant < 3; ++variant) {
    for (int row = 0; row < 5; ++row) {
      // Rows 0 to 3 show that many solved puzzles; row 4 repeats three solved with the door open,
      // hence the cap.
      const EscapeRoomPainter room{
          .variant = variant, .solved = std::min(row, 3), .escaped = row == 4};
      p.drawImage(variant * 640, row * 280, roomImage(room));
    }
  }
  p.end();
  // QImage::save does not create folders, so the path has to exist first.
  QDir().mkpath(QV_SCREENS_DIR "/play");
  EXPECT_TRUE(sheet.save(QV_SCREENS_DIR "/play/escape_rooms.png"));
}

}  // namespace
}  // namespace qv::games::play
