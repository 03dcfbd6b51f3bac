/*
 * Moves doubles over time through pointers, each timeline on its own clock. Timelines join a
 * shared list on creation, and advanceAll steps the active ones and then removes the ended ones.
 * Within a step the tweens run in the order they were added, each writing its values before its
 * callbacks, and the timeline's own completion call comes last.
 */
#include "visualizer_plugin/stage/timeline.h"

#include <algorithm>
#include <cmath>

namespace qvv {

double roundToMillionth(double value) {
  return std::floor(value * 1000000.0 + 0.5) / 1000000.0;
}

double ease(int easing, double p) {
  switch (easing) {
    case kEaseOutQuad:
      return 1 - (1 - p) * (1 - p);
    case kEaseInOutCubic: {
      if (p < 0.5) return 4 * p * p * p;
      // Mirrors the first half: p = 0.75 gives q = 0.5 and a result of 0.9375.
      const double q = 2 * (1 - p);
      return 1 - q * q * q / 2;
    }
    default:
      return p;
  }
}

std::shared_ptr<Timeline> Timeline::create(TimelineList& owner, std::function<void()> onComplete) {
  auto timeline = std::make_shared<Timeline>(owner, std::move(onComplete));
  // The list shares ownership, so a timeline keeps running even if the caller drops the returned
  // pointer.
  owner.push_back(timeline);
  return timeline;
}

Timeline::Timeline(TimelineList& owner, std::function<void()> onComplete)
    : owner_(&owner), onComplete_(std::move(onComplete)) {}

void Timeline::addTween(const void* key, std::vector<TweenValue> values, double duration,
                        int easing, bool cancelSameKey, double start,
                        std::function<void()> onComplete, std::function<void()> onStep) {
  if (cancelSameKey) {
    for (const std::shared_ptr<Timeline>& other : *owner_) {
      if (!other || !other->active_) continue;
      for (Tween& tween : other->tweens_) {
        // Only marked, not erased, so a step that is walking these tweens keeps its indices. The
        // values stay where they were.
        if (tween.key == key && !tween.finished) tween.cancelled = true;
      }
    }
  }
  Tween tween;
  tween.key = key;
  tween.values = std::move(values);
  tween.start = start;
  tween.duration = duration;
  tween.easing = easing;
  tween.onComplete = std::move(onComplete);
  tween.onStep = std::move(onStep);
  tweens_.push_back(std::move(tween));
}

void Timeline::advance(double dt) {
  if (!active_) return;
  time_ += dt;
  // The largest end of the tweens, 0 without any. A duration of 0 or less
  // ends where the tween starts, so that tween still jumps to its values.
  double end = 0;
  for (const Tween& tween : tweens_) {
    // Cancelled tweens count too, so completion still waits for their end time.
    end = std::max(end, tween.start + std::max(tween.duration, 0.0));
  }
  const double t = std::min(end, time_);
  // A tween added by a callback lies past this count and waits for the next advance at the
  // earliest.
  const std::size_t count = tweens_.size();
  for (std::size_t i = 0; i < count && active_; ++i) {
    // By index: a callback may add tweens.
    Tween& tween = tweens_[i];
    if (tween.finished || tween.cancelled || tween.start > t) continue;
    if (!tween.started) {
      for (TweenValue& v : tween.values) v.from = *v.target;
      tween.started = true;
    }
    const double m = tween.duration > 0 ? (t - tween.start) / tween.duration : 1.0;
    const double p = ease(tween.easing, std::clamp(m, 0.0, 1.0));
    for (TweenValue& v : tween.values) *v.target = roundToMillionth(v.from + (v.to - v.from) * p);
    const bool finishedNow = m >= 1;
    if (finishedNow) tween.finished = true;
    // Copies: the callables may change this timeline's tweens.
    std::function<void()> onStep = tween.onStep;
    std::function<void()> onComplete = finishedNow ? tween.onComplete : nullptr;
    // The tween reference must not be used from here on, as a callback that adds a tween can move
    // the vector's storage.
    if (onStep) onStep();
    if (onComplete) onComplete();
  }
  if (active_ && !completed_ && end <= time_) {
    completed_ = true;
    active_ = false;
    std::function<void()> onComplete = onComplete_;
    if (onComplete) onComplete();
  }
}

void advanceAll(TimelineList& list, double dt) {
  const std::size_t count = list.size();
  // Timelines added during the pass wait for the next one. The live size is checked as well, in
  // case a callback shortens the list.
  for (std::size_t i = 0; i < count && i < list.size(); ++i) {
    std::shared_ptr<Timeline> timeline = list[i];  // held through its step
    if (timeline && timeline->active()) timeline->advance(dt);
  }
  std::erase_if(list, [](const std::shared_ptr<Timeline>& t) { return !t || !t->active(); });
}

}  // namespace qvv
