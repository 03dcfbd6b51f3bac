#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/callback_error.h"
#include "base/thread_safe_poster.h"

namespace qv::base {
namespace {

TEST(QueuedPoster, RunsWorkFromOtherThreadsOnlyWhenDrainedInOrderOfPosting) {
  QueuedPoster poster;
  std::vector<int> ran;
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i) poster.post([&ran, i] { ran.push_back(i); });
  });
  a.join();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(poster.pending(), 1000u);
  // Work posted while draining runs in the same drain; a throwing one is
  // reported and the rest still run.
  int reported = 0;
  ScopedCallbackErrorHandler handler([&](auto, auto) { ++reported; });
  poster.post([&] { throw std::runtime_error("x"); });
  poster.post([&] { poster.post([&] { ran.push_back(-1); }); });
  EXPECT_EQ(poster.drain(), 1003u);
  ASSERT_EQ(ran.size(), 1001u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_EQ(ran.back(), -1);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(poster.drain(), 0u);
}

}  // namespace
}  // namespace qv::base
