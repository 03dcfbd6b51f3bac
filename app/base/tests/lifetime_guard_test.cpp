/*
 * Checks that a token reads true while its guard lives and has not been invalidated since the
 * token was taken. AttemptCounter gives the same promise per attempt: starting a new one or
 * cancelling turns off the token handed out before.
 */
#include "base/lifetime_guard.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/attempt_counter.h"

namespace qv::base {
namespace {

TEST(LifetimeGuard, TokensFollowTheOwner) {
  EXPECT_FALSE(LifetimeToken{});
  // Declared outside the block so that it outlives the guard: the copy must go false together with
  // the original.
  LifetimeToken kept;
  {
    LifetimeGuard guard;
    LifetimeToken t = guard.token();
    kept = t;
    EXPECT_TRUE(t);
    EXPECT_TRUE(kept);
  }
  EXPECT_FALSE(kept);
}

TEST(LifetimeGuard, InvalidateEndsOnlyEarlierTokens) {
  LifetimeGuard guard;
  LifetimeToken before = guard.token();
  guard.invalidate();
  LifetimeToken after = guard.token();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
}

TEST(AttemptCounter, OnlyTheNewestAttemptCounts) {
  auto attempts = std::make_unique<AttemptCounter>();
  EXPECT_EQ(attempts->current(), 0u);
  EXPECT_FALSE(attempts->token());

  LifetimeToken first = attempts->begin();
  EXPECT_EQ(attempts->current(), 1u);
  EXPECT_TRUE(first);
  EXPECT_TRUE(attempts->token());

  LifetimeToken second = attempts->begin();
  EXPECT_EQ(attempts->current(), 2u);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);

  attempts->cancel();
  EXPECT_EQ(attempts->current(), 0u);
  EXPECT_FALSE(second);
  EXPECT_FALSE(attempts->token());

  LifetimeToken third = attempts->begin();
  EXPECT_EQ(attempts->current(), 3u);  // numbers keep counting after a cancel
  EXPECT_FALSE(second);
  // Destroying the counter ends the newest token as well, without a cancel().
  attempts.reset();
  EXPECT_FALSE(third);
}

}  // namespace
}  // namespace qv::base
