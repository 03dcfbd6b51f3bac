/*
 * Tests VoiceProcessor from the outside, feeding it synthetic signals and reading the samples, the
 * meters and the spectrum. Most tests start with every stage off, switch on the one under test,
 * let its detectors settle, and compare levels with hand-computed figures. The main chain delays
 * its output by 256 frames, which the comparisons allow for, whereas the finishing chain is read
 * without a delay. Settings applied before prepare are in force from the start; those applied
 * afterwards are faded or glided in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "voice_dsp/dsp_math.h"
#include "voice_dsp/voice_processor.h"

namespace qv::voice {
namespace {

constexpr std::uint32_t kRate = 48000;
// Frames between an input sample and its place in the main chain's output, about 5.3 ms at 48 kHz.
// Input i is therefore compared with output i + 256.
constexpr int kDelay = 256;

// Processors come from create() and have to go back through destroy(), so a plain delete must not
// be used on them.
struct ProcessorDeleter {
  void operator()(VoiceProcessor* p) const { VoiceProcessor::destroy(p); }
};
using ProcessorPtr = std::unique_ptr<VoiceProcessor, ProcessorDeleter>;

// Settings are applied before prepare so that the processor starts on them without a fade. A
// finishing value of 1 selects the finishing chain, 0 the main chain.
ProcessorPtr makeProcessor(const VoiceDspSettings& s, int finishing = 0) {
  ProcessorPtr p(VoiceProcessor::create());
  p->applySettings(s);
  p->prepare(kRate, finishing);
  return p;
}

// Every stage of the main chain switched off.
VoiceDspSettings allOff() {
  VoiceDspSettings s;
  for (int i : {kDcBlockOn, kHighPassOn, kEqOn, kDenoiseOn, kPlosiveOn, kGateMode, kDeessMode,
                kCompOn, kAutoLevelOn, kLiftDb, kOutputGainDb})
    s.values[i] = 0.0f;
  return s;
}

// Processes in place and shortens the last block when the length is not a multiple of the block
// size.
void runMono(VoiceProcessor& p, std::vector<float>& x, int block = 240) {
  for (std::size_t i = 0; i < x.size(); i += block) {
    float* ch[1] = {x.data() + i};
    p.process(ch, 1, static_cast<int>(std::min<std::size_t>(block, x.size() - i)));
  }
}

std::vector<float> sine(double hz, double amplitude, int frames, int phaseFrames = 0) {
  std::vector<float> x(frames);
  for (int i = 0; i < frames; ++i)
    x[i] = static_cast<float>(amplitude *
                              std::sin(2.0 * std::numbers::pi * hz * (i + phaseFrames) / kRate));
  return x;
}

// Repeatable white noise, spread evenly between −amplitude and +amplitude. The same seed gives the
// same samples, so failures can be reproduced.
std::vector<float> noiseSignal(double amplitude, int frames, unsigned seed = 1) {
  std::vector<float> x(frames);
  unsigned s = seed;
  for (float& v : x) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(amplitude * ((s >> 8) / double(1 << 24) * 2.0 - 1.0));
  }
  return x;
}

// Mean power in dB over the samples from `from` up to but not including `to`, which must not be an
// empty range. The tiny constant keeps the logarithm finite: pure silence reads −300 dB.
double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return 10.0 * std::log10(sum / double(to - from) + 1e-30);
}

// Reads the full set of meters to return one of them; passing null skips the spectrum.
float meter(const VoiceProcessor& p, int index) {
  float m[VoiceProcessor::kMeterCount] = {};
  p.readMeters(m, nullptr);
  return m[index];
}

TEST(DbConversions, TablesMatchTheExactCurves) {
  for (double d : {-120.0, -60.0, -6.0, -0.3, 0.0, 12.0, 30.0})
    EXPECT_NEAR(dbToGain(d), std::pow(10.0, d / 20.0), 1e-6 * std::pow(10.0, d / 20.0)) << d;
  // Decibel inputs are limited to −120 and 30: −500 gives 1e-6, and 99 gives 10^1.5, about 31.6.
  // NaN gives a gain of 0, so it mutes.
  EXPECT_NEAR(dbToGain(-500.0), 1e-6, 1e-12);
  EXPECT_NEAR(dbToGain(99.0), std::pow(10.0, 1.5), 1e-6);
  EXPECT_EQ(dbToGain(std::numeric_limits<double>::quiet_NaN()), 0.0);
  // Either side of powers of two, where the exponent read from the bits steps.
  for (double p : {1e-15, 0.001, 0.5, 0.75, std::nextafter(1.0, 0.0), 1.0, std::nextafter(2.0, 0.0),
                   3.0, 1e6, 1e300})
    EXPECT_NEAR(powerToDb(p), 10.0 * std::log10(p), 1e-6) << p;
  // Powers below 1e-16, and also negative values and NaN, read as the floor of −160 dB. Infinity
  // is treated like the largest finite powers, so the result stays finite.
  EXPECT_EQ(powerToDb(0.0), -160.0);
  EXPECT_EQ(powerToDb(9e-17), -160.0);
  EXPECT_EQ(powerToDb(-1.0), -160.0);
  EXPECT_EQ(powerToDb(std::numeric_limits<double>::quiet_NaN()), -160.0);
  EXPECT_EQ(powerToDb(std::numeric_limits<double>::infinity()), powerToDb(1e300));
}

TEST(VoiceProcessor, UnpreparedProcessorLeavesBuffersUntouched) {
  ProcessorPtr p(VoiceProcessor::create());
  float meters[VoiceProcessor::kMeterCount];
  float spectrum[257];
  // The 7s are markers: before prepare, readMeters must not write to either array.
  std::fill(std::begin(meters), std::end(meters), 7.0f);
  std::fill(std::begin(spectrum), std::end(spectrum), 7.0f);
  p->readMeters(meters, spectrum);
  EXPECT_EQ(meters[3], 7.0f);
  EXPECT_EQ(spectrum[100], 7.0f);
  std::vector<float> x(64, 0.25f);
  runMono(*p, x);
  EXPECT_EQ(x[10], 0.25f);
  p->prepare(kRate, 0);
  float* ch[1] = {x.data()};
  // A prepared processor given zero frames must not touch the buffer either.
  p->process(ch, 1, 0);
  EXPECT_EQ(x[10], 0.25f);
}

TEST(VoiceProcessor, EveryStageOffIsTheInputDelayed) {
  ProcessorPtr p = makeProcessor(allOff());
  std::vector<float> in = noiseSignal(0.3, 4000);
  std::vector<float> x = in;
  std::vector<float> untouched(x.size(), 0.125f);
  // Two buffers given, one used: the second must stay untouched.
  for (std::size_t i = 0; i < x.size(); i += 300) {
    float* ch[2] = {x.data() + i, untouched.data() + i};
    p->process(ch, 1, static_cast<int>(std::min<std::size_t>(300, x.size() - i)));
  }
  // The delay line starts out empty, so the first 256 outputs are exactly zero. The block size of
  // 300 does not divide the delay, so the boundary falls inside a block.
  for (int i = 0; i < kDelay; ++i) ASSERT_EQ(x[i], 0.0f) << i;
  for (std::size_t i = kDelay; i < x.size(); ++i) ASSERT_NEAR(x[i], in[i - kDelay], 1e-6) << i;
  EXPECT_EQ(untouched[1234], 0.125f);
}

TEST(VoiceProcessor, StereoChannelsStayApart) {
  ProcessorPtr p = makeProcessor(allOff());
  std::vector<float> l = noiseSignal(0.2, 2000, 3), r(2000, 0.0f);
  const std::vector<float> l0 = l;
  float* ch[2] = {l.data(), r.data()};
  p->process(ch, 2, 2000);
  // The right channel was fed silence, so anything found in it would have leaked from the left.
  for (int i = kDelay; i < 2000; ++i) {
    ASSERT_NEAR(l[i], l0[i - kDelay], 1e-6);
    ASSERT_NEAR(r[i], 0.0f, 1e-9);
  }
}

TEST(VoiceProcessor, NonFiniteAndHugeInputComeOutAsSilence) {
  for (const VoiceDspSettings& s : {allOff(), VoiceDspSettings()}) {
    ProcessorPtr p = makeProcessor(s);
    std::vector<float> x = sine(440, 0.2, 6000);
    const std::vector<float> in = x;
    // The four bad samples cover NaN, infinity and finite values too large to be audio. Each must
    // become a zero before it reaches any filter memory, or it would spoil the samples after it.
    x[1000] = std::numeric_limits<float>::quiet_NaN();
    x[1001] = std::numeric_limits<float>::infinity();
    x[1002] = 1e31f;
    x[1003] = -1e31f;
    runMono(*p, x);
    for (float v : x) ASSERT_TRUE(std::isfinite(v));
    // Exact positions can be checked only for the chain with all stages off, where the output is
    // the delayed input: sample 1000 appears at 1256. Otherwise the output need only be finite.
    if (s.values[kGateMode] == 0.0f) {
      for (int i : {1000, 1001, 1002, 1003}) EXPECT_EQ(x[i + kDelay], 0.0f) << i;
      EXPECT_NEAR(x[1004 + kDelay], in[1004], 1e-6);
      EXPECT_NEAR(x[5000], in[5000 - kDelay], 1e-6);
    }
  }
}

TEST(VoiceProcessor, InputIsClampedToThirtyTwo) {
  ProcessorPtr p = makeProcessor(allOff());
  std::vector<float> x(600, 100.0f);
  runMono(*p, x);
  // Index 500 lies beyond the 256-frame delay, so it shows the clamped input and not the initial
  // silence.
  EXPECT_NEAR(x[500], 32.0f, 1e-5);
}

TEST(VoiceProcessor, DryMixGlidesToTheDelayedInput) {
  // Processed path almost silent, so the output shows the dry level alone.
  VoiceDspSettings quiet = allOff();
  quiet.values[kOutputGainDb] = -100.0f;
  ProcessorPtr p = makeProcessor(quiet);
  // Fills the delay line with the same constant, so that the dry path already carries 0.5 when its
  // level starts to rise.
  std::vector<float> warm(2000, 0.5f);
  runMono(*p, warm);
  EXPECT_LT(std::fabs(warm[1999]), 1e-4);
  VoiceDspSettings dry = quiet;
  dry.values[kDryMix] = 1.0f;
  p->applySettings(dry);
  std::vector<float> x(6000, 0.5f);
  runMono(*p, x);
  // The dry level covers a thousandth of the remaining distance per frame. At i = 999 it is 1 −
  // 0.999^1000 = 0.632, so the output is about 0.316.
  for (int i : {0, 999, 2999, 5999}) {
    const double level = 1.0 - std::pow(0.999, i + 1);
    EXPECT_NEAR(x[i], 0.5 * level, 2e-3) << i;
  }
}

// The finishing chain with clarity off is memoryless, so every state gives a
// constant output for a constant input and the crossfade is exact to read.
TEST(VoiceProcessor, SettingsChangeCrossfadesOverTheFadeLength) {
  VoiceDspSettings a;
  VoiceDspSettings b;
  b.values[kCeilingDb] = -0.3f;
  b.values[kChangeFadeMs] = 40.0f;
  ProcessorPtr p = makeProcessor(a, 1);
  // Settles on the old ceiling and records its constant output, the starting point of the fade.
  std::vector<float> pre(100, 1.0f);
  runMono(*p, pre);
  const float oldOut = pre[99];
  EXPECT_NEAR(oldOut, 0.714f, 1e-3);

  p->applySettings(b);
  EXPECT_TRUE(p->isBusy());
  std::vector<float> x(4000, 1.0f);
  // Blocks of 700 frames: the fade ends inside a block.
  for (std::size_t i = 0; i < x.size(); i += 700) {
    float* ch[1] = {x.data() + i};
    p->process(ch, 1, static_cast<int>(std::min<std::size_t>(700, x.size() - i)));
    if (i == 0) {
      VoiceDspSettings c;
      c.values[kCeilingDb] = -6.0f;
      c.values[kClipKneeDb] = -12.0f;
      // These settings would give a much lower output. The final 0.7724 shows that they neither
      // join the running fade nor take over after it.
      p->applySettings(c);  // during the fade: ignored
      EXPECT_TRUE(p->isBusy());
    }
  }
  EXPECT_FALSE(p->isBusy());
  const float newOut = x[3999];
  EXPECT_NEAR(newOut, 0.7724f, 1e-3);  // ceiling −0.3 dB
  EXPECT_FLOAT_EQ(x[0], oldOut);
  // 40 ms are 1,920 frames, and the new weight is i / 1920: none at frame 0, a half at 960, and
  // the whole at 1920. Frame 1919 is the last that still mixes in the old state.
  EXPECT_NEAR(x[960], oldOut + 0.5f * (newOut - oldOut), 1e-5);
  EXPECT_NEAR(x[1919], oldOut + (1919.0f / 1920.0f) * (newOut - oldOut), 1e-5);
  EXPECT_FLOAT_EQ(x[1920], newOut);
}

TEST(VoiceProcessor, LongerFadeFollowsChangeFadeMs) {
  VoiceDspSettings b;
  b.values[kCeilingDb] = -0.3f;
  b.values[kChangeFadeMs] = 100.0f;
  ProcessorPtr p = makeProcessor(VoiceDspSettings(), 1);
  p->applySettings(b);
  std::vector<float> x(4799, 1.0f);
  // 100 ms are 4,800 frames. One frame short of that the processor is still busy, and the single
  // frame that follows must end the fade.
  runMono(*p, x);
  EXPECT_TRUE(p->isBusy());
  std::vector<float> one(1, 1.0f);
  runMono(*p, one);
  EXPECT_FALSE(p->isBusy());
}

// Silence passes a resting processor without work. The reference is fed
// negative zeros, the same silence to every stage, which the processor never
// takes for silence at rest, so it works every frame: both must give the same
// samples and meters through the rest, a settings change taken at rest, the
// speech that ends it and the silence after.
TEST(VoiceProcessor, SilenceAtRestGivesWhatWorkingEveryFrameGives) {
  struct Case {
    const char* name;
    int finishing;
    VoiceDspSettings settings;
  };
  // Turns on stages that carry state from frame to frame, which would show a difference if resting
  // failed to keep that state as working does.
  VoiceDspSettings everything;
  everything.values[kGateMode] = 2.0f;
  everything.values[kDenoiseOn] = 1.0f;
  everything.values[kDryMix] = 0.25f;
  for (int k = 0; k < 40; ++k) everything.noise[k] = 1e-9f;
  VoiceDspSettings clarity;
  clarity.values[kClarityOn] = 1.0f;
  const Case cases[] = {{"defaults", 0, VoiceDspSettings()},
                        {"every stage on", 0, everything},
                        {"all off", 0, allOff()},
                        {"finishing", 1, VoiceDspSettings()},
                        {"finishing with clarity", 1, clarity}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessorPtr resting = makeProcessor(c.settings, c.finishing);
    ProcessorPtr working = makeProcessor(c.settings, c.finishing);
    // Feeds both processors the same block and compares every sample and meter exactly. Negative
    // and positive zero compare equal, so the two forms of silence cannot cause a mismatch by
    // themselves.
    const auto run = [&](const std::vector<float>& signal, bool silence) {
      constexpr int kBlock = 480;  // not a multiple of the denoiser's hop
      for (std::size_t i = 0; i < signal.size(); i += kBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, signal.size() - i));
        std::vector<float> a(signal.begin() + i, signal.begin() + i + n), b = a;
        if (silence) std::fill(b.begin(), b.end(), -0.0f);
        float* cha[1] = {a.data()};
        float* chb[1] = {b.data()};
        resting->process(cha, 1, n);
        working->process(chb, 1, n);
        for (int j = 0; j < n; ++j) ASSERT_EQ(a[j], b[j]) << "sample " << i + j;
        float ma[VoiceProcessor::kMeterCount], mb[VoiceProcessor::kMeterCount];
        resting->readMeters(ma, nullptr);
        working->readMeters(mb, nullptr);
        for (int m = 0; m < VoiceProcessor::kMeterCount; ++m) ASSERT_EQ(ma[m], mb[m]) << m;
      }
    };
    // Six seconds let the slow detectors and tails die away, so that the processor can come to
    // rest. The other one must report that it isn't resting, or the comparison would prove
    // nothing.
    const std::vector<float> silence(6 * kRate, 0.0f);
    run(silence, true);
    EXPECT_TRUE(resting->isResting());
    EXPECT_FALSE(working->isResting());
    VoiceDspSettings changed = c.settings;
    // The change arrives while one processor rests. Its fade has to be carried out in silence all
    // the same, and the processor must be at rest again afterwards.
    changed.values[kOutputGainDb] = 3.0f;
    resting->applySettings(changed);
    working->applySettings(changed);
    run(silence, true);
    EXPECT_TRUE(resting->isResting());
    std::vector<float> speech = sine(220.0, 0.3, kRate / 2);
    const std::vector<float> hiss = noiseSignal(0.05, kRate / 2);
    for (std::size_t i = 0; i < speech.size(); ++i) speech[i] += hiss[i];
    run(speech, false);
    EXPECT_FALSE(resting->isResting());
    run(std::vector<float>(kRate, 0.0f), true);
  }
}

// The expected figures fit knee + r·x / (1 + x), where r is the ceiling minus the knee and x the
// excess over the knee divided by r. For −5 and −2 dB the knee is 0.5623 and r is 0.2320; an input
// of 1 gives x = 1.887 and 0.7139. The ceiling is approached but not reached, even with an input
// of 30.
TEST(VoiceProcessor, SoftClipBendsAboveTheKneeOnly) {
  struct Case {
    float knee, ceiling, in, out;
  };
  const Case cases[] = {
      {-5, -2, 1.0f, 0.7139f},  {-5, -2, 0.5f, 0.5f},    {-5, -2, -1.0f, -0.7139f},
      {-5, -2, 30.0f, 0.7925f}, {-5, -0.3f, 0.5f, 0.5f}, {-5, -0.3f, 0.9f, 0.7462f},
  };
  for (const Case& c : cases) {
    VoiceDspSettings s;
    s.values[kClipKneeDb] = c.knee;
    s.values[kCeilingDb] = c.ceiling;
    ProcessorPtr p = makeProcessor(s, 1);
    std::vector<float> x(10, c.in);
    runMono(*p, x);
    EXPECT_NEAR(x[9], c.out, 2e-4) << c.knee << " " << c.ceiling << " " << c.in;
    EXPECT_LT(std::fabs(x[9]), std::pow(10.0f, c.ceiling / 20.0f));
  }
}

TEST(VoiceProcessor, ClarityStageShapesAndStaysBounded) {
  VoiceDspSettings s;
  s.values[kClarityOn] = 1.0f;
  s.values[kClarityAmount] = 100.0f;
  ProcessorPtr p = makeProcessor(s, 1);
  std::vector<float> low = sine(200, 0.05, 48000);
  runMono(*p, low);
  ProcessorPtr q = makeProcessor(s, 1);
  std::vector<float> high = sine(8000, 0.05, 48000);
  runMono(*q, high);
  // −4 dB low shelf against +12 dB high shelf, with the sidechain reduction
  // taking back at most 6 dB of the top.
  EXPECT_LT(rmsDb(low, 24000, 48000), rmsDb(high, 24000, 48000) - 6.0);
  EXPECT_LT(std::fabs(high[40000]), 1.0f);
}

// ---- Spectral stage ----

VoiceDspSettings denoiseOnly(double depth, double mix = 1.0) {
  // A mix of 1 gives the fully denoised signal. The noise print stays at its default of zero until
  // a test fills it in.
  VoiceDspSettings s = allOff();
  s.values[kDenoiseOn] = 1.0f;
  s.values[kDenoiseMix] = static_cast<float>(mix);
  s.values[kDenoiseDepthDb] = static_cast<float>(depth);
  return s;
}

TEST(SpectralStage, ZeroPrintPassesTheDelayedInput) {
  for (double mix : {0.3, 1.0}) {
    ProcessorPtr p = makeProcessor(denoiseOnly(12, mix));
    std::vector<float> in = noiseSignal(0.2, 48000);
    std::vector<float> x = in;
    runMono(*p, x);
    // Without a print there is nothing to remove, so analysis and resynthesis must rebuild the
    // input at any mix. The first 2,000 samples are skipped as start-up.
    for (std::size_t i = 2000; i < x.size(); ++i)
      ASSERT_NEAR(x[i], in[i - kDelay], 1e-5) << i << " mix " << mix;
  }
}

// A channel that is silence skips its transforms; once it carries sound
// again it must pass through as before, whichever channel it is, while the
// other stays silent.
TEST(SpectralStage, AChannelWakingFromSilenceIsTransformedAgain) {
  for (int wakes : {0, 1}) {
    ProcessorPtr p = makeProcessor(denoiseOnly(12));
    // Half a second of silence comes first, long enough for the channel's transforms to be skipped
    // before the sound arrives.
    std::vector<float> in(24000, 0.0f);
    const std::vector<float> sound = noiseSignal(0.2, 48000);
    in.insert(in.end(), sound.begin(), sound.end());
    std::vector<float> x[2] = {std::vector<float>(in.size(), 0.0f),
                               std::vector<float>(in.size(), 0.0f)};
    x[wakes] = in;
    for (std::size_t i = 0; i < in.size(); i += 240) {
      float* ch[2] = {x[0].data() + i, x[1].data() + i};
      p->process(ch, 2, 240);
    }
    for (std::size_t i = 2000; i < in.size(); ++i) {
      ASSERT_NEAR(x[wakes][i], in[i - kDelay], 1e-5) << i << " channel " << wakes;
      // The silent channel is compared exactly, since even a rounding residue would mean that
      // something of the other channel had reached it.
      ASSERT_EQ(x[1 - wakes][i], 0.0f) << i << " channel " << 1 - wakes;
    }
  }
}

// Measures the spectral stage's power of a steady tone as the print.
VoiceDspSettings printOf(const std::vector<float>& signal, double depth) {
  // Runs the signal through a denoiser that has no print yet, then copies the spectrum it reports
  // into the noise array. Measuring with the processor itself puts the print on the scale its
  // spectral stage uses.
  ProcessorPtr p = makeProcessor(denoiseOnly(depth));
  std::vector<float> x = signal;
  runMono(*p, x);
  VoiceDspSettings s = denoiseOnly(depth);
  float spectrum[257];
  p->readMeters(nullptr, spectrum);
  for (int k = 0; k < 257; ++k) s.noise[k] = spectrum[k];
  // Only bins 0 to 128 carry data; the rest of the 257 entries must read zero.
  for (int k = 129; k < 257; ++k) EXPECT_EQ(spectrum[k], 0.0f);
  return s;
}

TEST(SpectralStage, PrintedNoiseFallsToTheFloor) {
  struct Case {
    double depth;
    double expectDb;
  };
  // Bin-centred tone (bin 16) so the print repeats frame for frame.
  const std::vector<float> tone = sine(3000, 0.1, 96000);
  const double inDb = rmsDb(tone, 0, tone.size());
  // At a depth of 12 the tone ends 18 dB down, 6 dB more than the depth alone, while at 4 it falls
  // by just the depth. The level is read over the last half second, once the attenuation has
  // settled.
  for (const Case c : {Case{4, -4}, Case{12, -18}, Case{0, 0}}) {
    const VoiceDspSettings s = printOf(tone, c.depth);
    ProcessorPtr p = makeProcessor(s);
    std::vector<float> x = tone;
    runMono(*p, x);
    EXPECT_NEAR(rmsDb(x, 72000, 96000) - inDb, c.expectDb, 0.3) << c.depth;
  }
}

TEST(SpectralStage, TinyPrintNeverTriggersNoiseOnlyAttenuation) {
  VoiceDspSettings s = denoiseOnly(24);
  for (int k = 0; k <= 128; ++k) s.noise[k] = 1e-21f;  // sum below 1e-18
  ProcessorPtr p = makeProcessor(s);
  std::vector<float> x = sine(3000, 1e-4, 48000);
  const double inDb = rmsDb(x, 0, x.size());
  runMono(*p, x);
  // The tone is far above the print, so its level may shift by no more than 0.1 dB even at a depth
  // of 24.
  EXPECT_NEAR(rmsDb(x, 24000, 48000) - inDb, 0.0, 0.1);
}

TEST(SpectralStage, UpperPrintEntriesHaveNoEffect) {
  const std::vector<float> tone = sine(3000, 0.1, 24000);
  VoiceDspSettings a = printOf(tone, 12);
  VoiceDspSettings b = a;
  // 1e6 is the largest noise value that the limits accept, so a stage that did read these entries
  // would give a clearly different result.
  for (int k = 129; k < 257; ++k) b.noise[k] = 1e6f;
  ProcessorPtr pa = makeProcessor(a), pb = makeProcessor(b);
  std::vector<float> xa = tone, xb = tone;
  runMono(*pa, xa);
  runMono(*pb, xb);
  EXPECT_EQ(xa, xb);
}

TEST(SpectralStage, SpeechAboveThePrintIsKept) {
  const std::vector<float> hiss = noiseSignal(0.01, 96000, 9);
  VoiceDspSettings s = printOf(hiss, 12);
  ProcessorPtr p = makeProcessor(s);
  std::vector<float> x = hiss;
  runMono(*p, x);
  const double hissOut = rmsDb(x, 60000, 96000) - rmsDb(hiss, 60000, 96000);
  EXPECT_LT(hissOut, -10.0);
  // A loud tone on top releases the noise-only attenuation.
  std::vector<float> y = noiseSignal(0.01, 48000, 11);
  const std::vector<float> tone = sine(1000, 0.3, 48000);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] += tone[i];
  const double yIn = rmsDb(y, 0, y.size());
  // The same processor goes on from the hiss, so it starts with the attenuation in force. The tone
  // has to release it before the second half, where the level is measured.
  runMono(*p, y);
  EXPECT_NEAR(rmsDb(y, 24000, 48000) - yIn, 0.0, 1.0);
}

// ---- Main chain stages ----

VoiceDspSettings gateOnly() {
  VoiceDspSettings s = allOff();
  s.values[kGateMode] = 1.0f;
  return s;
}

// A constant signal gives the level detectors a steady reading with no ripple, so the gains can be
// worked out by hand.
std::vector<float> dcAt(double db, int frames) {
  return std::vector<float>(frames, static_cast<float>(std::pow(10.0, db / 20.0)));
}

TEST(Gate, SteadyLevelsAreExpandedDownwards) {
  struct Case {
    double levelDb, gainDb;
  };
  // The figures fit a threshold of −55 dB and a ratio of 1.3. At −60 dB the level is 5 dB under,
  // and 5 × 0.3 = 1.5 dB of reduction. At −65 it is 3 dB, and at −80 the computed 7.5 dB is held
  // to the same 3 dB.
  for (const Case c : {Case{-60, -1.5}, Case{-65, -3}, Case{-80, -3}, Case{-45, 0}}) {
    ProcessorPtr p = makeProcessor(gateOnly());
    std::vector<float> x = dcAt(c.levelDb, 96000);
    runMono(*p, x);
    EXPECT_NEAR(meter(*p, 0), c.gainDb, 0.05) << c.levelDb;
    // Compares an output sample with the input level, so that the gain shown by the meter is also
    // known to reach the sound.
    EXPECT_NEAR(20.0 * std::log10(x[95000] / std::pow(10.0, c.levelDb / 20.0)), c.gainDb, 0.05);
  }
}

TEST(Gate, HoldsOpenUntilTheLevelStaysBelowThresholdMinusHysteresis) {
  struct Case {
    double afterDb;
    bool closes;
  };
  // Both levels lie under the −55 dB threshold, but −55.5 is within the hysteresis and never
  // closes the gate. At −58 it closes to 3 × 0.3 = 0.9 dB of reduction.
  for (const Case c : {Case{-58, true}, Case{-55.5, false}}) {
    ProcessorPtr p = makeProcessor(gateOnly());
    std::vector<float> loud = dcAt(-40, 24000);
    runMono(*p, loud);
    EXPECT_NEAR(meter(*p, 0), 0.0, 0.01);
    std::vector<float> quietA = dcAt(c.afterDb, 2400);  // 50 ms
    runMono(*p, quietA);
    // 50 ms after the drop the gate must still be open in both cases; for −58 dB that is the hold
    // time at work.
    EXPECT_GT(meter(*p, 0), -0.01) << c.afterDb;
    std::vector<float> quietB = dcAt(c.afterDb, 48000);
    runMono(*p, quietB);
    if (c.closes) {
      EXPECT_NEAR(meter(*p, 0), -0.9, 0.05);
    } else {
      EXPECT_GT(meter(*p, 0), -0.01);
    }
  }
}

TEST(Gate, ThreeBandLinkOpensEveryBand) {
  VoiceDspSettings s = allOff();
  s.values[kGateMode] = 2.0f;
  ProcessorPtr p = makeProcessor(s);
  std::vector<float> silence(48000, 0.0f);
  runMono(*p, silence);
  // After a second of silence each band sits at its own full reduction: 6 dB in the lowest and 3
  // dB in the other two.
  EXPECT_NEAR(meter(*p, 0), -6.0, 0.05);
  EXPECT_NEAR(meter(*p, 1), -3.0, 0.05);
  EXPECT_NEAR(meter(*p, 2), -3.0, 0.05);
  // A 20 ms burst at 9 kHz has its energy in the top band. The low band opens only because the
  // bands are linked.
  std::vector<float> burst = sine(9000, 0.1, 960);
  runMono(*p, burst);
  for (int b = 0; b < 3; ++b) EXPECT_GT(meter(*p, b), -0.2) << b;
  EXPECT_LT(meter(*p, 10), -52.0);  // the low band alone would not have opened
}

TEST(Gate, ThreeBandsSumToTheInputWhenOpen) {
  VoiceDspSettings s = allOff();
  s.values[kGateMode] = 2.0f;
  ProcessorPtr p = makeProcessor(s);
  std::vector<float> x = noiseSignal(0.3, 48000, 5);
  const double inDb = rmsDb(x, 0, x.size());
  runMono(*p, x);
  // Compares level, not samples. Splitting into bands and adding them up again must not cost or
  // add more than 0.3 dB.
  EXPECT_NEAR(rmsDb(x, 24000, 48000) - inDb, 0.0, 0.3);
}

TEST(DeEsser, ReducesOnlyLoudDominantSibilance) {
  struct Case {
    double hz, amplitude, mode, expectDb;
  };
  const Case cases[] = {
      {6500, 0.003, 2, 0.0},  // sibilance band below −35 dB
      {1000, 0.5, 2, 0.0},    // loud, but its share of the band is small
      {6500, 0.3, 2, -6.0},   // whole-signal reduction by the depth
      {6500, 0.3, 0, 0.0},    // mode off: levels computed, nothing applied
  };
  for (const Case& c : cases) {
    VoiceDspSettings s = allOff();
    s.values[kDeessMode] = static_cast<float>(c.mode);
    s.values[kDeessDepthDb] = 6.0f;
    // Focus is turned off so that the reduction depends on the level and share of the sibilance
    // band.
    s.values[kDeessFocusOn] = 0.0f;
    ProcessorPtr p = makeProcessor(s);
    std::vector<float> x = sine(c.hz, c.amplitude, 24000);
    const double inDb = rmsDb(x, 0, x.size());
    runMono(*p, x);
    // With the mode off the meter is compared with itself, so the output level on the next line
    // decides that row.
    EXPECT_NEAR(meter(*p, 3), c.mode == 0 ? meter(*p, 3) : c.expectDb, 0.1) << c.hz;
    EXPECT_NEAR(rmsDb(x, 12000, 24000) - inDb, c.expectDb, 0.2) << c.hz << " " << c.mode;
  }
}

TEST(DeEsser, SplitModeReducesOnlyAboveTheSplit) {
  VoiceDspSettings s = allOff();
  s.values[kDeessMode] = 1.0f;
  s.values[kDeessDepthDb] = 6.0f;
  s.values[kDeessFocusOn] = 0.0f;
  ProcessorPtr p = makeProcessor(s);
  std::vector<float> x = sine(6500, 0.3, 24000);
  std::vector<float> low = sine(500, 0.05, 24000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += low[i];
  runMono(*p, x);
  EXPECT_LT(meter(*p, 3), -5.0);
  // The 500 Hz part passes: it dominates a low-pass read of the output.
  double lowPower = 0.0, cross = 0.0;
  // Projects the output onto a 500 Hz sine shifted by the chain's delay, which gives the amplitude
  // of that part alone. The 12,000 samples hold whole cycles of both tones, 125 and 1,625, so the
  // 6.5 kHz tone cancels out and the result should be the original 0.05.
  for (std::size_t i = 12000; i < 24000; ++i) {
    const double ref = std::sin(2.0 * std::numbers::pi * 500 * (double(i) - kDelay) / kRate);
    cross += x[i] * ref;
    lowPower += ref * ref;
  }
  EXPECT_NEAR(cross / lowPower, 0.05, 0.01);
}

TEST(Leveller, CompressorLiftAndAutomaticLevel) {
  struct Case {
    const char* name;
    double levelDb;
    void (*edit)(VoiceDspSettings&);
    int meterIndex;
    double expect;
    int frames;
  };
  // Indices 4, 5 and 13 are the gains of the compressor, the lift and the automatic level. In the
  // first row, −10 dB is 12 dB over the default threshold of −22, and 2:1 halves that excess,
  // hence −6. The automatic level moves slowly, so its own rows run for ten seconds.
  const Case cases[] = {
      {"compressor 2:1 above knee", -10, [](VoiceDspSettings& s) { s.values[kCompOn] = 1; }, 4,
       -6.0, 48000},
      {"compressor below knee", -40, [](VoiceDspSettings& s) { s.values[kCompOn] = 1; }, 4, 0.0,
       48000},
      {"lift between from and to", -40, [](VoiceDspSettings& s) { s.values[kLiftDb] = 6; }, 5, 6.0,
       240000},
      {"lift switches the automatic level off", -50,
       [](VoiceDspSettings& s) {
         s.values[kLiftDb] = 6;
         s.values[kAutoLevelOn] = 1;
       },
       13, 0.0, 240000},
      {"automatic level cuts at most 9 dB", -5,
       [](VoiceDspSettings& s) { s.values[kAutoLevelOn] = 1; }, 13, -9.0, 480000},
      {"automatic level boosts at most the maximum", -50,
       [](VoiceDspSettings& s) {
         s.values[kAutoLevelOn] = 1;
         s.values[kFloorDb] = -90;
         s.values[kAutoLevelRiseMs] = 1000;
         s.values[kAutoLevelMaxBoostDb] = 9;
       },
       13, 9.0, 480000},
      {"boost fades in above the floor", -50,
       [](VoiceDspSettings& s) {
         s.values[kAutoLevelOn] = 1;
         s.values[kFloorDb] = -67.5;  // 17.5 dB above: half the boost
         s.values[kAutoLevelRiseMs] = 1000;
       },
       13, 4.5, 480000},
  };
  for (const Case& c : cases) {
    VoiceDspSettings s = allOff();
    c.edit(s);
    ProcessorPtr p = makeProcessor(s);
    std::vector<float> x = dcAt(c.levelDb, c.frames);
    runMono(*p, x);
    EXPECT_NEAR(meter(*p, c.meterIndex), c.expect, 0.1) << c.name;
  }
}

TEST(Leveller, OutputGainStartsAtTargetAndGlides) {
  VoiceDspSettings s = allOff();
  s.values[kOutputGainDb] = 6.0f;
  ProcessorPtr p = makeProcessor(s);
  std::vector<float> x(600, 0.1f);
  runMono(*p, x);
  // Read just after the delay, where a gain that began at 0 dB would still give about 0.1 instead
  // of 0.1995.
  EXPECT_NEAR(x[kDelay + 1], 0.1 * std::pow(10.0, 0.3), 1e-4);
  VoiceDspSettings t = s;
  t.values[kOutputGainDb] = 0.0f;
  t.values[kChangeFadeMs] = 40.0f;
  p->applySettings(t);
  std::vector<float> y(20000, 0.1f);
  runMono(*p, y);
  const double start = std::pow(10.0, 0.3);
  // After the 1,920-frame fade the output gain has moved 1 − 0.999^n of the way.
  for (int i : {2999, 9999}) {
    const double g = 1.0 + (start - 1.0) * std::pow(0.999, i + 1);
    EXPECT_NEAR(y[i] / 0.1, g, 5e-3) << i;
  }
}

TEST(Plosive, HumPassesAndPopsAreReduced) {
  VoiceDspSettings s = allOff();
  s.values[kPlosiveOn] = 1.0f;
  s.values[kPlosiveDepthDb] = 6.0f;
  ProcessorPtr p = makeProcessor(s);
  // Hum and pop share the same 60 Hz, so frequency alone can't tell them apart. The steady tone
  // must be left alone; the sudden loud one must not.
  std::vector<float> hum = sine(60, 0.2, 96000);
  runMono(*p, hum);
  EXPECT_NEAR(meter(*p, 15), 0.0, 0.05);

  ProcessorPtr q = makeProcessor(s);
  std::vector<float> quiet = noiseSignal(0.001, 24000, 4);
  runMono(*q, quiet);
  std::vector<float> pop = sine(60, 0.8, 1440);  // 30 ms thump
  float lowest = 0.0f;
  // The meter shows the reduction of the moment, so the pop goes in 1 ms at a time and the deepest
  // reading is kept. It has to pass 3 dB and may not go beyond the 6 dB depth.
  for (std::size_t i = 0; i < pop.size(); i += 48) {
    std::vector<float> part(pop.begin() + i, pop.begin() + i + 48);
    runMono(*q, part);
    lowest = std::min(lowest, meter(*q, 15));
  }
  EXPECT_LT(lowest, -3.0);
  EXPECT_GT(lowest, -6.05);
}

TEST(MainChain, EveryStageOnKeepsSpeechLikeSignalFiniteAndAudible) {
  VoiceDspSettings s = voiceDspStartupSettings();
  s.values[kDenoiseOn] = 1.0f;
  s.values[kDenoiseDepthDb] = 12.0f;
  s.values[kGateMode] = 2.0f;
  s.values[kEqOn] = 1.0f;
  s.values[kEqGainDb] = 2.0f;
  for (int k = 0; k <= 128; ++k) s.noise[k] = 1e-9f;
  ProcessorPtr p = makeProcessor(s);
  // Noise bursts on a 150 Hz buzz, switched at a syllable rate.
  std::vector<float> x = noiseSignal(0.1, 96000, 7);
  const std::vector<float> buzz = sine(150, 0.2, 96000);
  // Blocks of 9,600 samples (200 ms) alternate between sound and silence, so the gate, the
  // levellers and the denoiser keep opening and closing.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = ((i / 9600) % 2) ? 0.0f : x[i] + buzz[i];
  runMono(*p, x);
  for (float v : x) ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(rmsDb(x, 0, x.size()), -40.0);
  float spectrum[257];
  p->readMeters(nullptr, spectrum);
  EXPECT_GT(spectrum[1], 0.0f);
  // Bin 200 lies above the 128 that carry data, so it stays zero even with all this sound.
  EXPECT_EQ(spectrum[200], 0.0f);
}

}  // namespace
}  // namespace qv::voice
