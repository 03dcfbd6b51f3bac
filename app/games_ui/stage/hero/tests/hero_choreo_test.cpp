/*
 * Checks the choreographer's clock, the lifetimes of its moments, its pointer memory, its disposal
 * and the easing curves. The tests put plates, charges and timers straight into its public lists,
 * so no hit has to be staged first. Time has two sources here: the rig's scheduler drives timers
 * and the monotonic clock, while the animation clock moves only when a test steps the ticker. A
 * test that needs both must advance each one.
 */
#include "games_ui/stage/hero/hero_choreo.h"

#include <gtest/gtest.h>

#include "games_ui/stage/hero/tests/hero_rig.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::HeroRig;

// Neon comes from the rig's default pack.
TEST(HeroChoreo, StartsIdleWithItsTickerStopped) {
  HeroRig rig;
  const HeroChoreo& c = rig.choreo;
  EXPECT_FALSE(c.ticker->running());
  EXPECT_EQ(c.clock.value(), 0);
  EXPECT_EQ(c.revision.value(), 0);
  EXPECT_EQ(c.nextSerial, 1);
  EXPECT_EQ(c.streak, 0);
  EXPECT_FALSE(c.pointer);
  EXPECT_FALSE(c.pointerAt);
  EXPECT_EQ(c.style(), LiquidStyle::neon);
}

// A pack id that is not known counts as having no style, just like the flat one.
TEST(HeroChoreo, AFlatPackHasNoStyle) {
  HeroRig flat("flat");
  EXPECT_EQ(flat.choreo.style(), std::nullopt);
  HeroRig unknown("no-such-pack");
  EXPECT_EQ(unknown.choreo.style(), std::nullopt);
  HeroRig retro("retro_handheld");
  EXPECT_EQ(retro.choreo.style(), LiquidStyle::retro);
}

// A stopped ticker counts from zero again, so the 777 left over must go or the first step would
// come out short. A running one must keep its 100'000 µs: the tick at 150 then adds 50 ms, where a
// reset would add 150.
TEST(HeroChoreo, AKickStartsTheTickerFromZeroButLeavesARunningOneAlone) {
  HeroRig rig;
  HeroChoreo& c = rig.choreo;
  c.plates.push_back(rig.plate(0));
  c.lastElapsed = 777;  // left over from an earlier run
  c.kick();
  EXPECT_TRUE(c.ticker->running());
  EXPECT_EQ(c.lastElapsed, 0);
  EXPECT_EQ(c.revision.value(), 1);
  rig.tickAt(100);
  EXPECT_EQ(c.lastElapsed, 100'000);
  c.kick();
  EXPECT_EQ(c.lastElapsed, 100'000);
  EXPECT_EQ(c.revision.value(), 2);
  rig.tickAt(150);
  EXPECT_DOUBLE_EQ(c.clock.value(), 0.15);
}

// The tick that ends a freeze is swallowed whole. 30 - 16 leaves 14 ms, then 14 - 24 gives -10,
// and those 10 ms are dropped, not added to the clock.
TEST(HeroChoreo, AFreezeHoldsTheClockAndItsSurplusIsNotAdded) {
  HeroRig rig;
  HeroChoreo& c = rig.choreo;
  c.plates.push_back(rig.plate(0));
  c.kick();
  int heard = 0;
  const auto sub = c.clock.listen([&] { ++heard; });
  c.freeze = 0.03;
  rig.tickAt(16);  // 16 ms of the 30
  EXPECT_EQ(c.clock.value(), 0);
  EXPECT_NEAR(c.freeze, 0.014, 1e-12);
  rig.tickAt(40);  // 24 ms: 10 ms past the freeze
  EXPECT_EQ(c.clock.value(), 0);
  EXPECT_NEAR(c.freeze, -0.01, 1e-12);
  EXPECT_EQ(heard, 0);  // a held clock asks for no repaint
  rig.tickAt(56);       // the next tick's own 16 ms only
  EXPECT_NEAR(c.clock.value(), 0.016, 1e-12);
  EXPECT_EQ(heard, 1);
}

TEST(HeroChoreo, MomentsExpireAfterTheirLifeAndTheLastOneStopsTheTicker) {
  struct Case {
    const char* name;
    bool plate;           // else a charge of 0.2 s
    std::int64_t keptUs;  // the clock at which it is still there
  };
  const Case cases[] = {
      {"a plate of exactly its life survives", true, 1'500'000},
      {"a charge lingers 0.05 s past its duration", false, 250'000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HeroRig rig;
    HeroChoreo& c = rig.choreo;
    if (k.plate) {
      c.plates.push_back(rig.plate(0));
    } else {
      c.charges.push_back(HeroCharge{.at = {10, 10}, .start = 0, .duration = 0.2, .size = 60});
    }
    c.kick();
    // Calls tick directly, in microseconds since the ticker started, to hit the limit exactly.
    c.tick(k.keptUs);
    EXPECT_EQ(c.plates.size() + c.charges.size(), 1u);
    EXPECT_TRUE(c.ticker->running());
    EXPECT_EQ(c.revision.value(), 1);
    c.tick(k.keptUs + 1);
    EXPECT_TRUE(c.plates.empty() && c.charges.empty());
    EXPECT_FALSE(c.ticker->running());
    EXPECT_EQ(c.revision.value(), 2);
  }
}

// The life is not stored in the plate. With the clock at 1.0 the ages are 1.0 and 0.8, so dropping
// the life from 1.5 to 0.9 removes just the first.
TEST(HeroChoreo, ReducedMotionShortensTheLifeAtTheNextTick) {
  HeroRig rig;
  HeroChoreo& c = rig.choreo;
  c.plates.push_back(rig.plate(0));    // 1.0 s old at the first tick
  c.plates.push_back(rig.plate(0.2));  // 0.8 s
  c.kick();
  rig.tickAt(1000);
  EXPECT_EQ(c.plates.size(), 2u);
  EXPECT_DOUBLE_EQ(c.life(), 1.5);
  rig.director.setReduceOverride(true);
  EXPECT_DOUBLE_EQ(c.life(), 0.9);
  rig.tickAt(1000);  // no time passes; the life is read again
  ASSERT_EQ(c.plates.size(), 1u);
  EXPECT_EQ(c.plates[0].start, 0.2);
}

// The press is made at 10 ms. At an age of 1499 ms it counts, at exactly 1500 it does not.
TEST(HeroChoreo, ThePointerIsFreshFor1500MsOnTheMonotonicClockAndNeverBeforeAPress) {
  HeroRig rig;
  HeroChoreo& c = rig.choreo;
  // The monotonic clock starts at 0: a press "at the epoch" must not count.
  EXPECT_EQ(c.recentPointer(), std::nullopt);
  rig.scheduler.advance(10ms);
  c.notePointer({30, 40});
  EXPECT_EQ(c.recentPointer(), QPointF(30, 40));
  // The wall clock set back an hour does not keep the press fresh.
  rig.scheduler.clock().setWallMs(rig.scheduler.clock().nowMs() - 3'600'000);
  rig.scheduler.advance(1499ms);
  EXPECT_EQ(c.recentPointer(), QPointF(30, 40));
  rig.scheduler.advance(1ms);
  EXPECT_EQ(c.recentPointer(), std::nullopt);
  // The position itself is kept; only its freshness has run out.
  EXPECT_EQ(c.pointer, QPointF(30, 40));
}

TEST(HeroChoreo, DisposalCancelsPendingImpactsAndReleasesTheTicker) {
  HeroRig rig;
  HeroChoreo& c = rig.choreo;
  bool fired = false;
  // Put in the choreographer's own list, because disposal cancels the handles it finds there.
  c.timers.push_back(rig.scheduler.after(100ms, [&] { fired = true; }));
  c.plates.push_back(rig.plate(0));
  c.kick();
  c.dispose();
  EXPECT_TRUE(c.disposed);
  EXPECT_EQ(c.ticker, nullptr);
  rig.scheduler.advance(200ms);
  EXPECT_FALSE(fired);
  // The ticker is null by now, so both calls must return without touching it.
  c.kick();  // nothing to start any more
  c.tick(50'000);
}

// Inputs below 0 or above 1 give the same results as the ends.
TEST(HeroEasing, ClampsItsInputAndKeepsItsEnds) {
  for (const double x : {-1.0, 0.0}) {
    EXPECT_EQ(outQuart(x), 0);
    EXPECT_EQ(outCubic(x), 0);
    EXPECT_NEAR(outBack(x, 2.2), 0, 1e-12);
  }
  for (const double x : {1.0, 3.0}) {
    EXPECT_EQ(outQuart(x), 1);
    EXPECT_EQ(outCubic(x), 1);
    EXPECT_EQ(outBack(x, 2.2), 1);
  }
  // The quartic leaves 0.5⁴ = 0.0625 to go at half way, the cubic 0.5³ = 0.125.
  EXPECT_DOUBLE_EQ(outQuart(0.5), 1 - 0.0625);
  EXPECT_DOUBLE_EQ(outCubic(0.5), 0.875);
  EXPECT_GT(outBack(0.6, 1.7), 1);  // overshoots between the ends
}

}  // namespace
}  // namespace qv::stage
