#include "host/playback_pacer.h"

#include <algorithm>

namespace qv::audio {

void PlaybackPacer::start(bool playback, uint32_t blockFrames, uint32_t sampleRate, int64_t nowMs) {
  playback_ = playback;
  resting_ = false;
  blockFrames_ = std::max<uint32_t>(blockFrames, 1);
  sampleRate_ = std::max<uint32_t>(sampleRate, 1);
  leadBlocks_ = std::max<uint32_t>(limits_.leadBlocks, 1);
  lastTurnMs_ = stretchStartMs_ = nowMs;
  longestStallMs_ = 0;
  captureOnly_ = 0;
  outputOnly_ = 0;
}

uint32_t PlaybackPacer::blocksFor(int64_t stallMs) const {
  const uint64_t frames = static_cast<uint64_t>(std::max<int64_t>(stallMs, 0)) * sampleRate_ / 1000;
  return static_cast<uint32_t>((frames + blockFrames_ - 1) / blockFrames_) + 1;
}

void PlaybackPacer::turn(int64_t nowMs) {
  longestStallMs_ = std::max(longestStallMs_, nowMs - lastTurnMs_);
  lastTurnMs_ = nowMs;
  if (nowMs - stretchStartMs_ < limits_.lowerAfterMs) return;
  // One block less only while the stretch's longest stall would still have
  // passed; the queue drains by blocks the next captures leave unrendered,
  // so nothing played is lost.
  if (leadBlocks_ > limits_.leadBlocks && blocksFor(longestStallMs_) < leadBlocks_) --leadBlocks_;
  stretchStartMs_ = nowMs;
  longestStallMs_ = 0;
}

void PlaybackPacer::rest(bool resting, int64_t nowMs) {
  if (resting == resting_) return;
  resting_ = resting;
  // The time at rest is no stall of the loop.
  lastTurnMs_ = stretchStartMs_ = nowMs;
  longestStallMs_ = 0;
}

void PlaybackPacer::underrun(int64_t nowMs) {
  if (resting_) return;
  const uint32_t most = std::max(limits_.mostLeadBlocks, limits_.leadBlocks);
  // The loop may have turned once already since the stall; the longest one
  // of the stretch covers it.
  const int64_t stall = std::max(nowMs - lastTurnMs_, longestStallMs_);
  leadBlocks_ = std::min(std::max(leadBlocks_ + 1, blocksFor(stall)), most);
  stretchStartMs_ = nowMs;
  longestStallMs_ = 0;
}

bool PlaybackPacer::topUp(PacedDevice& device) {
  // Bounded, so that a device that takes nothing cannot hold the loop.
  const uint32_t most = limits_.mostLeadBlocks + limits_.slackBlocks + 1;
  for (uint32_t i = 0; i < most && device.queuedFrames() < leadFrames(); ++i) {
    ++outputOnly_;
    if (!device.runBlock(false, true)) return false;
  }
  return true;
}

bool PlaybackPacer::captured(PacedDevice& device, int64_t nowMs) {
  if (resting_) return device.runBlock(true, false);
  turn(nowMs);
  if (!playback_) return device.runBlock(true, false);
  const bool withOutput = device.queuedFrames() + blockFrames_ <= highFrames();
  if (!withOutput) ++captureOnly_;
  if (!device.runBlock(true, withOutput)) return false;
  return topUp(device);
}

bool PlaybackPacer::wanted(PacedDevice& device, int64_t nowMs) {
  if (resting_) return true;
  turn(nowMs);
  if (!playback_) return true;
  return topUp(device);
}

}  // namespace qv::audio
