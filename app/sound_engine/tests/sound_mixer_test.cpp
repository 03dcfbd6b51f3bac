/*
 * Checks WAV reading, resampling and the mixer without any audio device. Clips are built in memory
 * by wavOf, and the mixer tests call mix themselves in place of an audio thread, so each block is
 * exact and the expected samples can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sound_engine/sound_mixer.h"
#include "sound_engine/wav_pcm.h"

namespace qv::sound {
namespace {

std::vector<std::uint8_t> wavOf(const std::vector<std::int16_t>& samples, int rate, int channels) {
  std::vector<std::uint8_t> out(44 + samples.size() * 2);
  const auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::memcpy(out.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: the 44-byte header counts as 36, plus the
  // samples.
  put(4, static_cast<std::uint32_t>(36 + samples.size() * 2), 4);
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, channels, 2);
  put(24, rate, 4);
  put(28, rate * 2 * channels, 4);
  put(32, 2 * channels, 2);
  put(34, 16, 2);
  std::memcpy(out.data() + 36, "data", 4);
  put(40, static_cast<std::uint32_t>(samples.size() * 2), 4);
  for (std::size_t i = 0; i < samples.size(); ++i)
    put(44 + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
  return out;
}

TEST(WavPcm, ReadsMonoAndStereoAndRefusesTheRest) {
  const PcmClip mono = readWav(wavOf({1, -2, 3}, 22050, 1));
  EXPECT_EQ(mono.rate, 22050);
  EXPECT_EQ(mono.samples, (std::vector<std::int16_t>{1, -2, 3}));
  const PcmClip stereo = readWav(wavOf({100, 300, -10, -30}, 48000, 2));
  // Each stereo pair becomes its mean: (100 + 300) / 2 = 200 and (-10 - 30) / 2 = -20.
  EXPECT_EQ(stereo.samples, (std::vector<std::int16_t>{200, -20}));

  std::vector<std::vector<std::uint8_t>> bad;
  bad.push_back({});
  auto v = wavOf({1, 2}, 22050, 1);
  v[20] = 3;  // not PCM
  bad.push_back(v);
  v = wavOf({1, 2}, 22050, 1);
  v[34] = 8;  // 8-bit
  bad.push_back(v);
  v = wavOf({1, 2}, 22050, 1);
  // The size field goes from 4 to 255 while only 4 bytes follow it.
  v[40] = 0xff;  // data beyond the end
  bad.push_back(v);
  v = wavOf({1, 2}, 22050, 1);
  // 36 bytes end right after the format chunk, so the reader runs out of chunks.
  v.resize(36);  // no data chunk
  bad.push_back(v);
  v = wavOf({1, 2}, 22050, 3);  // three channels
  bad.push_back(v);
  for (const auto& b : bad) EXPECT_THROW(readWav(b), SoundEngineError);
}

TEST(WavPcm, ResamplesToTheDeviceRate) {
  PcmClip clip{22050, std::vector<std::int16_t>(2205, 1000)};
  const auto out = resample(clip, 48000);
  EXPECT_EQ(out.size(), 4800u);  // 100 ms at either rate
  EXPECT_EQ(out.front(), 1000);
  EXPECT_EQ(out.back(), 1000);
  EXPECT_EQ(resample(clip, 22050), clip.samples);
  PcmClip ramp{1000, {0, 100}};
  // Doubling the rate reads the clip at 0, 0.5, 1 and 1.5; past the last sample there is nothing
  // to blend with, so 100 is repeated.
  EXPECT_EQ(resample(ramp, 2000), (std::vector<std::int16_t>{0, 50, 100, 100}));
}

TEST(SoundMixer, MixesVoicesToTheirEndAndRetiresHandles) {
  SoundMixer mixer;
  const std::vector<std::int16_t> a(10, 1000), b(4, -400);
  const VoiceHandle va = mixer.start(a.data(), 10, 0.5f, 1);
  const VoiceHandle vb = mixer.start(b.data(), 4, 1.0f, 2);
  EXPECT_TRUE(mixer.isValid(va));
  EXPECT_TRUE(mixer.isValid(vb));
  // The buffer starts full of 7s to show that mix overwrites it.
  std::vector<std::int16_t> out(6 * 2, 7);
  mixer.mix(out.data(), 6, 2);
  // 1000 at gain 0.5 plus -400 gives 100 for the first four frames; from frame 4, at out[8], only
  // the 500 is left.
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 100);  // both channels
  EXPECT_EQ(out[8], 500);  // b has ended
  EXPECT_FALSE(mixer.isValid(vb));
  EXPECT_TRUE(mixer.isValid(va));
  // The freed slot's next voice has a new handle; the old one stays dead.
  const VoiceHandle vc = mixer.start(b.data(), 4, 1.0f, 2);
  EXPECT_NE(vc, vb);
  EXPECT_FALSE(mixer.isValid(vb));
  EXPECT_EQ(mixer.playing(), 2);
  EXPECT_FALSE(mixer.isValid(0));
  // The low byte is 0, which names no slot, whatever the generation above it.
  EXPECT_FALSE(mixer.isValid(0xffff00));
}

TEST(SoundMixer, ClampsAndReleasesByOwner) {
  SoundMixer mixer;
  const std::vector<std::int16_t> loud(8, 30000);
  mixer.start(loud.data(), 8, 1.0f, 1);
  mixer.start(loud.data(), 8, 1.0f, 2);
  std::vector<std::int16_t> out(2);
  mixer.mix(out.data(), 2, 1);
  EXPECT_EQ(out[0], 32767);
  EXPECT_FALSE(mixer.release(1));  // asked; the audio side lets go next block
  mixer.mix(out.data(), 2, 1);
  EXPECT_TRUE(mixer.release(1));
  // Owner 1 was dropped at the start of this block, so owner 2 is heard alone and no longer
  // clipped.
  EXPECT_EQ(out[0], 30000);
  EXPECT_EQ(mixer.playing(), 1);
  // Every slot in use: no voice, no error.
  for (int i = 0; i < SoundMixer::kSlots; ++i) mixer.start(loud.data(), 8, 1.0f, 3);
  EXPECT_EQ(mixer.start(loud.data(), 8, 1.0f, 3), 0u);
  mixer.clear();
  EXPECT_EQ(mixer.playing(), 0);
}

}  // namespace
}  // namespace qv::sound
