/*
 * Tests a player that looks up a sound file by key under an assets folder and loops it until
 * stopped. The fixture writes a short file into a temporary home and passes the player a factory
 * for a fake backend; tests then pull blocks from that backend and inspect what was rendered.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/testing/temp_home.h"
#include "host/ringtone_player.h"
#include "host/testing/fake_audio_backend.h"
#include "host/tests/wav_file.h"

namespace qv::audio {
namespace {

class Ringtone : public ::testing::Test {
 protected:
  Ringtone()
      : assets(home.root() / "data" / "assets"), player(assets.string(), [this] {
          auto b = std::make_unique<FakeAudioBackend>();
          backend = b.get();
          const uint32_t speaker = b->addDevice({"Speakers", 0, 2});
          b->setDefaults(0, speaker);
          return b;
        }) {
    // 100 ms of 1 kHz at 22.05 kHz: the player converts it to the stream's rate.
    testing::writeWav(assets / "assets/sounds/ringtone.wav",
                      testing::stereoSine(1000, 2205, 22050, 0.5), 22050, 2);
    // A folder with a sound's name passes the lookup and fails only when played, hence its
    // different message in the key test.
    std::filesystem::create_directories(assets / "assets/sounds/folder.wav");
  }
  TempHome home;
  std::filesystem::path assets;
  // Borrowed: the factory hands ownership to the player. Declared before the player so that this
  // initializer cannot overwrite a pointer set while the player is constructed.
  FakeAudioBackend* backend = nullptr;
  RingtonePlayer player;
  std::string error;
};

TEST_F(Ringtone, TheDefaultKeyLoopsUntilStopped) {
  ASSERT_TRUE(player.start(RingtonePlayer::kDefaultKey, error)) << error;
  EXPECT_TRUE(player.playing());
  // 4,800 frames a loop at 48 kHz; three blocks of 4,000 wrap around twice.
  std::vector<float> left;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(backend->runBlock(4000), 0);
    const auto& out = backend->lastOutput();
    for (size_t k = 0; k < out.size(); k += 2) left.push_back(out[k]);
  }
  double peak = 0;
  for (float x : left) peak = std::max(peak, std::fabs(double(x)));
  EXPECT_NEAR(peak, 0.5, 0.02);
  // Samples 4,900 and 7,800 lie past the first wrap at 4,800. A loop holds exactly 100 periods of
  // 48 samples, and the tolerance leaves room for the rate conversion.
  EXPECT_NEAR(left[100], left[100 + 4800], 0.02);
  EXPECT_NEAR(left[3000], left[3000 + 4800], 0.02);
  player.stop();
  EXPECT_FALSE(player.playing());
  player.stop();  // stopping while nothing plays is fine
}

TEST_F(Ringtone, KeysThatFindNothingOrLeaveTheAssetsAreNotFound) {
  struct Case {
    std::string key;
    const char* sentence;
  };
  // The absolute key and both keys with dots lead to the real ringtone file, so they are refused
  // for their form and not because nothing is there.
  const Case cases[] = {
      {"", "Ringtone asset was not found."},
      {"assets/sounds/missing.wav", "Ringtone asset was not found."},
      {(assets / "assets/sounds/ringtone.wav").string(), "Ringtone asset was not found."},
      {"assets/../assets/sounds/ringtone.wav", "Ringtone asset was not found."},
      {"../assets/assets/sounds/ringtone.wav", "Ringtone asset was not found."},
      {"assets/sounds/folder.wav", "PlaySound failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_FALSE(player.start(c.key, error));
    EXPECT_EQ(error, c.sentence);
    EXPECT_FALSE(player.playing());
  }
}

TEST_F(Ringtone, AFileThatIsNoSoundCannotPlay) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // player opens it.
  std::ofstream(assets / "assets/sounds/text.wav") << "not a sound";
  EXPECT_FALSE(player.start("assets/sounds/text.wav", error));
  EXPECT_EQ(error, "PlaySound failed.");
}

}  // namespace
}  // namespace qv::audio
