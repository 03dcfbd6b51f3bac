/*
 * Drives tweens by hand with fixed time steps, so each expected value can be worked out exactly
 * and no clock is involved. A test creates a timeline in a list, gives it tweens that write to a
 * local double through its pointer, then steps either that timeline with advance or the whole list
 * with advanceAll. The doubles and counters are captured by pointer or reference, so they must
 * outlive the last step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "visualizer_plugin/stage/timeline.h"

namespace qvv {
namespace {

// One tween of one value from `from` to `to`, advanced by the given steps.
struct ValueRow {
  const char* name;
  // A plain int, so that a row can also pass a number that matches no named easing.
  int easing;
  double duration;
  double from;
  double to;
  // Time deltas passed to advance one after another, not absolute times.
  std::vector<double> steps;
  double expected;
  bool finished;
};

TEST(Timeline, TweenValuesByEasingDurationAndRounding) {
  const std::vector<ValueRow> table = {
      {"linear halfway", kLinear, 2, 0, 10, {1}, 5, false},
      {"ease-out at half", kEaseOutQuad, 2, 0, 1, {1}, 0.75, false},
      {"in-out cubic at half is halfway", kEaseInOutCubic, 2, 0, 1, {1}, 0.5, false},
      {"in-out cubic early", kEaseInOutCubic, 2, 0, 1, {0.5}, 0.0625, false},
      {"unknown easing is linear", 7, 4, 0, 8, {1}, 2, false},
      {"a third to the millionth", kLinear, 1, 0, 1.0 / 3, {0.5, 0.5}, 0.333333, true},
      {"past the end stays at the end", kLinear, 1, 2, 4, {0.7, 0.7}, 4, true},
      {"zero duration jumps", kLinear, 0, 1, 9, {0}, 9, true},
      {"negative duration jumps", kEaseOutQuad, -1, 1, 9, {0.01}, 9, true},
  };
  for (const ValueRow& row : table) {
    SCOPED_TRACE(row.name);
    TimelineList list;
    double value = row.from;
    auto t = Timeline::create(list);
    t->addTween(&value, {{&value, row.to}}, row.duration, row.easing, false);
    for (double dt : row.steps) t->advance(dt);
    EXPECT_DOUBLE_EQ(value, row.expected);
    // A finished tween is still in tweens() at its old index, which this check relies on.
    EXPECT_EQ(t->tweens()[0].finished, row.finished);
  }
}

TEST(Timeline, SecondTweenOfAKeyTakesOverFromWhereTheFirstStands) {
  TimelineList list;
  double value = 0;
  auto first = Timeline::create(list);
  first->addTween(&value, {{&value, 10}}, 10, kLinear, true);
  advanceAll(list, 4);
  ASSERT_DOUBLE_EQ(value, 4);
  auto second = Timeline::create(list);
  second->addTween(&value, {{&value, 0}}, 2, kLinear, true);
  // The first tween is cancelled as soon as the second is added, before any further step. Both
  // pass true as the fifth argument and share the key &value.
  EXPECT_TRUE(first->tweens()[0].cancelled);
  advanceAll(list, 1);
  EXPECT_DOUBLE_EQ(value, 2);  // from 4 towards 0, not disturbed by the first
  advanceAll(list, 1);
  EXPECT_DOUBLE_EQ(value, 0);
  EXPECT_FALSE(second->active());
}

TEST(Timeline, LaterTweenCapturesItsStartValueWhenItStarts) {
  TimelineList list;
  double value = 1;
  auto t = Timeline::create(list);
  t->addTween(&value, {{&value, 3}}, 1, kLinear, false, /*start=*/2);
  t->advance(1);
  EXPECT_DOUBLE_EQ(value, 1);
  value = 2;  // changed before the tween starts
  // Time goes from 1 to 2.5, which is 0.5 past the start, so the value is halfway from 2 to 3. A
  // start value captured when the tween was added would give 2 instead.
  t->advance(1.5);
  EXPECT_DOUBLE_EQ(value, 2.5);
}

TEST(Timeline, CompletionCallsOnceAndNeverAfterAStop) {
  TimelineList list;
  int completed = 0;
  int tweenDone = 0;
  int steps = 0;
  double value = 0;
  auto t = Timeline::create(list, [&] { ++completed; });
  t->addTween(
      &value, {{&value, 1}}, 0.5, kLinear, false, 0, [&] { ++tweenDone; }, [&] { ++steps; });
  // The tween ends on the second of the four steps, so the last two must not call anything again.
  for (int i = 0; i < 4; ++i) t->advance(0.25);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(tweenDone, 1);
  EXPECT_EQ(completed, 1);
  EXPECT_TRUE(t->completed());

  int stoppedCompleted = 0;
  auto s = Timeline::create(list, [&] { ++stoppedCompleted; });
  s->addTween(&value, {{&value, 5}}, 1, kLinear, false);
  s->advance(0.5);
  s->stop();
  s->advance(1);
  EXPECT_EQ(stoppedCompleted, 0);
  EXPECT_DOUBLE_EQ(value, 3);  // from 1 halfway to 5, and no further

  int empty = 0;
  auto e = Timeline::create(list, [&] { ++empty; });
  // With no tweens, even a zero step completes the timeline. The pass also drops the completed t
  // and the stopped s, although the local pointers still hold them.
  advanceAll(list, 0);
  EXPECT_EQ(empty, 1);
  EXPECT_TRUE(list.empty());
}

// Callbacks may change the timeline they run in: a step callable that adds
// a tween, one that stops the timeline in the middle of its step.
TEST(Timeline, CallbacksMayAddTweensOrStopTheStep) {
  TimelineList list;
  double a = 0;
  double b = 0;
  std::shared_ptr<Timeline> t = Timeline::create(list);
  t->addTween(&a, {{&a, 1}}, 1, kLinear, false, 0, {}, [&] {
    // The size limit bounds the growth, since this callable runs on each step of the first tween.
    if (t->tweens().size() < 40) t->addTween(&b, {{&b, 1}}, 1, kLinear, false);
  });
  t->advance(0.5);
  EXPECT_DOUBLE_EQ(a, 0.5);
  t->advance(0.25);
  // Two steps add at least one tween each to the original one.
  EXPECT_GE(t->tweens().size(), 3u);

  double c = 0;
  double d = 0;
  auto s = Timeline::create(list);
  s->addTween(&c, {{&c, 1}}, 1, kLinear, false, 0, {}, [&] { s->stop(); });
  s->addTween(&d, {{&d, 1}}, 1, kLinear, false);
  s->advance(0.5);
  EXPECT_DOUBLE_EQ(c, 0.5);
  EXPECT_DOUBLE_EQ(d, 0);  // the step ended with the stop
}

TEST(Timeline, AdvanceAllStepsTheTimelinesPresentAndDropsTheInactive) {
  TimelineList list;
  double x = 0;
  std::vector<std::string> order;
  auto a = Timeline::create(list, [&] { order.push_back("a"); });
  a->addTween(&x, {{&x, 1}}, 0.1, kLinear, false);
  auto b = Timeline::create(list, [&] {
    order.push_back("b");
    // Made during the pass: not stepped in it.
    Timeline::create(list, [&] { order.push_back("c"); });
  });
  auto keep = Timeline::create(list);
  keep->addTween(&x, {{&x, 1}}, 10, kLinear, false);
  advanceAll(list, 0.2);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  // What remains is keep, with 10 to run, and the newly made timeline, which completes in the next
  // pass.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], keep);
  advanceAll(list, 0.1);
  EXPECT_EQ(order.back(), "c");
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace qvv
