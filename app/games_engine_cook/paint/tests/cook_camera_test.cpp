#include <gtest/gtest.h>

#include "games_engine_cook/paint/cook_camera.h"

namespace qv::games::cook {
namespace {

TEST(CookCamera, SmallOrWellFittingLevelsShowWholeAndCentred) {
  struct Case {
    int cols, rows;
    double w, h;
    double cell, tx, ty;
  };
  const Case cases[] = {
      // Narrower than 18 and lower than 12: whole, however small the cell.
      {17, 11, 340, 2000, 20, 0, (2000 - 220) / 2.0},
      {12, 7, 1920, 1080, 1080 / 7.0, 0, 0},
      // A large level whose fit is 38 or more.
      {22, 12, 22 * 38, 1000, 38, 0, (1000 - 12 * 38) / 2.0},
  };
  for (const Case& c : cases) {
    CookCamera camera;
    camera.following = true;
    const auto f = camera.frame(c.w, c.h, c.cols, c.rows, 1, 1, 5, 5);
    EXPECT_FALSE(camera.following);
    EXPECT_DOUBLE_EQ(f.cell, c.cell);
    EXPECT_DOUBLE_EQ(f.tx, (c.w - c.cols * f.cell) / 2);
    EXPECT_DOUBLE_EQ(f.ty, (c.h - c.rows * f.cell) / 2);
  }
}

TEST(CookCamera, FollowsBothChefsWithinItsCellRange) {
  CookCamera camera;
  // 22 x 12 in 640 x 360: fit 29, so it follows.
  auto f = camera.frame(640, 360, 22, 12, 2, 2, 20, 10);
  EXPECT_TRUE(camera.following);
  EXPECT_DOUBLE_EQ(f.cell, 38);  // far apart: never below 38
  EXPECT_DOUBLE_EQ(camera.cx, 11);
  // Chefs close together: the target cell is capped at 64, reached by 8 %.
  f = camera.frame(640, 360, 22, 12, 1, 1, 1.5, 1);
  EXPECT_DOUBLE_EQ(camera.cell, 38 + (64 - 38) * 0.08);
  EXPECT_DOUBLE_EQ(camera.cx, 11 + (1.25 - 11) * 0.18);
  EXPECT_DOUBLE_EQ(camera.cy, 6 + (1 - 6) * 0.18);
  for (int i = 0; i < 400; ++i) f = camera.frame(640, 360, 22, 12, 1, 1, 1.5, 1);
  EXPECT_NEAR(f.cell, 64, 1e-6);
  // Clamped at the left and top edges: nothing outside the level shows.
  EXPECT_NEAR(f.tx, 0, 1e-6);
  EXPECT_NEAR(f.ty, 0, 1e-6);
  // The right edge.
  for (int i = 0; i < 400; ++i) f = camera.frame(640, 360, 22, 12, 21, 11, 21.5, 11);
  EXPECT_NEAR(f.tx, 640 - 22 * 64, 1e-6);
  EXPECT_NEAR(f.ty, 360 - 12 * 64, 1e-6);
}

TEST(CookCamera, CentresAnAxisNarrowerThanTheView) {
  CookCamera camera;
  // 40 x 6 in 1000 x 600: rows fit in the view at 38..64 px, columns do not.
  const auto f = camera.frame(1000, 600, 40, 6, 3, 2, 3, 2);
  EXPECT_TRUE(camera.following);
  EXPECT_DOUBLE_EQ(f.ty, 300 - 3 * f.cell);
  EXPECT_DOUBLE_EQ(f.tx, 0);  // clamped to the left edge
}

TEST(ChefInterpolator, BetweenBeforeAndBeyondTheSamples) {
  ChefInterpolator chef;
  EXPECT_EQ(chef.at(0), std::nullopt);
  chef.push(100, 0, 0);
  EXPECT_EQ(chef.at(500), (std::array<double, 2>{0, 0}));  // one sample stands
  chef.push(200, 256, 512);
  chef.push(150, 9999, 9999);  // not later: ignored
  EXPECT_EQ(chef.size(), 2);
  EXPECT_EQ(chef.at(50), (std::array<double, 2>{0, 0}));
  EXPECT_EQ(chef.at(150), (std::array<double, 2>{128, 256}));
  EXPECT_EQ(chef.at(250), (std::array<double, 2>{384, 768}));
  EXPECT_EQ(chef.at(300), (std::array<double, 2>{512, 1024}));
  EXPECT_EQ(chef.at(900), (std::array<double, 2>{512, 1024}));  // at most 100 ms on
  for (int i = 3; i <= 10; ++i) chef.push(i * 100.0, i * 10.0, 0);
  EXPECT_EQ(chef.size(), 8);
  EXPECT_EQ(chef.at(0), (std::array<double, 2>{30, 0}));  // the oldest kept is 300 ms
  EXPECT_EQ(chef.at(950), (std::array<double, 2>{95, 0}));
}

}  // namespace
}  // namespace qv::games::cook
