/*
 * Checks how CookControls turns keys, pointers and touch buttons into a CookInput, with the
 * control aids off and on. The settings live in the shared GameBests table, so the fixture clears
 * it around each test and every option starts at 0. Time comes from a virtual clock that moves
 * only when a test advances it, which makes the exact millisecond limits testable.
 */
#include <gtest/gtest.h>

#include "base/virtual_clock.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/controls/cook_controls.h"
#include "games_engine_cook/controls/cook_settings.h"
#include "games_engine_cook/testing/cook_fixtures.h"

namespace qv::games::cook {
namespace {

using namespace keys;
using namespace std::chrono_literals;

class CookControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameBests::clear();
    GameBests::setMuted(false);
  }
  void TearDown() override { GameBests::clear(); }

  CookInput read(int chef = 0, const CookSim* sim = nullptr) { return controls.read(chef, sim); }
  static CookPointer touch(int id, double x, double y = 300) { return {id, true, 0, x, y}; }
  static CookPointer mouse(int id, int buttons, double x, double y) {
    return {id, false, buttons, x, y};
  }

  // The order matters: controls keeps references to clock and held and reads the clock in its
  // constructor, so both must be built before it.
  base::VirtualClock clock;
  HeldKeys held;
  CookControls controls{clock, held};
};

TEST_F(CookControlsTest, KeysMoveAndOppositeKeysCancel) {
  struct Case {
    std::initializer_list<LogicalKey> keys;
    int dx, dy;
  };
  // Two keys of one action count once, so Down with S gives 127 and not 254. A with Right cancels
  // although the keys come from different slots.
  const Case cases[] = {
      {{kW, kS}, 0, 0},      {{kW, kD}, 127, -127}, {{kLeft}, -127, 0},
      {{kDown, kS}, 0, 127}, {{kA, kRight}, 0, 0},  {{}, 0, 0},
  };
  for (const Case& c : cases) {
    held.clear();
    for (LogicalKey k : c.keys) held.press(k);
    const CookInput in = read();
    EXPECT_EQ(in.dx, c.dx);
    EXPECT_EQ(in.dy, c.dy);
  }
}

TEST_F(CookControlsTest, ButtonsAndEmoteKeys) {
  held.press(kSpace);
  held.press(kShiftL);
  held.press(kQ);
  held.press(kR);
  EXPECT_EQ(read().buttons, 1 + 2 + 8 + 16);
  held.clear();
  held.press(k1);
  held.press(k3);
  EXPECT_EQ(read().buttons, 3 * 32);  // 3 wins
  held.clear();
  // The wave is still running while the 2 key hides it, so it shows again at the clear below. The
  // clock has not moved, and the wave ends at 220 ms because the limit itself is excluded.
  controls.emote(1);
  held.press(k2);
  EXPECT_EQ(read().buttons, 2 * 32);  // the key beats the bar's wave
  held.clear();
  EXPECT_EQ(read().buttons, 1 * 32);
  clock.advance(220ms);
  EXPECT_EQ(read().buttons, 0);  // the wave is 220 ms long
  controls.setTouchA(true);
  controls.setTouchDash(true);
  controls.setTouchThrow(true);
  EXPECT_EQ(read().buttons, 1 + 8 + 16);
}

TEST_F(CookControlsTest, StickZonesByHand) {
  struct Case {
    int hand;
    double x;
    bool stick;
  };
  const double width = 1000;
  const Case cases[] = {
      {0, 500, true},  {0, 501, false}, {1, 190, false}, {1, 191, true}, {1, 600, true},
      {1, 601, false}, {2, 400, true},  {2, 399, false}, {2, 809, true}, {2, 810, false},
  };
  for (const Case& c : cases) {
    CookSettings::setOneHand(c.hand);
    // A new object for every case, because the first-touch flag and the stick's owner outlast a
    // single touch.
    CookControls fresh(clock, held);
    EXPECT_TRUE(fresh.down(touch(1, c.x), width)) << "first touch";
    EXPECT_EQ(fresh.stickActive(), c.stick) << c.hand << " at " << c.x;
    EXPECT_FALSE(fresh.down(touch(2, c.x), width)) << "only the first touch";
  }
  // A narrow area: the left layout's zone reaches 320 px.
  CookSettings::setOneHand(1);
  // Of 400 px, 0.6 is only 240, so the touch at 300 takes the stick only through the 320 px
  // minimum.
  CookControls narrow(clock, held);
  narrow.down(touch(1, 300), 400);
  EXPECT_TRUE(narrow.stickActive());
}

TEST_F(CookControlsTest, StickDeadZoneClampAndRelease) {
  held.press(kW);  // keys are ignored while the stick is held
  controls.down(touch(7, 100, 100), 800);
  controls.move(touch(7, 103, 100));  // 3 px
  EXPECT_EQ(read(), (CookInput{0, 0, 0}));
  controls.move(touch(7, 200, 100));  // 100 px: clamped to 56
  EXPECT_DOUBLE_EQ(controls.stick().first, 56);
  EXPECT_EQ(read().dx, 127);
  EXPECT_EQ(read().dy, 0);
  // 28 of 56 px gives 63.5, and rounding away from zero makes it 64 one way and -64 the other, so
  // opposite pulls are equally strong.
  controls.move(touch(7, 100, 128));  // half the stick: 63.5 away from zero
  EXPECT_EQ(read().dy, 64);
  controls.move(touch(7, 100, 72));
  EXPECT_EQ(read().dy, -64);
  // The release is matched by id 7 alone; its position plays no part.
  controls.up(touch(7, 0, 0));
  EXPECT_FALSE(controls.stickActive());
  EXPECT_EQ(read().dy, -127);  // the keys again
}

TEST_F(CookControlsTest, MouseWalkTowardThePointer) {
  controls.setChefScreen(0, 400, 300);
  // Off: the mouse does nothing.
  EXPECT_FALSE(controls.down(mouse(1, CookPointer::primary, 400, 500), 800));
  EXPECT_EQ(read().dy, 0);
  GameBests::set("cook:set:mouse", 1);
  held.press(kA);
  // The offset from the chef is (8, 6), so the distance is 10 and below the 14 px dead zone.
  controls.down(mouse(1, CookPointer::primary, 408, 306), 800);  // 10 px away
  EXPECT_EQ(read().dx, -127);                                    // the keys stand
  // Now 200 px straight down. The mouse replaces both axes, so the held A key no longer adds its
  // -127.
  controls.move(mouse(1, CookPointer::primary, 400, 500));
  EXPECT_EQ(read(), (CookInput{0, 127, 0}));
  // The right click has its own id and sets only A. Its position (0, 0) does not become the
  // walking target, and the left pointer goes on walking.
  controls.down(mouse(2, CookPointer::secondary, 0, 0), 800);
  EXPECT_TRUE(controls.mouseA());
  EXPECT_EQ(read().buttons, 1);
  controls.up(mouse(2, 0, 0, 0));
  controls.up(mouse(1, 0, 0, 0));
  EXPECT_EQ(read(), (CookInput{-127, 0, 0}));
  EXPECT_FALSE(controls.touchSeen());
}

TEST_F(CookControlsTest, TapForBLatches) {
  // The reads between the steps are part of the test: read() compares B with its state at the
  // previous read, so a release and a new press with no read between them would not flip the
  // latch.
  GameBests::set("cook:set:tapb", 1);
  held.press(kF);
  EXPECT_EQ(read().buttons, 2);
  EXPECT_EQ(read().buttons, 2);  // holding does not flip it again
  held.release(kF);
  EXPECT_EQ(read().buttons, 2);  // latched
  held.press(kF);
  EXPECT_EQ(read().buttons, 0);  // pressed again: off
  held.release(kF);
  controls.setTouchB(true);  // a touch press flips it too
  EXPECT_EQ(read().buttons, 2);
  controls.setTouchB(false);
  held.press(kD);  // walking ends it
  EXPECT_EQ(read().buttons, 0);
  // Stopping does not bring the latch back; it takes a new press of B.
  held.release(kD);
  EXPECT_EQ(read().buttons, 0);
}

TEST_F(CookControlsTest, OneButtonTurnsAHeldAIntoB) {
  GameBests::set("cook:set:one", 1);
  held.press(kSpace);
  // This read also starts the timer. The hold is measured from the first read that sees A, not
  // from the key press, so leaving it out would shift the 250 ms limit below.
  EXPECT_EQ(read().buttons, 1);
  clock.advance(250ms);
  EXPECT_EQ(read().buttons, 1);  // 250 ms: still A
  clock.advance(1ms);
  EXPECT_EQ(read().buttons, 2);  // 251 ms: B without A
  clock.advance(500ms);
  EXPECT_EQ(read().buttons, 2);
  held.release(kSpace);
  EXPECT_EQ(read().buttons, 0);
  held.press(kSpace);  // a fresh press starts again at A
  EXPECT_EQ(read().buttons, 1);
}

TEST_F(CookControlsTest, AutoAimNudgesTowardTheNearestStation) {
  using testing::levelMap;
  // The chef at (14, 3) faces down onto floor; a counter right, a wall up.
  const CookLevel level = testing::level(
      levelMap("aim",
               {"####################", "#lt.BPCRW.....#....#", "#.............#....#",
                "#..............C...#", "#..................#", "####################"},
               {2, 3}, {5, 3}));
  CookSim sim(CookDifficulty{}, false, level, 1);
  // The cell above is a wall and the ones below and to the left are floor, and aim() skips both
  // kinds. That leaves the counter in cell 15, so the nudge is (15, 0).
  testing::place(sim, 0, 14, 3, 0, 1);
  GameBests::set("cook:set:aim", 1);
  held.press(kSpace);
  EXPECT_EQ(read(0, &sim), (CookInput{15, 0, 1}));
  // Still pressing A at the same spot, so the missing sim alone turns the nudge off.
  EXPECT_EQ(read(0, nullptr), (CookInput{0, 0, 1}));  // no kitchen, no aim
  held.press(kS);                                     // moving: nothing is added
  EXPECT_EQ(read(0, &sim), (CookInput{0, 127, 1}));
  held.clear();
  EXPECT_EQ(read(0, &sim), (CookInput{0, 0, 0}));  // neither A nor B
  // With a target cell already in front, aim() returns (0, 0) before it looks at the neighbours.
  // The direct call below shows that the zero comes from aim() itself and not from a condition in
  // read().
  testing::place(sim, 0, 14, 3, 1, 0);             // facing the counter already
  held.press(kF);
  EXPECT_EQ(read(0, &sim), (CookInput{0, 0, 2}));
  EXPECT_EQ(CookControls::aim(sim, 0), (std::pair{0, 0}));
}

}  // namespace
}  // namespace qv::games::cook
