/*
 * Checks the kitchen painting by drawing into small images and comparing pixels, and the tile
 * cache by its entry count and its keys. The settings and the cache are static members of CookArt
 * and outlive a case, so the fixture resets them on both sides of each one. Cases that change a
 * setting do so between frames, because it is read while painting. Where two frames must be equal,
 * a second check often shows that something was drawn or that the frames can differ at all.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>

#include <string>

#include "games_art/cook/cook_art.h"
#include "games_art/tests/paint_support.h"

namespace qv::games_art {
namespace {

using testing::differingPixels;
using testing::isBlank;
using testing::paintedImage;

// Every case starts from the settings and the cache a fresh process has.
class CookArtTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Runs before a case, in case another suite in the process left state behind, and after it, so
  // that none is passed on. A new static setting in CookArt needs a line here.
  static void reset() {
    CookArt::time = 0;
    CookArt::reduceMotion = false;
    CookArt::highContrast = false;
    CookArt::dropCaches();
  }
  // The checks rely on pixels that nothing painted having alpha 0 in this image.
  static QImage frame(const std::function<void(QPainter&)>& paint) {
    return paintedImage({64, 64}, paint);
  }
};

TEST_F(CookArtTest, ThemesByKeyWithBistroForTheRest) {
  // The last three rows fall back: an unknown key, an empty one, and "Diner", which is a theme's
  // name but not its key, as keys are case-sensitive.
  const std::pair<const char*, const char*> cases[] = {
      {"bistro", "Bistro"}, {"diner", "Diner"}, {"dock", "Dock"},
      {"mill", "Mill"},     {"roof", "Roof"},   {"festival", "Festival"},
      {"space", "Bistro"},  {"", "Bistro"},     {"Diner", "Bistro"}};
  for (const auto& [key, name] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(CookArt::theme(key).name, name);
  }
  EXPECT_EQ(CookArt::theme("dock").pattern, 2);
}

TEST_F(CookArtTest, SmallTilesAreRecordedAtEightPixels) {
  const CookArtTheme& theme = CookArt::theme("diner");
  const QImage image =
      frame([&](QPainter& p) { CookArt::paintTile(p, "stove", QRectF(0, 0, 5, 5), theme, false); });
  // The key starts with the theme's name "Diner", not with its lookup key "diner". The 5 px side
  // is raised to kMinTilePx, hence the 8.
  EXPECT_TRUE(CookArt::isCached("Diner|stove|false|false|8"));
  EXPECT_EQ(CookArt::cachedTiles(), 1u);
  // Replayed scaled down into its 5 px cell.
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Column and row 5 are left out of the check, which gives the edge of the 5 px cell one
      // pixel of tolerance.
      if (x >= 6 || y >= 6) {
        ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
      }
    }
  }
  // Without this an empty image would pass the loop above.
  EXPECT_NE(qAlpha(image.pixel(2, 2)), 0);
}

TEST_F(CookArtTest, CellsOfOneLookShareAPicture) {
  const CookArtTheme& theme = CookArt::theme("dock");
  const QImage image = frame([&](QPainter& p) {
    CookArt::paintTile(p, "floor", QRectF(0, 0, 32, 32), theme, true);
    CookArt::paintTile(p, "floor", QRectF(32, 32, 32, 32), theme, true);
  });
  EXPECT_EQ(differingPixels(image.copy(0, 0, 32, 32), image.copy(32, 32, 32, 32)), 0);
  // 31.6 rounds to the same recording, replayed slightly scaled.
  frame(
      [&](QPainter& p) { CookArt::paintTile(p, "floor", QRectF(0, 0, 31.6, 31.6), theme, true); });
  EXPECT_EQ(CookArt::cachedTiles(), 1u);
  EXPECT_TRUE(CookArt::isCached("Dock|floor|true|false|32"));

  frame([&](QPainter& p) {
    CookArt::paintTile(p, "floor", QRectF(0, 0, 32, 32), theme, false);
    // The flag belongs to floors only: any other kind keys it "false".
    CookArt::paintTile(p, "oven", QRectF(0, 0, 32, 32), theme, true);
    CookArt::paintTile(p, "oven", QRectF(0, 0, 32, 32), theme, false);
  });
  // The three are the floor with the flag on, the floor with it off, and one oven shared by both
  // calls.
  EXPECT_EQ(CookArt::cachedTiles(), 3u);
  EXPECT_TRUE(CookArt::isCached("Dock|oven|false|false|32"));
}

TEST_F(CookArtTest, ReplayMatchesTheTileDrawnAfresh) {
  const CookArtTheme& theme = CookArt::theme("festival");
  for (const char* kind : {"floor", "stove", "window", "hatch"}) {
    SCOPED_TRACE(kind);
    // At its own size the copy matches, to the rounding of one blend.
    const QImage replayed =
        frame([&](QPainter& p) { CookArt::paintTile(p, kind, QRectF(8, 8, 48, 48), theme, true); });
    const QImage fresh = frame([&](QPainter& p) {
      // paintStatic draws from (0, 0), so the painter is moved to where paintTile put its 48 px
      // cell.
      p.translate(8, 8);
      CookArt::paintStatic(p, kind, theme, true, 48);
    });
    EXPECT_EQ(differingPixels(replayed, fresh, 1), 0);
    // Through a magnifying painter the picture is drawn again, sharp.
    const auto magnified = [&](bool cached) {
      return paintedImage({128, 128}, [&](QPainter& p) {
        // The 32 px tile fills the 128 px image. A replay that stretched a 32 px bitmap would be
        // blurred and differ from the fresh drawing.
        p.scale(4, 4);
        if (cached) {
          CookArt::paintTile(p, kind, QRectF(0, 0, 32, 32), theme, true);
        } else {
          CookArt::paintStatic(p, kind, theme, true, 32);
        }
      });
    };
    EXPECT_EQ(differingPixels(magnified(true), magnified(false), 2), 0);
  }
}

TEST_F(CookArtTest, ContrastRecordsNewPicturesWithOutlines) {
  const CookArtTheme& theme = CookArt::theme("bistro");
  const auto oven = [&] {
    return frame(
        [&](QPainter& p) { CookArt::paintTile(p, "oven", QRectF(0, 0, 64, 64), theme, false); });
  };
  const QImage plain = oven();
  CookArt::highContrast = true;
  const QImage outlined = oven();
  // Contrast is part of the key, so the plain picture stays cached beside the outlined one and
  // changing the setting needs no dropCaches.
  EXPECT_EQ(CookArt::cachedTiles(), 2u);
  EXPECT_TRUE(CookArt::isCached("Bistro|oven|false|true|64"));
  // Going inwards from the left edge, the outline is black at x = 1 and white at x = 4. The plain
  // oven is tested at x = 1 too, to show that the black is not its own.
  EXPECT_TRUE(testing::pixelIs(outlined, 1, 32, 0xFF000000, 10));
  EXPECT_TRUE(testing::pixelIs(outlined, 4, 32, 0xFFFFFFFF, 40));
  EXPECT_FALSE(testing::pixelIs(plain, 1, 32, 0xFF000000, 10));
  // Walls take no outline.
  const QImage wallContrast = frame(
      [&](QPainter& p) { CookArt::paintTile(p, "wall", QRectF(0, 0, 64, 64), theme, false); });
  CookArt::highContrast = false;
  const QImage wallPlain = frame(
      [&](QPainter& p) { CookArt::paintTile(p, "wall", QRectF(0, 0, 64, 64), theme, false); });
  EXPECT_EQ(differingPixels(wallPlain, wallContrast), 0);
}

TEST_F(CookArtTest, TheCacheEmptiesOnTheMissAfterThreeHundredAndOne) {
  const CookArtTheme& theme = CookArt::theme("mill");
  QImage scratch(16, 16, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&scratch);
  // Sizes 8 to 308 give 301 different keys. The 301st miss finds 300 entries, which is not over
  // kCacheLimit, so it is added without emptying. The scratch image may be smaller than the tiles,
  // as only the count matters.
  for (int px = 8; px < 8 + 301; ++px) {
    CookArt::paintTile(p, "counter", QRectF(0, 0, px, px), theme, false);
  }
  EXPECT_EQ(CookArt::cachedTiles(), 301u);
  // A hit never empties it.
  CookArt::paintTile(p, "counter", QRectF(0, 0, 8, 8), theme, false);
  EXPECT_EQ(CookArt::cachedTiles(), 301u);
  CookArt::paintTile(p, "crate", QRectF(0, 0, 8, 8), theme, false);
  // This miss found 301 entries, over the limit, so all were dropped before the crate was
  // recorded. That leaves one, not zero.
  EXPECT_EQ(CookArt::cachedTiles(), 1u);
  EXPECT_TRUE(CookArt::isCached("Mill|crate|false|false|8"));
}

TEST_F(CookArtTest, ReducedMotionHoldsEveryAnimationStill) {
  const QRectF cell(0, 0, 64, 64);
  struct Animated {
    const char* what;
    std::function<void(QPainter&, double)> paint;  // at a time or phase
  };
  const Animated held[] = {
      {"conveyor", [&](QPainter& p, double t) { CookArt::paintConveyor(p, cell, 1, 0, t); }},
      {"tide warning",
       [&](QPainter& p, double t) {
         CookArt::time = t;
         CookArt::paintTide(p, cell, false, false, true);
       }},
      {"tide water",
       [&](QPainter& p, double t) {
         CookArt::time = t;
         CookArt::paintTide(p, cell, true, true, false);
       }},
      {"feet",
       [&](QPainter& p, double t) {
         CookArt::time = t;
         CookArt::paintChefFeet(p, {32, 32}, {1, 0}, 40, 1);
       }},
  };
  // 0.1 and 0.3: an even and an odd blink beat, different wave shifts,
  // chevron phases and swings.
  for (const Animated& a : held) {
    SCOPED_TRACE(a.what);
    CookArt::reduceMotion = false;
    // The frames must differ while motion is on. Otherwise the equality below would also hold for
    // a painter that ignores time.
    EXPECT_GT(differingPixels(frame([&](QPainter& p) { a.paint(p, 0.1); }),
                              frame([&](QPainter& p) { a.paint(p, 0.3); })),
              0);
    CookArt::reduceMotion = true;
    EXPECT_EQ(differingPixels(frame([&](QPainter& p) { a.paint(p, 0.1); }),
                              frame([&](QPainter& p) { a.paint(p, 0.3); })),
              0);
  }
  for (const char* kind : {"pot", "oven", "fryer", "stove", "grill", "board", "sink"}) {
    SCOPED_TRACE(kind);
    CookArt::time = 0.37;
    CookArt::reduceMotion = false;
    EXPECT_FALSE(isBlank(frame([&](QPainter& p) { CookArt::paintLive(p, kind, cell, true); })));
    EXPECT_TRUE(isBlank(frame([&](QPainter& p) { CookArt::paintLive(p, kind, cell, false); })));
    CookArt::reduceMotion = true;
    // Live effects vanish under reduced motion, unlike the painters above, which keep drawing one
    // still frame.
    EXPECT_TRUE(isBlank(frame([&](QPainter& p) { CookArt::paintLive(p, kind, cell, true); })));
  }
  CookArt::reduceMotion = false;
  // Motion is back on and busy is true, so the blank frame can only come from the kind, which has
  // no live effect.
  EXPECT_TRUE(isBlank(frame([&](QPainter& p) { CookArt::paintLive(p, "counter", cell, true); })));
}

TEST_F(CookArtTest, ServePopRunsOnlyInsideItsProgress) {
  const auto pop = [&](double progress) {
    return frame([&](QPainter& p) { CookArt::paintServePop(p, {32, 40}, 40, progress); });
  };
  // Both ends are excluded: exactly 0 and exactly 1 draw nothing, like the values beyond them.
  for (const double progress : {0.0, -0.5, 1.0, 1.5}) {
    SCOPED_TRACE(progress);
    EXPECT_TRUE(isBlank(pop(progress)));
  }
  EXPECT_FALSE(isBlank(pop(0.5)));
  // With reduced motion the ring and star keep one size: only the fade and
  // the star's rise change between two moments.
  CookArt::reduceMotion = true;
  const QImage early = pop(0.2);
  const QImage late = pop(0.8);
  // Walks right along the row through the pop's centre and returns the last painted column, the
  // ring's outer edge, or -1 if there is none.
  const auto ringExtent = [](const QImage& image) {
    int last = -1;
    for (int x = 32; x < 64; ++x) {
      if (qAlpha(image.pixel(x, 40)) != 0) last = x;
    }
    return last;
  };
  EXPECT_EQ(ringExtent(early), ringExtent(late));
  EXPECT_FALSE(isBlank(late));
}

TEST_F(CookArtTest, FeetFaceDownWithoutAFacingAndSwingAtMostAtFullSpeed) {
  CookArt::time = 0.1;  // sin(1.2): well into a swing
  const auto feet = [&](QPointF facing, double speed) {
    return frame([&](QPainter& p) { CookArt::paintChefFeet(p, {32, 20}, facing, 30, speed); });
  };
  // A zero facing has no direction to normalise and counts as down. The next check shows that
  // length is ignored: (0, 7) draws the same as (0, 1).
  EXPECT_EQ(differingPixels(feet({0, 0}, 0.5), feet({0, 1}, 0.5)), 0);
  EXPECT_EQ(differingPixels(feet({0, 7}, 0.5), feet({0, 1}, 0.5)), 0);
  // Speed is held to 0..1: 4 draws like 1, and further down -3 draws like 0. The check between
  // them shows that speeds inside the range do change the swing.
  EXPECT_EQ(differingPixels(feet({0, 1}, 4), feet({0, 1}, 1)), 0);
  EXPECT_GT(differingPixels(feet({0, 1}, 0.5), feet({0, 1}, 1)), 0);
  EXPECT_EQ(differingPixels(feet({0, 1}, 0), feet({0, 1}, -3)), 0);
  CookArt::reduceMotion = true;
  EXPECT_EQ(differingPixels(feet({0, 1}, 1), feet({0, 1}, 0)), 0);
  // Facing down puts both feet below the centre.
  const QImage down = feet({0, 0}, 0);
  EXPECT_NE(qAlpha(down.pixel(32 + 13, 20 + 10)), 0);
  EXPECT_EQ(qAlpha(down.pixel(32 + 13, 20 - 10)), 0);
}

}  // namespace
}  // namespace qv::games_art
