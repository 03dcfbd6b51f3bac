/*
 * Takes the send frame in place through the canceller, self-echo detector, howl suppressor,
 * capture guard, gate and ceiling, in that order. With mode 0 only the canceller still processes
 * it, and the other stages are put back to rest. The status functions read the stages' counters
 * and levels and scale or pack them into integers; a caller passes null for what it doesn't want.
 */
#include <algorithm>
#include <cmath>

#include "voice_core/voice_core.h"

namespace qv::voice {

void VoiceCore::protectSendFrame(int16_t* frame, uint32_t aec) {
  Protection& p = *protection_;
  constexpr uint32_t n = kFrameSamples;
  // Also with mode 0: the canceller fades its output out and goes back to
  // its warm-up.
  echo_->processFrame(frame);

  // Both flags are taken every frame, so neither request outlives this one.
  const bool aecRestart = aecRestartRequested_.exchange(false, std::memory_order_acq_rel);
  const bool remoteStarted = remotePlaybackStarted_.exchange(false, std::memory_order_acq_rel);
  const bool restart = aecRestart || remoteStarted;
  if (restart) {
    p.gate.reset();
    p.ceiling.restart();
  }

  const float playoutDb = outputLevelDb();
  if (aec != 0) {
    p.selfEcho.feedMicrophone(frame, n);
    p.howl.process(frame, n);
    p.captureGuard.process(frame, n, playoutDb);
  } else {
    p.howl.reset();
    p.captureGuard.rest();
    // Done once, on the frame where the mode changes to 0; the two resets above repeat on every
    // such frame.
    if (p.lastAec != 0) p.selfEcho.reset();
  }
  p.lastAec = aec;
  const uint32_t detections = p.captureGuard.detections();
  captureCeilingDb_.store(static_cast<int32_t>(std::lround(p.captureGuard.ramp().ceilingDb())),
                          std::memory_order_relaxed);

  if (aec != 0 && voiceDspBypass_.load(std::memory_order_relaxed) == 0) {
    p.gateRunning.store(true, std::memory_order_relaxed);
    // A detection shows as a change in the count since the last frame. The seen count is also
    // updated while the gate is off, so an old detection doesn't cause a reduction when the gate
    // comes back.
    const bool guardFired = detections != p.gateSeenDetections;
    if (p.selfEcho.takePresent() | guardFired) p.gate.reduce();
    // 12 dB under the playout but at least -40 dB: a playout of -20 gives -32, one of -50 gives
    // -40.
    const float threshold = std::max(-40.0f, playoutDb - 12.0f);
    p.gate.process(frame, n, threshold);
  } else if (p.gateRunning.load(std::memory_order_relaxed)) {
    // The running flag limits this reset to the first frame after the gate stops.
    p.gate.reset();
    p.gateRunning.store(false, std::memory_order_relaxed);
  }
  p.gateSeenDetections = detections;

  if (aec == 0) {
    p.ceiling.off();
    guardActive_.store(false, std::memory_order_relaxed);
    return;
  }
  p.ceiling.process(frame, n, remotePlaying_.load(std::memory_order_relaxed),
                    echo_->engagedOrFading(), detections, p.howl.howlEvents());

  const HowlSuppressor& h = p.howl;
  const OutputGainRamp& r = p.captureGuard.ramp();
  // Stays true until the stages have let go, fades and releases included, not just while a
  // detector fires.
  const bool active = h.notchCount() > 0 || h.muted() || h.notchMix() > 0.0 ||
                      h.outputGain() < 1.0 || h.duckGain() < 1.0 || p.captureGuard.detected() ||
                      r.ceilingDb() < 0.0 || r.nearRelease(2.0) || p.selfEcho.duckDb() < 0.0 ||
                      p.selfEcho.appliedGain() < 1.0;
  guardActive_.store(active, std::memory_order_relaxed);
}

void VoiceCore::aecStatus(int32_t* mode, int32_t* engaged, float* farEndDb, float* coherence,
                          float* erleDb, int32_t* word) const {
  const EchoCanceller::Status st = echo_->status();
  const Protection& p = *protection_;
  if (mode) *mode = static_cast<int32_t>(aecMode_.load());
  if (engaged) *engaged = st.engaged ? 1 : 0;
  if (farEndDb) *farEndDb = st.farEndDb;
  if (coherence) *coherence = st.coherence;
  if (erleDb) *erleDb = st.erleDb;
  if (word) {
    const bool howlActive = guardActive_.load(std::memory_order_relaxed);
    const uint32_t events =
        p.guard.triggers() + p.captureGuard.detections() + p.howl.howlEvents() + p.selfEcho.ducks();
    // The deeper of the two ceilings and never above 0, so that its negation below can't be
    // negative.
    const int32_t ceiling = std::min({playoutCeilingDb_.load(std::memory_order_relaxed),
                                      captureCeilingDb_.load(std::memory_order_relaxed), 0});
    // In the word, bit 0 is the active flag, bits 1-16 hold the events, 17-23 the canceller's
    // changes and 24-29 this depth in dB. Active, 3 events, 2 changes and a ceiling of -12 dB give
    // 0x0C040007. The masks make the counters wrap: 65536 events read as 0.
    const uint32_t depth = static_cast<uint32_t>(-ceiling) & 0x3F;
    *word = static_cast<int32_t>((howlActive ? 1u : 0u) | ((events & 0xFFFF) << 1) |
                                 ((st.changes & 0x7F) << 17) | (depth << 24));
  }
}

void VoiceCore::selfEchoStatus(int32_t* ducks, int32_t* lagMs, int32_t* corr,
                               int32_t* loopGain) const {
  const SelfEchoDetector& d = protection_->selfEcho;
  if (ducks) *ducks = static_cast<int32_t>(d.ducks() & 0xFFFF);
  if (lagMs) *lagMs = d.lagMs();
  // Hundredths, rounded down: 0.876 becomes 87. The loop gain is capped at 99 first, so it reports
  // at most 9900.
  if (corr) *corr = static_cast<int32_t>(std::floor(d.correlation() * 100.0));
  if (loopGain) *loopGain = static_cast<int32_t>(std::floor(std::min(99.0f, d.loopGain()) * 100.0));
}

void VoiceCore::sendGateStatus(int32_t* opens, int32_t* closes, int32_t* reductions,
                               int32_t* open) const {
  const Protection& p = *protection_;
  if (opens) *opens = static_cast<int32_t>(p.gate.opens() & 0xFFFF);
  if (closes) *closes = static_cast<int32_t>(p.gate.closes() & 0xFFFF);
  if (reductions) *reductions = static_cast<int32_t>(p.gate.reductions() & 0xFFFF);
  // The gate's own state counts only while it runs; with the gate bypassed or in mode 0 this
  // reports closed.
  if (open) *open = (p.gateRunning.load(std::memory_order_relaxed) && p.gate.open()) ? 1 : 0;
}

}  // namespace qv::voice
