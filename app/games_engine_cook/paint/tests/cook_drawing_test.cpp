/*
 * Checks the drawing code mostly by painting into a RecordingDevice and examining the recorded
 * fills, telling shapes apart by colour, position or bounding size instead of comparing pixels.
 * Painters live in inner blocks so that painting has ended before the results are read or saved.
 * The layout tests use a made-up pack with one colour per ingredient, which lets centresOf find a
 * given component. The last test paints the real pack into an image file for viewing.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cmath>

#include "games_art/cook/cook_art.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/paint/cook_drawing.h"
#include "games_engine_cook/sim/cook_sim.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::games::cook {
namespace {

using stage::testing::PaintOp;
using stage::testing::RecordingDevice;

// Six round ingredients of their own colours; component k sits on plate
// bit k, except component 3, which goes on no plate.
CookPack colouredPack() {
  CookPack pack;
  for (int k = 0; k < 6; ++k) {
    pack.ingredients.push_back({"i" + std::to_string(k), "I", "round", 0xFF100000u + k * 0x20u});
    // Kind 0 draws the whole shape in its unaltered colour. A darkened kind would no longer match
    // the exact colour searched for below.
    pack.components.push_back({"c" + std::to_string(k), k, 0, k == 3 ? -1 : k});
  }
  return pack;
}

// The centres of the fills in a colour, in drawing order.
std::vector<QPointF> centresOf(const RecordingDevice& device, QRgb colour) {
  std::vector<QPointF> out;
  for (const PaintOp& op : device.fills()) {
    if (op.brush.color().rgba() == colour) out.push_back(op.devicePath().boundingRect().center());
  }
  return out;
}

void expectNear(QPointF a, QPointF b, double tolerance = 3) {
  EXPECT_NEAR(a.x(), b.x(), tolerance);
  EXPECT_NEAR(a.y(), b.y(), tolerance);
}

TEST(CookDrawing, PlateLayoutsSkipUnmatchedBits) {
  const CookPack pack = colouredPack();
  const QPointF c(200, 200);
  const double z = 100;
  const auto colour = [&](int k) { return pack.ingredients[k].color; };
  // Plate bit b sits at bit 8 + b of the code, so mask({2}) is kPlate with bit 10 set.
  const auto mask = [](std::initializer_list<int> bits) {
    int m = 0;
    for (int b : bits) m |= 1 << (8 + b);
    return m | kPlate;
  };
  struct Case {
    int code;
    std::vector<int> shown;
    std::vector<QPointF> at;
  };
  // With z = 100, neighbours lie 80 apart, so a pair sits 40 either side of the centre. Two rows
  // sit 40 above and below it, and the fifth item starts a third row 120 below.
  const Case cases[] = {
      {kPlate, {}, {}},
      {mask({2}), {2}, {c}},
      {mask({0, 3, 4}), {0, 4}, {c + QPointF(-40, 0), c + QPointF(40, 0)}},  // 3 is skipped
      {mask({0, 1, 2, 4, 5}),
       {0, 1, 2, 4, 5},
       {c + QPointF(-40, -40), c + QPointF(40, -40), c + QPointF(-40, 40), c + QPointF(40, 40),
        c + QPointF(-40, 120)}},
  };
  for (const Case& test : cases) {
    RecordingDevice device({400, 400});
    {
      QPainter p(&device);
      drawItem(p, pack, c, test.code, z);
    }
    for (int k = 0; k < 6; ++k) {
      const auto found = centresOf(device, colour(k));
      const auto pos = std::find(test.shown.begin(), test.shown.end(), k);
      if (pos == test.shown.end()) {
        // A component that should not show must leave no fill of its colour anywhere, not just
        // none at the expected place.
        EXPECT_TRUE(found.empty()) << test.code << " " << k;
        continue;
      }
      ASSERT_FALSE(found.empty()) << test.code << " " << k;
      expectNear(found.front(), test.at[pos - test.shown.begin()]);
    }
  }
}

TEST(CookDrawing, HighContrastBacksItemsOnTheirOwnOnly) {
  const CookPack pack = colouredPack();
  // The flag is static and shared by all drawing, so it has to be switched off again before the
  // test ends.
  games_art::CookArt::highContrast = true;
  const auto backings = [&](int code, bool top) {
    RecordingDevice device({400, 400});
    {
      QPainter p(&device);
      drawItem(p, pack, QPointF(200, 200), code, 50, top);
    }
    int n = 0;
    for (const PaintOp& op : device.fills()) {
      const QRectF box = op.devicePath().boundingRect();
      // The backing is recognised by size alone: its radius is 1.1 z, so z = 50 gives a box 110
      // wide and high.
      if (std::abs(box.width() - 110) < 1 && std::abs(box.height() - 110) < 1) ++n;
    }
    return n;
  };
  EXPECT_EQ(backings(1, true), 1);
  EXPECT_EQ(backings(1, false), 0);
  // Bits 9 and 10 are plate bits 1 and 2, so two components are drawn in nested calls without
  // adding a backing.
  EXPECT_EQ(backings(kPlate | (1 << 9) | (1 << 10), true), 1);  // the plate's, not its parts'
  EXPECT_EQ(backings(kNoItem, true), 0);
  games_art::CookArt::highContrast = false;
  EXPECT_EQ(backings(1, true), 0);
}

TEST(CookDrawing, ChefPreviewHasNoLabelAndACentredDot) {
  RecordingDevice device({100, 80});
  {
    QPainter p(&device);
    ChefPreviewPainter(4).paint(p, QSizeF(100, 80));
  }
  for (const PaintOp& op : device.ops()) EXPECT_NE(op.kind, PaintOp::Kind::text);
  const auto body = centresOf(device, lookBody(4));
  // Look 4's hat must not use the body colour, or more than one fill would be found here.
  ASSERT_EQ(body.size(), 1u);
  expectNear(body[0], QPointF(50, 40), 0.01);
  bool dot = false;
  for (const PaintOp& op : device.fills()) {
    const QRectF box = op.devicePath().boundingRect();
    // Other white fills are ruled out by width: the shorter side of 80 gives r = 24, so the dot is
    // 2 * 0.22 * 24 = 10.56 wide.
    if (op.brush.color().rgba() == 0xFFFFFFFF && std::abs(box.width() - 2 * 0.22 * 24) < 0.01) {
      expectNear(box.center(), QPointF(50, 40), 0.01);
      dot = true;
    }
  }
  // Without this flag the test would pass even if no dot had been drawn.
  EXPECT_TRUE(dot);
  EXPECT_TRUE(ChefPreviewPainter(5).shouldRepaint(ChefPreviewPainter(4)));
  EXPECT_FALSE(ChefPreviewPainter(4).shouldRepaint(ChefPreviewPainter(4)));
}

TEST(CookDrawing, EveryHatSitsOnTheHeadInItsColour) {
  for (int look = 0; look < kCookLooks; ++look) {
    RecordingDevice device({200, 200});
    {
      QPainter p(&device);
      drawHat(p, QPointF(100, 100), look, 40);
    }
    const auto fills = device.fills();
    ASSERT_FALSE(fills.empty()) << look;
    QRectF all;
    for (const PaintOp& op : fills) all |= op.devicePath().boundingRect();
    // y grows downwards, so the hat must end above y = 100, the body's centre, and start below y =
    // 20, two radii up.
    EXPECT_LT(all.bottom(), 100) << look;  // above the body's centre
    EXPECT_GT(all.top(), 100 - 2 * 40) << look;
    EXPECT_FALSE(centresOf(device, lookAccent(look)).empty()) << look;
  }
}

// A sheet to look at: the twelve looks, emotes, and items of the pack.
TEST(CookDrawing, Sheet) {
  const CookPack& pack = *CookContent::pack();
  QImage sheet(1200, 560, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0x2B, 0x2A, 0x33));
  {
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    for (int look = 0; look < kCookLooks; ++look) {
      drawChefBody(p, QPointF(50 + look * 95, 90), look, QPointF(0, 1),
                   QString::number(look % 2 + 1), 30);
    }
    for (int e = 1; e <= 3; ++e) drawEmote(p, QPointF(100 + e * 120, 260), e, 30);
    int x = 0;
    std::vector<int> codes = {kPlate, kDirtyPlate, kExtinguisher, kBurnt};
    // Stopping at 22 codes leaves room for the plate added afterwards: 23 items fit in two rows of
    // 12.
    for (int k = 0; k < static_cast<int>(pack.components.size()) && codes.size() < 22; ++k) {
      codes.push_back(k);
    }
    codes.push_back(kPlate | (0x7 << 8));
    for (int code : codes) {
      drawItem(p, pack, QPointF(40 + (x % 12) * 95, 350 + (x / 12) * 110), code, 32);
      ++x;
    }
  }
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  // Saving does not create folders, so the target folder is made first.
  QDir().mkpath(screens);
  EXPECT_TRUE(sheet.save(screens + "/cook-chefs-items.png"));
}

}  // namespace
}  // namespace qv::games::cook
