/*
 * Holds the synthesised cues to fixed sample counts and checksums, so that a change to the recipe,
 * the rounding or the WAV wrapping shows up as a mismatch. One test runs through all the cues; the
 * other takes chop's image apart field by field and checks that cached and fresh results agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "games_engine_cook/audio/cook_synth.h"

namespace qv::games::cook {
namespace {

// The common reflected CRC-32, one bit at a time, with the register inverted at the start and at
// the end.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct Golden {
  CookCue cue;
  // Fractions of a sample are cut off: chop's 45 and 30 ms come to 992.25 and 661.5 samples, hence
  // 992 and 661.
  std::vector<int> counts;  // samples per segment
  std::uint32_t crc;        // of the WAV image, from a separate implementation
};

// The CRCs come from an independent script of the same recipe (Python,
// half-away rounding), so both agree on every sample.
const Golden kGoldens[] = {
    {CookCue::chop, {992, 661}, 0x19414b14},       {CookCue::sizzle, {4851}, 0x1d06cbb5},
    {CookCue::ready, {2425, 4410}, 0x730e49d3},    {CookCue::burn, {2866, 2866, 2866}, 0x2ea4b1bf},
    {CookCue::orderIn, {1543, 2425}, 0x0c1ac132},  {CookCue::serve, {1984, 4851}, 0xe18c28a5},
    {CookCue::wrong, {3969}, 0x54db5a2d},          {CookCue::fire, {3528, 3528}, 0x48872d7b},
    {CookCue::dash, {2425}, 0x165a5858},           {CookCue::throwIt, {1984}, 0xbe7a1837},
    {CookCue::splash, {2646, 1323}, 0x6551ef4a},   {CookCue::lost, {4851}, 0x1304f8e1},
    {CookCue::gust, {7056}, 0x2c949a47},           {CookCue::tide, {3969, 3969}, 0x989a7c15},
    {CookCue::beltTurn, {1323, 1984}, 0xd36272bf},
};

TEST(CookSynth, EveryCueMatchesItsGolden) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(std::string(cueName(g.cue)));
    const auto& pcm = CookSynth::pcm(g.cue);
    const int total = std::accumulate(g.counts.begin(), g.counts.end(), 0);
    // Stops here on a wrong size, because the loop below indexes the samples by the expected
    // counts.
    ASSERT_EQ(static_cast<int>(pcm.size()), total);
    // Each segment starts from silence: the attack ramps from 0.
    int at = 0;
    for (int n : g.counts) {
      EXPECT_EQ(pcm[at], 0);
      at += n;
    }
    // The largest by magnitude, so a deep negative swing counts as much as a positive one.
    const int peak = std::abs(*std::max_element(
        pcm.begin(), pcm.end(), [](int a, int b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LE(peak, 8000);
    // Catches a cue that has become almost silent, which the upper bound alone would let pass.
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(crc32(CookSynth::wav(g.cue)), g.crc);
    int ms = 0;
    for (const auto& s : CookSynth::segments(g.cue)) ms += s.ms;
    EXPECT_EQ(CookSynth::durationMs(g.cue), ms);
  }
}

TEST(CookSynth, ChopImageHeaderAndCaches) {
  const auto& wav = CookSynth::wav(CookCue::chop);
  // 44 bytes of header and two for each of the 992 + 661 samples: 44 + 3306.
  ASSERT_EQ(wav.size(), 3350u);
  const auto u32 = [&](int at) {
    return wav[at] | (wav[at + 1] << 8) | (wav[at + 2] << 16) | (wav[at + 3] << 24);
  };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
  EXPECT_EQ(u32(4), 3350 - 8);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(24), 22050);
  // Bytes per second: 22050 samples of two bytes, one channel.
  EXPECT_EQ(u32(28), 44100);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(u32(40), 3306);
  EXPECT_EQ(wav[44], 0);
  EXPECT_EQ(wav[45], 0);
  EXPECT_EQ(&CookSynth::wav(CookCue::chop), &wav);
  // gust made afresh equals the cached samples, so its synthesis carries no state from one run to
  // the next.
  EXPECT_EQ(CookSynth::make(CookCue::gust), CookSynth::pcm(CookCue::gust));
  EXPECT_EQ(CookSynth::durationMs(CookCue::chop), 75);
  EXPECT_EQ(CookSynth::durationMs(CookCue::tide), 360);
}

}  // namespace
}  // namespace qv::games::cook
