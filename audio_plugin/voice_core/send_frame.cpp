/*
 * Turns a captured frame into one for the encoder: runSendFrame reduces the channels to mono, runs
 * echo protection, voice DSP, effects and monitor loopback on it, then builds, classifies and
 * fades the outgoing samples and queues them in captureRing_. Gains, crossfade states, fade times
 * and the sample position carry over between frames in SendState, while settings arrive as
 * atomics. When the right channel is still present at the output stage, the processed mono is not
 * sent; for stereo it only yields gains for the original channels. playoutAtRest stands apart and
 * checks the receive side.
 */
#include <algorithm>
#include <cmath>

#include "voice_core/core_registry.h"
#include "voice_core/voice_core.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::voice {

namespace {

constexpr float kMixDown = 0.70710677f;
// The highest value that still fits 16 bits after scaling by 32768; 1.0 would give 32768.
constexpr float kTopSample = 0.9999695f;  // 32767 / 32768
// About -38 dB relative to full scale.
constexpr double kVoicedRms = 0.012;
constexpr double kHangoverMs = 300.0;
constexpr double kSilenceFadeMs = 5000.0;
// 0.97 of 32768, because the limiter works on samples in 16-bit units.
constexpr float kLimiterCeiling = 31784.96f;
constexpr uint64_t kToneStepSamples = 12000;  // a new target every 0.25 s
// Smoothing factor per sample with a time constant of 1680 samples, 35 ms at 48 kHz.
const double kToneGlide = 1.0 - std::exp(-1.0 / 1680.0);
constexpr double kPi = 3.14159265358979323846;
// Far below what the echo canceller counts as far-end activity (-60 dB).
constexpr float kQuietOutputDb = -90.0f;

}  // namespace

// Besides answering, this restarts the tone from phase zero when its generation has changed, so it
// has to run before the tone state is used.
bool VoiceCore::testToneSounds() {
  SendState& s = *send_;
  const uint32_t generation = toneGeneration_.load(std::memory_order_relaxed);
  if (generation != s.toneGenerationSeen) {
    s.toneGenerationSeen = generation;
    s.toneCount = 0;
    s.tonePhase = s.toneCurrent = s.toneTarget = 0.0;
  }
  return toneSweep_.load(std::memory_order_relaxed) ||
         toneHz_.load(std::memory_order_relaxed) > 0.0f;
}

float VoiceCore::nextTestToneSample() {
  SendState& s = *send_;
  if (!testToneSounds()) return 0.0f;
  const bool sweep = toneSweep_.load(std::memory_order_relaxed);
  const double hz = toneHz_.load(std::memory_order_relaxed);
  if (s.toneCount % kToneStepSamples == 0) {
    if (sweep) {
      // The sweep holds 300, 1000 and 3000 Hz for two seconds each, then rises from 300 to 3400 Hz
      // and falls back every eight seconds. At t = 8, p is 0.25 and the target 1850 Hz; at t = 13,
      // p is 0.875 and the target 1075 Hz.
      const double t = static_cast<double>(s.toneCount) / 48000.0;
      if (t < 6.0) {
        s.toneTarget = t < 2.0 ? 300.0 : (t < 4.0 ? 1000.0 : 3000.0);
      } else {
        const double p = std::fmod(t - 6.0, 8.0) / 8.0;
        s.toneTarget = p < 0.5 ? 300.0 + 6200.0 * p : 3400.0 - 6200.0 * (p - 0.5);
      }
    } else {
      s.toneTarget = hz;
    }
    // The first target is taken at once; later ones are glided to.
    if (s.toneCount == 0) s.toneCurrent = s.toneTarget;
  }
  s.toneCurrent += (s.toneTarget - s.toneCurrent) * kToneGlide;
  // The phase is summed up rather than computed from the time, so the wave has no jump when the
  // frequency changes.
  s.tonePhase += 2.0 * kPi * s.toneCurrent / 48000.0;
  if (s.tonePhase >= 2.0 * kPi) s.tonePhase -= 2.0 * kPi;
  ++s.toneCount;
  // The RMS of this sine is 0.025 / sqrt(2), about 0.018. That is above kVoicedRms, so the tone
  // alone counts as voice and keeps the silence fade away.
  return static_cast<float>(0.025 * std::sin(s.tonePhase));
}

// Switching on or off takes one crossfaded frame, which is why a frame is still processed after
// the effect became inactive. With no change, both ends of the fade are the wet signal. Samples
// that are not finite become 0.
void VoiceCore::runVoiceFx(int16_t* main, bool allowed) {
  SendState& s = *send_;
  constexpr uint32_t n = kFrameSamples;
  const bool active = allowed && voiceFxHookInstalled();
  if (!active && !s.fxWasActive) return;
  for (uint32_t i = 0; i < n; ++i) s.fxWet[i] = s.fxDry[i] = main[i] / 32768.0f;
  callVoiceFxHook(s.fxWet, n);  // without a callback the copy stays dry
  for (uint32_t j = 0; j < n; ++j) {
    const float wet = std::isfinite(s.fxWet[j]) ? s.fxWet[j] : 0.0f;
    const float from = s.fxWasActive ? wet : s.fxDry[j];
    const float to = active ? wet : s.fxDry[j];
    const float w = static_cast<float>(j + 1) / n;
    main[j] = roundSat16((from + w * (to - from)) * 32768.0f);
  }
  s.fxWasActive = active;
}

void VoiceCore::flushVoiceDsp() {
  SendState& s = *send_;
  // Cleared before the early returns, so the flush is attempted once after a run of skipped
  // frames.
  s.dspSkipped = false;
  VoiceDspManager* dsp = VoiceDspManager::instanceIfBuilt();
  // A recording that starts now must not begin with the flush's silence.
  if (dsp == nullptr || dsp->recordsInput() || voiceDspBypass_.load(std::memory_order_relaxed) != 0)
    return;
  // The DSP's delay still holds the end of what came before the frames it
  // skipped: silence takes its place.
  std::fill(s.dspDry, s.dspDry + kFrameSamples, int16_t{0});
  dsp->processS16(s.dspDry, kFrameSamples);
}

// False means that the frame must not be sent, because the DSP was needed and is absent or failed.
// With an unchanged bypass the samples pass untouched and the DSP is not run.
bool VoiceCore::runVoiceDsp(int16_t* main) {
  SendState& s = *send_;
  constexpr uint32_t n = kFrameSamples;
  const uint32_t bypass = voiceDspBypass_.load(std::memory_order_relaxed);
  VoiceDspManager* dsp = VoiceDspManager::instance();
  if (bypass == s.lastDspBypass) {
    if (bypass != 0) return true;
    return dsp != nullptr && dsp->processS16(main, n);
  }
  // The switching frame glides from the old state to the new one.
  std::copy(main, main + n, s.dspDry);
  if (dsp == nullptr || !dsp->processS16(main, n)) return false;
  const bool toBypass = bypass != 0;
  for (uint32_t j = 0; j < n; ++j) {
    const float w = static_cast<float>(j + 1) / n;
    const float processed = main[j], dry = s.dspDry[j];
    main[j] =
        roundSat16(toBypass ? w * dry + (1.0f - w) * processed : w * processed + (1.0f - w) * dry);
  }
  // Set only after success, so a switching frame that failed is glided again next time.
  s.lastDspBypass = bypass;
  return true;
}

// Writes the frame into a ring shared with the render side. Once the tone detector has fired, the
// loopback stays off until the monitor generation changes.
void VoiceCore::runMonitorLoopback(const int16_t* main) {
  SendState& s = *send_;
  if (!monitorOn_.load(std::memory_order_relaxed)) return;
  const uint32_t generation = monitorGeneration_.load(std::memory_order_relaxed);
  if (generation != s.monitorGenerationSeen) {
    s.monitorGenerationSeen = generation;
    s.monitorTone.reset();
    s.monitorStopped = false;
    monitorGuard_.store(false, std::memory_order_relaxed);
  }
  if (s.monitorStopped) return;
  uint64_t w = monitorWrite_.load(std::memory_order_relaxed);
  const uint64_t r = monitorRead_.load(std::memory_order_acquire);
  if (r > w) w = r;  // the counters were reset under a running render
  for (uint32_t i = 0; i < kFrameSamples; ++i) {
    // Hearing yourself through loudspeakers howls; the loopback stops then.
    if (s.monitorTone.feed(main[i] / 32768.0)) {
      s.monitorStopped = true;
      monitorGuard_.store(true, std::memory_order_relaxed);
      monitorStops_.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    // When the ring is full, the rest of the frame is dropped instead of overwriting samples not
    // yet read.
    if (w - r >= kMonitorRing - 1) break;
    monitorRing_[w % kMonitorRing] = main[i];
    ++w;
  }
  // Stored with release after the samples, so a reader that acquires the counter finds them
  // complete.
  monitorWrite_.store(w, std::memory_order_release);
}

// Measures, in blocks of 20 samples, how much the processing changed the mono level, and turns it
// into gains for the original channels. An RMS going from 1000 to 500 gives 0.5. kFrameSamples
// must be a multiple of 20, or the last block would run past the frame.
void VoiceCore::matchStereoLevel(const int16_t* processed) {
  SendState& s = *send_;
  constexpr uint32_t kBlock = 20;
  for (uint32_t b = 0; b < kFrameSamples; b += kBlock) {
    double pre = 0.0, post = 0.0;
    for (uint32_t i = b; i < b + kBlock; ++i) {
      pre += static_cast<double>(s.preMono[i]) * s.preMono[i];
      post += static_cast<double>(processed[i]) * processed[i];
    }
    const float from = s.levelGain;
    // A nearly silent block keeps the last gain, which also avoids dividing by zero. The cap of 8
    // limits the boost.
    if (pre / kBlock > 1.0) s.levelGain = static_cast<float>(std::min(8.0, std::sqrt(post / pre)));
    for (uint32_t k = 0; k < kBlock; ++k) {
      // Ramps from the previous block's gain so that the level has no steps: from 1.0 to 0.5, the
      // first sample gets 0.975.
      s.levelGains[b + k] = from + (s.levelGain - from) * static_cast<float>(k + 1) / kBlock;
    }
  }
}

// True when no one needs the processed samples of an unsent frame. An effect that was active in
// the last frame still counts, since its fade-out has to run.
bool VoiceCore::withheldFrameIsQuiet() const {
  const SendState& s = *send_;
  // The room-tone capture and the calibration takes record the microphone
  // also while it is muted.
  const VoiceDspManager* dsp = VoiceDspManager::instanceIfBuilt();
  if (dsp != nullptr && dsp->recordsInput()) return false;
  if (monitorOn_.load(std::memory_order_relaxed) || s.fxWasActive || voiceFxHookInstalled())
    return false;
  // Nothing played for a while (the output meter falls 40 dB a second) and
  // the echo protection at rest.
  const bool silentOutput =
      !playoutRunning.load(std::memory_order_relaxed) || outputLevelDb() < kQuietOutputDb;
  return silentOutput && !remotePlaying_.load(std::memory_order_relaxed) &&
         !guardActive_.load(std::memory_order_relaxed) && echo_->resting();
}

bool VoiceCore::playoutAtRest() const {
  if (monitorOn_.load(std::memory_order_relaxed) ||
      hookToken_.load(std::memory_order_relaxed) != 0 ||
      remotePlaying_.load(std::memory_order_relaxed))
    return false;
  if (playoutRunning.load(std::memory_order_relaxed) && outputLevelDb() >= kQuietOutputDb)
    return false;
  // A slot is looked into as the render does, so that a reset waits.
  for (const auto& slot : slots_) {
    ReceiveSlot& s = *slot;
    if (!s.active.load()) continue;
    s.renderReaders.fetch_add(1);
    // active is read again because the slot may have been switched off before the reader count
    // went up.
    const bool holds = s.active.load() && (s.publishedSamples() > 0 || s.playout.count() > 0);
    s.renderReaders.fetch_sub(1);
    if (holds) return false;
  }
  return true;
}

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

  // Saved before main is mixed or processed, as a stereo frame is later built from these original
  // samples.
  if (rightPresent) {
    for (uint32_t i = 0; i < n; ++i) {
      s.outLeft[i] = main[i] / 32768.0f;
      s.outRight[i] = c.right[i] / 32768.0f;
    }
  }
  // With echo cancelling on, the second signal is mixed in before the protection; otherwise it
  // joins after the voice DSP, through the limiter.
  if (unprocessed && aec != 0) {
    for (uint32_t i = 0; i < n; ++i) main[i] = roundSat16((main[i] + c.unprocessed[i]) * kMixDown);
    unprocessed = false;
  }
  const uint32_t mask = channelMask_.load(std::memory_order_relaxed);
  if (stereo) {
    if (aec != 0) {
      // The echo canceller works on one channel.
      for (uint32_t i = 0; i < n; ++i) main[i] = roundSat16((main[i] + c.right[i]) * kMixDown);
      rightPresent = false;
      stereo = false;
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        float chosen = 0.0f;
        switch (mask) {
          case 1:
            chosen = main[i];
            break;
          case 2:
            chosen = c.right[i];
            break;
          case 3:
            chosen = (static_cast<float>(main[i]) + c.right[i]) * 0.5f;
            break;
          default:
            break;
        }
        // preMono keeps the fraction that main loses: 3 and 4 give 3.5 here and 3 in main.
        s.preMono[i] = chosen;
        main[i] = static_cast<int16_t>(chosen);
      }
    }
  }

  // The level the playout guard compares with: the microphone as it came in.
  double energy = 0.0;
  for (uint32_t i = 0; i < n; ++i) energy += static_cast<double>(main[i]) * main[i];
  // 1073741824 is 32768 squared, so full scale reads 0 dB; the added 1e-12 keeps silence at -120
  // dB instead of minus infinity.
  const float level = static_cast<float>(10.0 * std::log10(energy / n / 1073741824.0 + 1e-12));
  // Rises at once and falls by at most 0.8 dB a frame.
  s.captureLevelDb = std::max(s.captureLevelDb - 0.8f, level);
  nearEndDb_.store(s.captureLevelDb, std::memory_order_relaxed);

  inputStereoActive_.store(stereo, std::memory_order_relaxed);
  if (!sending && withheldFrameIsQuiet()) {
    // Nothing of this frame is sent, heard or recorded, and nothing plays
    // that the guards would follow: the frame goes to the encoder withheld
    // without passing the protection and the voice DSP.
    s.dspSkipped = true;
  } else {
    protectSendFrame(main, aec);
    if (s.dspSkipped) flushVoiceDsp();

    if (!runVoiceDsp(main)) {
      // A failing DSP drops the frame; the next one starts a new stream.
      c.discontinuityRequest = true;
      // capturePosition has already moved on, so later frames keep their true time, while the
      // frame number shows no gap.
      return;
    }
    if (stereo) matchStereoLevel(main);

    if (unprocessed) {
      for (uint32_t i = 0; i < n; ++i) {
        const float mix = (main[i] + c.unprocessed[i]) * kMixDown;
        // The gain drops at once and recovers slowly. Two samples of 30000 mix to 42426, which
        // sets it to about 0.749; getting back to 1 takes about 5000 samples.
        s.limiterGain = std::min(1.0f, s.limiterGain + 0.00005f);
        if (std::fabs(s.limiterGain * mix) > kLimiterCeiling) {
          s.limiterGain = kLimiterCeiling / std::fabs(mix);
        }
        main[i] = roundSat16(s.limiterGain * mix);
      }
    } else {
      s.limiterGain = 1.0f;
    }

    runVoiceFx(main, !rightPresent && !driveSender_.load(std::memory_order_relaxed));
    runMonitorLoopback(main);
    if (aec != 0) protection_->selfEcho.shapeOutgoing(main, n);
  }

  if (stereo && sending) {
    for (uint32_t i = 0; i < n; ++i) {
      // Only channels chosen by the mask were measured, so only they get the gains.
      if (mask & 1u) s.outLeft[i] = std::clamp(s.outLeft[i] * s.levelGains[i], -1.0f, kTopSample);
      if (mask & 2u) s.outRight[i] = std::clamp(s.outRight[i] * s.levelGains[i], -1.0f, kTopSample);
    }
  }
  float* out = s.outgoing;
  if (sending) {
    // A tone switched on in the middle of a frame starts with the next one.
    if (rightPresent) {
      for (uint32_t i = 0; i < n; ++i) out[i] = (s.outLeft[i] + s.outRight[i]) * 0.5f;
    } else if (testToneSounds()) {
      for (uint32_t i = 0; i < n; ++i) out[i] = main[i] / 32768.0f + nextTestToneSample();
    } else {
      for (uint32_t i = 0; i < n; ++i) out[i] = main[i] / 32768.0f;
    }
    // Silences the start of the frame, in the separate channels too, because a stereo frame is
    // filled from those.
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
    // Measured before the silence fade, so a faded send can still recognise a returning voice. If
    // the last voiced frame starts at 1000 ms, one at 1290 ms is hangover and one at 1300 ms is
    // quiet.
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
    // Falls linearly from the last voiced frame: 0.5 after 2.5 seconds, 0 after 5. A voiced frame
    // has a distance of 0 and so restores full level.
    fade = std::clamp(1.0 - (positionMs - s.lastVoiceMs) / kSilenceFadeMs, 0.0, 1.0);
    if (fade < 1.0) {
      for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(out[i] * fade);
    }
  }
  // Drive mode keeps running until its mix has faded out after switching off.
  const bool driveOn = driveSender_.load(std::memory_order_relaxed);
  if (!rightPresent) {
    if (driveOn || s.drive.mix() > 0.0) {
      s.drive.process(out, nullptr, n, driveOn, driveFloorDb_.load(std::memory_order_relaxed),
                      driveHoldMs_.load(std::memory_order_relaxed),
                      driveHpfHz_.load(std::memory_order_relaxed));
    } else {
      s.drive.reset();
    }
  } else if (!driveOn) {
    s.drive.reset();
  }
  const bool withheld = fade <= 0.0 || !sending;
  // A send that had faded out ramps up over one frame so that it does not start with a click.
  if (s.lastFadedOut && !withheld) {
    for (uint32_t j = 0; j < n; ++j) out[j] *= static_cast<float>(j + 1) / n;
  }
  s.lastFadedOut = fade <= 0.0;
  // Both the start and the end of a withheld stretch are marked.
  const bool discontinuity = c.discontinuityRequest || withheld != s.lastWithheld;
  c.discontinuityRequest = false;
  s.lastWithheld = withheld;

  for (uint32_t i = 0; i < n; ++i) {
    out[i] = std::clamp(out[i], -1.0f, kTopSample);
    s.tapFrame[i] = roundSat16(out[i] * 32768.0f);
  }
  // The busy flag goes up before the selector is read, so a thread that changes the selector and
  // then sees the flag down knows no write for the old choice is running. The tap comes before the
  // ring check and thus also gets frames the ring drops.
  tapWriterBusy_[1].store(true);
  if (archiveSelector_.load() == 1) taps_[0].write(s.tapFrame, n);
  tapWriterBusy_[1].store(false);

  if (captureRing_.waiting() >= CaptureFrameRing::kSlots) {
    sendDrops_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const uint32_t w = captureRing_.write.load(std::memory_order_relaxed);
  CaptureFrame& f = captureRing_.at(w);
  // In a stereo frame, mono carries the left channel; a withheld frame takes the single-channel
  // path.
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
  // The frame must be filled completely before this release store makes it visible, and the signal
  // is raised only afterwards.
  captureRing_.write.store(w + 1, std::memory_order_release);
  frameSignal_.raise();
}

}  // namespace qv::voice
