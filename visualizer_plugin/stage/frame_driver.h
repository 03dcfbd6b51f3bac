// Turns the render time of each engine frame into the stage's frame step:
// advances the timelines (also while hidden or paused), runs the ten
// phases in slot order, and reports the frame rate twice a second over
// the frames drawn since the last report or the last pause.
#pragma once

#include <string>

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

class FrameSteps {
 public:
  virtual ~FrameSteps() = default;
  virtual void phase1(double dt) = 0;  // pointer spring
  virtual void phase2(double dt) = 0;  // wind
  virtual void phase3(double dt) = 0;  // flow and voice
  virtual void phase4(double dt) = 0;  // show
  virtual void phase5(double dt) = 0;  // rockets
  virtual void phase6(double dt) = 0;  // rocket smoke
  virtual void phase7(double dt) = 0;  // sparks and explosions
  virtual void phase8(double dt) = 0;  // smoke
  virtual void phase9(double dt) = 0;  // GPU update
  virtual void phase10() = 0;          // GPU output
};

class FrameDriver {
 public:
  static constexpr double kMaxStep = 0.1;
  static constexpr double kLongGap = 0.5;
  static constexpr double kGapStep = 0.033;
  static constexpr double kFpsWindow = 0.5;

  FrameDriver(StageState& state, FrameSteps& steps) : state_(state), steps_(steps) {}
  // 1 when the phases ran, 0 while paused or hidden.
  int driveFrame(double time);
  void resume() { state_.paused = false; }
  double lastStep() const { return dt_; }

 private:
  StageState& state_;
  FrameSteps& steps_;
  bool started_ = false;
  double startTime_ = 0;
  double elapsed_ = 0;
  double windowStart_ = -1;
  int frames_ = 0;
  bool hasLast_ = false;
  double lastTime_ = -1;
  double dt_ = 0;
};

// A worker event for the application after this frame, with a number of 0.
void postWorkerEvent(StageState& state, std::string label, std::string text, bool active);

}  // namespace qvv
