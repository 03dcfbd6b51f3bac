/*
 * Checks how the media module is found, refused and used, with real libraries on disk. The first
 * test gives loadMediaModule folders it must turn down and then calls a decoder that has no
 * module. The second loads the module beside the test program and decodes a generated WAV file
 * with it. The build must therefore place the real library next to the program and one with a
 * higher table version in QV_STALE_MODULE_DIR.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/temp_home.h"
#include "host/tests/wav_file.h"
#include "media_module/media_module_loader.h"

namespace qv::audio {
namespace {

std::string startOf(const std::string& text, size_t n) {
  // A text shorter than n comes back whole, so a truncated error fails the comparison and does not
  // throw.
  return text.substr(0, n);
}

TEST(MediaModule, AModuleThatCannotBeUsedIsRefusedWithTheLoadersReason) {
  TempHome home;
  const std::string empty = home.root().string();
  const std::string prefix = kMediaModuleLoadFailed;
  struct Case {
    const char* name;
    std::string folder;
    std::string expected;  // the error from its start
  };
  const Case cases[] = {
      {"empty folder", empty,
       prefix + empty + "/libquorvanta_audio_media.so: cannot open shared object file"},
      {"relative folder", "tests", prefix + "no absolute folder for libquorvanta_audio_media.so"},
      {"no folder", "", prefix + "no absolute folder for libquorvanta_audio_media.so"},
      {"another version", QV_STALE_MODULE_DIR,
       prefix + QV_STALE_MODULE_DIR "/libquorvanta_audio_media.so: entry table version " +
           std::to_string(QV_AUDIO_MEDIA_MODULE_VERSION + 1) + ", expected " +
           std::to_string(QV_AUDIO_MEDIA_MODULE_VERSION)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(loadMediaModule(c.folder, error), nullptr);
    // Only the start is compared, because the dynamic loader may add more text after its reason.
    EXPECT_EQ(startOf(error, c.expected.size()), c.expected) << error;
  }
  // A decoder over no module fails every call instead of crashing.
  MediaDecoder none(nullptr, 48000);
  std::vector<float> out;
  const uint8_t byte = 0;
  EXPECT_FALSE(none.decode({}, {&byte, 1}, out));
  EXPECT_FALSE(none.decodeWhole({&byte, 1}, out, 100));
  EXPECT_TRUE(out.empty());
}

// The module beside the program decodes a file to stereo at the asked rate
// and says why it refuses one.
TEST(MediaModule, TheModuleBesideTheProgramDecodesAFile) {
  std::string error;
  const qv_audio_media_module* module = mediaModule(error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_EQ(module->version, QV_AUDIO_MEDIA_MODULE_VERSION);
  // The second call must return the table kept by the first.
  EXPECT_EQ(mediaModule(error), module);

  TempHome home;
  const auto path = home.root() / "tone.wav";
  testing::writeWav(path, testing::stereoSine(440, 24000, 24000, 0.5), 24000, 2);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  MediaDecoder decoder(module, 48000, "wav");
  std::vector<float> pcm;
  ASSERT_TRUE(decoder.decodeWhole(bytes, pcm, SIZE_MAX)) << decoder.lastError();
  // One second of sound becomes 48000 frames at the new rate, or 96000 interleaved floats. The
  // tolerance of 128 floats allows 64 frames of difference from resampling.
  EXPECT_NEAR(static_cast<double>(pcm.size()), 2 * 48000.0, 2 * 64.0);
  // The limit of 1000 is far below the 96000 samples the file holds.
  EXPECT_FALSE(decoder.decodeWhole(bytes, pcm, 1000));
  EXPECT_EQ(decoder.lastError(), "audio too long");

  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'};
  // Decoding appends, so the samples of the first decode must go before the check that refused
  // input adds none.
  pcm.clear();
  EXPECT_FALSE(decoder.decodeWhole(text, pcm, SIZE_MAX));
  EXPECT_EQ(decoder.lastError(), "unrecognised segment");
  EXPECT_TRUE(pcm.empty());
}

}  // namespace
}  // namespace qv::audio
