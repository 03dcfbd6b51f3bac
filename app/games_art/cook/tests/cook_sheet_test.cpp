// Contact sheets of the six kitchens: every tile kind, the floor hazards
// and the live stations at a fixed moment, with and without high
// contrast, written to screens/ beside the tests for people to look at.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <array>
#include <string_view>

#include "games_art/cook/cook_art.h"
#include "games_art/cook/cook_shapes.h"

namespace qv::games_art {
namespace {

// The order is the column order of the sheet, and the count sets its width: 20 cells of 56 give
// 1120 pixels. A kind added here widens the sheet by itself.
constexpr std::array<std::string_view, 20> kKinds = {
    "floor", "wall",     "counter", "board", "stove",  "grill", "pot",
    "oven",  "fryer",    "bowl",    "sink",  "plates", "dirty", "window",
    "trash", "assembly", "mount",   "crate", "hatch",  "table"};
constexpr std::array<std::string_view, 6> kThemeKeys = {"bistro", "diner", "dock",
                                                        "mill",   "roof",  "festival"};
constexpr double kCell = 56;

// Fills two rows of cells for one theme: each kind with its live effect on top, then 14 cells of
// floors, hazards, feet, the pop and items. The caller must therefore leave 2 * kCell between
// themes.
void drawKitchenRow(QPainter& p, const CookArtTheme& theme, double top) {
  double x = 0;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const QRectF cell(x, top, kCell, kCell);
    CookArt::paintTile(p, kKinds[i], cell, theme, false);
    // Drawn after the tile, which would otherwise cover it. Kinds without a live effect add
    // nothing.
    CookArt::paintLive(p, kKinds[i], cell, true);
    x += kCell;
  }
  // The checkerboard floor, the hazards and the moving bits.
  const double row2 = top + kCell;
  CookArt::paintTile(p, "floor", QRectF(0, row2, kCell, kCell), theme, true);
  CookArt::paintTile(p, "floor", QRectF(kCell, row2, kCell, kCell), theme, false);
  CookArt::paintConveyor(p, QRectF(kCell, row2, kCell, kCell), 1, 0, 0.3);
  CookArt::paintTile(p, "floor", QRectF(2 * kCell, row2, kCell, kCell), theme, true);
  CookArt::paintConveyor(p, QRectF(2 * kCell, row2, kCell, kCell), 0, 1, 0.6);
  CookArt::paintTile(p, "floor", QRectF(3 * kCell, row2, kCell, kCell), theme, false);
  CookArt::paintSlip(p, QRectF(3 * kCell, row2, kCell, kCell));
  // The flags are deep, flooded and warn, in paintTide's order: dry, warning, shallow flood, deep
  // flood. They take columns 4 to 7.
  const std::array<std::array<bool, 3>, 4> tides = {
      {{false, false, false}, {false, false, true}, {false, true, false}, {true, true, false}}};
  for (std::size_t i = 0; i < tides.size(); ++i) {
    const QRectF cell((4 + i) * kCell, row2, kCell, kCell);
    CookArt::paintTile(p, "floor", cell, theme, i % 2 == 0);
    CookArt::paintTide(p, cell, tides[i][0], tides[i][1], tides[i][2]);
  }
  const QRectF chef(8 * kCell, row2, kCell, kCell);
  CookArt::paintTile(p, "floor", chef, theme, true);
  // The facing (1, 1) is longer than 1, which is fine because paintChefFeet uses only its
  // direction.
  CookArt::paintChefFeet(p, chef.center(), {1, 1}, 0.5 * kCell, 1);
  CookArt::paintTile(p, "floor", chef.translated(kCell, 0), theme, false);
  CookArt::paintServePop(p, chef.translated(kCell, 0).center(), kCell, 0.4);
  const QRectF items(10 * kCell, row2, kCell, kCell);
  CookArt::paintTile(p, "counter", items, theme, false);
  // The backing goes between the counter and the item, so it has to be painted before cookWhole.
  CookArt::paintItemBacking(p, items.center(), 0.3 * kCell);
  cookWhole(p, "patty", items.center(), QColor(0x8D, 0x4E, 0x35), 0.25 * kCell);
  CookArt::paintTile(p, "counter", items.translated(kCell, 0), theme, false);
  cookPlateDisc(p, items.translated(kCell, 0).center(), 0.35 * kCell, true);
  CookArt::paintTile(p, "counter", items.translated(2 * kCell, 0), theme, false);
  cookBadge(p, items.translated(2 * kCell, 0).center(), true, 0.3 * kCell);
  CookArt::paintTile(p, "counter", items.translated(3 * kCell, 0), theme, false);
  cookCheck(p, items.translated(3 * kCell, 0).center(), 0.3 * kCell);
}

void drawSheet(bool contrast, const QString& path) {
  CookArt::highContrast = contrast;
  // A fixed moment makes the animated parts come out the same on every run.
  CookArt::time = 1.25;
  QImage sheet(int(kKinds.size() * kCell), int(kThemeKeys.size() * 2 * kCell),
               QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be filled before anything is blended onto it.
  sheet.fill(QColor(0x10, 0x17, 0x22));
  QPainter p(&sheet);
  for (std::size_t i = 0; i < kThemeKeys.size(); ++i) {
    drawKitchenRow(p, CookArt::theme(kThemeKeys[i]), i * 2 * kCell);
  }
  // The painter must let go of the image before it is saved. The shapes sheet below does the same.
  p.end();
  ASSERT_TRUE(sheet.save(path));
  CookArt::highContrast = false;
  CookArt::time = 0;
}

TEST(CookSheets, EveryKitchenWithAndWithoutContrast) {
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  // Creates missing parent directories too and succeeds if the directory already exists, so
  // repeated runs overwrite the same files.
  QDir().mkpath(screens);
  drawSheet(false, screens + "/cook-kitchens.png");
  drawSheet(true, screens + "/cook-kitchens-contrast.png");
  QImage shapes(8 * 80, 2 * 80, QImage::Format_ARGB32_Premultiplied);
  shapes.fill(QColor(0xB0, 0x84, 0x57));
  QPainter p(&shapes);
  // "lef" is no known shape and shows the round default beside the real ones. Words and colours
  // are paired by index, so the two lists must stay the same length.
  const std::string_view words[] = {"leaf", "spud", "bun", "bar", "fish", "dough", "patty", "lef"};
  const QColor colours[] = {{0x66, 0xBB, 0x6A}, {0xC8, 0xA2, 0x6B}, {0xE0, 0xA0, 0x50},
                            {0x79, 0x55, 0x48}, {0x90, 0xCA, 0xF9}, {0xF5, 0xE6, 0xC8},
                            {0x8D, 0x4E, 0x35}, {0xE5, 0x39, 0x35}};
  for (int i = 0; i < 8; ++i) {
    // Each shape has an 80 px cell, wholes centred at y = 40 and pieces at y = 120. The widest
    // whole, the bar, takes 1.9 * 22 * 1.22 = 51 px with its rim, so neighbours don't touch.
    cookWhole(p, words[i], QPointF(40 + 80 * i, 40), colours[i], 22);
    cookPiece(p, words[i], QPointF(40 + 80 * i, 120), QBrush(colours[i]), 14);
  }
  p.end();
  ASSERT_TRUE(shapes.save(screens + "/cook-shapes.png"));
}

}  // namespace
}  // namespace qv::games_art
