/*
 * Tests that a run of slow frames lowers stage quality step by step, and that the reported average
 * covers complete 60-frame windows. Batches go either straight into the governor or through a
 * timing source it attaches to and detaches from.
 */
#include <gtest/gtest.h>

#include <vector>

#include "games_ui/stage/style/quality_governor.h"

namespace qv::stage {
namespace {

// Builds runs of (count, milliseconds) as microsecond timings, with starts 100 ms apart.
std::vector<FrameTiming> frames(std::initializer_list<std::pair<int, double>> runs) {
  std::vector<FrameTiming> out;
  std::int64_t t = 0;
  for (const auto& [n, ms] : runs) {
    for (int i = 0; i < n; ++i) {
      out.push_back({t, t + static_cast<std::int64_t>(ms * 1000)});
      t += 100'000;
    }
  }
  return out;
}

std::vector<FrameTiming> alternating(int n) {
  std::vector<FrameTiming> out;
  for (int i = 0; i < n; ++i) out.push_back({0, i % 2 == 0 ? 25'000 : 10'000});
  return out;
}

TEST(QualityGovernor, StepTable) {
  struct Case {
    const char* name;
    std::vector<FrameTiming> batch;
    StageQuality quality;
    int notifications;
  };
  // Each slow frame adds one and each fast frame takes one off; 90 steps down and starts a new
  // count. So 89 slow, 1 fast and 1 slow reach 89, and one more slow reaches 90. At minimal,
  // further slow frames notify nobody.
  const std::vector<Case> cases = {
      {"89 slow", frames({{89, 25}}), StageQuality::full, 0},
      {"90 slow", frames({{90, 25}}), StageQuality::lite, 1},
      {"180 slow", frames({{180, 25}}), StageQuality::minimal, 2},
      {"400 slow", frames({{400, 25}}), StageQuality::minimal, 2},
      {"alternating", alternating(5000), StageQuality::full, 0},
      {"20 ms is fast", frames({{500, 20}}), StageQuality::full, 0},
      {"fast cancels one slow", frames({{89, 25}, {1, 10}, {1, 25}}), StageQuality::full, 0},
      {"then one more", frames({{89, 25}, {1, 10}, {2, 25}}), StageQuality::lite, 1},
  };
  for (const auto& c : cases) {
    QualityGovernor g;
    int heard = 0;
    auto sub = g.listen([&] { ++heard; });
    g.onTimings(c.batch);
    EXPECT_EQ(g.quality(), c.quality) << c.name;
    EXPECT_EQ(heard, c.notifications) << c.name;
  }
}

TEST(QualityGovernor, AverageOfCompleteWindowsAndAttachment) {
  QualityGovernor g;
  ReportedFrameTimings timings;
  const auto first = frames({{59, 10}});
  timings.report(first);
  EXPECT_EQ(g.averageMs(), 0);  // not attached yet
  g.attach(timings);
  // The second attach must not register twice, or the 59 frames below would count as 118 and
  // complete a window.
  g.attach(timings);
  timings.report(first);
  EXPECT_EQ(g.averageMs(), 0);
  timings.report(frames({{1, 70}}));
  EXPECT_DOUBLE_EQ(g.averageMs(), (59 * 10 + 70) / 60.0);
  g.detach();
  timings.report(frames({{60, 30}}));
  EXPECT_DOUBLE_EQ(g.averageMs(), 11.0);
  EXPECT_FALSE(g.attached());
}

}  // namespace
}  // namespace qv::stage
