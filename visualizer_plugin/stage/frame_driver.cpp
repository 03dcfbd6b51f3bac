/*
 * Turns absolute frame times into two separate steps. The timelines get the gap since the previous
 * call; the ten phases get a clamped step measured from the first drawn frame, and only while the
 * stage is shown and running. Frame rate reports and posted events queue in the same pending list.
 */
#include "visualizer_plugin/stage/frame_driver.h"

#include <algorithm>
#include <cmath>

namespace qvv {

void postWorkerEvent(StageState& state, std::string label, std::string text, bool active) {
  PendingWorkerEvent e;
  e.label = std::move(label);
  e.text = std::move(text);
  e.flag = active;
  state.pendingWorkerEvents.push_back(std::move(e));
}

int FrameDriver::driveFrame(double time) {
  if (hasLast_) {
    double gap = std::max(0.0, time - lastTime_);
    // A 2-second stall moves the timelines by 0.033, so they do not jump.
    if (gap > kLongGap) gap = kGapStep;
    advanceAll(state_.timelines, gap);
  }
  hasLast_ = true;
  lastTime_ = time;
  if (state_.paused || state_.hidden) {
    // A rate that averaged the time nothing was drawn would read low after
    // every dialog that covered the stage.
    windowStart_ = -1;
    frames_ = 0;
    return 0;
  }
  if (windowStart_ < 0) windowStart_ = time;
  frames_ += 1;
  if (time - windowStart_ >= kFpsWindow) {
    PendingWorkerEvent fps;
    fps.label = "fps";
    fps.value = std::floor(frames_ / (time - windowStart_) + 0.5);
    state_.pendingWorkerEvents.push_back(std::move(fps));
    windowStart_ = time;
    frames_ = 0;
  }
  if (!started_) {
    started_ = true;
    startTime_ = time;
  }
  const double e = time - startTime_;
  // elapsed_ stands still while paused or hidden, so the next step would span the whole pause; the
  // clamp holds it to 0.1.
  dt_ = std::clamp(e - elapsed_, 0.0, kMaxStep);
  elapsed_ = e;
  steps_.phase1(dt_);
  steps_.phase2(dt_);
  steps_.phase3(dt_);
  steps_.phase4(dt_);
  steps_.phase5(dt_);
  steps_.phase6(dt_);
  steps_.phase7(dt_);
  steps_.phase8(dt_);
  steps_.phase9(dt_);
  steps_.phase10();
  return 1;
}

}  // namespace qvv
