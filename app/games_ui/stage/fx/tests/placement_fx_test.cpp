/*
 * Checks how long waves, points and strikes live, on a virtual clock that the tests move by hand.
 * Adding an effect or clearing raises a notification, while expiry by age is silent.
 */
#include "games_ui/stage/fx/placement_fx.h"

#include <gtest/gtest.h>

#include "base/virtual_clock.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

TEST(PlacementFx, EachEffectLivesItsOwnSpanAndBusyFollows) {
  base::VirtualClock clock;
  PlacementFx fx(clock);
  EXPECT_FALSE(fx.busy());
  fx.wave({10, 10}, {10, 10}, 40);
  fx.strike({0, 0}, {100, 0});
  EXPECT_TRUE(fx.busy());
  EXPECT_EQ(fx.tick(), 2);

  struct Step {
    std::chrono::milliseconds at;
    bool wave, lastPoint, strike;
  };
  // The limits differ at the edge: the last point is gone at exactly 1,300 ms, while the wave
  // still shows at 1,500 and the strike at 2,600 ms, each ending 1 ms later.
  const Step steps[] = {{1299ms, true, true, true},   {1300ms, true, false, true},
                        {1500ms, true, false, true},  {1501ms, false, false, true},
                        {2600ms, false, false, true}, {2601ms, false, false, false}};
  std::chrono::milliseconds now{0};
  for (const Step& s : steps) {
    // `at` counts from the start but the clock takes a difference, so 1299 then 1300 advances by 1
    // ms.
    clock.advance(s.at - now);
    now = s.at;
    fx.prune();
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(!fx.waves().empty(), s.wave);
    EXPECT_EQ(fx.lastPoint().has_value(), s.lastPoint);
    EXPECT_EQ(fx.strikeFrom().has_value(), s.strike);
    EXPECT_EQ(fx.strikeTo().has_value(), s.strike);
  }
  EXPECT_FALSE(fx.busy());
  // Pruning tells nobody.
  EXPECT_EQ(fx.tick(), 2);
}

TEST(PlacementFx, OneMonotonicClockWhetherALayerIsMountedOrNotAndWhateverTheWallClockDoes) {
  base::VirtualClock clock;
  PlacementFx fx(clock);
  clock.advance(200ms);
  fx.wave({1, 1}, {1, 1}, 10);  // no layer yet
  EXPECT_EQ(fx.waves()[0].start, 200);
  fx.attached = true;  // a layer mounts later
  clock.setWallMs(0);  // and the wall clock is set back
  clock.advance(1400ms);
  EXPECT_EQ(fx.nowMs(), 1600);
  EXPECT_TRUE(fx.busy());
  // The wave began at 200, so its age goes from 1,400 to 1,501 ms, just past its span.
  clock.advance(101ms);
  EXPECT_FALSE(fx.busy());
}

TEST(PlacementFx, ClearDropsEverythingAndANewStrikeReplacesTheOld) {
  base::VirtualClock clock;
  PlacementFx fx(clock);
  fx.strike({0, 0}, {1, 1});
  clock.advance(500ms);
  fx.strike({2, 2}, {3, 3});
  EXPECT_EQ(fx.strikeStart(), 500);
  EXPECT_EQ(*fx.strikeFrom(), (StagePoint{2, 2}));
  fx.wave({1, 2}, {3, 4}, 5);
  // The last point comes from the wave's second argument.
  EXPECT_EQ(*fx.lastPoint(), (StagePoint{3, 4}));
  fx.glows.push_back({{0, 0}, {1, 1}, 2});
  int heard = 0;
  auto sub = fx.listen([&] { ++heard; });
  fx.clear();
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(fx.waves().empty());
  EXPECT_TRUE(fx.glows.empty());
  EXPECT_FALSE(fx.strikeFrom());
  EXPECT_FALSE(fx.busy());
}

}  // namespace
}  // namespace qv::stage
