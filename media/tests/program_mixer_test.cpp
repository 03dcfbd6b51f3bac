// The program output's arithmetic and source rules, on its own queues.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "engine/program_mixer.h"

namespace quorvanta::media {
namespace {

// The mixer is built from the queues and the counter, so it must stay declared after them: it is
// then constructed last and destroyed first.
struct MixerFixture {
  std::unique_ptr<LiveQueue> live = std::make_unique<LiveQueue>();
  std::unique_ptr<DvrQueue> dvr = std::make_unique<DvrQueue>();
  std::atomic<uint64_t> underruns{0};
  std::unique_ptr<ProgramMixer> mixer = std::make_unique<ProgramMixer>(*live, *dvr, underruns);

  MixerFixture() { mixer->source = kSourceLive; }

  // Fills one block with a constant left and right value and commits it once complete. A failed
  // assertion ends only this helper, not the calling test. A block's epoch is 0 unless given.
  template <typename Ring>
  static void queue(Ring& ring, uint64_t start, uint32_t frames, int16_t left, int16_t right,
                    uint64_t epoch = 0) {
    PcmBlock* b = ring.writeSlot();
    ASSERT_NE(b, nullptr);
    b->startSample = start;
    b->epoch = epoch;
    b->frameCount = frames;
    for (uint32_t i = 0; i < frames; ++i) {
      b->frames[2 * i] = left;
      b->frames[2 * i + 1] = right;
    }
    ring.commitWrite();
  }
  std::vector<int16_t> render(uint32_t frames) {
    // The 123 filling makes sure that zeros found later were written by the mixer.
    std::vector<int16_t> out(frames * 2, 123);
    mixer->renderDevice(out.data(), frames);
    return out;
  }
};

TEST(ProgramMixer, FoldsStereoIntoTheCallersMonoBuffer) {
  struct Case {
    const char* name;
    int16_t left, right, existing;
    int16_t expected;
  };
  // Each expected value is the mean of left and right added to what the buffer held: (1000 + 3000)
  // / 2 + 500 = 2500. For -3 and 0 the mean -1.5 becomes -1, where an arithmetic shift would give
  // -2.
  const std::vector<Case> cases = {
      {"mean truncates toward zero (up)", 1, 0, 0, 0},
      {"mean truncates toward zero (down)", -3, 0, 0, -1},
      {"sum is added", 1000, 3000, 500, 2500},
      {"sum is limited", 30000, 30000, 10000, 32767},
      {"negative sum is limited", -32768, -32768, -100, -32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerFixture f;
    f.queue(*f.live, 0, 480, c.left, c.right);
    std::vector<int16_t> mono(480, c.existing);
    ASSERT_TRUE(f.mixer->mixS16(mono.data(), 480));
    EXPECT_EQ(mono[0], c.expected);
    EXPECT_EQ(mono[479], c.expected);
  }
  MixerFixture f;
  // 16384 is 0.5 in float, so 0.25 becomes 0.75, and 0.9 would reach 1.4 and is limited to 1.0.
  f.queue(*f.live, 0, 2, 16384, 16384);
  float mono[2] = {0.25f, 0.9f};
  ASSERT_TRUE(f.mixer->mixF32(mono, 2));
  EXPECT_FLOAT_EQ(mono[0], 0.75f);
  EXPECT_FLOAT_EQ(mono[1], 1.0f);
}

TEST(ProgramMixer, VolumeScalesTruncatesAndLimits) {
  struct Case {
    float volume;
    int16_t sample, expected;
  };
  // Twice 20000 is 40000 and gets limited, half of -3 is -1.5 and truncates to -1, and -32768
  // passes at unity volume without being altered.
  for (const Case c : {Case{2.0f, 20000, 32767}, Case{2.0f, -20000, -32768}, Case{0.5f, -3, -1},
                       Case{0.5f, 3, 1}, Case{1.0f, -32768, -32768}}) {
    SCOPED_TRACE(c.volume);
    MixerFixture f;
    f.mixer->setVolume(c.volume);
    f.queue(*f.live, 0, 4, c.sample, c.sample);
    EXPECT_EQ(f.render(4)[0], c.expected);
  }
  MixerFixture f;
  // NaN must be stored as 0, since converting a NaN product to an integer is undefined.
  f.mixer->setVolume(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(f.mixer->volume.load(), 0.0f);
}

TEST(ProgramMixer, MissingFramesAreSilentAndCounted) {
  MixerFixture f;
  auto out = f.render(480);
  EXPECT_EQ(out, std::vector<int16_t>(960, 0));
  EXPECT_EQ(f.underruns.load(), 480u);
  f.queue(*f.live, 1000, 100, 7, 7);
  out = f.render(480);
  // Indexes count interleaved samples: 199 is the right channel of frame 99, the last one queued,
  // and 200 begins the missing part.
  EXPECT_EQ(out[199], 7);
  EXPECT_EQ(out[200], 0);
  EXPECT_EQ(f.underruns.load(), 480u + 380u);
  // The playout position follows the audio really played, 1000 + 100, while the output clock
  // counts both calls of 480 frames, silent or not.
  EXPECT_EQ(f.mixer->playoutSample.load(), 1100u);
  EXPECT_EQ(f.mixer->outputClockFrames.load(), 960u);
}

TEST(ProgramMixer, PauseDropsLiveAudioAndStillAnswers) {
  MixerFixture f;
  f.queue(*f.live, 0, 480, 100, 100);
  f.queue(*f.live, 480, 480, 100, 100);
  f.mixer->mixerPaused = true;
  std::vector<int16_t> mono(480, 5);
  // One 480-frame call empties both queued blocks, so paused live audio is lost, not kept for
  // later. The buffer's own content stays as it was.
  ASSERT_TRUE(f.mixer->mixS16(mono.data(), 480));
  EXPECT_EQ(mono, std::vector<int16_t>(480, 5));
  EXPECT_TRUE(f.live->empty());
}

TEST(ProgramMixer, PlaysOnlyTheCurrentEpochAndDrainsStaleDvrAudio) {
  MixerFixture f;
  f.mixer->epoch = 2;
  for (int i = 0; i < 15; ++i) f.queue(*f.dvr, i * 100, 100, 9, 9, 1);
  // This block has epoch 0 while the mixer is at 2, yet it plays: the epoch check here concerns
  // the DVR queue alone.
  f.queue(*f.live, 0, 480, 1, 1);
  EXPECT_EQ(f.render(480)[0], 1);
  EXPECT_TRUE(f.dvr->empty()) << "one call discards every stale block";

  // On the DVR source stale blocks are skipped, current ones play.
  f.queue(*f.dvr, 0, 100, 9, 9, 1);
  f.queue(*f.dvr, 0, 100, 9, 9, 1);
  f.queue(*f.dvr, 5000, 480, 4, 4, 2);
  f.mixer->source = kSourceDvr;
  auto out = f.render(480);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[959], 4);
  EXPECT_EQ(f.mixer->playoutSample.load(), 5480u);

  // Back on live, what was queued live before the return is not played.
  f.queue(*f.live, 480, 480, 3, 3);
  f.mixer->source = kSourceLive;
  // The first call after the return discards the waiting live block and renders silence; only
  // blocks queued after it are heard.
  out = f.render(480);
  EXPECT_EQ(out[0], 0);
  f.queue(*f.live, 960, 480, 6, 6);
  EXPECT_EQ(f.render(480)[0], 6);
}

TEST(ProgramMixer, AFirstBlockOfTheCurrentEpochWaitsForTheSwitch) {
  MixerFixture f;
  f.mixer->epoch = 3;
  f.queue(*f.dvr, 48000, 480, 8, 8, 3);
  f.queue(*f.live, 0, 480, 1, 1);
  EXPECT_EQ(f.render(480)[0], 1);
  // The block has left the ring without being played: the mixer took it out while looking for
  // stale ones and holds it until the source changes.
  EXPECT_EQ(f.dvr->size(), 0u);
  f.mixer->source = kSourceDvr;
  EXPECT_EQ(f.render(480)[0], 8) << "kept across the switch";
}

}  // namespace
}  // namespace quorvanta::media
