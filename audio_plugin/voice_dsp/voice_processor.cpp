/*
 * Runs the voice chain one sample instant at a time on two internal channels, in place in the
 * caller's buffers. A state runs either the main chain (plosive suppressor, filters, denoiser,
 * gate, de-esser, leveller) or the finishing chain (clarity, soft clip), as prepare chose. Two
 * states exist: the active one makes the sound, while a settings change is prepared in the other,
 * crossfaded in by process and then swapped. The main chain's output is mixed with a dry signal
 * delayed to match the denoiser. After enough silence the active state may rest, and process then
 * just advances ring positions. Nothing is processed before prepare.
 */
#include "voice_dsp/voice_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "voice_core/denormal_scope.h"
#include "voice_dsp/dsp_math.h"
#include "voice_dsp/spectral_denoiser.h"

namespace qv::voice {
namespace {

constexpr int kChannels = 2;
constexpr double kButterworthQ = 0.70710678118654752;

// A NaN comes out as 0, because std::max keeps its first argument when the comparison fails;
// swapping the arguments would let it through.
inline double clamp01(double v) noexcept {
  return std::min(1.0, std::max(0.0, v));
}

// Non-finite and absurdly large samples become 0, others are held to +-32: 100 gives 32, 1e30
// gives 0. Without this a single NaN would stay in the recursive filters and envelopes.
inline double sanitiseSample(double x) noexcept {
  if (!std::isfinite(x) || std::fabs(x) >= 1e30) return 0.0;
  return std::min(32.0, std::max(-32.0, x));
}

// c is the share of the old value that is kept, so a c near 1 is slow. With c = 0.9 and a steady
// input of 1, an envelope at 0 moves to 0.1 and then 0.19.
inline void follow(double& env, double c, double v) noexcept {
  env = (1.0 - c) * v + c * env;
}

// Positive zero exactly: a negative zero or any other value is not silence.
inline bool positiveZero(double v) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == 0;
}

bool blockIsSilent(float* const* channels, int used, int frames) noexcept {
  for (int c = 0; c < used; ++c)
    if (!allBitsZero(channels[c], sizeof(float) * static_cast<std::size_t>(frames))) return false;
  return true;
}

// Two identical Butterworth sections: a Linkwitz-Riley crossover half.
struct Lr4 {
  // In series the sections multiply, so each half is 6 dB down at the crossover frequency, and the
  // low and high halves add up to a flat level.
  Biquad a, b;
  double run(double x) noexcept { return b.run(a.run(x)); }
  void lowPass(double f, double rate) noexcept {
    a.lowPass(f, kButterworthQ, rate);
    b.lowPass(f, kButterworthQ, rate);
  }
  void highPass(double f, double rate) noexcept {
    a.highPass(f, kButterworthQ, rate);
    b.highPass(f, kButterworthQ, rate);
  }
};

// Holds what needs its own memory per channel. The envelopes and gains of the stages in
// ProcessorState are shared by both channels, which keeps the stereo balance unchanged when a gain
// moves.
struct ChannelFilters {
  double dcPrevIn, dcPrevOut;
  Biquad hp1, hp2, eq, sibilance, reference, plosiveLow;
  // Crossovers: gate bands and the de-esser split.
  Lr4 gateLow300, gateLowAllLp, gateLowAllHp, gateUpper300, gateMid4k, gateHigh4k;
  Lr4 deessLo, deessHi;
  // Finishing chain.
  Biquad clarityHp110, claritySide2800, clarityLowShelf, clarityHighShelf;
};

// Units are mixed: env is a smoothed power and gain a linear factor, threshold and range are in
// dB, attack and release are one-pole coefficients, and holdFrames counts frames.
struct GateBand {
  double env, gain;
  int holdCounter;
  bool held;
  double threshold, ratio, range, attack, release;
  int holdFrames;
};

// Complete state of one chain, handled as raw bytes: it is cleared with memset, copied with memcpy
// and compared with memcmp to detect rest. A member holding a pointer, or one that changes on
// every frame of silence, would break that scheme unless restsOnSilence and passSilence deal with
// it.
struct ProcessorState {
  float values[kVoiceDspValueCount];
  float noise[kVoiceDspNoiseBins];
  double rate;
  int channels;
  int n;
  int finishing;

  // Coefficients.
  double cPlosFast, cPlosSlow, cPlosDown, cPlosUp;
  double dcPole;
  double c5ms, c1ms, c80ms, cLongShare, cDeessAttack, cDeessRelease;
  double cLevel, cCompAttack, cCompRelease, cCompSlowRelease, cLift, cSlow, cAutoFall, cAutoRise;
  // Linear gain that outputGain glides towards, so a new setting is not heard as a jump.
  double outputTarget;

  ChannelFilters ch[kChannels];

  // Plosive suppressor.
  double plosFast, plosSlow, plosFull, plosGain;
  // Gate.
  GateBand gate[3];
  // De-esser.
  double deessEnvS, deessEnvF, deessEnvR, deessLongShare, deessGain;
  // Leveller.
  double levelEnv, comp, compDepth, lift, slowEnv, autoGain, outputGain;
  // Both are counted in frames: net time with voice present, and time left to hold the automatic
  // gain.
  int activity, autoHold;
  // Finishing chain.
  double clarityEnv, clarityReduction;

  // By index: 0 to 2 gate gain per band, 3 de-esser gain, 4 compressor, 5 lift, 6 sibilance level,
  // 7 its share, 8 leveller level, 9 full level at the de-esser, 10 to 12 gate level per band, 13
  // automatic gain, 14 slow level, 15 plosive gain. All but the share are in dB. A stage that
  // doesn't run leaves its old readings.
  double meters[VoiceProcessor::kMeterCount];
  SpectralDenoiser spectral;

  void setup(const float* newValues, const float* newNoise, double sampleRate, int channelCount,
             int transformSize, bool reset) noexcept;
  void processFrame(double* x) noexcept;
  // Whether every further frame of silence would leave this state as it is,
  // but for its ring positions, and give silence: tried on probe, a copy.
  bool restsOnSilence(ProcessorState& probe) const noexcept;
  // What frames of silence do to a resting state: the rings turn.
  void passSilence(int frames) noexcept;

 private:
  double v(int i) const noexcept { return values[i]; }
  bool on(int i) const noexcept { return values[i] != 0.0f; }
  // The floor of 0.01 ms keeps a zero or negative time away from onePole.
  double tc(int i) const noexcept { return onePole(std::max(0.01, v(i)), rate); }
  void mainChain(double* x) noexcept;
  void gateStage(double* x) noexcept;
  void deessStage(double* x) noexcept;
  void levellerStage(double* x) noexcept;
  void finishingChain(double* x) noexcept;
};

// Copies the settings and derives the coefficients and gate parameters from them. Without reset,
// the envelopes, gains and denoiser are left as they were, so a state copied from the running one
// carries on from the same point with new settings. With reset, the caller must have zeroed the
// state first.
void ProcessorState::setup(const float* newValues, const float* newNoise, double sampleRate,
                           int channelCount, int transformSize, bool reset) noexcept {
  std::memcpy(values, newValues, sizeof(values));
  std::memcpy(noise, newNoise, sizeof(noise));
  // Works on the state's own copy, so the caller's record keeps its values. It has to come before
  // the first v() below.
  sanitiseVoiceDspValues(values);
  rate = sampleRate;
  channels = channelCount;
  n = transformSize;

  cPlosFast = onePole(3, rate);
  cPlosSlow = onePole(180, rate);
  cPlosDown = onePole(2, rate);
  cPlosUp = onePole(100, rate);
  // At 48000 Hz, 2.5 Hz gives exp(-0.000327), about 0.99967; a higher corner moves the pole
  // further from 1.
  dcPole = std::exp(-2.0 * std::numbers::pi * v(kDcBlockHz) / rate);
  c5ms = onePole(5, rate);
  c1ms = onePole(1, rate);
  c80ms = onePole(80, rate);
  cLongShare = onePole(1500, rate);
  cDeessAttack = tc(kDeessAttackMs);
  cDeessRelease = tc(kDeessReleaseMs);
  cLevel = onePole(8, rate);
  cCompAttack = tc(kCompAttackMs);
  cCompRelease = tc(kCompReleaseMs);
  cCompSlowRelease = tc(kCompSlowReleaseMs);
  cLift = tc(kLiftSmoothMs);
  cSlow = onePole(400, rate);
  cAutoFall = onePole(1000, rate);
  cAutoRise = tc(kAutoLevelRiseMs);
  outputTarget = dbToGain(v(kOutputGainDb));

  // 0.541196 and 1.306563 are the Q values of the two sections that form a fourth-order
  // Butterworth filter. hp2 is set for either order but runs for order 4 alone.
  const bool fourth = v(kHighPassOrder) == 4.0;
  for (ChannelFilters& f : ch) {
    f.hp1.highPass(v(kHighPassHz), fourth ? 0.541196 : kButterworthQ, rate);
    f.hp2.highPass(v(kHighPassHz), 1.306563, rate);
    f.eq.peaking(v(kEqHz), v(kEqQ), v(kEqGainDb), rate);
    f.sibilance.bandPass(v(kDeessHz), v(kDeessQ), rate);
    f.reference.bandPass(1500, 0.7, rate);
    f.plosiveLow.lowPass(150, kButterworthQ, rate);
    f.gateLow300.lowPass(300, rate);
    f.gateLowAllLp.lowPass(4000, rate);
    f.gateLowAllHp.highPass(4000, rate);
    f.gateUpper300.highPass(300, rate);
    f.gateMid4k.lowPass(4000, rate);
    f.gateHigh4k.highPass(4000, rate);
    f.deessLo.lowPass(v(kDeessSplitHz), rate);
    f.deessHi.highPass(v(kDeessSplitHz), rate);
    f.clarityHp110.highPass(110, kButterworthQ, rate);
    f.claritySide2800.highPass(2800, kButterworthQ, rate);
    // The amount scales both shelves: 100 passes gains of -4 and 12, 50 passes -2 and 6, and 0
    // passes 0 to both.
    f.clarityLowShelf.lowShelf(350, -0.04 * v(kClarityAmount), rate);
    f.clarityHighShelf.highShelf(2800, 0.12 * v(kClarityAmount), rate);
  }

  const auto holdOf = [&](double ms) { return static_cast<int>(ms * 0.001 * rate); };
  const double cAttack = tc(kGateAttackMs), cRelease = tc(kGateReleaseMs);
  // Band 0 has two roles: the low band in mode 2, the whole signal in mode 1. That is why its
  // settings alone depend on the mode.
  if (v(kGateMode) == 2.0) {
    gate[0].threshold = v(kGateLowThresholdDb);
    gate[0].ratio = v(kGateLowRatio);
    gate[0].range = v(kGateLowRangeDb);
  } else {
    gate[0].threshold = v(kGateThresholdDb);
    gate[0].ratio = v(kGateRatio);
    gate[0].range = v(kGateRangeDb);
  }
  gate[0].attack = cAttack;
  gate[0].release = cRelease;
  // The hold of band 0 is fixed at 60 ms, 2880 frames at 48000 Hz; the hold setting reaches bands
  // 1 and 2.
  gate[0].holdFrames = holdOf(60);
  gate[1].threshold = v(kGateMidThresholdDb);
  gate[1].ratio = v(kGateMidRatio);
  gate[1].range = v(kGateMidRangeDb);
  gate[1].attack = c1ms;
  gate[1].release = onePole(150, rate);
  gate[1].holdFrames = holdOf(v(kGateHoldMs));
  gate[2].threshold = v(kGateHighThresholdDb);
  gate[2].ratio = v(kGateHighRatio);
  gate[2].range = v(kGateHighRangeDb);
  gate[2].attack = c1ms;
  gate[2].release = cRelease;
  gate[2].holdFrames = holdOf(v(kGateHoldMs));

  // Lists what must not start at the zero left by the caller. Linear gains of 0 would fade the
  // sound in from nothing, while comp, lift and autoGain are in dB, where 0 is already neutral.
  // outputGain starts on its target to skip the glide.
  if (reset) {
    spectral.reset(rate, n);
    plosGain = 1.0;
    for (GateBand& g : gate) g.gain = 1.0;
    deessGain = 1.0;
    outputGain = outputTarget;
  }
}

void ProcessorState::processFrame(double* x) noexcept {
  if (finishing) {
    finishingChain(x);
  } else {
    mainChain(x);
  }
}

// Answers by experiment: it runs silent frames on a copy and demands silent output and an
// unchanged state. The caller loses whatever probe held.
bool ProcessorState::restsOnSilence(ProcessorState& probe) const noexcept {
  // With the denoiser's rings empty, where they stand changes nothing.
  for (const SpectralDenoiser::Channel& h : spectral.ch) {
    if (!allBitsZero(h.delay, sizeof h.delay) || !allBitsZero(h.ring, sizeof h.ring) ||
        !allBitsZero(h.ola, sizeof h.ola))
      return false;
  }
  // A raw copy also carries the padding bytes, which memcmp below compares along with the members.
  std::memcpy(static_cast<void*>(&probe), this, sizeof probe);
  // One frame without the denoiser's analysis, then one with it: silence
  // brings no other kind of frame.
  const int hop = spectral.hop;
  // With a hop of 128 the counts tried are 126 and 127, the second completing the hop. The added
  // hop keeps the count from going negative when hop is 1.
  for (const int before : {hop - 2, hop - 1}) {
    probe.spectral.hopCount = (before + hop) % hop;
    double x[kChannels] = {0.0, 0.0};
    probe.processFrame(x);
    // Negative zero fails too, because a resting block is left as it is and so has to equal the
    // real output bit for bit.
    if (!positiveZero(x[0]) || !positiveZero(x[1])) return false;
    // The ring positions advance on each frame, so they are put back before comparing. Any other
    // difference, such as an envelope still decaying, means the state has not settled.
    probe.spectral.inPos = spectral.inPos;
    probe.spectral.outPos = spectral.outPos;
    probe.spectral.hopCount = spectral.hopCount;
    if (std::memcmp(static_cast<const void*>(&probe), this, sizeof probe) != 0) return false;
  }
  return true;
}

// Moves the positions as far as processing the same frames would, so sound after a rest meets the
// rings where it should. outPos wraps at twice n, the length of ola: with n = 512, position 1000
// plus 128 frames becomes 104.
void ProcessorState::passSilence(int frames) noexcept {
  if (finishing) return;  // the finishing chain has no rings
  SpectralDenoiser& d = spectral;
  d.inPos = (d.inPos + frames) % d.n;
  d.outPos = (d.outPos + frames) % (2 * d.n);
  d.hopCount = (d.hopCount + frames) % d.hop;
}

// Each stage changes x in place and hands it to the next, so the order of the stages is part of
// the sound. Samples are cleaned before the first filter can store them.
void ProcessorState::mainChain(double* x) noexcept {
  for (int c = 0; c < kChannels; ++c) x[c] = sanitiseSample(x[c]);

  // Plosive suppressor: reacts to a sudden rise below 150 Hz that dominates.
  double low[kChannels];
  // The louder channel drives the detector, and both channels then get the same gain.
  double lowPeak = 0.0, fullPeak = 0.0;
  for (int c = 0; c < kChannels; ++c) {
    low[c] = ch[c].plosiveLow.run(x[c]);
    lowPeak = std::max(lowPeak, low[c] * low[c]);
    fullPeak = std::max(fullPeak, x[c] * x[c]);
  }
  follow(plosFast, cPlosFast, lowPeak);
  follow(plosSlow, cPlosSlow, lowPeak);
  follow(plosFull, cPlosFast, fullPeak);
  {
    // The cut needs both a jump and low-end dominance. u grows from 0 at a rise of 5 dB to 1 at 15
    // dB; the low share counts from 0.3 and is full at 0.8. With a rise of 10 dB, a low share of
    // 0.55 and a depth of 6, the target is -6 * 0.5 * 0.5 = -1.5 dB.
    const double rise = powerToDb(plosFast) - powerToDb(plosSlow);
    const double u = clamp01((rise - 5.0) * 0.1);
    const double share = plosFast / std::max(plosFull, 1e-12) - 0.3;
    const double target =
        on(kPlosiveOn) ? dbToGain(clamp01(2.0 * share) * (-v(kPlosiveDepthDb)) * u) : 1.0;
    // Falls with the 2 ms coefficient and recovers with the 100 ms one. Switched off, the target
    // is 1, so a cut in progress still fades out.
    const double k = plosGain > target ? cPlosDown : cPlosUp;
    plosGain = (1.0 - k) * target + k * plosGain;
    // Takes away part of the low band rather than scaling the signal, so at a gain of 1 nothing is
    // subtracted.
    for (int c = 0; c < kChannels; ++c) x[c] -= (1.0 - plosGain) * low[c];
    meters[15] = powerToDb(plosGain * plosGain);
  }

  const bool dcOn = on(kDcBlockOn);
  const bool hpOn = on(kHighPassOn);
  const bool fourth = v(kHighPassOrder) == 4.0;
  const bool eqOn = on(kEqOn);
  for (int c = 0; c < kChannels; ++c) {
    ChannelFilters& f = ch[c];
    // Computed even while the DC blocker is off, so that its history is current when it is
    // switched on. The factor (1 + pole) / 2 brings the gain at the highest frequencies to 1.
    const double y = (1.0 + dcPole) * 0.5 * (x[c] - f.dcPrevIn) + dcPole * f.dcPrevOut;
    f.dcPrevIn = x[c];
    f.dcPrevOut = y;
    if (dcOn) x[c] = y;
    if (hpOn) {
      x[c] = f.hp1.run(x[c]);
      if (fourth) x[c] = f.hp2.run(x[c]);
    }
    if (eqOn) x[c] = f.eq.run(x[c]);
  }

  // Called even when denoising is off, since it then still delays by n frames. Skipping it would
  // put this chain out of step with the dry ring in process.
  spectral.processFrame(x, noise, on(kDenoiseOn), v(kDenoiseMix), v(kDenoiseDepthDb));

  if (v(kGateMode) != 0.0) gateStage(x);
  deessStage(x);
  levellerStage(x);
}

// A downward expander on one or three bands: it measures each band, lowers the quiet ones and adds
// the bands up again. A band opens at once but closes only after its hold has run out.
void ProcessorState::gateStage(double* x) noexcept {
  const bool three = v(kGateMode) == 2.0;
  const int bandCount = three ? 3 : 1;
  // Starts at zero because the sum at the end adds all three bands, also in single-band mode where
  // two stay unused.
  double band[3][kChannels] = {};
  for (int c = 0; c < kChannels; ++c) {
    ChannelFilters& f = ch[c];
    if (three) {
      const double low = f.gateLow300.run(x[c]);
      // The all-pass keeps the low band in phase with the bands split at 4 kHz.
      band[0][c] = f.gateLowAllLp.run(low) + f.gateLowAllHp.run(low);
      const double upper = f.gateUpper300.run(x[c]);
      band[1][c] = f.gateMid4k.run(upper);
      band[2][c] = f.gateHigh4k.run(upper);
    } else {
      band[0][c] = x[c];
    }
  }
  const double knee = v(kGateKneeDb);
  const double hyst = v(kGateHysteresisDb);
  double power[3], inst[3];
  bool link = false;
  const double linkThresholds[3] = {v(kGateLowThresholdDb), v(kGateMidThresholdDb),
                                    v(kGateHighThresholdDb)};
  for (int b = 0; b < bandCount; ++b) {
    power[b] = 0.0;
    for (int c = 0; c < kChannels; ++c) power[b] = std::max(power[b], band[b][c] * band[b][c]);
    inst[b] = powerToDb(power[b]);
    // One band clearly above its threshold holds all three open, so quiet highs are not cut while
    // the voice is present in the lows. With a knee of 6 and a threshold of -55, that takes more
    // than -52 dB.
    if (three && inst[b] > knee * 0.5 + linkThresholds[b]) link = true;
  }
  for (int b = 0; b < bandCount; ++b) {
    GateBand& g = gate[b];
    follow(g.env, c5ms, power[b]);
    const double level = powerToDb(g.env);
    meters[10 + b] = level;
    const double t = g.threshold;
    double gainDb = 0.0;
    bool expand = false;
    // With threshold -55, knee 6 and hysteresis 2, the band opens above -52 dB, on the instant or
    // the smoothed level, and the hold counts down below -57 dB. Between the two an open band
    // stays open with its counter paused, and a closed one keeps expanding.
    if (knee * 0.5 + t < inst[b] || knee * 0.5 + t < level || (three && link)) {
      g.held = true;
      g.holdCounter = g.holdFrames;
    } else if (g.held && level < t - hyst) {
      if (g.holdCounter > 0) {
        --g.holdCounter;
      } else {
        g.held = false;
        expand = true;
      }
    } else if (!g.held) {
      expand = true;
    }
    // With ratio 1.3 and knee 6, a level 10 dB under the threshold gives 0.3 * -10 = -3 dB. At the
    // threshold the curve gives -0.3 * 9 / 12 = -0.225 dB, and at either knee end it meets the
    // straight parts without a step.
    if (expand) {
      const double e = level - t;
      const double r1 = g.ratio - 1.0;
      if (knee <= 0.0) {
        gainDb = std::min(e, 0.0) * r1;
      } else if (e <= -knee * 0.5) {
        gainDb = r1 * e;
      } else if (e < knee * 0.5) {
        const double d = e - knee * 0.5;
        gainDb = -r1 * d * d / (2.0 * knee);
      }
    }
    // The range caps the cut: a range of 3 turns -6 dB into -3 dB.
    const double target = dbToGain(std::max(-g.range, gainDb));
    // Attack here means opening, with the gain rising; in the de-esser it is the falling
    // direction.
    const double k = target > g.gain ? g.attack : g.release;
    g.gain = (1.0 - k) * target + k * g.gain;
    meters[b] = powerToDb(g.gain * g.gain);
    for (int c = 0; c < kChannels; ++c) band[b][c] *= g.gain;
  }
  for (int c = 0; c < kChannels; ++c) x[c] = band[0][c] + band[1][c] + band[2][c];
}

// Filters and envelopes run in each mode, even 0, so their histories are current and the meters
// live when the mode changes. The mode just decides where the gain is applied.
void ProcessorState::deessStage(double* x) noexcept {
  double lo[kChannels], hi[kChannels];
  double sPeak = 0.0, fPeak = 0.0, rPeak = 0.0;
  for (int c = 0; c < kChannels; ++c) {
    ChannelFilters& f = ch[c];
    const double s = f.sibilance.run(x[c]);
    const double r = f.reference.run(x[c]);
    lo[c] = f.deessLo.run(x[c]);
    hi[c] = f.deessHi.run(x[c]);
    sPeak = std::max(sPeak, s * s);
    fPeak = std::max(fPeak, x[c] * x[c]);
    rPeak = std::max(rPeak, r * r);
  }
  follow(deessEnvS, c5ms, sPeak);
  follow(deessEnvF, c5ms, fPeak);
  follow(deessEnvR, c5ms, rPeak);
  // The floor keeps silence from dividing by zero.
  const double share = deessEnvS / std::max(deessEnvF, 1e-16);
  follow(deessLongShare, cLongShare, share);
  const double sDb = powerToDb(deessEnvS);
  double w = 1.0;
  if (on(kDeessFocusOn)) {
    // The first factor grows from 0 to 1 as the sibilance band goes from 3 dB below to 9 dB above
    // the reference band. The second grows from 0.35 to 1 as the share climbs 0.12 above its
    // long-term average, so a voice that is bright throughout is treated more gently than a sudden
    // hiss.
    w = clamp01((sDb - powerToDb(deessEnvR) + 3.0) / 12.0) *
        (0.35 + 0.65 * clamp01((share - deessLongShare) * 25.0 / 3.0));
  }
  // Level and share must both exceed their limits, as the factors multiply. At 6 dB over the
  // threshold a is 0.5, at a share 0.1 over its limit b is 0.5, so a depth of 4 with w = 1 gives
  // -1 dB.
  const double a = clamp01((sDb - v(kDeessThresholdDb)) / 12.0);
  const double b = clamp01((share - v(kDeessShare)) * 5.0);
  const double target = dbToGain(-v(kDeessDepthDb) * a * b * w);
  const double k = deessGain > target ? cDeessAttack : cDeessRelease;
  deessGain = (1.0 - k) * target + k * deessGain;
  const double mode = v(kDeessMode);
  // Mode 1 lowers the part above the split; the other non-zero mode lowers the whole signal. Mode
  // 0 passes x on without the crossover's phase shift.
  if (mode == 1.0) {
    for (int c = 0; c < kChannels; ++c) x[c] = lo[c] + deessGain * hi[c];
  } else if (mode != 0.0) {
    for (int c = 0; c < kChannels; ++c) x[c] *= deessGain;
  }
  meters[3] = powerToDb(deessGain * deessGain);
  meters[6] = sDb;
  meters[7] = share;
  meters[9] = powerToDb(deessEnvF);
}

// Derives compressor, lift and automatic gain from the level that enters the stage, adds them in
// dB and applies them as one factor. No gain feeds back into its own detector.
void ProcessorState::levellerStage(double* x) noexcept {
  double peak = 0.0;
  for (int c = 0; c < kChannels; ++c) peak = std::max(peak, x[c] * x[c]);
  follow(levelEnv, cLevel, peak);
  const double m = powerToDb(levelEnv);
  meters[8] = m;

  const double d = m - v(kCompThresholdDb);
  // The slope turns dB over the threshold into a cut: ratio 2 gives -0.5, so 10 dB over yields -5
  // dB. With a knee of 6, a level exactly at the threshold gives -0.5 * 9 / 12 = -0.375 dB.
  const double s = 1.0 / v(kCompRatio) - 1.0;
  const double knee = v(kCompKneeDb);
  double curve = 0.0;
  if (knee <= 0.0) {
    curve = std::max(d, 0.0) * s;
  } else if (d >= knee * 0.5) {
    curve = s * d;
  } else if (d > -knee * 0.5) {
    const double e = d + knee * 0.5;
    curve = s * e * e / (2.0 * knee);
  }
  // Slow memory of how hard the compressor works, 1 standing for 12 dB of reduction. It moves the
  // release from the normal to the slow coefficient: a steady 6 dB ends up halfway.
  compDepth = 0.999 * compDepth + 0.001 * clamp01(-comp / 12.0);
  double release = cCompRelease;
  if (on(kCompAdaptiveRelease)) release += (cCompSlowRelease - release) * compDepth;
  // comp is zero or negative, so a smaller curve value means more reduction and takes the attack.
  const double kc = curve < comp ? cCompAttack : release;
  comp = (1.0 - kc) * curve + kc * comp;
  meters[4] = comp;

  const double liftDb = v(kLiftDb);
  // Fades in over the 3 dB above the lower level and out over the 6 dB below the upper one. With
  // -45 and -30 the full lift holds from -42 to -36 dB, and at -33 dB a lift of 6 gives 3.
  const double liftTarget =
      liftDb * clamp01((m - v(kLiftFromDb)) / 3.0) * clamp01((v(kLiftToDb) - m) / 6.0);
  follow(lift, cLift, liftTarget);
  meters[5] = lift;

  follow(slowEnv, cSlow, peak);
  const double slowDb = powerToDb(slowEnv);
  meters[14] = slowDb;

  const double floorDb = v(kFloorDb);
  // Rises by 1 and falls by 2 per frame, capped at one second's worth, so short noises do not add
  // up to voice.
  if (m > floorDb + 10.0 && m > -75.0) {
    activity = std::min(static_cast<int>(rate), activity + 1);
  } else {
    activity = std::max(0, activity - 2);
  }

  double t = 0.0;
  if (on(kAutoLevelOn) && liftDb <= 0.0) {
    // Needs more than 0.15 s of net activity, 7200 frames at 48000 Hz. Once that fails, the gain
    // is frozen for 0.8 s to bridge pauses, and then returns to 0 dB.
    if (activity > 0.15 * rate) {
      autoHold = static_cast<int>(0.8 * rate);
      t = std::min(v(kAutoLevelMaxBoostDb), std::max(-9.0, v(kAutoLevelTargetDb) - slowDb));
      // Boost is reduced near the floor so that noise is not raised. With a floor of -60 and a
      // slow level of -42.5 the factor is 7.5 / 15, halving a boost of 9 to 4.5 dB.
      if (t > 0.0) t *= clamp01((slowDb - floorDb - 10.0) / 15.0);
    } else if (autoHold > 0) {
      --autoHold;
      t = autoGain;
    }
  }
  const double ka = autoGain > t ? cAutoFall : cAutoRise;
  autoGain = (1.0 - ka) * t + ka * autoGain;
  meters[13] = autoGain;

  // Closes 0.1 percent of the gap per frame, whatever the sample rate.
  outputGain += (outputTarget - outputGain) * 0.001;
  const double total = (liftDb > 0.0 ? 0.0 : autoGain) + lift + (on(kCompOn) ? comp : 0.0);
  const double g = dbToGain(total) * outputGain;
  for (int c = 0; c < kChannels; ++c) x[c] *= g;
}

// Tames and brightens the highs when clarity is on, then limits peaks in either case. It keeps no
// delay, which is why process mixes in no dry signal here.
void ProcessorState::finishingChain(double* x) noexcept {
  for (int c = 0; c < kChannels; ++c) x[c] = sanitiseSample(x[c]);
  if (on(kClarityOn)) {
    double side[kChannels];
    double peak = 0.0;
    for (int c = 0; c < kChannels; ++c) {
      x[c] = ch[c].clarityHp110.run(x[c]);
      side[c] = ch[c].claritySide2800.run(x[c]);
      peak = std::max(peak, side[c] * side[c]);
    }
    follow(clarityEnv, c1ms, peak);
    const double level = powerToDb(clarityEnv);
    const double a = v(kClarityAmount) / 100.0;
    // The threshold falls with the amount: -12 dB at 0, -18 at 50, -24 at 100.
    const double over = level - (-12.0 - 12.0 * a);
    double r = 0.0;
    // Half of the overshoot is taken away, with a rounded start from -3 to 3 dB. At 3 dB both
    // formulas give 1.5, so the curve has no step.
    if (over > 3.0) {
      r = over / 2.0;
    } else if (over > -3.0) {
      r = (over + 3.0) * (over + 3.0) / 24.0;
    }
    const double target = std::min(6.0, r) * a;
    const double k = target > clarityReduction ? c1ms : c80ms;
    clarityReduction = (1.0 - k) * target + k * clarityReduction;
    const double g = dbToGain(-clarityReduction);
    for (int c = 0; c < kChannels; ++c) {
      // side is a high-passed copy of x, so this lowers the highs alone; a g of 1 leaves x
      // unchanged.
      double y = x[c] + (g - 1.0) * side[c];
      y = ch[c].clarityLowShelf.run(y);
      x[c] = ch[c].clarityHighShelf.run(y);
    }
  }
  // Soft clip towards the ceiling; samples at or below the knee pass.
  double p = 0.0;
  for (int c = 0; c < kChannels; ++c) p = std::max(p, std::fabs(x[c]));
  const double k = dbToGain(v(kClipKneeDb));
  const double a = dbToGain(v(kCeilingDb));
  // p is the louder channel's peak, and one scale serves both channels. With k = 0.5 and a = 0.9,
  // a peak of 0.9 gives u = 1 and becomes 0.7; larger peaks approach 0.9. k is positive, so p
  // cannot be 0 at the division.
  if (p > k) {
    double shaped;
    if (a > k) {
      const double u = (p - k) / (a - k);
      shaped = k + u * (a - k) / (u + 1.0);
    } else {
      shaped = std::min(p, a);  // a knee at or above the ceiling: plain limit
    }
    const double scale = shaped / p;
    for (int c = 0; c < kChannels; ++c) x[c] *= scale;
  }
}

class VoiceProcessorImpl final : public VoiceProcessor {
 public:
  // Default settings are stored at once, so prepare works even if no settings were ever given.
  VoiceProcessorImpl() noexcept {
    const VoiceDspSettings defaults;
    std::memcpy(storedValues_, defaults.values, sizeof(storedValues_));
    std::memcpy(storedNoise_, defaults.noise, sizeof(storedNoise_));
  }

  // The state that is not active serves as the target of a settings change and, outside a change,
  // as the scratch copy for the rest test.
  ProcessorState states_[2];
  int active_ = 0;
  std::uint32_t rate_ = 0;
  int channels_ = 0;
  int n_ = 0;
  double dry_[kChannels][kTransformSize] = {};
  int dryPos_ = 0;
  double dryLevel_ = 0.0;
  // A change passes through two phases: pending_ from applySettings to the next working block,
  // then remaining_ counting the fade's frames down, with swapArmed_ asking for the swap at its
  // end.
  bool pending_ = false;
  bool swapArmed_ = false;
  int remaining_ = 0;
  int fadeLength_ = 0;
  bool prepared_ = false;
  // The active state rests: silence passes through it without work.
  bool resting_ = false;
  int silentBlocks_ = 0;
  // Last settings stored; prepare builds from these, so they outlive a restart.
  float storedValues_[kVoiceDspValueCount];
  float storedNoise_[kVoiceDspNoiseBins];
};

VoiceProcessorImpl& impl(VoiceProcessor* p) {
  return *static_cast<VoiceProcessorImpl*>(p);
}
const VoiceProcessorImpl& impl(const VoiceProcessor* p) {
  return *static_cast<const VoiceProcessorImpl*>(p);
}

constexpr std::align_val_t kAlign{64};

// Blocks of silence between two tries of the rest.
constexpr int kRestTryBlocks = 4;

// Whether silence from here on passes through unchanged: the active state
// rests on it (the other state, unused outside a crossfade, is the probe),
// the dry ring is empty and its level settled.
bool restsOnSilence(VoiceProcessorImpl& s) noexcept {
  if (!allBitsZero(s.dry_, sizeof s.dry_)) return false;
  const ProcessorState& active = s.states_[s.active_];
  // Repeats the step process makes for the dry level and asks whether it still moves the value.
  // The two formulas must stay the same.
  const double level = s.dryLevel_ + (double(active.values[kDryMix]) - s.dryLevel_) * 0.001;
  if (std::memcmp(&level, &s.dryLevel_, sizeof level) != 0) return false;
  return active.restsOnSilence(s.states_[1 - s.active_]);
}

}  // namespace

// Returns null when memory runs out. The caller owns the object and must release it through
// destroy, which uses the same alignment.
VoiceProcessor* VoiceProcessor::create() noexcept {
  warmDbTables();
  void* mem = ::operator new(sizeof(VoiceProcessorImpl), kAlign, std::nothrow);
  if (!mem) return nullptr;
  std::memset(mem, 0, sizeof(VoiceProcessorImpl));
  return new (mem) VoiceProcessorImpl();
}

void VoiceProcessor::destroy(VoiceProcessor* p) noexcept {
  if (!p) return;
  auto* i = static_cast<VoiceProcessorImpl*>(p);
  i->~VoiceProcessorImpl();
  ::operator delete(static_cast<void*>(i), kAlign);
}

// Starts over from the stored settings with empty rings, dropping any pending change or fade. Both
// states end up equal, with state 0 active. finishing fixes the chain until the next prepare, as
// later changes copy it along.
void VoiceProcessor::prepare(std::uint32_t rate, int finishing) noexcept {
  VoiceProcessorImpl& s = impl(this);
  s.rate_ = rate;
  s.channels_ = kChannels;
  s.n_ = kTransformSize;
  std::memset(s.dry_, 0, sizeof(s.dry_));
  s.dryPos_ = 0;
  s.dryLevel_ = 0.0;
  s.active_ = 0;
  s.remaining_ = 0;
  s.pending_ = false;
  s.swapArmed_ = false;
  ProcessorState& st = s.states_[0];
  // setup with reset relies on this zeroing, since it sets just the gains that start elsewhere.
  std::memset(static_cast<void*>(&st), 0, sizeof(ProcessorState));
  for (ChannelFilters& f : st.ch) f = ChannelFilters{};
  st.finishing = finishing ? 1 : 0;
  st.setup(s.storedValues_, s.storedNoise_, rate, kChannels, kTransformSize, true);
  s.states_[1] = st;
  s.fadeLength_ = static_cast<int>(rate * 0.04);
  s.resting_ = false;
  s.silentBlocks_ = 0;
  s.prepared_ = true;
}

// Before prepare the settings are merely stored. Afterwards the new state is built here, off to
// the side, and process fades to it from its next block.
void VoiceProcessor::applySettings(const VoiceDspSettings& settings) noexcept {
  VoiceProcessorImpl& s = impl(this);
  if (!s.prepared_) {
    std::memcpy(s.storedValues_, settings.values, sizeof(s.storedValues_));
    std::memcpy(s.storedNoise_, settings.noise, sizeof(s.storedNoise_));
    return;
  }
  // The other state is still needed by the change under way, so the new record is dropped without
  // being stored; isBusy tells a caller beforehand.
  if (s.pending_ || s.remaining_ > 0) return;
  std::memcpy(s.storedValues_, settings.values, sizeof(s.storedValues_));
  std::memcpy(s.storedNoise_, settings.noise, sizeof(s.storedNoise_));
  ProcessorState& next = s.states_[1 - s.active_];
  // Starting from the running state gives both the same signal history, so the fade joins two
  // closely matching sounds.
  next = s.states_[s.active_];
  next.setup(s.storedValues_, s.storedNoise_, s.rate_, s.channels_, s.n_, false);
  s.pending_ = true;
  // Reads the repaired value in next, not the caller's. 40 ms at 48000 Hz makes 1920 frames; at
  // least 1 is kept because process divides by this length.
  s.fadeLength_ =
      static_cast<int>(std::max(1.0, double(next.values[kChangeFadeMs])) * s.rate_ * 0.001);
  if (s.fadeLength_ < 1) s.fadeLength_ = 1;
}

// Leaves the running sound alone: the record is used at the next prepare, unless an accepted
// applySettings replaces it first.
void VoiceProcessor::storeSettings(const VoiceDspSettings& settings) noexcept {
  VoiceProcessorImpl& s = impl(this);
  std::memcpy(s.storedValues_, settings.values, sizeof(s.storedValues_));
  std::memcpy(s.storedNoise_, settings.noise, sizeof(s.storedNoise_));
}

bool VoiceProcessor::isBusy() const noexcept {
  const VoiceProcessorImpl& s = impl(this);
  return s.pending_ || s.remaining_ > 0;
}

bool VoiceProcessor::isPrepared() const noexcept {
  return impl(this).prepared_;
}

// Works in place on at most two channels and leaves further ones untouched. With one channel the
// second internal input is 0.
void VoiceProcessor::process(float* const* channels, int channelCount, int frames) noexcept {
  VoiceProcessorImpl& s = impl(this);
  if (!s.prepared_ || frames <= 0 || !channels || channelCount <= 0) return;
  DenormalScope flush;
  const int used = std::min(channelCount, kChannels);
  const bool silent = blockIsSilent(channels, used, frames);
  if (s.resting_) {
    // A pending change ends the rest even in silence, because its fade has to run through the loop
    // below.
    if (silent && !s.pending_) {
      // The block stays the silence it is.
      s.dryPos_ = (s.dryPos_ + frames) % kTransformSize;
      s.states_[s.active_].passSilence(frames);
      return;
    }
    s.resting_ = false;
  }
  // A fade begins at a block start, but it can end and swap the states in the middle of a block.
  if (s.pending_) {
    s.remaining_ = s.fadeLength_;
    s.pending_ = false;
    s.swapArmed_ = true;
  }
  const bool mainChain = s.states_[s.active_].finishing == 0;
  for (int i = 0; i < frames; ++i) {
    double in[kChannels] = {0.0, 0.0};
    double dry[kChannels] = {0.0, 0.0};
    for (int c = 0; c < used; ++c) {
      in[c] = channels[c][i];
      const double clean = sanitiseSample(in[c]);
      // Read before write: the slot still holds the sample from kTransformSize frames ago, the
      // same delay as the denoiser's. The other order would return the current sample.
      dry[c] = s.dry_[c][s.dryPos_];
      s.dry_[c][s.dryPos_] = clean;
    }
    s.dryPos_ = (s.dryPos_ + 1) % kTransformSize;

    double out[kChannels] = {in[0], in[1]};
    s.states_[s.active_].processFrame(out);
    const ProcessorState* mixSource = &s.states_[s.active_];
    if (s.remaining_ > 0) {
      // Both states process the same input during a fade, which keeps the new one's history right
      // for the moment it takes over.
      ProcessorState& next = s.states_[1 - s.active_];
      double fresh[kChannels] = {in[0], in[1]};
      next.processFrame(fresh);
      // Goes from 0 towards 1: a fade of 4 frames uses 0, 0.25, 0.5 and 0.75, and the next frame
      // comes from the new state alone.
      const double w = 1.0 - double(s.remaining_) / double(s.fadeLength_);
      for (int c = 0; c < kChannels; ++c) out[c] = w * fresh[c] + (1.0 - w) * out[c];
      mixSource = &next;
    }
    // The mix glides to its setting, and during a fade already heads for the new one.
    s.dryLevel_ += (double(mixSource->values[kDryMix]) - s.dryLevel_) * 0.001;
    if (mainChain) {
      for (int c = 0; c < kChannels; ++c)
        out[c] = s.dryLevel_ * dry[c] + (1.0 - s.dryLevel_) * out[c];
    }
    for (int c = 0; c < used; ++c) channels[c][i] = static_cast<float>(out[c]);
    if (s.remaining_ > 0) {
      --s.remaining_;
      if (s.remaining_ == 0 && s.swapArmed_) {
        s.active_ = 1 - s.active_;
        s.swapArmed_ = false;
      }
    }
  }
  // The rest test copies and compares a whole state, so it is tried on every fourth silent block.
  // Sound or an unfinished fade starts the count again; tails that still ring just make the test
  // fail until a later try.
  if (!silent || s.remaining_ > 0) {
    s.silentBlocks_ = 0;
  } else if (++s.silentBlocks_ % kRestTryBlocks == 0) {
    s.resting_ = restsOnSilence(s);
  }
}

bool VoiceProcessor::isResting() const noexcept {
  return impl(this).resting_;
}

// Reads the active state, so during a fade the old settings' meters show until the swap. Either
// pointer may be null, and before prepare the arrays are left untouched.
void VoiceProcessor::readMeters(float* meters, float* spectrum) const noexcept {
  const VoiceProcessorImpl& s = impl(this);
  if (!s.prepared_) return;
  const ProcessorState& st = s.states_[s.active_];
  if (meters) {
    for (int i = 0; i < kMeterCount; ++i) meters[i] = static_cast<float>(st.meters[i]);
  }
  if (spectrum) st.spectral.readSpectrum(spectrum);
}

}  // namespace qv::voice
