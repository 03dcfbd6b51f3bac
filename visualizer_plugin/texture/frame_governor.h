// How much the render thread draws: a ladder of steps, each a detail (the
// factor on the stage's render scale and on its scene image) and a frame
// rate. Frames that cost more than the step allows step it down; frames
// with room to spare step it up again, one step at a time.
//
// What a frame costs is its processor time on a software rasteriser (every
// core the driver used, against a share of one core) and its wall time on
// a GPU (against its interval).
#pragma once

#include <cstdint>
#include <iterator>
#include <span>

namespace qvv {

struct FrameStep {
  double detail;  // 0 < detail <= 1
  int fps;
};

class FrameGovernor {
 public:
  // The first step is the written behaviour (full detail, the renderer's
  // rate); the last is the floor.
  static constexpr FrameStep kSteps[] = {{1.0, 60},  {0.75, 60}, {0.75, 30}, {0.5, 30},  {0.5, 20},
                                         {0.35, 15}, {0.25, 12}, {0.18, 10}, {0.14, 10}, {0.1, 10}};
  static constexpr int kStepCount = static_cast<int>(std::size(kSteps));
  // Where a software rasteriser starts: a step its frames usually fit.
  static constexpr int kSoftwareStart = 6;
  // Frames averaged per decision, and frames left out after a change (new
  // surfaces and scene images, shaders compiled for them).
  static constexpr int kWindow = 8;
  static constexpr int kSettle = 2;
  // Of a core, on a software rasteriser: the stage is decoration.
  static constexpr double kSoftwareShare = 0.05;
  // A step up must leave this much of the budget free, so the two steps
  // do not take turns.
  static constexpr double kUpHeadroom = 0.6;

  explicit FrameGovernor(bool software, std::span<const FrameStep> steps = kSteps);

  bool software() const noexcept { return software_; }
  int level() const noexcept { return level_; }
  const FrameStep& step() const noexcept { return steps_[static_cast<std::size_t>(level_)]; }
  // The interval to pace at: the step's, never shorter than the renderer's.
  std::int64_t intervalNanos(std::int64_t rendererInterval) const noexcept;

  // One published frame: from the pass's start to its frame being read
  // back, and the process's processor time over the same span. True when
  // the step changed.
  bool onFrame(std::int64_t wallNanos, std::int64_t cpuNanos);
  // A stretch without frames (paused, resting, a recovered device): the
  // window starts again.
  void restart();

 private:
  bool decide(double meanWall, double meanCpu);

  std::span<const FrameStep> steps_;
  bool software_;
  int level_ = 0;
  int settle_ = kSettle;
  int frames_ = 0;
  double sumWall_ = 0;
  double sumCpu_ = 0;
};

}  // namespace qvv
