/*
 * Checks the stage's repeatable random numbers, its grid, colour and view helpers, and the
 * splitting of loops over threads. A StageRandom holds a free stream and a seeded one; while a
 * SeededScope is open, draws come from the seeded stream, and leaving the scope restores what was
 * there before. The helpers are pure functions compared with worked values. The loop tests note
 * which thread ran each index, and the last one replaces the thread starter to force the fallback.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "visualizer_plugin/stage/stage_random.h"

namespace qvv {
namespace {

// The published generator's first outputs (reference values computed apart
// from this code).
TEST(StageRandom, FreeStreamIsMulberry32) {
  struct Row {
    std::uint32_t seed;
    std::uint32_t first[3];
  };
  for (const Row& row : {Row{0, {0x4434b462, 0x00159c37, 0x39285b08}},
                         Row{5, {0xb09516ac, 0xc5d280cf, 0x3842637e}}}) {
    StageRandom r{row.seed, 0, 0};
    for (std::uint32_t expected : row.first) EXPECT_EQ(nextRandomWord(r), expected);
  }
  StageRandom r{0, 0, 0};
  // The word is divided by 2^32, so the result is at least 0 and below 1.
  EXPECT_DOUBLE_EQ(nextRandom(r), 0x4434b462 / 4294967296.0);
}

TEST(StageRandom, SeededScopesRepeatNestAndLeaveTheFreeStreamAlone) {
  StageRandom r{1234, 0, 0};
  // A copy that opens no scopes, used to show that the free stream continues as if the scopes had
  // not been there.
  StageRandom untouched = r;
  std::vector<double> a;
  std::vector<double> b;
  {
    SeededScope scope(r, 5);
    for (int i = 0; i < 4; ++i) a.push_back(nextRandom(r));
  }
  {
    // Only the low 32 bits count.
    SeededScope scope(r, 5 + (std::uint64_t{1} << 32));
    for (int i = 0; i < 4; ++i) b.push_back(nextRandom(r));
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(r.freeWord, untouched.freeWord);
  EXPECT_EQ(r.seededDepth, 0);
  EXPECT_EQ(nextRandom(r), nextRandom(untouched));

  {
    SeededScope outer(r, 0);
    const double first = nextRandom(r);
    // A free stream started at 0 serves as the reference for scope seed 0, and its second draw is
    // used again after the inner scope closes.
    StageRandom zero{0, 0, 0};
    EXPECT_EQ(first, nextRandom(zero));  // seed 0 is ordinary
    const std::uint32_t outerWord = r.seededWord;
    {
      SeededScope inner(r, 99);
      EXPECT_EQ(r.seededDepth, 2);
      nextRandom(r);
    }
    EXPECT_EQ(r.seededDepth, 1);
    EXPECT_EQ(r.seededWord, outerWord);
    EXPECT_EQ(nextRandom(r), nextRandom(zero));
  }
}

TEST(StageRandom, ScopeClosesWhenLeftByAnException) {
  StageRandom r{7, 0, 0};
  try {
    SeededScope scope(r, 3);
    // Unwinding runs the scope's destructor, which must bring the depth back to 0.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(r.seededDepth, 0);
}

TEST(StageHelpers, GridCells) {
  struct Row {
    double u, v;
    int expected;
  };
  // Cells are numbered row by row: (0.5, 0.5) gives column 48 and row 32, so 96 × 32 + 48 = 3120.
  // The case -0.01 matters because plain truncation would put it in column 0.
  for (const Row& row : {Row{0, 0, 0}, Row{1.0, 0.5, -1}, Row{-0.01, 0.5, -1}, Row{0.5, 1.0, -1},
                         Row{0.999, 0.999, 96 * 63 + 95}, Row{0.5, 0.5, 96 * 32 + 48}}) {
    EXPECT_EQ(gridCell(row.u, row.v, 96, 64), row.expected) << row.u << ", " << row.v;
  }
}

TEST(StageHelpers, HslToRgb) {
  auto near = [](Rgb a, Rgb b) {
    EXPECT_NEAR(a.r, b.r, 1e-12);
    EXPECT_NEAR(a.g, b.g, 1e-12);
    EXPECT_NEAR(a.b, b.b, 1e-12);
  };
  near(hslToRgb(0, 1, 0.5), {1, 0, 0});
  near(hslToRgb(1.0 / 3, 1, 0.5), {0, 1, 0});
  // Chroma 0.5 around lightness 0.5 spans 0.25 to 0.75; at a quarter turn red lies halfway, at
  // 0.5.
  near(hslToRgb(0.25, 0.5, 0.5), {0.5, 0.75, 0.25});
  near(hslToRgb(1.25, 0.5, 0.5), hslToRgb(0.25, 0.5, 0.5));
  near(hslToRgb(-0.75, 0.5, 0.5), hslToRgb(0.25, 0.5, 0.5));
  near(hslToRgb(0.6, 1.7, 0.4), hslToRgb(0.6, 1.0, 0.4));
  near(hslToRgb(0.6, 0, 0.3), {0.3, 0.3, 0.3});
}

TEST(StageHelpers, ViewExtentOfTheDefaultCamera) {
  const ViewExtent e = viewExtent(45, 60, 2.0, 800, 400);
  EXPECT_NEAR(e.worldHeight, 49.7056, 1e-4);
  EXPECT_DOUBLE_EQ(e.worldWidth, 2 * e.worldHeight);
  EXPECT_DOUBLE_EQ(e.unitsPerPixelX, e.worldWidth / 800);
  EXPECT_DOUBLE_EQ(e.unitsPerPixelY, e.worldHeight / 400);
}

TEST(ParallelFor, SmallLoopsStayOnTheCallerLargeOnesSplitInAtMostFourChunks) {
  EXPECT_EQ(planParallel(7999, 8).chunks, 1u);
  EXPECT_EQ(planParallel(30000, 1).chunks, 1u);
  const ParallelPlan plan = planParallel(30000, 8);
  EXPECT_EQ(plan.chunks, 4u);
  EXPECT_EQ(plan.length, 7500u);
  EXPECT_EQ(planParallel(9000, 2).chunks, 2u);

  for (std::size_t n : {std::size_t{7999}, std::size_t{30000}}) {
    std::vector<std::thread::id> owner(n);
    parallelFor(
        n, [&](std::size_t i) { owner[i] = std::this_thread::get_id(); }, 8);
    std::set<std::thread::id> threads(owner.begin(), owner.end());
    if (n == 7999) {
      EXPECT_EQ(threads.size(), 1u);
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    } else {
      EXPECT_EQ(threads.size(), 4u);
      EXPECT_EQ(owner[0], std::this_thread::get_id());
      // (i / 7500) × 7500 is the first index of the chunk, for example 7500 for i = 8000, so each
      // chunk must stay on one thread.
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(owner[i], owner[(i / 7500) * 7500]) << i;
    }
  }
}

TEST(ParallelFor, ChunksOfWorkersThatCannotStartRunOnTheCaller) {
  std::vector<int> hits(30000, 0);
  std::vector<std::thread::id> owner(30000);
  parallelFor(
      30000,
      [&](std::size_t i) {
        ++hits[i];
        owner[i] = std::this_thread::get_id();
      },
      8, [](std::thread&, void (*)(void*), void*) { return false; });
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // Exactly one hit per index rules out both a lost chunk and one that is run twice by the
    // fallback.
    ASSERT_EQ(hits[i], 1) << i;
    ASSERT_EQ(owner[i], std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace qvv
