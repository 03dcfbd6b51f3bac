#pragma once

#include <atomic>
#include <cstdint>

#include "engine/pcm_block.h"
#include "engine/spsc_ring.h"

namespace quorvanta::media {

using LiveQueue = SpscRing<PcmBlock, 16>;
using IngestQueue = SpscRing<PcmBlock, 64>;
using DvrQueue = SpscRing<PcmBlock, 16>;

enum MixSource : uint8_t { kSourceNone = 0, kSourceLive = 1, kSourceDvr = 2 };

// Renders the engine's playout into sound: the live queue or the DVR queue
// (blocks of the current epoch only), with volume and pause, counting
// underruns and the output clock. One renderer at a time (`busy`); it never
// locks or allocates.
class ProgramMixer {
 public:
  static constexpr uint32_t kMaxMixFrames = 8192;

  ProgramMixer(LiveQueue& live, DvrQueue& dvr, std::atomic<uint64_t>& underrunFrames)
      : live_(live), dvr_(dvr), underrunFrames_(underrunFrames) {}

  // Written by the playout session and the control thread.
  std::atomic<uint8_t> source{kSourceNone};
  std::atomic<bool> mixerPaused{false};
  std::atomic<float> volume{1.0f};
  std::atomic<uint64_t> epoch{0};
  // Read by the engine's getters.
  std::atomic<uint64_t> playoutSample{0};
  std::atomic<uint64_t> outputClockFrames{0};

  // Fills n stereo frames (the caller holds `busy` or is the only renderer).
  void render(int16_t* out, uint32_t n);
  // The local device's callback: silence while another renderer is busy.
  void renderDevice(int16_t* out, uint32_t n);
  // Adds the program to a mono buffer; false (buffer untouched) when busy.
  bool mixS16(int16_t* buffer, uint32_t n);
  bool mixF32(float* buffer, uint32_t n);

  void setVolume(float v);
  // At engine stop: sources, blocks and clocks back to zero.
  void reset();

 private:
  template <typename Fold>
  bool mixRuns(uint32_t n, Fold&& fold);
  void copyRun(const PcmBlock& block, uint32_t offset, int16_t* out, uint32_t frames, float gain);

  LiveQueue& live_;
  DvrQueue& dvr_;
  std::atomic<uint64_t>& underrunFrames_;
  std::atomic<bool> busy_{false};
  uint8_t lastSource_ = kSourceNone;
  uint64_t lastEpoch_ = 0;
  uint32_t liveReadOffset_ = 0;
  uint32_t dvrReadOffset_ = 0;
  PcmBlock liveBlock_;
  PcmBlock dvrBlock_;
  int16_t mixBuffer_[kMaxBlockFrames * 2];
};

}  // namespace quorvanta::media
