/*
 * Tests StreamResampler on its own: configure() reduces the rate pair and picks a filter table,
 * then process() converts blocks and returns how many samples it wrote. Filter history carries
 * over from one process() call to the next, so a stream may be fed in pieces, and clearHistory()
 * must bring back the state of a new instance. Signal quality is judged on sine tones by
 * frequency, peak and residual level.
 */
#include "voice_core/stream_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/voice_test_signals.h"

namespace qv::voice {
namespace {

using testing::estimateFrequency;
using testing::sine;

// Expected set-up for one rate pair. The phase count is the output rate divided by the common
// divisor: 44100 to 48000 shares 300, giving 48000 / 300 = 160. For a refused pair the numbers are
// not checked.
struct ConfigureCase {
  int in;
  int out;
  bool ok;
  uint32_t gcd;
  uint32_t phases;
  bool identity;
  bool exact;
};

TEST(VoiceStreamResampler, ConfigureChoosesTableByPhaseCount) {
  const ConfigureCase cases[] = {
      {44100, 48000, true, 300, 160, false, true}, {48000, 44100, true, 300, 147, false, true},
      {48000, 48000, true, 48000, 1, true, false}, {48000, 44101, true, 1, 44101, false, false},
      {7999, 48000, false, 0, 0, false, false},    {48000, 192001, false, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << " -> " << c.out);
    StreamResampler r;
    ASSERT_EQ(r.configure(c.in, c.out), c.ok);
    if (!c.ok) {
      // The resampler is new here, so the set-up it keeps is its initial one, which is identity.
      EXPECT_TRUE(r.isIdentity()) << "a refused rate keeps the previous set-up";
      continue;
    }
    EXPECT_EQ(r.divisor(), c.gcd);
    EXPECT_EQ(r.phases(), c.phases);
    EXPECT_EQ(r.isIdentity(), c.identity);
    EXPECT_EQ(r.usesExactTable(), c.exact);
  }
}

TEST(VoiceStreamResampler, IdentityCopiesUpToCapacity) {
  StreamResampler r;
  ASSERT_TRUE(r.configure(48000, 48000));
  const float in[5] = {1, -2, 3, -4, 5};
  float out[3] = {};
  // The output capacity limits the copy: five samples offered with room for three yield three.
  EXPECT_EQ(r.process(in, 5, out, 3), 3u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2], 3.0f);
}

struct ToneCase {
  int in;
  int out;
  double hz;
};

// A tone keeps its frequency and level through every table kind, and the
// stream produces output/input samples per input sample in the long run.
TEST(VoiceStreamResampler, TonesKeepFrequencyLevelAndRate) {
  // The pairs cover few phases and many: 16000 to 48000 needs 3, while 44101 and 48000 share no
  // divisor and need 48000.
  const ToneCase cases[] = {
      {44100, 48000, 440.0}, {48000, 44100, 1000.0}, {44101, 48000, 700.0}, {16000, 48000, 300.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << " -> " << c.out);
    StreamResampler r;
    ASSERT_TRUE(r.configure(c.in, c.out));
    const auto in = sine(c.hz, static_cast<uint32_t>(c.in), c.in, 0.5f);  // 1 s
    std::vector<float> out(static_cast<size_t>(c.out) * 2);
    size_t produced = 0;
    // Feeding 256 samples at a time makes the tone cross many call boundaries, where lost history
    // would show as clicks or missing samples. The last block is shorter when the length is not a
    // multiple of 256.
    for (size_t done = 0; done < in.size(); done += 256) {
      const size_t n = std::min<size_t>(256, in.size() - done);
      produced += r.process(in.data() + done, n, out.data() + produced, out.size() - produced);
    }
    EXPECT_NEAR(static_cast<double>(produced), c.out, 1.0);
    // A tenth of a second is left out at each end to keep the filter's start-up out of the
    // measurement. At 48000 out, that skips 4800 samples per side and measures about 38400.
    const uint32_t skip = static_cast<uint32_t>(c.out / 10);
    const uint32_t span = static_cast<uint32_t>(produced) - 2 * skip;
    EXPECT_NEAR(estimateFrequency(out.data() + skip, span, c.out), c.hz, 0.5);
    float peak = 0.0f;
    for (uint32_t i = skip; i < skip + span; ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
  }
}

TEST(VoiceStreamResampler, DownsamplingRejectsWhatWouldAlias) {
  StreamResampler r;
  ASSERT_TRUE(r.configure(48000, 16000));
  // At 16 kHz nothing above 8 kHz can be represented; an unfiltered 12 kHz tone would fold down to
  // 16 - 12 = 4 kHz.
  const auto in = sine(12000.0, 48000, 48000, 0.5f);
  std::vector<float> out(20000);
  const size_t n = r.process(in.data(), in.size(), out.data(), out.size());
  double energy = 0.0;
  for (size_t i = 1000; i < n; ++i) energy += out[i] * out[i];
  const double rms = std::sqrt(energy / (n - 1000));
  // The input's RMS is 0.5 / √2 = 0.354, and one percent of it, 0.0035, demands at least 40 dB of
  // rejection.
  EXPECT_LT(rms, 0.5 / std::sqrt(2.0) * 0.01) << "an aliased 4 kHz image survived";
}

TEST(VoiceStreamResampler, ClearHistoryRestartsTheStream) {
  StreamResampler a;
  StreamResampler b;
  ASSERT_TRUE(a.configure(44100, 48000));
  ASSERT_TRUE(b.configure(44100, 48000));
  const auto noise = testing::speechLike(4410, 7);
  std::vector<float> out(8000);
  a.process(noise.data(), noise.size(), out.data(), out.size());
  a.clearHistory();
  const auto tone = sine(500.0, 441, 44100);
  std::vector<float> fromA(600);
  std::vector<float> fromB(600);
  const size_t na = a.process(tone.data(), tone.size(), fromA.data(), fromA.size());
  const size_t nb = b.process(tone.data(), tone.size(), fromB.data(), fromB.size());
  ASSERT_EQ(na, nb);
  // Equality is exact on purpose: with the same rates, input and cleared state both instances do
  // the same arithmetic, so any difference is leftover history or phase.
  for (size_t i = 0; i < na; ++i) ASSERT_EQ(fromA[i], fromB[i]) << i;
}

}  // namespace
}  // namespace qv::voice
