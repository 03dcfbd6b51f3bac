/*
 * Feeds the ladder made-up inputs with hand-set times in milliseconds and checks the rung, the
 * last message, the boost and the hold reason it answers with. A ladder keeps its state from one
 * update to the next, so the order and the spacing of the updates are part of each case. The first
 * update is the start and picks the rung from the cap; later ones step down on trouble and climb
 * after clean time. The last message belongs to the latest update and is empty when that update
 * changed nothing.
 */
#include "room_media/lean/audio_tier_ladder.h"

#include <gtest/gtest.h>

namespace qv::room_media {
namespace {

// The fields left alone here keep their defaults. Tests take one condition away or add trouble on
// top of this.
AudioTierInput eligiblePair() {
  AudioTierInput in;
  in.automatic = true;
  in.pairEligible = true;
  in.aboveStandardAllowed = true;
  in.directPair = true;
  return in;
}

// The placeholder makes a failed comparison print a readable text instead of reading an empty
// optional.
std::string msg(const AudioTierLadder& l) {
  return l.lastMessage().value_or("<none>");
}

TEST(AudioTierLadder, StartsAtTheCapAndJumpsOnceWhenThePairBecomesEligible) {
  AudioTierLadder eligible;
  EXPECT_EQ(eligible.update(0, eligiblePair()), AudioRung::high);
  EXPECT_EQ(msg(eligible), "start high");
  EXPECT_EQ(eligible.update(100, eligiblePair()), AudioRung::high);
  EXPECT_FALSE(eligible.lastMessage());

  AudioTierLadder later;
  AudioTierInput in = eligiblePair();
  in.pairEligible = false;
  EXPECT_EQ(later.update(0, in), AudioRung::standard64);
  EXPECT_EQ(msg(later), "start standard64");
  // The pair becomes eligible after 1 s, and the rung jumps without the 30 s of clean time an
  // ordinary climb needs.
  in.pairEligible = true;
  EXPECT_EQ(later.update(1000, in), AudioRung::high);
  EXPECT_EQ(msg(later), "music: up to high (pair eligible)");
  // Only once per start: after a step down it climbs the ordinary way.
  in.shed = 26;
  later.update(2000, in);
  in.shed = 0;
  // Only 1 s has passed since the step down at 2000, so the rung stays although the pair is still
  // eligible.
  EXPECT_EQ(later.update(3000, in), AudioRung::standard64);
  EXPECT_FALSE(later.lastMessage());
}

TEST(AudioTierLadder, CapsFollowPreferenceEligibilityAndGroups) {
  struct Case {
    bool automatic, eligible, studioAllowed, aboveStandard;
    AudioRung ceiling, expected;
  };
  // In the third row an eligible pair starts at high although the ceiling says standard64. In the
  // fourth aboveStandardAllowed=false beats a studio ceiling, and in the last automatic mode
  // without an eligible pair stays at standard64 whatever the ceiling.
  const Case cases[] = {
      {false, false, false, true, AudioRung::studio, AudioRung::high},
      {false, true, true, true, AudioRung::studio, AudioRung::studio},
      {false, true, false, true, AudioRung::standard64, AudioRung::high},
      {false, false, true, false, AudioRung::studio, AudioRung::standard64},
      {true, false, true, true, AudioRung::studio, AudioRung::standard64},
  };
  for (const auto& c : cases) {
    AudioTierInput in;
    in.automatic = c.automatic;
    in.pairEligible = c.eligible;
    in.studioAllowed = c.studioAllowed;
    in.aboveStandardAllowed = c.aboveStandard;
    in.ceiling = c.ceiling;
    // A fresh ladder for each row, because the cap picks the starting rung only on the first
    // update.
    AudioTierLadder ladder;
    EXPECT_EQ(ladder.update(0, in), c.expected) << audioRungName(c.ceiling);
  }
  // A server-forwarded group appearing steps an upper rung down.
  AudioTierLadder ladder;
  AudioTierInput in = eligiblePair();
  ladder.update(0, in);
  in.aboveStandardAllowed = false;
  in.pairEligible = false;
  // A lowered cap acts on the next update, here 100 ms after the start, without waiting for any
  // trouble.
  EXPECT_EQ(ladder.update(100, in), AudioRung::standard64);
  EXPECT_EQ(msg(ladder), "capped to standard64");
}

TEST(AudioTierLadder, HeavySheddingStepsDownAndBackoffDoublesAfterFailedClimbs) {
  AudioTierLadder ladder;
  AudioTierInput in;
  in.automatic = false;
  in.ceiling = AudioRung::high;
  in.aboveStandardAllowed = true;
  in.directPair = false;
  std::int64_t now = 0;
  EXPECT_EQ(ladder.update(now, in), AudioRung::high);
  in.shed = 26;
  now += 100;
  EXPECT_EQ(ladder.update(now, in), AudioRung::standard64);
  EXPECT_EQ(msg(ladder), "down to standard64 (shed 26), next climb in 30 s");
  // The first step down holds for 30 s. A climb that fails soon doubles that to 60, 120 and 240,
  // where it stays.
  const std::int64_t expected[] = {60, 120, 240, 240};
  for (const std::int64_t holdS : expected) {
    // Climb back after the hold and 30 s clean, then fail within 60 s.
    in.shed = 0;
    // In the first round now is 100 and the backoff 30000, so the climb comes at 30100 and fails
    // at 41100. The next climb is then due at 101100.
    std::int64_t climbAt = now + ladder.backoffMs();
    // Clean time runs from the last troubled tick, not from this one, so the climb at climbAt
    // still finds a full 30 s.
    ladder.update(now + 1, in);
    ASSERT_EQ(ladder.update(climbAt, in), AudioRung::high) << msg(ladder);
    EXPECT_EQ(msg(ladder), "up to high after 30 s clean");
    now = climbAt + 11000;  // past the settle time, within 60 s of the climb
    in.shed = 26;
    ladder.update(now, in);
    EXPECT_EQ(msg(ladder),
              "down to standard64 (shed 26), next climb in " + std::to_string(holdS) + " s");
  }
}

TEST(AudioTierLadder, LossNeedsTwoTicksAfterSettleAndStressWaitsForSettle) {
  AudioTierLadder ladder;
  AudioTierInput in = eligiblePair();
  in.directPair = false;
  ladder.update(0, in);
  in.lossPct = 4.0;
  // One tick of 4 % loss only counts; the second in a row steps down.
  EXPECT_EQ(ladder.update(1000, in), AudioRung::high);
  EXPECT_FALSE(ladder.lastMessage());
  EXPECT_EQ(ladder.update(2000, in), AudioRung::standard64);
  EXPECT_EQ(msg(ladder), "down to standard64 (loss 4.0%), next climb in 30 s");
  // At the lowest rung trouble only restarts the clean timer.
  EXPECT_EQ(ladder.update(3000, in), AudioRung::standard64);
  EXPECT_FALSE(ladder.lastMessage());

  AudioTierLadder stressed;
  AudioTierInput s = eligiblePair();
  stressed.update(0, s);
  s.stressed = true;
  s.lossPct = 0;
  // One stressed tick is enough here. A start is not a climb, so it opens no settle time.
  EXPECT_EQ(stressed.update(5000, s), AudioRung::standard64);
  EXPECT_EQ(msg(stressed), "down to standard64 (controller stressed), next climb in 30 s");

  // Within 10 s after a climb stress does not step down.
  AudioTierLadder climbing;
  AudioTierInput c;
  c.automatic = false;
  c.ceiling = AudioRung::studio;
  c.pairEligible = true;
  c.studioAllowed = true;
  c.aboveStandardAllowed = true;
  climbing.update(0, c);  // studio
  c.shed = 30;
  climbing.update(10, c);  // down to high, settle until 10010
  c.shed = 0;
  // The step down at 10 plus the 30 s hold gives 30010, the first tick that may climb.
  ASSERT_EQ(climbing.update(30010, c), AudioRung::studio);
  // The climb settles until 40010, so stress is ignored at 35000 and acts at 40011.
  c.stressed = true;
  EXPECT_EQ(climbing.update(35000, c), AudioRung::studio);
  EXPECT_EQ(climbing.update(40011, c), AudioRung::high);
}

TEST(AudioTierLadder, BoostOnCleanDirectPairAndClearedByLossOrRelay) {
  AudioTierLadder ladder;
  AudioTierInput in = eligiblePair();
  ladder.update(0, in);
  ladder.update(29999, in);
  EXPECT_FALSE(ladder.boost());
  ladder.update(30000, in);
  EXPECT_TRUE(ladder.boost());
  EXPECT_EQ(msg(ladder), "boost 128 kbps (clean direct pair)");
  in.lossPct = 1.0;
  // Loss of 1 % takes the boost at once and restarts the clean time, so it returns 30 s later, at
  // 60100.
  ladder.update(30100, in);
  EXPECT_FALSE(ladder.boost());
  in.lossPct = 0;
  ladder.update(60100, in);
  EXPECT_TRUE(ladder.boost());
  in.directPair = false;
  ladder.update(60200, in);
  EXPECT_FALSE(ladder.boost());
}

TEST(AudioTierLadder, HoldReasonExplainsWhyItDoesNotClimb) {
  AudioTierLadder ladder;
  AudioTierInput in;
  in.automatic = false;
  in.ceiling = AudioRung::studio;
  // Before the first update there is no rung to explain, so the answer is empty.
  EXPECT_FALSE(ladder.holdReason(0, in));

  AudioTierInput a = eligiblePair();
  a.pairEligible = false;
  a.studioAllowed = true;
  ladder.update(0, a);  // standard64, cap standard64
  EXPECT_FALSE(ladder.holdReason(10, a));
  a.pairEligible = true;
  ladder.update(10, a);  // jumps to high, cap high: nothing to climb
  EXPECT_FALSE(ladder.holdReason(20, a));
  a.shed = 30;
  ladder.update(20, a);  // down to standard64, hold 30 s
  a.shed = 3;
  a.lossPct = 1.5;
  // The step down at 20 holds until 30020, which is 29000 ms away at 1020. The text names what
  // blocks the climb first and then lists the whole state, so shed and loss appear twice.
  EXPECT_EQ(*ladder.holdReason(1020, a),
            "shed=3, lossPct=1.50, cleanForMs=1000, holdUntil=+29000ms rung=standard64 cap=high "
            "shed=3 lossPct=1.50 stressed=false cleanForMs=1000 holdUntil=+29000ms "
            "ceiling=standard64");
  a.shed = 0;
  a.lossPct = 0;
  // The hold is over but no update has run since, so the rung is still low and the reason says
  // that nothing blocks. rfind with position 0 tests for a prefix.
  EXPECT_EQ(ladder.holdReason(40020, a)->rfind("none false (climbs on this tick) rung=", 0), 0u);
}

}  // namespace
}  // namespace qv::room_media
