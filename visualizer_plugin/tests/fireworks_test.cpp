// The fireworks' CPU side on small stages: wind and smoke, the spark pool,
// rockets, bursts and explosions, the seeded show and the pointer effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/fireworks/explosions.h"
#include "visualizer_plugin/stage/fireworks/fields.h"
#include "visualizer_plugin/stage/fireworks/fireworks_show.h"
#include "visualizer_plugin/stage/fireworks/pointer_effects.h"
#include "visualizer_plugin/stage/fireworks/spark_pool.h"

namespace qvv {
namespace {

// A configured stage state without its GPU half.
struct Stage {
  StageState s;
  // The quality defaults and the viewport come first, then the resets, so that fields and pools
  // start from a configured stage.
  explicit Stage(bool lite = false, std::uint32_t seed = 1234, double w = 800, double h = 450) {
    s.random = {seed, 0, 0};
    applyQualityDefaults(s, lite);
    configureViewport(s, w, h, 1);
    resetFields(s);
    resetPools(s);
    resetFireworksState(s);
  }
  double W() const { return s.look.worldSize[0]; }
  double H() const { return s.look.worldSize[1]; }
  // Keeps the order of the events, so back() on the result is the newest text with that label.
  std::vector<std::string> texts(const std::string& label) {
    std::vector<std::string> out;
    for (const PendingWorkerEvent& e : s.pendingWorkerEvents) {
      if (e.label == label) out.push_back(e.text);
    }
    return out;
  }
  // A live spark at a world position.
  std::size_t spark(double x, double y, std::uint8_t sparkClass = 0, float type = 0) {
    SparkPool& p = s.fireworks.sparks;
    const std::size_t i = takePrimarySlot(p);
    p.position[i * 3] = float(x);
    p.position[i * 3 + 1] = float(y);
    p.position[i * 3 + 2] = 0;
    p.velocity[i * 3] = p.velocity[i * 3 + 1] = p.velocity[i * 3 + 2] = 0;
    p.life[i] = p.maxLife[i] = 2;
    p.size[i] = 1;
    p.sparkClass[i] = sparkClass;
    p.type[i] = type;
    p.crackles[i] = 0;
    return i;
  }
  void frame(double dt) {
    updateRockets(s, dt);
    updateSmokePuffs(s, dt);
    updateExplosions(s, dt);
    updateSparks(s, dt);
  }
};

// ---- Wind and smoke ----

TEST(Wind, SpeedFollowsTheGustAndEveryCellStaysNearHorizontal) {
  Stage st;
  WindState& w = st.s.wind;
  // Puts the next gust far beyond this step, so the speed checked below is the base wind alone.
  w.timeToGust = 100;
  stepWind(st.s, 0.05);  // the first step after a reset computes the field at once
  EXPECT_TRUE(st.s.windPixelsReady);
  EXPECT_DOUBLE_EQ(w.speed, w.baseSpeed * w.direction);

  struct Row {
    double gustTime;
    double expectedG;
  };
  // The step adds 0.05 s before the gust is weighed: 1.95 becomes 2.0, half of the 4 s gust, with
  // full weight; 0.95 becomes 1.0, a quarter, with half weight.
  for (const Row& row : {Row{1.95, 1.0}, Row{0.95, 0.5}}) {
    w.gustDuration = 4;
    w.gustStrength = 12;
    w.gustTime = row.gustTime;
    // A whole second carried over makes the next call due for a step at once.
    w.carry = 1;
    stepWind(st.s, 0.05);
    const double g = row.expectedG;
    // The gust blends with the base speed rather than adding to it: at half weight the result is
    // half the base plus 6, then the sign of the direction.
    EXPECT_NEAR(w.speed, ((1 - g) * w.baseSpeed + g * 12) * w.direction, 1e-9) << row.gustTime;
    const double f = std::abs(w.speed * 0.44704 * 0.35);
    for (std::size_t i = 0; i < w.u.size(); ++i) {
      // The field holds fractions of the world's size. They are scaled back before the angle is
      // measured, because width and height differ and would distort it.
      const double x = w.u[i] * st.W();
      const double y = w.v[i] * st.H();
      // Multiplying both parts by the direction turns a leftward wind to the right, so one limit
      // of 10 degrees, given in radians, serves both.
      ASSERT_LE(std::abs(std::atan2(y * w.direction, x * w.direction)), 0.1745330) << i;
      ASSERT_GE(std::hypot(x, y), 0.65 * f - 1e-4) << i;
    }
  }
  // Faster than the image holds: the bytes saturate rather than wrap.
  for (std::size_t i = 0; i < w.u.size(); ++i) w.u[i] = w.direction * 0.5f;
  w.gustStrength = 400;
  w.gustTime = 1.95;
  w.carry = 1;
  stepWind(st.s, 0.05);
  for (std::size_t i = 0; i < w.u.size(); ++i) {
    // A rightward wind must end at 255 and a leftward one at 0; a value that wrapped would land
    // elsewhere in the range.
    ASSERT_EQ(w.pixels[i * 4], w.direction > 0 ? 255 : 0);
  }
}

TEST(Wind, StepsAtItsRateAndNeverCatchesUp) {
  for (bool lite : {false, true}) {
    Stage st(lite);
    stepWind(st.s, 0.01);  // first step at once
    // Cleared by hand so that the next step to compute the field shows by setting it again.
    st.s.windPixelsReady = false;
    // Just short of the interval: 0.04 s on the full stage, about 0.063 s on the lite one, whose
    // interval is 1/12 s. The 0.02 s that follow complete it.
    stepWind(st.s, lite ? 1.0 / 12 - 0.02 : 0.04);
    EXPECT_FALSE(st.s.windPixelsReady) << lite;
    stepWind(st.s, 0.02);
    EXPECT_TRUE(st.s.windPixelsReady) << lite;
  }
}

TEST(Smoke, DepositsOnlyOnScreenStaysBoundedAndCatchesUpTwoSteps) {
  Stage st;
  SmokeState& smoke = st.s.smoke;
  // Off screen: nothing deposited (the uniform start just fades).
  for (int i = 0; i < 48; ++i) st.spark(3 * st.W(), 0);
  stepSmoke(st.s, 0.05);
  const float uniform = smoke.density[0];
  // With nothing deposited all cells fade alike, so any one of them can serve as the reference for
  // the rest.
  for (float d : smoke.density) ASSERT_NEAR(d, uniform, 1e-7);

  // On screen at the centre: the centre cell grows, never past 1.5.
  resetPools(st.s);
  for (int i = 0; i < 2000; ++i) st.spark(0.01, 0.01);
  // Only the smoke is stepped. updateSparks is not called, so the sparks neither move nor age and
  // keep feeding the same place for all 400 steps.
  for (int i = 0; i < 400; ++i) stepSmoke(st.s, 0.05);
  const float peak = *std::max_element(smoke.density.begin(), smoke.density.end());
  EXPECT_GT(peak, 1.0f);
  EXPECT_LE(peak, 1.5f);
  // The middle, 0.5 * 96 = 48, is an edge between two cells; 0.5001 falls clearly on the same side
  // as the sparks' small offset.
  const std::size_t centre = static_cast<std::size_t>(gridCell(0.5001, 0.5001, 96, 64));
  EXPECT_EQ(smoke.pixels[centre * 4], 255);  // grey saturates at density 1

  const double before = smoke.time;
  // Without the leftover of earlier steps the 0.5 s below stand alone: ten steps' worth of time,
  // of which 0.1 s may be simulated.
  smoke.carry = 0;
  stepSmoke(st.s, 0.5);
  EXPECT_NEAR(smoke.time - before, 0.1, 1e-12);  // two steps, not ten
}

// ---- Spark pool ----

TEST(SparkPool, GravityByClassAndTypeAndNoCouplingOffScreen) {
  struct Row {
    std::uint8_t sparkClass;
    float type;
    double gravity;
  };
  // Class 0 takes its gravity from the type, and a positive value makes the spark rise; the other
  // classes are tried with type 0.
  const std::vector<Row> table = {{0, 3, 1.2},  {0, 8, -1.5}, {0, 11, -1.8}, {0, 12, -0.12},
                                  {1, 0, -4.5}, {2, 0, -0.8}, {3, 0, -2.6},  {4, 0, -0.45}};
  for (const Row& row : table) {
    Stage st;
    // Off screen: drag and gravity, but no wind or smoke.
    const std::size_t i = st.spark(-3 * st.W(), 0, row.sparkClass, row.type);
    updateSparks(st.s, 0.1);
    // The spark starts at rest, so one step of 0.1 s leaves a tenth of the gravity as velocity:
    // -4.5 gives -0.45.
    EXPECT_NEAR(st.s.fireworks.sparks.velocity[i * 3 + 1], row.gravity * 0.1, 1e-6)
        << int(row.sparkClass) << "/" << row.type;
  }
  // On screen the wind pulls the spark along.
  Stage st;
  // Computes the wind field first; otherwise there would be no wind to pull the spark.
  stepWind(st.s, 0.05);
  const std::size_t i = st.spark(0, 0);
  updateSparks(st.s, 0.1);
  EXPECT_NE(st.s.fireworks.sparks.velocity[i * 3], 0.0f);
}

TEST(SparkPool, ZeroStepMovesNothingAndTheDeadAreDark) {
  Stage st;
  SparkPool& p = st.s.fireworks.sparks;
  const std::size_t i = st.spark(1, 2);
  // A velocity that would show in the position if a zero step moved anything.
  p.velocity[i * 3] = 5;
  p.brightness[5000] = 0.7f;  // a dead slot that still shows light
  updateSparks(st.s, 0);
  EXPECT_EQ(p.position[i * 3], 1.0f);
  EXPECT_EQ(p.position[i * 3 + 1], 2.0f);
  EXPECT_EQ(p.life[i], 2.0f);
  // Dead slots are darkened even when no time passes, so a paused stage shows no leftover light.
  EXPECT_EQ(p.brightness[5000], 0.0f);
}

TEST(SparkPool, RingsOverwriteInOrderAndChildrenNeverTakePrimarySlots) {
  for (bool lite : {false, true}) {
    Stage st(lite);
    SparkPool& p = st.s.fireworks.sparks;
    // Ten more than the ring holds, so the cursor goes round once and stops at 10, with the oldest
    // ten overwritten.
    for (std::size_t n = 0; n < p.primary + 10; ++n) emitTrailSpark(st.s, 0, 0, 0, 10);
    EXPECT_EQ(p.primaryCursor, 10u);
    for (std::size_t n = 0; n < p.capacity; ++n) spawnGlitter(st.s, 3, 0);
    // The children have their own ring behind the primary slots. With 3 primary slots of 5, five
    // children in a ring of two leave the cursor at 3 + 5 % 2 = 4.
    EXPECT_EQ(p.childCursor, p.primary + p.capacity % (p.capacity - p.primary));
    for (std::size_t i = 0; i < p.primary; ++i) ASSERT_EQ(p.type[i], 8.0f) << i;  // trail sparks
    // The children went round their ring at least once, so a stray write into the primary part
    // would have shown in the loop above.
    for (std::size_t i = p.primary; i < p.capacity; ++i) ASSERT_EQ(p.sparkClass[i], 2) << i;
  }
}

TEST(SparkPool, CrackleShedsAChildPerIntervalPlacedBackAlongThePath) {
  for (bool lite : {false, true}) {
    Stage st(lite);
    SparkPool& p = st.s.fireworks.sparks;
    const std::size_t i = st.spark(-3 * st.W(), 0, 3);  // off screen: no coupling
    p.velocity[i * 3] = 10;
    p.crackles[i] = 1;
    // From zero the 0.1 s step passes the full stage's interval once and leaves 0.02 s over, while
    // the lite stage only gathers time.
    p.crackleTimer[i] = 0;
    updateSparks(st.s, 0.1);
    const std::size_t child = p.primary;
    if (lite) {
      EXPECT_EQ(p.childCursor, p.primary) << "0.1 s is short of the lite 0.125 s";
      EXPECT_NEAR(p.crackleTimer[i], 0.1, 1e-6);
    } else {
      EXPECT_EQ(p.childCursor, p.primary + 1);
      EXPECT_EQ(p.sparkClass[child], 4);  // a brocade parent's glitter
      // The child was due 0.02 s before the end of the step, so it belongs where the parent was
      // then, not where the parent is now.
      EXPECT_NEAR(p.position[child * 3], p.position[i * 3] - p.velocity[i * 3] * 0.02, 1e-4);
      EXPECT_NEAR(p.velocity[child * 3 + 1], -0.3, 1e-6);
      EXPECT_NEAR(p.crackleTimer[i], 0.02, 1e-6);
    }
  }
}

TEST(SmokePuffs, ATrailStopsWhenNoPuffIsFree) {
  Stage st;
  SmokePuffs& puffs = st.s.fireworks.puffs;
  emitSmokeTrail(st.s, 0, 0, 0, st.H() * 0.105);  // 113.4 pixels: 29 puffs
  // Nothing has aged yet, so each new puff still has exactly its starting density and can be
  // counted by it.
  EXPECT_EQ(std::count(puffs.density.begin(), puffs.density.end(), 0.18f), 29);
  std::fill(puffs.density.begin(), puffs.density.end(), 0.1f);
  std::fill(puffs.birthSize.begin(), puffs.birthSize.end(), 3.0f);
  // An age of 7 marks the occupied puffs: a slot used again would start at age 0, which the count
  // below looks for.
  std::fill(puffs.age.begin(), puffs.age.end(), 7.0f);
  emitSmokeTrail(st.s, 0, 0, 0, st.H());
  EXPECT_EQ(std::count(puffs.age.begin(), puffs.age.end(), 0.0f), 0);  // nothing overwritten
  // Puffs grow and thin out; the spent ones are freed.
  puffs.density[0] = 0.0001f;
  updateSmokePuffs(st.s, 0.5);
  EXPECT_EQ(puffs.density[0], 0.0f);
  EXPECT_LT(puffs.density[1], 0.1f);
  // The scale follows the viewport's height against 1080: 450 gives about 0.417.
  EXPECT_DOUBLE_EQ(st.s.fireworks.smokePassScale, 450.0 / 1080);
}

// ---- Explosions, rockets and bursts ----

TEST(Explosions, BurstPointLimitsAtTheTopAndForStrobes) {
  struct Row {
    int forcedKind;
    double y;
    double expectedFraction;  // of the world height above the centre
  };
  // Click y runs down in pixels and the world runs up from its centre, so the fraction is 0.5 - y
  // / 450. A click at -100 would give 0.72 and is held at 0.5; kind 6 is held at -0.2, while its
  // click at 0.9 gives -0.4 and stays.
  for (const Row& row : {Row{0, -100, 0.5}, Row{0, 450 * 0.25, 0.25}, Row{6, 0, -0.2},
                         Row{6, 450 * 0.9, -0.4}, Row{0, 450 * 1.5, -1.0}}) {
    Stage st;
    st.s.forcedClickKind = row.forcedKind;
    const auto e = createExplosion(st.s, 400, row.y, false, nullptr);
    EXPECT_NEAR(e->y, row.expectedFraction * st.H(), 1e-9) << row.forcedKind << " " << row.y;
    // Click x 400 is the middle of the 800 pixel stage, hence world x 0.
    EXPECT_NEAR(e->x, 0, 1e-9);
  }
}

TEST(Explosions, ACycledClickAtIndexNineIsAHollowBlastWave) {
  Stage st;
  // Cycling moves on before it chooses, so 8 here yields pattern 9.
  st.s.clickIndex = 8;
  const auto e = createExplosion(st.s, 100, 100, false, nullptr);
  EXPECT_EQ(e->pattern, 9);
  EXPECT_EQ(e->kind, 1);
  const auto labels = st.texts("click-fx-label");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0], "Hollow blast wave \xC2\xB7 Nebular Vapor Fountain");
}

TEST(Explosions, KindSevenWritesItsLayerCapsAndRingShell) {
  for (bool lite : {false, true}) {
    Stage st(lite);
    Explosion e;
    e.kind = 7;
    e.size = 0.1;
    e.speed = 1;
    // Calls the burst directly, so no rocket trail adds to the count; the cursor starts at 0 and
    // equals the sparks written while the ring has not come round.
    spawnBurst(st.s, 0, 0, 2, e, nullptr, -1);
    const std::size_t written = st.s.fireworks.sparks.primaryCursor;
    // The two layer caps and the ring shell add up to 4124 sparks, or 552 on the lite stage.
    EXPECT_EQ(written, lite ? 28u + 44 + 480 : 48u + 76 + 4000) << lite;
  }
}

TEST(Rockets, SixteenFlyAtOnceAndTheRestWait) {
  for (bool lite : {false, true}) {
    Stage st(lite);
    for (int i = 0; i < 20; ++i) createExplosion(st.s, 400, 100, false, nullptr);
    updateRockets(st.s, 0.01);
    const std::size_t flying = lite ? 8 : 16;
    EXPECT_EQ(st.s.fireworks.rockets.size(), flying);
    EXPECT_EQ(st.s.fireworks.launchQueue.size(), 20 - flying);
    // When the first detonate, the queue launches.
    for (int i = 0; i < 200; ++i) updateRockets(st.s, 0.05);
    EXPECT_TRUE(st.s.fireworks.launchQueue.empty());
  }
}

TEST(Rockets, ASilentRocketLeavesNoSmokeOrTrailAndIsDim) {
  Stage st;
  const auto e = createExplosion(st.s, 400, 100, false, nullptr);
  // The queue shares this object with the test, so the change reaches the rocket although it was
  // queued before.
  e->silent = true;
  updateRockets(st.s, 0.05);
  updateRockets(st.s, 0.05);
  FireworksState& f = st.s.fireworks;
  EXPECT_EQ(f.sparks.primaryCursor, 0u);
  EXPECT_EQ(
      std::count_if(f.puffs.density.begin(), f.puffs.density.end(), [](float d) { return d > 0; }),
      0);
  EXPECT_FLOAT_EQ(f.rocketRender.brightness[0], 0.25f);
  e->silent = false;
  updateRockets(st.s, 0.05);
  EXPECT_GT(f.sparks.primaryCursor, 0u);
  EXPECT_FLOAT_EQ(f.rocketRender.brightness[0], 0.9f);
}

TEST(Explosions, AThirteenthActiveExplosionPushesOutTheOldest) {
  Stage st;
  std::vector<std::shared_ptr<Explosion>> made;
  for (int i = 0; i < 13; ++i) {
    made.push_back(createExplosion(st.s, 400, 225, false, nullptr));
    // Detonates each before the next is made, within two seconds at most, so the active list has
    // the same order as made.
    for (int k = 0; k < 40 && !made.back()->exploded; ++k) updateRockets(st.s, 0.05);
  }
  const auto& active = st.s.fireworks.active;
  ASSERT_EQ(active.size(), 12u);
  // The first one was dropped from the front, so the list runs from the second to the thirteenth.
  EXPECT_EQ(active.front(), made[1]);
  EXPECT_EQ(active.back(), made[12]);
  updateExplosions(st.s, 0.01);
  EXPECT_EQ(st.s.fireworks.lights.count, 12);
  EXPECT_EQ(st.s.look.warpCount, 12);
}

TEST(Explosions, AHeldExplosionKeepsItsLightAndEmitsUntilReleased) {
  for (bool lite : {false, true}) {
    Stage st(lite);
    st.s.forcedClickKind = 0;
    const auto e = createExplosion(st.s, 400, 225, true, nullptr);
    while (!e->exploded) updateRockets(st.s, 0.05);
    const std::size_t afterBurst = st.s.fireworks.sparks.primaryCursor;
    updateExplosions(st.s, 0.5);
    const std::size_t emitted =
        (st.s.fireworks.sparks.primaryCursor + st.s.fireworks.sparks.primary - afterBurst) %
        st.s.fireworks.sparks.primary;
    EXPECT_EQ(emitted, lite ? 120u : 600u);
    // While held, the remaining time stays at the full life, so the countdown starts from there on
    // release.
    EXPECT_EQ(e->remaining, e->life);
    e->held = false;
    updateExplosions(st.s, 1.0);
    EXPECT_DOUBLE_EQ(e->remaining, e->life - 1.0);
  }
}

TEST(Explosions, ACascadeBurstsSixTimesAlongItsPath) {
  Stage st;
  st.s.forcedClickKind = 3;
  const auto e = createExplosion(st.s, 400, 225, false, nullptr);
  while (!e->exploded) updateRockets(st.s, 0.05);
  const std::size_t afterDetonation = st.s.fireworks.sparks.primaryCursor;
  for (int i = 0; i < 100; ++i) updateExplosions(st.s, 0.05);
  EXPECT_EQ(e->burstsDone, 6);
  // 1667 at detonation, 1667 three times and 1666 twice: the whole budget.
  const std::size_t total =
      (st.s.fireworks.sparks.primaryCursor + 18000 - afterDetonation) % 18000 + 1667;
  // The five later bursts wrote 3 * 1667 + 2 * 1666 = 8333; the 1667 added above is the burst at
  // detonation, which came before the cursor was noted.
  EXPECT_EQ(total, 10000u);
  // The first burst is at time 0, so the sixth lies five intervals along the path.
  const Point2 last = cascadePosition(st.s, *e, 5 * e->subBurstInterval);
  EXPECT_NEAR(e->lastBurstX, last.x, 1e-9);
  EXPECT_NEAR(e->lastBurstY, last.y, 1e-9);
}

// A flood of blasts keeps at most 64 waiting; show cues are never dropped.
TEST(Explosions, TheLaunchQueueIsBoundedButKeepsShowCues) {
  Stage st;
  ShowCue cue;
  cue.shell.kind = 0;
  cue.shell.size = 0.1;
  cue.shell.speed = 1;
  cue.shell.life = 5;
  // The cues are queued first and so are the oldest entries, the ones a plain oldest-first limit
  // would drop. With ten kept, 54 places remain for blasts.
  for (int i = 0; i < 10; ++i) createExplosion(st.s, 400, 100, false, &cue);
  for (int i = 0; i < 500; ++i) reactionBlast(st.s, 400, 100, std::uint64_t(i));
  const auto& queue = st.s.fireworks.launchQueue;
  EXPECT_EQ(queue.size(), kMaxQueuedExplosions);
  EXPECT_EQ(std::count_if(queue.begin(), queue.end(), [](const auto& e) { return e->fromShow; }),
            10);
  EXPECT_FALSE(queue.back()->fromShow);  // the newest blast is kept, the oldest went
}

// ---- The show ----

bool sameCues(const ShowPlan& a, const ShowPlan& b) {
  // Must come first: the loop below indexes both plans by the length of a.
  if (a.cues.size() != b.cues.size()) return false;
  for (std::size_t i = 0; i < a.cues.size(); ++i) {
    const ShowCue& x = a.cues[i];
    const ShowCue& y = b.cues[i];
    if (x.time != y.time || x.shell.kind != y.shell.kind || x.pattern != y.pattern ||
        x.shell.hue != y.shell.hue || x.shell.layerHues != y.shell.layerHues ||
        x.launchAngle != y.launchAngle || x.height != y.height || x.silent != y.silent ||
        x.subBurstInterval != y.subBurstInterval || x.shell.size != y.shell.size) {
      return false;
    }
  }
  return true;
}

TEST(Show, SameSeedSamePlanOnTwoStagesWithFeaturesAndAFinale) {
  Stage a(false, 1);
  Stage b(true, 999);
  // Besides quality and starting seed, the position in the free stream differs, so equal plans can
  // only come from the seed passed in.
  nextRandom(b.s.random);  // the free streams differ
  const ShowPlan pa = buildShowPlan(a.s, 77, 60);
  const ShowPlan pb = buildShowPlan(b.s, 77, 60);
  ASSERT_GT(pa.cues.size(), 40u);
  EXPECT_TRUE(sameCues(pa, pb));
  // The seeded stream has been left again, so later draws come from the stage's own generator.
  EXPECT_EQ(a.s.random.seededDepth, 0);
  EXPECT_FALSE(sameCues(pa, buildShowPlan(a.s, 78, 60)));
  for (std::size_t i = 0; i < pa.cues.size(); ++i) {
    const ShowCue& c = pa.cues[i];
    if (c.finale) {
      EXPECT_TRUE(c.feature);
      EXPECT_LE(std::abs(c.launchAngle), 30);
      if (c.shell.kind != 6) {
        EXPECT_TRUE(c.height >= 0.6 && c.height <= 0.78);
      }
    } else if (i % 5 == 2) {
      EXPECT_TRUE(c.feature) << i;
    }
    if (c.feature) {
      EXPECT_TRUE(c.shell.kind == 4 || c.shell.kind == 5 || c.shell.kind == 7) << i;
    }
    // Every tenth cue, 9, 19 and so on, may lean further, so the 15 degree limit leaves it out.
    if (!c.finale && i % 10 != 9) {
      EXPECT_LE(std::abs(c.launchAngle), 15);
    }
    if (i > 0) {
      // Times rise strictly, which lets a single index split the plan into launched and waiting
      // cues.
      EXPECT_GT(c.time, pa.cues[i - 1].time);
    }
  }
}

TEST(Show, StartPositionsShortShowsAndCountdownTexts) {
  for (double shortest : {1.5, 1.0}) {
    Stage st;
    startShow(st.s, 5, shortest, 0);
    EXPECT_TRUE(st.s.fireworks.show->cues.empty());
    // Up to two seconds of frames, longer than either show; the loop stops once the show has
    // removed itself.
    for (int i = 0; i < 120 && st.s.fireworks.show; ++i) runShow(st.s, 1.0 / 60);
    EXPECT_FALSE(st.s.fireworks.show);
    EXPECT_EQ(st.texts("fireworks-show-status").back(), "Show complete");
  }
  {
    Stage st;
    startShow(st.s, 5, 60, -2);
    // A start before the show is limited to half a second of lead, so -2 becomes -0.5.
    EXPECT_EQ(st.s.fireworks.show->clock, -0.5);
    EXPECT_EQ(st.s.fireworks.show->nextCue, 0u);
  }
  {
    Stage st;
    startShow(st.s, 5, 90, 30);
    const ShowPlan& plan = *st.s.fireworks.show;
    ASSERT_LT(plan.nextCue, plan.cues.size());
    // Starting late skips the earlier cues instead of launching them: the next is the first at or
    // after 30 s. The line below also needs one cue before that.
    EXPECT_GE(plan.cues[plan.nextCue].time, 30);
    EXPECT_LT(plan.cues[plan.nextCue - 1].time, 30);
  }
  {
    Stage st;
    startShow(st.s, 5, 72.4, 0);
    st.s.pendingWorkerEvents.clear();
    runShow(st.s, 1.0 / 60);
    auto texts = st.texts("fireworks-show-status");
    ASSERT_EQ(texts.size(), 1u);  // the first text comes with the first phase
    // The remaining time is rounded up to whole seconds: 72.4 s less one frame is 72.38 s, shown
    // as 73, or 1:13.
    EXPECT_EQ(texts[0], "Show \xC2\xB7 1:13");
    st.s.pendingWorkerEvents.clear();
    for (int i = 0; i < 600; ++i) runShow(st.s, 1.0 / 60);
    texts = st.texts("fireworks-show-status");
    // 600 frames take the display from 1:12 to 1:03, and a text is sent only when the shown second
    // changes.
    EXPECT_EQ(texts.size(), 10u);  // one a second
    EXPECT_EQ(texts.back(), "Show \xC2\xB7 1:03");
    syncShow(st.s, 60);
    st.s.pendingWorkerEvents.clear();
    runShow(st.s, 0.01);
    // At 60.01 s there are 12.39 s left, shown as 0:13, and the wording has changed to the
    // finale's.
    EXPECT_EQ(st.texts("fireworks-show-status").back(), "Finale \xC2\xB7 0:13");
  }
}

TEST(Show, AForwardSyncLaunchesTheSkippedCuesInOneFrame) {
  Stage st;
  startShow(st.s, 9, 120, 0);
  runShow(st.s, 0.01);
  const ShowPlan& plan = *st.s.fireworks.show;
  const std::size_t due = static_cast<std::size_t>(std::count_if(
      plan.cues.begin(), plan.cues.end(), [](const ShowCue& c) { return c.time <= 10.01; }));
  const std::size_t queued = st.s.fireworks.launchQueue.size();
  syncShow(st.s, 10);
  runShow(st.s, 0.01);
  EXPECT_EQ(plan.nextCue, due);
  // The first runShow had already queued one cue, which both queued and due count, hence the -1.
  // No rockets are updated here, so nothing leaves the queue in between.
  EXPECT_EQ(st.s.fireworks.launchQueue.size(), queued + due - 1);
  for (const auto& e : st.s.fireworks.launchQueue) EXPECT_TRUE(e->fromShow);
  // A stop removes the show's waiting explosions and says so.
  stopShow(st.s, true);
  EXPECT_TRUE(st.s.fireworks.launchQueue.empty());
  EXPECT_EQ(st.texts("fireworks-show-status").back(), "Show stopped");
}

TEST(Show, AHugeDurationStopsBuildingAtTheCueBound) {
  Stage st;
  const ShowPlan plan = buildShowPlan(st.s, 3, 1e12);
  EXPECT_EQ(plan.cues.size(), kMaxShowCues);
  // The bound still covers more than three hours of show, so only longer ones are cut.
  EXPECT_GT(plan.cues.back().time, 3 * 3600);
}

// ---- Pointers ----

TEST(Pointers, TouchesUpToTheLimitEachWithAFireworkAndALabel) {
  for (bool lite : {false, true}) {
    Stage st(lite);
    const std::size_t limit = lite ? 2 : 5;
    // One touch more than the limit; the last must leave no pointer, no firework and no label.
    for (std::size_t i = 0; i <= limit; ++i) touchBegin(st.s, std::int64_t(i), 100.0 + i, 100);
    EXPECT_EQ(st.s.fireworks.pointers.size(), limit);
    EXPECT_EQ(st.s.fireworks.launchQueue.size(), limit);
    EXPECT_EQ(st.texts("touch-fx-label").size(), limit);
    EXPECT_EQ(st.texts("click-fx-label").size(), limit);
    EXPECT_EQ(st.s.fireworks.touchCount, int(limit));
    EXPECT_FLOAT_EQ(st.s.fireworks.touches[0][0], 100.0f / 800);
    // Touches are stored as fractions of the viewport with y turned upward: 100 of 450 from the
    // top becomes about 0.778.
    EXPECT_FLOAT_EQ(st.s.fireworks.touches[0][1], 1 - 100.0f / 450);
  }
}

TEST(Pointers, PressingTheSameIdAgainReleasesTheFirstFirework) {
  Stage st;
  touchBegin(st.s, 7, 100, 100);
  // A shared copy keeps the first firework readable after its pointer entry has been replaced.
  const auto first = st.s.fireworks.pointers[0].explosion;
  touchBegin(st.s, 7, 200, 100);
  ASSERT_EQ(st.s.fireworks.pointers.size(), 1u);
  EXPECT_FALSE(first->held);
  EXPECT_TRUE(st.s.fireworks.pointers[0].explosion->held);
  // Moving a held strobe toward the top keeps it low.
  st.s.fireworks.pointers[0].explosion->kind = 6;
  // Pixel y 0 is the top edge, but the strobe limit of -0.2 applies to moves as it does to new
  // explosions.
  touchMove(st.s, 7, 400, 0);
  EXPECT_NEAR(st.s.fireworks.pointers[0].explosion->y, -0.2 * st.H(), 1e-9);
  touchEnd(st.s, 7);
  EXPECT_EQ(st.s.touchEffectIndex, 0);
  EXPECT_EQ(st.s.fireworks.touchCount, 0);
}

TEST(Pointers, TheRandomTouchEffectIsNeverOneOrNineAndForcedValuesAreKept) {
  Stage st;
  std::set<int> seen;
  for (int i = 0; i < 300; ++i) {
    touchBegin(st.s, 1, 100, 100);
    // Noted before touchEnd, which puts the index back to 0 and would hide the effect chosen.
    seen.insert(st.s.touchEffectIndex);
    touchEnd(st.s, 1);
  }
  // Equality checks both sides: 1 and 9 never come up, and each of the other eight does within 300
  // touches.
  EXPECT_EQ(seen, (std::set<int>{0, 2, 3, 4, 5, 6, 7, 8}));
  st.s.forcedTouchEffect = 9;
  st.s.pendingWorkerEvents.clear();
  touchBegin(st.s, 1, 100, 100);
  EXPECT_EQ(st.texts("touch-fx-label").back(), "Subtle Thermal Surge");
  touchEnd(st.s, 1);
  // A forced 1 is the exception among the forced values: another effect has to take its place.
  st.s.forcedTouchEffect = 1;
  for (int i = 0; i < 50; ++i) {
    touchBegin(st.s, 1, 100, 100);
    EXPECT_NE(st.s.touchEffectIndex, 1);
    touchEnd(st.s, 1);
  }
}

TEST(Pointers, ReactionBlastsAreTheSameOnEveryClientFromTheSeed) {
  Stage a(false, 1);
  Stage b(false, 50505);
  nextRandom(b.s.random);
  // With cycling off on one stage, equal results show that the pattern comes from the seed and not
  // from the click settings.
  b.s.clickCycle = false;
  reactionBlast(a.s, 400, 200, 23);
  reactionBlast(b.s, 400, 200, 23);
  const auto& ea = *a.s.fireworks.launchQueue.back();
  const auto& eb = *b.s.fireworks.launchQueue.back();
  EXPECT_EQ(ea.kind, eb.kind);
  EXPECT_EQ(ea.pattern, 3);
  EXPECT_EQ(eb.pattern, 3);
  EXPECT_EQ(ea.hue, eb.hue);
  EXPECT_EQ(ea.layerHues, eb.layerHues);
  EXPECT_EQ(ea.silent, eb.silent);
  EXPECT_EQ(a.texts("click-fx-label"), b.texts("click-fx-label"));
  EXPECT_EQ(a.s.clickIndex, 3);
  EXPECT_TRUE(a.s.clickCycle);
  // Each stage keeps its own cycling setting, on for a and off for b, although the blast sets the
  // click index.
  EXPECT_FALSE(b.s.clickCycle);
  EXPECT_EQ(a.s.random.seededDepth, 0);
}

TEST(Pointers, ClickEffectChoosesThePatternOrRestoresCycling) {
  Stage st;
  clickEffect(st.s, 13);
  EXPECT_FALSE(st.s.clickCycle);
  // A number past the last pattern wraps round: 13 selects 3.
  EXPECT_EQ(st.s.clickIndex, 3);
  // Choosing a pattern launches nothing, so the label has the pattern's name alone, without an
  // explosion kind before it.
  EXPECT_EQ(st.texts("click-fx-label"), (std::vector<std::string>{"Tesla Needle Spores"}));
  st.s.pendingWorkerEvents.clear();
  clickEffect(st.s, -1);
  EXPECT_TRUE(st.s.clickCycle);
  EXPECT_TRUE(st.texts("click-fx-label").empty());
}

TEST(Pointers, HoverStartsWhereItReappearsAndTheSpringStepIsCapped) {
  Stage st;
  hoverMove(st.s, 100, 100);
  // One second of steps gives the hover a state that must not carry over to its next appearance.
  for (int i = 0; i < 60; ++i) hoverStep(st.s, 1.0 / 60);
  hoverLeave(st.s);
  EXPECT_EQ(st.s.fireworks.touchCount, 0);
  hoverMove(st.s, 700, 300);
  // It appears at the pointer at once and at rest, rather than sweeping over from where it left.
  EXPECT_EQ(st.s.fireworks.hover.x, 700);
  EXPECT_EQ(st.s.fireworks.hover.vx, 0);
  hoverMove(st.s, 0, 300);
  hoverStep(st.s, 0.5);
  // One step of at most 0.05 s: v = −700·55·0.05, x moves by v·0.05.
  EXPECT_NEAR(st.s.fireworks.hover.vx, -700 * 55 * 0.05, 1e-9);
  // The velocity is updated first and then moves the point: -1925 over 0.05 s is -96.25, so x ends
  // at 603.75. Taking the whole 0.5 s at once would overshoot far past the target.
  EXPECT_NEAR(st.s.fireworks.hover.x, 700 - 700 * 55 * 0.05 * 0.05, 1e-9);
  EXPECT_EQ(st.s.fireworks.touchCount, 1);
}

}  // namespace
}  // namespace qvv
