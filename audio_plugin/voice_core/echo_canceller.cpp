/*
 * Subtracts the playout from microphone frames with Speex and uses the result only when it
 * measurably helps or the mode demands it. The playout thread appends to a ring; the capture
 * thread takes the matching frame from it, runs the filter and stores the energies before and
 * after. From these decide() picks a direction, and a crossfade weight follows it sample by
 * sample. The control thread creates the Speex state and sets the mode.
 */
#include "voice_core/echo_canceller.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voice_core/voice_constants.h"

namespace qv::voice {

namespace {
// The square of 32768, so a full-scale square wave measures 0 dB.
constexpr double kFullScale = 1073741824.0;  // 2^30
constexpr int kPiece = 240;
constexpr int kFilter = 14400;  // 300 ms
}  // namespace

EchoCanceller::EchoCanceller() {
  clearRings();
}

EchoCanceller::~EchoCanceller() {
  SpeexEchoState* s = state_.exchange(nullptr);
  if (s) speex_echo_state_destroy(s);
}

// A mode above 2 is refused and the old one stays. The state is published before the mode, so a
// capture thread that sees the new mode also finds the state. Mode 0 keeps the state for the next
// start.
bool EchoCanceller::setMode(uint32_t mode) {
  if (mode > 2) return false;
  if (mode != 0 && state_.load(std::memory_order_acquire) == nullptr) {
    std::lock_guard lk(stateLock_);
    if (state_.load(std::memory_order_acquire) == nullptr) {
      SpeexEchoState* s = speex_echo_state_init(kPiece, kFilter);
      if (s == nullptr) {
        mode_.store(0, std::memory_order_release);
        return false;
      }
      spx_int32_t rate = kCoreRate;
      speex_echo_ctl(s, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
      state_.store(s, std::memory_order_release);
    }
  }
  mode_.store(mode, std::memory_order_release);
  return true;
}

void EchoCanceller::appendFarEnd(const int16_t* samples, uint32_t n) {
  if (mode_.load(std::memory_order_relaxed) == 0) return;
  uint64_t c = writeCount_.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; ++i) ring_[(c + i) % kRing] = samples[i];
  writeCount_.store(c + n, std::memory_order_release);
}

void EchoCanceller::clearRings() {
  for (int i = 0; i < 10; ++i) {
    micEnergy_[i] = outEnergy_[i] = 0.0;
    farDb_[i] = -200.0;
  }
  ringNext_ = 0;
}

EchoCanceller::Status EchoCanceller::status() const {
  return Status{
      pubEngaged_.load(std::memory_order_relaxed), pubIdle_.load(std::memory_order_relaxed),
      pubFarDb_.load(std::memory_order_relaxed),   pubCoherence_.load(std::memory_order_relaxed),
      pubErle_.load(std::memory_order_relaxed),    engagements_.load(std::memory_order_relaxed),
      changes_.load(std::memory_order_relaxed)};
}

void EchoCanceller::processFrame(int16_t* mic) {
  const uint32_t mode = mode_.load(std::memory_order_acquire);
  ranLast_ = false;
  if (mode == 0 && w_ <= 0.0) {
    synced_ = false;
    outputEngaged_ = false;
    holdFrames_ = 0;
    decide(0, false, -200.0);
    return;
  }
  // Far-end alignment: the frame rendered together with this one.
  const uint64_t c = writeCount_.load(std::memory_order_acquire);
  // Reading starts one frame behind the writer and returns there when it lags by more than 3840
  // samples (80 ms): with c = 10000 and a read position of 5000 it jumps to 9040. If less than a
  // frame is waiting, the rest is silence.
  if (!synced_ || c - readPosition_ > 3840 || readPosition_ > c) {
    readPosition_ = c > kFrame ? c - kFrame : 0;
    synced_ = true;
  }
  const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(c - readPosition_, kFrame));
  for (uint32_t i = 0; i < k; ++i) far_[i] = ring_[(readPosition_ + i) % kRing];
  std::fill(far_ + k, far_ + kFrame, int16_t{0});
  readPosition_ += k;

  double farSum = 0.0;
  for (uint32_t i = 0; i < kFrame; ++i) farSum += static_cast<double>(far_[i]) * far_[i];
  const double farDb = 10.0 * std::log10(std::max(1e-20, farSum / kFrame / kFullScale));
  // Turns on above -60 dB and off only at -66, so a level near the limit doesn't flicker.
  farActive_ = farDb > -60.0 || (farActive_ && farDb > -66.0);
  quietFrames_ = farActive_ ? 0 : std::min<uint32_t>(quietFrames_ + 1, 1000000);

  SpeexEchoState* st = state_.load(std::memory_order_acquire);
  // Goes on while w_ is above 0, even in mode 0 or far-end silence, because the fade-out still
  // needs fresh output to blend.
  const bool run = st != nullptr && ((mode != 0 && quietFrames_ < 10) || w_ > 0.0);
  if (run) {
    std::memcpy(micCopy_, mic, sizeof micCopy_);
    for (uint32_t p = 0; p < kFrame; p += kPiece) {
      speex_echo_cancellation(st, micCopy_ + p, far_ + p, out_ + p);
    }
    double em = 0.0, eo = 0.0;
    for (uint32_t i = 0; i < kFrame; ++i) {
      em += static_cast<double>(micCopy_[i]) * micCopy_[i];
      eo += static_cast<double>(out_[i]) * out_[i];
    }
    micEnergy_[ringNext_] = em / kFrame;
    outEnergy_[ringNext_] = eo / kFrame;
    farDb_[ringNext_] = farDb;
    ringNext_ = (ringNext_ + 1) % 10;
    frames_ = std::min<uint32_t>(frames_ + 1, 1000000);
    ranLast_ = true;
  }
  decide(mode, run, farDb);

  if (w_ > 0.0 || outputEngaged_) {
    const double target = outputEngaged_ ? 1.0 : 0.0;
    for (uint32_t i = 0; i < kFrame; ++i) {
      // A full fade takes 960 steps, one frame of 20 ms.
      w_ = target > w_ ? std::min(1.0, w_ + 1.0 / kFrame) : std::max(0.0, w_ - 1.0 / kFrame);
      if (!run) continue;
      if (w_ >= 1.0) {
        mic[i] = out_[i];
      } else if (w_ > 0.0) {
        mic[i] = roundSat16(static_cast<float>(micCopy_[i] + (out_[i] - micCopy_[i]) * w_));
      }
    }
  }
}

void EchoCanceller::decide(uint32_t mode, bool ran, double farDb) {
  double ein = 0.0, eout = 0.0, lmax = -200.0;
  for (int i = 0; i < 10; ++i) {
    ein += micEnergy_[i];
    eout += outEnergy_[i];
    lmax = std::max(lmax, farDb_[i]);
  }
  const double lnear = 10.0 * std::log10(std::max(1e-20, ein / 10.0 / kFullScale));
  // The share of microphone energy removed over the ten stored frames: 100 in and 25 out give
  // 0.75. It is negative when the filter adds energy, and 0 when the microphone is at or below -75
  // dB.
  const double r = (lnear > -75.0 && ein > 0.0) ? 1.0 - eout / ein : 0.0;
  const bool farRecent = quietFrames_ < 10;

  if (mode == 0) {
    engaged_ = false;
    warmupPending_ = true;
    warmupFrames_ = engageCandidates_ = disengageCandidates_ = silentFrames_ = 0;
  } else if (mode == 2) {
    engaged_ = true;
  } else if (farRecent && ran) {
    silentFrames_ = 0;
    if (warmupPending_) {
      // Warm-up uses the output on trial from its first frame. From frame 25 (0.5 s) on, a frame
      // without benefit ends it disengaged, and so does a near-silent microphone, because r is 0
      // then. Frame 150 (3 s) ends it engaged.
      engaged_ = true;
      ++warmupFrames_;
      if (warmupFrames_ >= 25 && r <= 0.0) {
        warmupPending_ = false;
        engaged_ = false;
      } else if (warmupFrames_ >= 150) {
        warmupPending_ = false;
      }
    } else if (!engaged_) {
      engageCandidates_ = (lmax > -50.0 && r > 0.3) ? engageCandidates_ + 1 : 0;
      // Takes three good frames in a row, and ten stored ones so that the averages are full.
      if (engageCandidates_ > 2 && frames_ > 9) {
        engaged_ = true;
        engageCandidates_ = 0;
        disengageCandidates_ = 0;
      }
    } else if (lnear > -75.0 && lnear > lmax - 6.0) {
      disengageCandidates_ = 0;  // near-end talk: the measurement says nothing
    } else if (r < -0.05) {
      engaged_ = false;
    } else if (r < 0.05) {
      if (++disengageCandidates_ >= 50) {
        engaged_ = false;
        disengageCandidates_ = 0;
      }
    } else {
      disengageCandidates_ = 0;
    }
  } else if (!farRecent) {
    // After 250 such frames (5 s) the old measurements are dropped and warm-up starts over.
    if (++silentFrames_ >= 250) {
      engaged_ = false;
      clearRings();
      warmupPending_ = true;
      warmupFrames_ = 0;
      silentFrames_ = 0;
    }
  }

  const bool desired = engaged_ && farRecent && mode != 0;
  if (holdFrames_ > 0) --holdFrames_;
  // Each change blocks the next for 50 frames (1 s). Mode 0 doesn't wait for that: the output is
  // forced off below, and w_ still fades it out.
  if (desired != outputEngaged_ && holdFrames_ == 0 && (mode != 0 || outputEngaged_)) {
    outputEngaged_ = desired;
    holdFrames_ = 50;
    changes_.fetch_add(1, std::memory_order_relaxed);
    if (desired) engagements_.fetch_add(1, std::memory_order_relaxed);
  }
  if (mode == 0) outputEngaged_ = false;

  pubEngaged_.store(outputEngaged_ || w_ > 0.0, std::memory_order_relaxed);
  pubIdle_.store(mode != 0 && !farRecent, std::memory_order_relaxed);
  pubFarDb_.store(static_cast<float>(farDb), std::memory_order_relaxed);
  // What is published as coherence is r, an energy share.
  pubCoherence_.store(static_cast<float>(r), std::memory_order_relaxed);
  pubErle_.store(ein > 0.0 && eout > 0.0 ? static_cast<float>(10.0 * std::log10(ein / eout)) : 0.0f,
                 std::memory_order_relaxed);
}

}  // namespace qv::voice
