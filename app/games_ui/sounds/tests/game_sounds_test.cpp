/*
 * Checks the synthesised cues, the routing of sounds and the libcanberra backend. The synth test
 * compares lengths, header fields and a digest of the whole image, so a change of a single sample
 * shows. The routing test walks one GameSounds through no hook, a working hook, a throwing hook,
 * mute and a failing platform; its counts add up from step to step, so the order of the steps
 * matters.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "games_ui/sounds/canberra_system_sounds.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/sounds/game_synth.h"

namespace qv::games {
namespace {

std::string sha256(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string hex;
  // Room for two hex digits and the terminating null of snprintf.
  char two[3];
  for (unsigned char c : digest) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// Reads four bytes, lowest first. The top byte is widened to unsigned before the shift, since 128
// or more shifted by 24 would reach the sign bit of an int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The digests were checked against a separate implementation of the same
// synthesis.
TEST(GameSynth, WavGoldens) {
  struct Case {
    GameCue cue;
    std::size_t samples;
    const char* sha;
  };
  const std::vector<Case> cases = {
      {GameCue::whoosh, 5733, "cfb54e11b3908018eedbb787402239e7b022f83098ed9faf50dfcf4084edf05e"},
      {GameCue::thud, 5292, "8794c1265c32c8b974c5e4d66d34991cfa60b9a70fba332c26afbda7dcd39857"},
      {GameCue::snap, 3307, "6e66f0244dd9eee7348c8838d30e398d5c6d7212303853497039d1a20c6e5968"},
      {GameCue::plop, 5733, "83f446ff09d1aff809bed134bf2ba5199b07cfb330aa96dbfba5f37bab4bb8ea"},
      {GameCue::chime, 16758, "430df6fcfc278cb6d1553663ac111badd58849eb9a96d300e362c64cf239e2ee"},
  };
  for (const auto& c : cases) {
    const auto& pcm = GameSynth::pcm(c.cue);
    ASSERT_EQ(pcm.size(), c.samples);
    // The same address shows that the second call returned the cached samples and made no new
    // ones.
    EXPECT_EQ(&GameSynth::pcm(c.cue), &pcm);
    EXPECT_EQ(pcm.front(), 0);
    EXPECT_EQ(pcm.back(), 0);
    const auto& wav = GameSynth::wav(c.cue);
    ASSERT_EQ(wav.size(), 44 + 2 * c.samples);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), 36 + 2 * c.samples);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le32(wav, 20), 1u | (1u << 16));  // PCM, one channel
    EXPECT_EQ(le32(wav, 24), 22050u);
    EXPECT_EQ(le32(wav, 28), 44100u);
    // Two 16-bit fields read as one: 2 bytes per sample frame in the low half, 16 bits per sample
    // in the high half.
    EXPECT_EQ(le32(wav, 32), 2u | (16u << 16));
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), 2 * c.samples);
    EXPECT_EQ(sha256(wav), c.sha) << static_cast<int>(c.cue);
  }
}

// Counts an alert before it throws, so a failing one is counted too.
struct CountingSounds final : SystemSounds {
  int alerts = 0;
  int clicks = 0;
  bool fail = false;
  void alert() override {
    ++alerts;
    if (fail) throw std::runtime_error("no device");
  }
  void click() override { ++clicks; }
};

TEST(GameSounds, SystemSoundsHookAndMute) {
  CountingSounds system;
  bool muted = false;
  GameSounds sounds(system, [&] { return muted; });
  // The hook outlives any one GameSounds, so the test starts by emptying it.
  GameSounds::setCueHook({});
  sounds.cue(GameCue::chime);
  sounds.cue(GameCue::thud);
  sounds.win();
  sounds.turn();
  sounds.tap();
  sounds.countdownTick();
  // The alerts are the chime cue and win(); the clicks are the thud cue, turn(), tap() and
  // countdownTick().
  EXPECT_EQ(system.alerts, 2);
  EXPECT_EQ(system.clicks, 4);

  std::vector<std::pair<GameCue, std::size_t>> hooked;
  bool hookWorks = true;
  GameSounds::setCueHook([&](GameCue c, const std::vector<std::uint8_t>& wav) {
    hooked.emplace_back(c, wav.size());
    if (!hookWorks) throw std::runtime_error("engine gone");
    return true;
  });
  sounds.whoosh();
  // A whoosh has 5733 samples of 2 bytes, so 11466 bytes follow the header.
  EXPECT_EQ(hooked, (std::vector<std::pair<GameCue, std::size_t>>{{GameCue::whoosh, 44 + 11466}}));
  EXPECT_EQ(system.clicks, 4);
  hookWorks = false;
  sounds.chime();
  EXPECT_EQ(system.alerts, 3);  // the failing hook falls back

  muted = true;
  sounds.win();
  sounds.turn();
  sounds.cue(GameCue::snap);
  EXPECT_EQ(system.alerts, 3);
  EXPECT_EQ(system.clicks, 4);
  // The whoosh and the failed chime; the muted snap did not reach the hook.
  EXPECT_EQ(hooked.size(), 2u);

  muted = false;
  system.fail = true;
  EXPECT_NO_THROW(sounds.win());
  // The hook's lambda refers to locals of this test, so it must go before they do.
  GameSounds::setCueHook({});
}

// Holds with or without the library or a sound server, as it asks only that nothing is thrown.
TEST(GameSounds, CanberraWithoutASoundServerIsQuiet) {
  CanberraSystemSounds canberra;
  EXPECT_NO_THROW(canberra.alert());
  EXPECT_NO_THROW(canberra.click());
}

}  // namespace
}  // namespace qv::games
