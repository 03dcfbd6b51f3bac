/*
 * Checks the proof of work from three sides. The digest test runs on fixed bytes, the solver is
 * compared with the checker counter by counter, and the limits must end a search that is too long.
 * A solution is the counter as decimal text.
 */
#include "v2_client/pow.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qv::v2 {
namespace {

TEST(Pow, ZeroNibbleTest) {
  struct Case {
    // Difficulty counts zero hex digits from the front: 00 0f starts with three and passes 3,
    // while 00 10 has a 1 as its third digit and fails.
    std::array<std::uint8_t, 4> head;
    int difficulty;
    bool passes;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x0f, 0xff, 0xff}, 3, true}, {{0x00, 0x10, 0x00, 0x00}, 3, false},
      {{0x00, 0x00, 0xff, 0xff}, 4, true}, {{0x00, 0x01, 0x00, 0x00}, 4, false},
      {{0x0f, 0x00, 0x00, 0x00}, 1, true}, {{0x10, 0x00, 0x00, 0x00}, 1, false},
      {{0x00, 0x00, 0x00, 0x00}, 8, true}, {{0x00, 0x00, 0x00, 0x01}, 8, false},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 32> digest{};
    std::copy(c.head.begin(), c.head.end(), digest.begin());
    // A non-zero last byte shows that the digits after the required ones do not matter, even at
    // difficulty 8.
    digest[31] = 0xff;
    EXPECT_EQ(hasZeroNibbles(digest, c.difficulty), c.passes)
        << "difficulty " << c.difficulty << " head " << int(c.head[0]) << "," << int(c.head[1]);
  }
}

TEST(Pow, FindsTheFirstPassingCounter) {
  for (int difficulty : {1, 2, 3, 4}) {
    const auto solution = solvePow("abc123", difficulty);
    ASSERT_TRUE(solution) << difficulty;
    EXPECT_TRUE(checkPow("abc123", difficulty, *solution));
    // No smaller counter passes: the solution is the first one.
    const long first = std::stol(*solution);
    for (long i = 0; i < first; ++i) {
      EXPECT_FALSE(checkPow("abc123", difficulty, std::to_string(i))) << i;
    }
  }
  EXPECT_FALSE(checkPow("abc123", 1, "007"));  // leading zeros are not the decimal form
}

TEST(Pow, LimitsEndTheSearchWithoutASolution) {
  // Difficulty 8 needs about 4e9 candidates: both limits stop it first.
  EXPECT_FALSE(solvePow("n", 8, PowLimits{1000, std::chrono::seconds(5)}));
  // Five billion tries cannot be used up in a millisecond, so here the time limit has to end the
  // search.
  EXPECT_FALSE(solvePow("n", 8, PowLimits{5'000'000'000, std::chrono::microseconds(1000)}));
}

}  // namespace
}  // namespace qv::v2
