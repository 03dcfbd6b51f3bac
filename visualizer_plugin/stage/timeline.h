// Tween timelines: each timeline drives doubles of the stage state from the
// value they have when their tween starts to a target, with an easing, and
// may call back on every step and on completion. The stage keeps the list
// of live timelines and advances them once a frame, also while hidden or
// paused.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace qvv {

class Timeline;
using TimelineList = std::vector<std::shared_ptr<Timeline>>;

enum Easing : int { kLinear = 0, kEaseOutQuad = 1, kEaseInOutCubic = 2 };

struct TweenValue {
  double* target = nullptr;
  double to = 0;
  double from = 0;  // captured when the tween starts
};

struct Tween {
  const void* key = nullptr;
  std::vector<TweenValue> values;
  double start = 0;
  double duration = 0;
  int easing = kLinear;
  std::function<void()> onComplete;
  std::function<void()> onStep;
  bool started = false;
  bool finished = false;
  bool cancelled = false;
};

class Timeline {
 public:
  // A new active timeline at time 0, appended to the list.
  static std::shared_ptr<Timeline> create(TimelineList& owner,
                                          std::function<void()> onComplete = {});
  Timeline(TimelineList& owner, std::function<void()> onComplete);

  // With cancelSameKey, every unfinished tween of this key in every active
  // timeline of the owner list is cancelled first.
  void addTween(const void* key, std::vector<TweenValue> values, double duration, int easing,
                bool cancelSameKey, double start = 0, std::function<void()> onComplete = {},
                std::function<void()> onStep = {});
  // Ends it without its completion call.
  void stop() { active_ = false; }
  void advance(double dt);

  bool active() const { return active_; }
  bool completed() const { return completed_; }
  double time() const { return time_; }
  const std::vector<Tween>& tweens() const { return tweens_; }

 private:
  TimelineList* owner_;
  std::vector<Tween> tweens_;
  std::function<void()> onComplete_;
  double time_ = 0;
  bool active_ = true;
  bool completed_ = false;
};

// Steps every active timeline present when the pass starts, then drops the
// inactive ones, keeping the order of the others.
void advanceAll(TimelineList& list, double dt);

// Values are taken to the nearest millionth at every step.
double roundToMillionth(double value);
double ease(int easing, double p);

}  // namespace qvv
