/*
 * Guards outgoing voice in three separate stages that rewrite 16-bit frames in place, with timing
 * that assumes 20 ms calls at 48 kHz. The first matches the microphone's loudness curve against
 * audio sent earlier and turns a match into a duck of the send level. The second mutes until the
 * input stays above the caller's threshold, and lowers its gain when the input is very loud. The
 * third gives silence, a fade-in and a gain that recovers slowly. Each keeps state between calls,
 * so frames must arrive in order.
 */
#include "voice_core/send_protection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "voice_core/voice_constants.h"

namespace qv::voice {

namespace {
constexpr double kFullScale = 1073741824.0;  // 2^30
constexpr uint32_t kMicWindow = 240;         // 120 ms of envelope
// The longest lag of 2000 plus the 240-value window; work_ has exactly this size.
constexpr uint32_t kWork = 2240;
// 240 values times 12 squared, the same RMS floor that correlate sets for the microphone window.
constexpr double kMinOutEnergy = 34560.0;
}  // namespace

// ---- Self-echo ----

void SelfEchoDetector::Envelope::feed(const int16_t* x, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    acc += std::abs(static_cast<int>(x[i]));
    // An incomplete group carries over to the next call. At 48 kHz, 24 samples give one value per
    // 0.5 ms, so a 960-sample frame adds 40.
    if (++accCount < 24) continue;
    const double mean = acc / 24.0;
    // Subtracting the slowly tracked mean leaves changes in loudness; a steady level would
    // otherwise correlate at every lag.
    dc += (mean - dc) * 0.02;
    ring[count % kRing] = static_cast<float>(mean - dc);
    ++count;
    acc = 0.0;
    accCount = 0;
  }
}

// The published duck count and last lag, correlation and loop gain survive. A lastLag_ of -100
// matches no real lag, as those start at 200.
void SelfEchoDetector::reset() {
  out_ = Envelope{};
  mic_ = Envelope{};
  duckDb_ = 0.0;
  applied_ = 1.0;
  sinceDetection_ = 1e9;
  lastLag_ = -100;
  repeats_ = 0;
  present_ = false;
}

void SelfEchoDetector::feedMicrophone(const int16_t* frame, uint32_t n) {
  mic_.feed(frame, n);
  sinceDetection_ += 0.02;
  correlate();
}

// Lags count half milliseconds back from the newest value of each ring, so both streams must be
// fed at the same pace.
void SelfEchoDetector::correlate() {
  if (mic_.count < 444) return;
  float mic[kMicWindow];
  double emic = 0.0;
  for (uint32_t i = 0; i < kMicWindow; ++i) {
    mic[i] = mic_.at(kMicWindow - 1 - i);
    emic += static_cast<double>(mic[i]) * mic[i];
  }
  if (std::sqrt(emic / kMicWindow) < 12.0) {
    repeats_ = 0;
    return;
  }
  const uint32_t have = std::min(out_.count, kWork);
  if (have < kMicWindow + 200) return;
  // work_[kWork - 1] is the newest outgoing envelope sample.
  for (uint32_t i = 0; i < have; ++i) work_[kWork - 1 - i] = out_.at(i);
  // With 2240 values the limit is 2000, whose window starts at work_[0]. A shorter history lowers
  // the limit, so stale entries are not read.
  const int maxLag = static_cast<int>(std::min<uint32_t>(have - kMicWindow, 2000));
  float* score = score_;
  double* crossAt = cross_;
  double* energyAt = energy_;
  int best = -1;
  double e = 0.0;
  for (uint32_t i = 0; i < kMicWindow; ++i) {
    const double v = work_[kWork - 200 - kMicWindow + i];
    e += v * v;
  }
  for (int lag = 200; lag <= maxLag; ++lag) {
    const float* o = work_ + kWork - lag - kMicWindow;
    if (lag > 200) {
      // Slide the window's energy by one sample.
      const double in = o[0];
      const double out = o[kMicWindow];
      // Rounding in the running sum could dip below zero and make the square root NaN.
      e = std::max(0.0, e + in * in - out * out);
    }
    double c = 0.0;
    for (uint32_t i = 0; i < kMicWindow; ++i) c += static_cast<double>(mic[i]) * o[i];
    crossAt[lag] = c;
    energyAt[lag] = e;
    score[lag] = e >= kMinOutEnergy ? static_cast<float>(c / (std::sqrt(e * emic) + 1e-9)) : 0.0f;
    if (best < 0 || score[lag] > score[best]) best = lag;
  }
  if (best < 0 || score[best] <= 0.0f) {
    repeats_ = 0;
    return;
  }
  int chosen = best;
  // An echo that goes round repeatedly also peaks at multiples of its delay, so the earliest peak
  // within 70% of the best wins. With 0.9 at lag 800 and a peak of 0.65 at 400, 400 is chosen,
  // since 0.65 exceeds 0.63.
  for (int lag = 201; lag < best; ++lag) {
    if (lag < maxLag && score[lag] >= score[lag - 1] && score[lag] >= score[lag + 1] &&
        score[lag] >= 0.7f * score[best]) {
      chosen = lag;
      break;
    }
  }
  const double corr = score[chosen];
  bool ambiguous = false;
  // A strong rival peak makes the match doubtful unless it lies near a multiple of the chosen lag.
  // For 400, lags 797 to 803 are excused.
  for (int lag = 200; lag <= maxLag && !ambiguous; ++lag) {
    if (std::abs(lag - chosen) <= 3 || score[lag] <= 0.8 * corr) continue;
    bool harmonic = false;
    for (int k = 2; k * chosen <= maxLag + 3; ++k) {
      if (std::abs(lag - k * chosen) <= 3) harmonic = true;
    }
    if (!harmonic) ambiguous = true;
  }
  const double eout = energyAt[chosen];
  // Least-squares gain from the sent envelope to the microphone envelope.
  const double loop = crossAt[chosen] / (eout + 1e-9);
  // A weaker match than ducking needs already postpones the duck's release and can raise the flag
  // for takePresent.
  if (corr >= 0.25 && !ambiguous) {
    sinceDetection_ = 0.0;
    if (loop >= 0.1 && loop <= 8.0) present_ = true;
  }
  const bool candidate =
      corr >= 0.4 && !ambiguous && eout >= kMinOutEnergy && loop >= 0.05 && loop <= 8.0;
  if (!candidate) {
    repeats_ = 0;
    return;
  }
  const bool sameLag = std::abs(chosen - lastLag_) <= 3;
  repeats_ = sameLag ? repeats_ + 1 : 1;
  lastLag_ = chosen;
  // A correlation of 0.65 acts at once; from 0.4 up it takes two consecutive calls at nearly the
  // same lag.
  if (corr < 0.65 && repeats_ < 2) return;
  correlation_.store(static_cast<float>(corr), std::memory_order_relaxed);
  lagMs_.store(chosen / 2, std::memory_order_relaxed);
  loopGain_.store(static_cast<float>(loop), std::memory_order_relaxed);
  // A loop gain of 0.3 or less ducks by 12 dB; a gain of 3 gives 20 dB.
  const double target =
      -std::min(std::max(20.0 * std::log10(std::max(0.001, loop) / 0.3), 12.0), 40.0);
  if (duckDb_ == 0.0 || target < duckDb_ - 6.0) ducks_.fetch_add(1, std::memory_order_relaxed);
  // Detection only deepens the duck; shapeOutgoing releases it.
  duckDb_ = std::min(target, duckDb_);
}

void SelfEchoDetector::shapeOutgoing(int16_t* frame, uint32_t n) {
  // Two seconds without a match start the release at 0.12 dB per frame, so a 12 dB duck takes 100
  // frames, or 2 s.
  if (duckDb_ < 0.0 && sinceDetection_ > 2.0) duckDb_ = std::min(0.0, duckDb_ + 0.12);
  const double target = std::pow(10.0, duckDb_ / 20.0);
  for (uint32_t i = 0; i < n; ++i) {
    if (target >= 1.0 && applied_ > 0.9995) {
      applied_ = 1.0;
      break;
    }
    // Falls about twenty times faster than it rises, and moves per sample to avoid steps.
    applied_ += (target - applied_) * (target < applied_ ? 0.02 : 0.001);
    frame[i] = roundSat16(static_cast<float>(frame[i] * applied_));
  }
  // Fed after the gain, so the history holds what is really sent and the measured loop gain is
  // relative to that.
  out_.feed(frame, n);
}

// ---- Send gate ----

void SendGate::reset() {
  std::memset(delay_, 0, sizeof delay_);
  delayPos_ = 0;
  open_.store(false, std::memory_order_relaxed);
  above_ = 0;
  holdMs_ = 0.0;
  fade_ = 0.0;
  reductionDb_ = 0.0;
  gain_ = 1.0;
  sinceLoudPair_ = sinceReduction_ = 1e9;
  loudRun_ = 0;
  lastLevel_ = -120.0;
  opens_.store(0, std::memory_order_relaxed);
  closes_.store(0, std::memory_order_relaxed);
  reductions_.store(0, std::memory_order_relaxed);
}

// Every call while open restarts the 3 s recovery wait, even if no step follows. Steps are at
// least 100 ms apart, and five of them reach the -30 dB floor.
void SendGate::reduce() {
  if (!open()) return;
  sinceLoudPair_ = 0.0;
  if (sinceReduction_ >= 100.0 && reductionDb_ > -30.0) {
    reductionDb_ = std::max(-30.0, reductionDb_ - 6.0);
    sinceReduction_ = 0.0;
    reductions_.fetch_add(1, std::memory_order_relaxed);
  }
}

void SendGate::process(int16_t* frame, uint32_t n, float thresholdDb) {
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) sum += static_cast<double>(frame[i]) * frame[i];
  // The small addend keeps digital silence at -120 dB instead of minus infinity.
  const double b = 10.0 * std::log10(sum / n / kFullScale + 1e-12);
  lastLevel_ = b;
  sinceReduction_ += 20.0;
  sinceLoudPair_ += 20.0;
  bool open = open_.load(std::memory_order_relaxed);
  if (open) {
    // The 3 dB margin below the opening threshold prevents chatter; closing takes 40 consecutive
    // frames at or below it.
    if (b > thresholdDb - 3.0) {
      holdMs_ = 0.0;
    } else if ((holdMs_ += 20.0) >= 800.0) {
      open = false;
      closes_.fetch_add(1, std::memory_order_relaxed);
      reductionDb_ = 0.0;
      gain_ = 1.0;
      above_ = 0;
    }
  } else if (b > thresholdDb) {
    // Opening needs three loud frames in a row. The delay line is three frames long, so the first
    // of them has not left it yet and the onset is kept.
    if (++above_ >= 3) {
      open = true;
      opens_.fetch_add(1, std::memory_order_relaxed);
      holdMs_ = 0.0;
      fade_ = 0.0;
    }
  } else {
    above_ = 0;
  }
  open_.store(open, std::memory_order_relaxed);
  loudRun_ = b > -18.0 ? loudRun_ + 1 : 0;
  if (open && loudRun_ >= 2) reduce();
  // Recovery runs at 1 dB per second, so one 6 dB step takes 6 s to undo.
  if (open && reductionDb_ < 0.0 && sinceLoudPair_ > 3000.0) {
    reductionDb_ = std::min(0.0, reductionDb_ + 0.02);
  }
  const double target = std::pow(10.0, reductionDb_ / 20.0);
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t delayed = delay_[delayPos_];
    delay_[delayPos_] = frame[i];
    delayPos_ = delayPos_ + 1 == kDelay ? 0 : delayPos_ + 1;
    // Opens over 7200 samples (150 ms) and closes over 2400 (50 ms). Reopening takes 60 ms, so the
    // closing fade has ended by then.
    fade_ = open ? std::min(1.0, fade_ + 1.0 / 7200.0) : std::max(0.0, fade_ - 1.0 / 2400.0);
    gain_ += (target - gain_) * (target < gain_ ? 0.0021 : 0.0002);
    frame[i] = fade_ <= 0.0 ? int16_t{0}
                            : roundSat16(static_cast<float>(std::sqrt(fade_) * delayed * gain_));
  }
}

// ---- Warm-up and ceiling ----

void SendCeiling::restart() {
  warmup_ = 0;
  fadeIn_ = 0;
  initialised_ = false;
}

// Leaves unity gain to report while unused; clearing initialised_ makes the next process call
// begin again at -15 dB.
void SendCeiling::off() {
  warmup_ = 0;
  fadeIn_ = 72000;
  gain_ = 1.0;
  initialised_ = false;
}

void SendCeiling::process(int16_t* frame, uint32_t n, bool remoteAudio, bool echoEngaged,
                          uint32_t guardDetections, uint32_t howlEvents) {
  if (!initialised_) {
    ceilingDb_ = -15.0;
    sinceChange_ = 0.0;
    gain_ = 0.0;
    seenGuard_ = guardDetections;
    seenHowl_ = howlEvents;
    initialised_ = true;
  }
  // 192000 samples are 200 frames, or 4 s of silence.
  if (!remoteAudio && warmup_ < 192000) {
    std::fill(frame, frame + n, int16_t{0});
    warmup_ += n;
    fadeIn_ = 0;
    return;
  }
  if (fadeIn_ < 72000) {
    for (uint32_t i = 0; i < n; ++i) {
      const double k = std::min<uint32_t>(fadeIn_ + i, 72000) / 72000.0;
      frame[i] = roundSat16(static_cast<float>(frame[i] * k));
    }
    fadeIn_ += n;
  }
  postWarmup_ += 0.02;
  // Counters are compared for change only, so several events between two calls cost a single 3 dB
  // drop.
  if (guardDetections != seenGuard_ || howlEvents != seenHowl_) {
    seenGuard_ = guardDetections;
    seenHowl_ = howlEvents;
    ceilingDb_ = std::max(ceilingDb_ - 3.0, -30.0);
    sinceChange_ = 0.0;
  } else if (ceilingDb_ < 0.0) {
    sinceChange_ += 0.02;
    if (sinceChange_ >= 1.0 && (echoEngaged || postWarmup_ > 6.0)) {
      ceilingDb_ = std::min(ceilingDb_ + 3.0, 0.0);
      sinceChange_ = 0.0;
    }
  }
  // Despite its name the ceiling is a plain gain on every sample, approached by 2% of the gap per
  // frame.
  gain_ += (std::pow(10.0, ceilingDb_ / 20.0) - gain_) * 0.02;
  if (gain_ > 0.9999 && ceilingDb_ >= 0.0) gain_ = 1.0;
  if (gain_ < 1.0) {
    for (uint32_t i = 0; i < n; ++i) frame[i] = roundSat16(static_cast<float>(frame[i] * gain_));
  }
}

}  // namespace qv::voice
