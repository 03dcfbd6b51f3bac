/*
 * Turns microphone input of several layouts into frames of kFrameSamples and hands them to
 * runSendFrame. The push functions cut the input into blocks in float at 16-bit scale; each block
 * is then metered, resampled if the rates differ, and gathered with the input gain applied until a
 * frame is full. Partial frames and meter sums carry over between calls in capture_, which is used
 * without a lock here, so pushes must not overlap.
 */
#include <algorithm>
#include <cmath>

#include "voice_core/denormal_scope.h"
#include "voice_core/voice_core.h"

namespace qv::voice {

namespace {

// One over the square root of two: two unrelated channels of equal power keep that power when
// mixed, while two identical ones at 1000 give 1414.
constexpr float kMixDown = 0.70710677f;

// A single NaN would otherwise spread through the meter sum and the resampler history.
inline float clean(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

// Converting a float outside the range of int16_t is undefined, so the clamp has to come first.
inline int16_t toFrameSample(float v) {
  // Clamped, then truncated towards zero.
  return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

void VoiceCore::pushCaptureMono(const float* samples, size_t count) {
  if (samples == nullptr) return;
  DenormalScope fp;
  CaptureState& c = *capture_;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min<size_t>(kCaptureBlock, count - done);
    for (size_t i = 0; i < n; ++i) c.blockMain[i] = clean(samples[done + i]) * 32768.0f;
    processCaptureBlock(c.blockMain, nullptr, nullptr, static_cast<uint32_t>(n), false);
    done += n;
  }
}

void VoiceCore::pushCaptureMonoS16(const int16_t* samples, size_t count) {
  if (samples == nullptr) return;
  DenormalScope fp;
  CaptureState& c = *capture_;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min<size_t>(kCaptureBlock, count - done);
    for (size_t i = 0; i < n; ++i) c.blockMain[i] = samples[done + i];
    processCaptureBlock(c.blockMain, nullptr, nullptr, static_cast<uint32_t>(n), false);
    done += n;
  }
}

// Only the first two channels are read; further ones just widen the stride.
void VoiceCore::pushCaptureMultichannel(const float* samples, int channels, size_t frames) {
  if (channels < 2) {
    pushCaptureMono(samples, frames);
    return;
  }
  if (samples == nullptr) return;
  DenormalScope fp;
  CaptureState& c = *capture_;
  // Stereo is kept only when no resampling is needed, because the resampling path passes no right
  // channel on.
  const bool stereo =
      stereoMic_.load(std::memory_order_relaxed) && captureResamplers_[0].isIdentity();
  // Read once, so the channel layout cannot change between the blocks of one call.
  const uint32_t mask = channelMask_.load(std::memory_order_relaxed);
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(kCaptureBlock, frames - done);
    const float* base = samples + done * static_cast<size_t>(channels);
    const float* second = nullptr;
    const float* right = nullptr;
    for (size_t i = 0; i < n; ++i) {
      const float c0 = clean(base[i * channels]) * 32768.0f;
      const float c1 = clean(base[i * channels + 1]) * 32768.0f;
      if (stereo) {
        c.blockMain[i] = c0;
        c.blockRight[i] = c1;
        continue;
      }
      // Mask 3 mixes both channels. Masks 1 and 2 choose the main channel and pass the other along
      // as the second stream. Other masks silence the main stream and put the sum of both into the
      // second.
      switch (mask) {
        case 3:
          c.blockMain[i] = (c0 + c1) * kMixDown;
          break;
        case 1:
          c.blockMain[i] = c0;
          c.blockSecond[i] = c1;
          break;
        case 2:
          c.blockMain[i] = c1;
          c.blockSecond[i] = c0;
          break;
        default:
          c.blockMain[i] = 0.0f;
          c.blockSecond[i] = c0 + c1;
          break;
      }
    }
    if (stereo) {
      right = c.blockRight;
    } else if (mask != 3) {
      second = c.blockSecond;
    }
    processCaptureBlock(c.blockMain, second, right, static_cast<uint32_t>(n), stereo);
    done += n;
  }
}

// Returns -1 when the input would need resampling, which would lose the right channel. A null
// pointer counts as handled and returns 1.
int VoiceCore::pushCaptureStereoS16(const int16_t* samples, size_t frames) {
  if (!captureResamplers_[0].isIdentity()) return -1;
  if (samples == nullptr) return 1;
  DenormalScope fp;
  CaptureState& c = *capture_;
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(kCaptureBlock, frames - done);
    for (size_t i = 0; i < n; ++i) {
      c.blockMain[i] = samples[2 * (done + i)];
      c.blockRight[i] = samples[2 * (done + i) + 1];
    }
    // A right channel, but not marked as a stereo frame.
    processCaptureBlock(c.blockMain, nullptr, c.blockRight, static_cast<uint32_t>(n), false);
    done += n;
  }
  return 1;
}

// Metering comes before resampling, so its window follows the input rate. A muted or unpermitted
// stream is still metered and gathered; only the transition between sending and not sending is
// treated here.
void VoiceCore::processCaptureBlock(const float* main, const float* second, const float* right,
                                    uint32_t n, bool stereoBlock) {
  if (!captureRunning.load(std::memory_order_acquire)) return;
  CaptureState& c = *capture_;
  const bool sending = roomPermitted_.load(std::memory_order_relaxed) &&
                       !captureMuted.load(std::memory_order_relaxed);
  if (sending != c.lastSending) {
    c.lastSending = sending;
    // Sending again starts the send gate and the echo warm-up afresh.
    if (sending) aecRestartRequested_.store(true, std::memory_order_release);
    // What was gathered of this frame before the change is not sent.
    c.partial = c.fill;
    c.discontinuityRequest = true;
    // Old samples in the filters would otherwise be heard after the change.
    captureResamplers_[0].clearHistory();
    captureResamplers_[1].clearHistory();
  }
  const float gain = inputGain_.load(std::memory_order_relaxed);
  // A tenth of a second, 4800 samples at 48000 Hz, counted across blocks. The max keeps the span
  // at one or more.
  const uint32_t meterSpan =
      static_cast<uint32_t>(std::max(1, captureResamplers_[0].inputRate() / 10));
  for (uint32_t i = 0; i < n; ++i) {
    const float v = main[i] * gain / 32768.0f;
    c.peak = std::max(c.peak, std::fabs(v));
    c.sum += static_cast<double>(v) * v;
    if (++c.count >= meterSpan) {
      publishedPeak_.store(c.peak, std::memory_order_relaxed);
      publishedMeanSquare_.store(static_cast<float>(c.sum / c.count), std::memory_order_relaxed);
      // Raised with release after both values, so a reader that acquires the new generation finds
      // levels at least that recent.
      levelGeneration_.fetch_add(1, std::memory_order_release);
      c.peak = 0.0f;
      c.sum = 0.0;
      c.count = 0;
    }
  }
  if (captureResamplers_[0].isIdentity()) {
    assembleCapture(main, second, right, n, stereoBlock, gain);
    return;
  }
  const size_t produced = captureResamplers_[0].process(main, n, c.resampledMain, 4096);
  if (second != nullptr) {
    const size_t got = captureResamplers_[1].process(second, n, c.resampledSecond, 4096);
    // The second resampler may deliver fewer samples than the first. Zeros fill the gap because
    // assembleCapture reads the same count from both.
    std::fill(c.resampledSecond + std::min(got, produced), c.resampledSecond + produced, 0.0f);
  }
  assembleCapture(c.resampledMain, second ? c.resampledSecond : nullptr, nullptr, produced, false,
                  gain);
}

// Splits at frame ends: with 80 samples missing and 240 given, 80 complete the frame and 160 begin
// the next. The right and second streams are written before fill advances, so they stay aligned
// with main.
void VoiceCore::assembleCapture(const float* main, const float* second, const float* right,
                                size_t n, bool stereoBlock, float gain) {
  CaptureState& c = *capture_;
  for (size_t done = 0; done < n;) {
    // Up to the end of the frame being gathered.
    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(n - done, kFrameSamples - c.fill));
    if (right != nullptr) {
      for (uint32_t i = 0; i < take; ++i)
        c.right[c.fill + i] = toFrameSample(gain * right[done + i]);
      c.rightPresent = true;
      if (stereoBlock) c.stereoFrame = true;
    }
    if (second != nullptr) {
      // The second stream stays in float and is not clamped, unlike main and right.
      for (uint32_t i = 0; i < take; ++i) c.unprocessed[c.fill + i] = gain * second[done + i];
      c.unprocessedPresent = true;
    }
    for (uint32_t i = 0; i < take; ++i) c.main[c.fill + i] = toFrameSample(gain * main[done + i]);
    done += take;
    c.fill += take;
    if (c.fill == kFrameSamples) finishCaptureFrame();
  }
}

void VoiceCore::finishCaptureFrame() {
  CaptureState& c = *capture_;
  runSendFrame();
  c.rightPresent = false;
  c.stereoFrame = false;
  if (c.unprocessedPresent) {
    // A later frame may receive this stream for only part of its length, so leftovers must not
    // remain.
    std::fill(std::begin(c.unprocessed), std::end(c.unprocessed), 0.0f);
    c.unprocessedPresent = false;
  }
  c.fill = 0;
  c.partial = 0;
}

// The floors avoid the logarithm of zero and make silence read -120 dB for both values.
bool VoiceCore::inputLevelDb(float* peakDb, float* rmsDb) const {
  if (peakDb == nullptr || rmsDb == nullptr) return false;
  const float peak = publishedPeak_.load(std::memory_order_relaxed);
  const float meanSquare = publishedMeanSquare_.load(std::memory_order_relaxed);
  *peakDb = 20.0f * std::log10(std::max(peak, 1e-6f));
  *rmsDb = 10.0f * std::log10(std::max(meanSquare, 1e-12f));
  return true;
}

}  // namespace qv::voice
