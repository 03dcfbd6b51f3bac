#include "visualizer_plugin/texture/frame_governor.h"

#include <algorithm>

namespace qvv {

FrameGovernor::FrameGovernor(bool software, std::span<const FrameStep> steps)
    : steps_(steps), software_(software) {
  level_ = software ? std::min(kSoftwareStart, static_cast<int>(steps_.size()) - 1) : 0;
}

std::int64_t FrameGovernor::intervalNanos(std::int64_t rendererInterval) const noexcept {
  const std::int64_t own = 1'000'000'000 / std::max(step().fps, 1);
  return std::max(own, rendererInterval);
}

void FrameGovernor::restart() {
  settle_ = kSettle;
  frames_ = 0;
  sumWall_ = 0;
  sumCpu_ = 0;
}

bool FrameGovernor::onFrame(std::int64_t wallNanos, std::int64_t cpuNanos) {
  if (settle_ > 0) {
    --settle_;
    return false;
  }
  sumWall_ += static_cast<double>(std::max<std::int64_t>(wallNanos, 0));
  sumCpu_ += static_cast<double>(std::max<std::int64_t>(cpuNanos, 0));
  if (++frames_ < kWindow) return false;
  const double wall = sumWall_ / frames_;
  const double cpu = sumCpu_ / frames_;
  restart();
  settle_ = 0;
  if (!decide(wall, cpu)) return false;
  settle_ = kSettle;
  return true;
}

bool FrameGovernor::decide(double meanWall, double meanCpu) {
  const auto& s = step();
  // What the stage would take at a step, as a share of the budget: the
  // cost scales with the pixels drawn (the detail squared) and, on a
  // software rasteriser, with the frames drawn a second.
  const auto load = [&](const FrameStep& at) {
    const double pixels = (at.detail * at.detail) / (s.detail * s.detail);
    if (software_) return meanCpu * pixels * at.fps / (kSoftwareShare * 1e9);
    return meanWall * pixels * at.fps / 1e9;
  };
  const int last = static_cast<int>(steps_.size()) - 1;
  if (load(s) > 1 && level_ < last) {
    ++level_;
    return true;
  }
  if (level_ > 0 && load(steps_[static_cast<std::size_t>(level_ - 1)]) < kUpHeadroom) {
    --level_;
    return true;
  }
  return false;
}

}  // namespace qvv
