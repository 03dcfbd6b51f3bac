#include <algorithm>
#include <cmath>

#include "voice_core/voice_core.h"

namespace qv::voice {

namespace {

constexpr float kMixDown = 0.70710677f;
constexpr float kTopSample = 0.9999695f;  // 32767 / 32768
constexpr double kVoicedRms = 0.012;
constexpr double kHangoverMs = 300.0;
constexpr double kSilenceFadeMs = 5000.0;
constexpr float kLimiterCeiling = 31784.96f;

inline int16_t roundSat(float v) {
  return roundSat16(v);
}

}  // namespace

void VoiceCore::runSendFrame() {
  CaptureState& c = *capture_;
  SendState& s = *send_;
  constexpr uint32_t n = kFrameSamples;

  const bool sending = c.lastSending;
  bool rightPresent = c.rightPresent;
  bool stereo = rightPresent && c.stereoFrame;
  bool unprocessed = c.unprocessedPresent;
  const uint64_t position = s.capturePosition;
  s.capturePosition += n;
  const uint32_t aec = aecMode_.load(std::memory_order_relaxed);
  int16_t* main = c.main;

  if (rightPresent) {
    for (uint32_t i = 0; i < n; ++i) {
      s.outLeft[i] = main[i] / 32768.0f;
      s.outRight[i] = c.right[i] / 32768.0f;
    }
  }
  if (unprocessed && aec != 0) {
    for (uint32_t i = 0; i < n; ++i) main[i] = roundSat((main[i] + c.unprocessed[i]) * kMixDown);
    unprocessed = false;
  }
  if (stereo) {
    if (aec != 0) {
      // The echo canceller works on one channel.
      for (uint32_t i = 0; i < n; ++i) main[i] = roundSat((main[i] + c.right[i]) * kMixDown);
      rightPresent = false;
      stereo = false;
    } else {
      const uint32_t mask = channelMask_.load(std::memory_order_relaxed);
      for (uint32_t i = 0; i < n; ++i) {
        switch (mask) {
          case 1:
            break;
          case 2:
            main[i] = c.right[i];
            break;
          case 3:
            main[i] = static_cast<int16_t>((main[i] + c.right[i]) / 2);
            break;
          default:
            main[i] = 0;
            break;
        }
      }
    }
  }

  protectSendFrame(main, aec);

  double energy = 0.0;
  for (uint32_t i = 0; i < n; ++i) energy += static_cast<double>(main[i]) * main[i];
  const float level = static_cast<float>(10.0 * std::log10(energy / n / 1073741824.0 + 1e-12));
  s.captureLevelDb = std::max(s.captureLevelDb - 0.8f, level);
  nearEndDb_.store(s.captureLevelDb, std::memory_order_relaxed);

  if (unprocessed) {
    for (uint32_t i = 0; i < n; ++i) {
      const float mix = (main[i] + c.unprocessed[i]) * kMixDown;
      s.limiterGain = std::min(1.0f, s.limiterGain + 0.00005f);
      if (std::fabs(s.limiterGain * mix) > kLimiterCeiling) {
        s.limiterGain = kLimiterCeiling / std::fabs(mix);
      }
      main[i] = roundSat(s.limiterGain * mix);
    }
  } else {
    s.limiterGain = 1.0f;
  }

  float* out = s.outgoing;
  if (sending) {
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = rightPresent ? (s.outLeft[i] + s.outRight[i]) * 0.5f : main[i] / 32768.0f;
    }
    const uint32_t partial = std::min(c.partial, n);
    std::fill(out, out + partial, 0.0f);
    if (rightPresent) {
      std::fill(s.outLeft, s.outLeft + partial, 0.0f);
      std::fill(s.outRight, s.outRight + partial, 0.0f);
    }
  } else {
    std::fill(out, out + n, 0.0f);
  }

  const double positionMs = static_cast<double>(position) / 48.0;
  uint8_t kind = kKindWithheld;
  if (sending) {
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += static_cast<double>(out[i]) * out[i];
    if (std::sqrt(sum / n) >= kVoicedRms) {
      kind = kKindVoiced;
      s.voiceUntilMs = positionMs + kHangoverMs;
      s.lastVoiceMs = positionMs;
    } else {
      kind = positionMs < s.voiceUntilMs ? kKindHangover : kKindQuiet;
    }
  } else {
    s.voiceUntilMs = 0.0;
  }

  // After long silence the send fades to nothing and frames are withheld.
  double fade = 1.0;
  if (sending && voiceDspBypass_.load(std::memory_order_relaxed) == 0 && !rightPresent) {
    fade = std::clamp(1.0 - (positionMs - s.lastVoiceMs) / kSilenceFadeMs, 0.0, 1.0);
    if (fade < 1.0) {
      for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(out[i] * fade);
    }
  }
  const bool withheld = fade <= 0.0 || !sending;
  if (s.lastFadedOut && !withheld) {
    for (uint32_t j = 0; j < n; ++j) out[j] *= static_cast<float>(j + 1) / n;
  }
  s.lastFadedOut = fade <= 0.0;
  const bool discontinuity = c.discontinuityRequest || withheld != s.lastWithheld;
  c.discontinuityRequest = false;
  s.lastWithheld = withheld;

  for (uint32_t i = 0; i < n; ++i) {
    out[i] = std::clamp(out[i], -1.0f, kTopSample);
    s.tapFrame[i] = roundSat16(out[i] * 32768.0f);
  }
  writeMonitor(s.tapFrame, n);
  tapWriterBusy_[1].store(true);
  if (archiveSelector_.load() == 1) taps_[0].write(s.tapFrame, n);
  tapWriterBusy_[1].store(false);

  if (captureRing_.waiting() >= CaptureFrameRing::kSlots) {
    sendDrops_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const uint32_t w = captureRing_.write.load(std::memory_order_relaxed);
  CaptureFrame& f = captureRing_.at(w);
  const bool stereoOut = rightPresent && sending && !withheld;
  if (stereoOut) {
    for (uint32_t i = 0; i < n; ++i) {
      f.mono[i] = std::clamp(s.outLeft[i], -1.0f, kTopSample);
      f.right[i] = std::clamp(s.outRight[i], -1.0f, kTopSample);
    }
  } else {
    std::copy(out, out + n, f.mono);
  }
  f.stereo = stereoOut ? 1 : 0;
  f.frameNumber = s.frameCounter++;
  f.capturePosition = position;
  f.kind = withheld ? kKindWithheld : kind;
  f.flags = static_cast<uint8_t>((withheld ? kFlagWithheld : 0) |
                                 (discontinuity ? kFlagDiscontinuity : 0));
  f.sending = sending ? 1 : 0;
  captureRing_.write.store(w + 1, std::memory_order_release);
  frameCondition_.notify_one();
}

}  // namespace qv::voice
