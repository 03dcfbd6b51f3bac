#pragma once

#include <cstdint>
#include <cstring>

namespace quorvanta::media {

constexpr uint32_t kSampleRate = 48000;
constexpr uint32_t kMaxBlockFrames = 2048;

// One block of interleaved stereo s16 audio on the engine's timeline.
struct PcmBlock {
  uint64_t startSample = 0;
  uint64_t epoch = 0;  // 0 from the HLS input; the playout epoch from the DVR
  uint32_t frameCount = 0;
  int16_t frames[kMaxBlockFrames * 2];

  // Copies the header and only the frames in use.
  void copyFrom(const PcmBlock& other) {
    startSample = other.startSample;
    epoch = other.epoch;
    frameCount = other.frameCount <= kMaxBlockFrames ? other.frameCount : 0;
    std::memcpy(frames, other.frames, static_cast<size_t>(frameCount) * 4);
  }
};

}  // namespace quorvanta::media
