/*
 * Pins the seeded generator to exact numbers, because a session restored from its stored state
 * must go on with the same draws. The tests compare known outputs, then show how 64-bit seeds and
 * states shrink to 32 bits. Reading the state back tells which calls draw and which leave the
 * sequence alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "games_core/errors.h"
#include "games_core/seeded_random.h"

namespace qv::games {
namespace {

TEST(SeededRandom, KnownVectors) {
  SeededRandom r(1);
  EXPECT_EQ(r.nextUint32(), 270369u);
  EXPECT_EQ(r.nextUint32(), 67634689u);

  // A new generator, since r has already drawn twice. The result fits a walk down from the last
  // index: 270369 % 5 is 4 and leaves 4 in place, then 67634689 % 4 is 1 and swaps 3 with 1.
  SeededRandom s(1);
  std::vector<int> list = {0, 1, 2, 3, 4};
  EXPECT_EQ(&s.shuffle(list), &list);
  EXPECT_EQ(list, (std::vector<int>{2, 3, 0, 1, 4}));
}

TEST(SeededRandom, SeedsUseTheirLow32Bits) {
  struct Case {
    std::int64_t seed;
    std::uint32_t state;
  };
  const Case cases[] = {
      {0, 0x9E3779B9u},  {std::int64_t{1} << 32, 0x9E3779B9u},
      {5, 5u},           {(std::int64_t{1} << 32) + 5, 5u},
      {-1, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeededRandom(c.seed).state(), c.state) << c.seed;
  }
  SeededRandom a(5), b((std::int64_t{1} << 32) + 5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.nextUint32(), b.nextUint32());
}

TEST(SeededRandom, NextIntRefusesEmptyRangesWithoutDrawing) {
  SeededRandom r(7);
  for (int max : {0, -3}) {
    try {
      r.nextInt(max);
      FAIL() << "max " << max << " accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "max");
      EXPECT_EQ(e.message(), "must be > 0");
    }
    EXPECT_EQ(r.state(), 7u);
  }
  // A range of one still draws.
  EXPECT_EQ(r.nextInt(1), 0);
  EXPECT_NE(r.state(), 7u);
}

TEST(SeededRandom, DerivedDrawsAndStateWrites) {
  SeededRandom r(1);
  // The first draw divided by 2^32, which keeps the result below 1.
  EXPECT_DOUBLE_EQ(r.nextDouble(), 270369 / 4294967296.0);
  EXPECT_TRUE(r.nextBool());  // 67634689 is odd
  r.setState((std::int64_t{3} << 32) | 42);
  EXPECT_EQ(r.state(), 42u);

  // Short lists draw nothing.
  std::vector<int> one = {9};
  std::vector<int> none;
  r.shuffle(one);
  r.shuffle(none);
  EXPECT_EQ(r.state(), 42u);
}

}  // namespace
}  // namespace qv::games
