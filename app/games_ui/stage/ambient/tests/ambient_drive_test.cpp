/*
 * Drives AmbientDrive by hand-picked clock values and checks the time, boost and density that come
 * out. The drive's public fields are set directly to start from a known boost. The global operator
 * new is replaced by a counting one, so that one test can show that step() does not allocate. Each
 * test gets its own flash governor and drive, while the placement intensity is shared and is put
 * back after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/model/placement_tune.h"

namespace {
// Counts for the whole program, so only the difference between two readings says something.
std::atomic<long> allocations{0};
}

// The replacements pair malloc with free; GCC cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++allocations;
  // malloc(0) may return null, which would pass for a lack of memory, so one byte is asked for.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized form must also end in free, as the compiler may call either one.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace qv::stage {
namespace {

class AmbientDriveTest : public ::testing::Test {
 protected:
  void TearDown() override { PlacementTune::level().set(PlacementIntensity::hero); }
  // Declared before the drive, which keeps a pointer to it, so it is destroyed after it.
  fx::FlashGovernor flashes;
  AmbientDrive drive{&flashes};
};

TEST_F(AmbientDriveTest, FirstStepOnlyLearnsTheClockAndJumpsAreCapped) {
  EXPECT_EQ(drive.step(12.0, StageQuality::full).time, 7.3);
  EXPECT_EQ(drive.lastClock, 12.0);
  drive.boost = 0.5;
  drive.step(12.5, StageQuality::full);
  // The 0.5 s jump is cut to 0.1 s, and the boost of 0.5 speeds it up by 1 + 0.1 * 0.5 = 1.05.
  EXPECT_NEAR(drive.time, 7.3 + 0.1 * 1.05, 1e-12);
  // A second painter in the same frame sees dt = 0.
  EXPECT_NEAR(drive.step(12.5, StageQuality::full).time, 7.3 + 0.105, 1e-12);
  // The clock going back moves nothing.
  drive.step(11.0, StageQuality::full);
  EXPECT_NEAR(drive.time, 7.405, 1e-12);
}

TEST_F(AmbientDriveTest, IntensityAndQualitySetPaceStrengthAndDensity) {
  // Intensity and quality multiply: calm with lite has a density of 0.6 * 0.65 = 0.39.
  struct Case {
    PlacementIntensity level;
    StageQuality quality;
    double pace, strength, density;
  } cases[] = {
      {PlacementIntensity::calm, StageQuality::full, 0.7, 0.7, 0.6},
      {PlacementIntensity::calm, StageQuality::lite, 0.7, 0.7, 0.39},
      {PlacementIntensity::standard, StageQuality::full, 1, 1, 0.85},
      {PlacementIntensity::hero, StageQuality::lite, 1, 1, 0.65},
      {PlacementIntensity::wild, StageQuality::full, 1, 1.15, 1.25},
      {PlacementIntensity::hero, StageQuality::minimal, 0, 1, 0.35},  // frozen
  };
  for (const auto& c : cases) {
    PlacementTune::level().set(c.level);
    AmbientDrive d(&flashes);
    // The first step only sets the clock; the second moves 0.05 s, under the cap, so the time
    // gained is pace * 0.05.
    d.step(1.0, c.quality);
    const AmbientFrame& f = d.step(1.05, c.quality);
    EXPECT_NEAR(f.density, c.density, 1e-12) << int(c.level) << "/" << int(c.quality);
    EXPECT_NEAR(f.strength, c.strength, 1e-12);
    EXPECT_NEAR(f.time - 7.3, c.pace * 0.05, 1e-12);
  }
}

TEST_F(AmbientDriveTest, BoostDecaysAndDropsOut) {
  drive.step(0.0, StageQuality::full);
  drive.boost = 1.0;
  for (int i = 1; i <= 10; ++i) drive.step(0.1 * i, StageQuality::full);
  // Ten steps of 0.1 s make 1 s, and 1 / 2.5 gives the exponent 0.4.
  EXPECT_NEAR(drive.boost, std::exp(-0.4), 1e-9);
  // Just under the cut-off of 0.01, so a single step clears it.
  drive.boost = 0.009;
  drive.step(1.1, StageQuality::full);
  EXPECT_EQ(drive.boost, 0);
}

TEST_F(AmbientDriveTest, FrozenOrFlashlessDropsTheBoost) {
  drive.step(3.0, StageQuality::full);
  drive.step(3.1, StageQuality::full);
  const double t = drive.time;
  drive.boost = 0.8;
  const AmbientFrame& minimal = drive.step(9.0, StageQuality::minimal);
  EXPECT_EQ(minimal.time, 7.3);
  EXPECT_EQ(drive.boost, 0);
  EXPECT_EQ(drive.time, t);  // kept for when motion comes back
  drive.boost = 0.8;
  EXPECT_EQ(drive.step(std::nullopt, StageQuality::full).time, 7.3);
  EXPECT_EQ(drive.boost, 0);
  drive.boost = 0.8;
  flashes.enabled = false;
  // The clock runs at full quality here, so only the disabled flashes can drop the boost.
  drive.step(9.05, StageQuality::full);
  EXPECT_EQ(drive.boost, 0);
}

TEST_F(AmbientDriveTest, StepAllocatesNothing) {
  drive.step(0.0, StageQuality::full);
  drive.boost = 1;
  // Read after a first step, so anything set up at first use is not counted.
  const long before = allocations.load();
  for (int i = 1; i < 100; ++i)
    drive.step(i * 0.016, i % 2 ? StageQuality::full : StageQuality::lite);
  // Takes the resting branch as well, which the loop does not reach.
  drive.step(std::nullopt, StageQuality::minimal);
  EXPECT_EQ(allocations.load(), before);
}

TEST_F(AmbientDriveTest, MomentsLiftTheBoostOncePerSpellWhileFlashesAreAllowed) {
  drive.onEvent(StageEvent::hit, 10.0);
  EXPECT_DOUBLE_EQ(drive.boost, 0.7);
  drive.boost = 0.2;
  drive.onEvent(StageEvent::hit, 11.0);  // 1 s later: held
  EXPECT_DOUBLE_EQ(drive.boost, 0.2);
  // Passes because the gap runs from the hit at 10; the held one at 11 did not restart it.
  drive.onEvent(StageEvent::win, 12.0);
  EXPECT_DOUBLE_EQ(drive.boost, 1.0);
  drive.onEvent(StageEvent::move, 14.0);  // weaker: the boost stays
  EXPECT_DOUBLE_EQ(drive.boost, 1.0);
  EXPECT_DOUBLE_EQ(drive.lastBoostAt, 14.0);

  AmbientDrive quiet(&flashes);
  // An event without a strength returns early and leaves the gap untouched too.
  quiet.onEvent(StageEvent::turnStart, 0);
  EXPECT_DOUBLE_EQ(quiet.boost, 0);
  EXPECT_DOUBLE_EQ(quiet.lastBoostAt, -99);
  flashes.enabled = false;  // calm intensity, reduced motion
  quiet.onEvent(StageEvent::win, 5);
  EXPECT_DOUBLE_EQ(quiet.boost, 0);
}

}  // namespace
}  // namespace qv::stage
