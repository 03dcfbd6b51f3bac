/*
 * Pulls blocks from the live or DVR queue, keeps a private copy of each source's current block
 * with a read offset, and copies runs from it until the request is filled. renderDevice writes
 * stereo straight to the device; mixS16 and mixF32 go through mixRuns, which renders into
 * mixBuffer_ and folds the result to mono. These entry points take busy_ first, because render
 * changes blocks, offsets and last-source fields that are plain members. Pause, source and epoch
 * are read once per render, so a change is heard from the next call.
 */
#include "engine/program_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvanta::media {

namespace {

void forget(PcmBlock& block, uint32_t& offset) {
  block.frameCount = 0;
  offset = 0;
}

}  // namespace

void ProgramMixer::copyRun(const PcmBlock& block, uint32_t offset, int16_t* out, uint32_t frames,
                           float gain) {
  const int16_t* src = block.frames + static_cast<size_t>(offset) * 2;
  const uint32_t samples = frames * 2;
  if (gain == 1.0f) {
    std::memcpy(out, src, static_cast<size_t>(samples) * 2);
    return;
  }
  for (uint32_t i = 0; i < samples; ++i) {
    // Clamped before the cast, since a float outside the int16 range has no defined conversion:
    // 30000 at gain 2 gives 60000 and is stored as 32767.
    const float v = std::clamp(static_cast<float>(src[i]) * gain, -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(v);  // truncates toward zero
  }
}

void ProgramMixer::render(int16_t* out, uint32_t n) {
  std::memset(out, 0, static_cast<size_t>(n) * 4);
  if (mixerPaused.load(std::memory_order_acquire)) {
    // Live audio that arrives during a pause is thrown away, so resuming does not play old sound.
    // The DVR block and queue are kept, so a rewound listener goes on from the same sample.
    live_.dropAll();
    forget(liveBlock_, liveReadOffset_);
    return;
  }
  const uint64_t e = epoch.load(std::memory_order_acquire);
  const uint8_t s = source.load(std::memory_order_acquire);
  const bool dvrGood = dvrReadOffset_ < dvrBlock_.frameCount && dvrBlock_.epoch == e;

  if (s != kSourceDvr) {
    if (!dvrGood) {
      // Drain stale DVR audio while live plays; keep the first block of the
      // current epoch for the switch.
      for (int i = 0; i < 16; ++i) {
        PcmBlock* b = dvr_.front();
        if (b == nullptr) break;
        dvrBlock_.copyFrom(*b);
        dvr_.pop();
        dvrReadOffset_ = 0;
        if (dvrBlock_.epoch == e) break;
        dvrBlock_.frameCount = 0;
      }
    }
    if (s == kSourceNone) {
      forget(liveBlock_, liveReadOffset_);
      forget(dvrBlock_, dvrReadOffset_);
      lastSource_ = kSourceNone;
      return;
    }
    if (lastSource_ == kSourceDvr) {
      // Live blocks queued while the DVR was playing are old by now; dropping them lets playout
      // rejoin near the live edge.
      live_.dropAll();
      forget(liveBlock_, liveReadOffset_);
    }
  } else {
    // The held block survives if the DVR was already playing this epoch or if the block was kept
    // ahead for it while live played. After a new seek it belongs to the old position and is
    // forgotten.
    if (!((lastSource_ == kSourceDvr && lastEpoch_ == e) || dvrBlock_.epoch == e)) {
      forget(dvrBlock_, dvrReadOffset_);
    }
    lastEpoch_ = e;
  }
  lastSource_ = s;
  const float gain = volume.load(std::memory_order_relaxed);

  const bool fromDvr = s == kSourceDvr;
  PcmBlock& block = fromDvr ? dvrBlock_ : liveBlock_;
  uint32_t& offset = fromDvr ? dvrReadOffset_ : liveReadOffset_;
  uint32_t done = 0;
  while (done < n) {
    if (offset >= block.frameCount) {
      bool refilled = false;
      // DVR blocks of older epochs are skipped within the same call; 16 tries cover the 15 blocks
      // a full queue holds. Live blocks are not checked for an epoch.
      const int tries = fromDvr ? 16 : 1;
      for (int t = 0; t < tries; ++t) {
        PcmBlock* next = fromDvr ? dvr_.front() : live_.front();
        if (next == nullptr) break;
        const bool usable = next->frameCount >= 1 && next->frameCount <= kMaxBlockFrames &&
                            (!fromDvr || next->epoch == e);
        // Copied before the pop, because the pop hands the slot back to the producer, which may
        // overwrite it.
        if (usable) block.copyFrom(*next);
        if (fromDvr) {
          dvr_.pop();
        } else {
          live_.pop();
        }
        if (usable) {
          offset = 0;
          refilled = true;
          break;
        }
      }
      if (!refilled) {
        block.frameCount = 0;
        offset = 0;
        // The rest of the output is already zero from the memset. If 200 of 480 frames were
        // filled, 280 are counted.
        underrunFrames_.fetch_add(n - done, std::memory_order_relaxed);
        return;
      }
    }
    const uint32_t run = std::min(n - done, block.frameCount - offset);
    copyRun(block, offset, out + static_cast<size_t>(done) * 2, run, gain);
    offset += run;
    done += run;
    // One past the last frame copied: a block starting at 96000 with 480 frames used gives 96480.
    playoutSample.store(block.startSample + offset, std::memory_order_release);
  }
}

void ProgramMixer::renderDevice(int16_t* out, uint32_t n) {
  outputClockFrames.fetch_add(n, std::memory_order_relaxed);
  if (busy_.exchange(true, std::memory_order_acquire)) {
    std::memset(out, 0, static_cast<size_t>(n) * 4);
    return;
  }
  render(out, n);
  busy_.store(false, std::memory_order_release);
}

template <typename Fold>
bool ProgramMixer::mixRuns(uint32_t n, Fold&& fold) {
  outputClockFrames.fetch_add(n, std::memory_order_relaxed);
  if (busy_.exchange(true, std::memory_order_acquire)) return false;
  for (uint32_t done = 0; done < n;) {
    // mixBuffer_ holds one block, so 5000 frames are rendered as runs of 2048, 2048 and 904.
    const uint32_t run = std::min(n - done, kMaxBlockFrames);
    render(mixBuffer_, run);
    fold(done, run);
    done += run;
  }
  busy_.store(false, std::memory_order_release);
  return true;
}

bool ProgramMixer::mixS16(int16_t* buffer, uint32_t n) {
  return mixRuns(n, [&](uint32_t at, uint32_t run) {
    for (uint32_t i = 0; i < run; ++i) {
      const int32_t mean = (mixBuffer_[2 * i] + mixBuffer_[2 * i + 1]) / 2;
      buffer[at + i] = static_cast<int16_t>(std::clamp(buffer[at + i] + mean, -32768, 32767));
    }
  });
}

bool ProgramMixer::mixF32(float* buffer, uint32_t n) {
  return mixRuns(n, [&](uint32_t at, uint32_t run) {
    for (uint32_t i = 0; i < run; ++i) {
      // Halves the stereo sum and scales it to full range in one division: 16384 on both sides
      // gives 32768 / 65536 = 0.5.
      const float add = static_cast<float>(mixBuffer_[2 * i] + mixBuffer_[2 * i + 1]) / 65536.0f;
      buffer[at + i] = std::clamp(buffer[at + i] + add, -1.0f, 1.0f);
    }
  });
}

void ProgramMixer::setVolume(float v) {
  if (!std::isfinite(v)) v = 0.0f;
  volume.store(std::clamp(v, 0.0f, 2.0f), std::memory_order_relaxed);
}

// Blocks and offsets are not atomic, so no renderer may be running here. Volume, pause and epoch
// keep their values.
void ProgramMixer::reset() {
  source.store(kSourceNone, std::memory_order_release);
  lastSource_ = kSourceNone;
  lastEpoch_ = 0;
  forget(liveBlock_, liveReadOffset_);
  forget(dvrBlock_, dvrReadOffset_);
  liveBlock_.startSample = 0;
  dvrBlock_.startSample = 0;
  dvrBlock_.epoch = 0;
  playoutSample.store(0, std::memory_order_release);
  outputClockFrames.store(0, std::memory_order_relaxed);
}

}  // namespace quorvanta::media
