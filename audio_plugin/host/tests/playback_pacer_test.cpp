#include <gtest/gtest.h>

#include <cmath>

#include "host/audio_host.h"
#include "host/playback_pacer.h"
#include "host/testing/fake_audio_backend.h"
#include "host/tests/audio_host_fixture.h"

namespace qv::audio {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kBlock = 480;
constexpr uint32_t kWrap = 65535;

// A stream callback whose output counts the frames it rendered (from 1, so
// silence stands out) and which checks that the capture arrives in order.
struct CountingFeed {
  uint64_t rendered = 0;
  uint64_t captured = 0;
  bool captureInOrder = true;
  uint32_t inChannels = 1;
  uint32_t outChannels = 2;

  static int block(float* out, const float* in, uint32_t n, bool, void* user) {
    auto* f = static_cast<CountingFeed*>(user);
    if (in) {
      for (uint32_t i = 0; i < n; ++i)
        if (in[size_t{i} * f->inChannels] !=
            static_cast<float>((f->captured + i) % 65536) / 65536.0f)
          f->captureInOrder = false;
      f->captured += n;
    }
    if (out) {
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < f->outChannels; ++c)
          out[size_t{i} * f->outChannels + c] =
              static_cast<float>((f->rendered + i) % kWrap + 1) / 65536.0f;
      f->rendered += n;
    }
    return 0;
  }
};

// What the device played after its first sound: frames of silence, and
// places where the count did not go on by one (a block lost or repeated).
struct Continuity {
  uint64_t silent = 0;
  uint64_t jumps = 0;
};

Continuity continuity(const std::vector<float>& played) {
  Continuity c;
  size_t i = 0;
  while (i < played.size() && played[i] == 0.0f) ++i;
  long last = -1;
  for (; i < played.size(); ++i) {
    if (played[i] == 0.0f) {
      ++c.silent;
      continue;
    }
    const long value = std::lround(played[i] * 65536.0f) - 1;
    if (last >= 0 && value != (last + 1) % static_cast<long>(kWrap)) ++c.jumps;
    last = value;
  }
  return c;
}

// A duplex stream on the simulated device, paced as on the sound server.
struct PacedStream {
  explicit PacedStream(FakeAudioBackend::Simulation simulation, bool capture = true) {
    const uint32_t mic = backend.addDevice({"Mic", 1, 0});
    const uint32_t speaker = backend.addDevice({"Speakers", 0, 2});
    backend.simulate(simulation);
    const StreamChannels out{speaker, 2, 0};
    const StreamChannels in{mic, 1, 0};
    uint32_t frames = kBlock;
    std::string error;
    opened = backend.openStream(&out, capture ? &in : nullptr, 48000, &frames, &CountingFeed::block,
                                &feed, error) &&
             backend.startStream(error);
  }
  FakeAudioBackend backend;
  CountingFeed feed;
  bool opened = false;
};

TEST(PlaybackPacer, StallsOfTheFeedingLoopShorterThanTheLeadLeaveNoGap) {
  struct Case {
    const char* name;
    uint32_t sinkBurst;
    std::chrono::milliseconds stall;
  };
  // The lead is four blocks; the device takes one or two blocks at once.
  const Case cases[] = {
      {"10 ms bursts, 25 ms stall", kBlock, 25ms},
      {"20 ms bursts, 15 ms stall", 2 * kBlock, 15ms},
      {"10 ms bursts, 29 ms stall", kBlock, 29ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioBackend::Simulation sim;
    sim.sinkBurstFrames = c.sinkBurst;
    sim.limits.leadBlocks = 4;
    PacedStream s(sim);
    ASSERT_TRUE(s.opened);
    for (int second = 0; second < 5; ++second) {
      s.backend.advance(500ms);
      s.backend.stallLoop(c.stall);
      s.backend.advance(500ms);
    }
    const Continuity played = continuity(s.backend.played());
    EXPECT_EQ(s.backend.underruns(), 0u);
    EXPECT_EQ(played.silent, 0u);
    EXPECT_EQ(played.jumps, 0u);
    EXPECT_TRUE(s.feed.captureInOrder);
    EXPECT_EQ(s.backend.deliveredBlocks(), s.backend.capturedBlocks());
    EXPECT_LE(s.backend.queuedFrames(), s.backend.pacer().highFrames());
  }
}

TEST(PlaybackPacer, AnUnderrunRaisesTheLeadToCoverItsStallAndQuietStretchesLowerIt) {
  FakeAudioBackend::Simulation sim;
  sim.limits.leadBlocks = 3;
  sim.limits.lowerAfterMs = 10000;
  PacedStream s(sim);
  ASSERT_TRUE(s.opened);
  s.backend.advance(1s);
  s.backend.stallLoop(60ms);
  s.backend.advance(1s);
  // Longer than a 30 ms lead: one hole, and the lead covers 60 ms and the
  // device's burst.
  EXPECT_EQ(s.backend.underruns(), 1u);
  EXPECT_EQ(s.backend.pacer().leadFrames(), 7 * kBlock);
  const uint64_t silentAfterFirst = continuity(s.backend.played()).silent;
  EXPECT_GT(silentAfterFirst, 0u);

  s.backend.stallLoop(60ms);
  s.backend.advance(2s);
  EXPECT_EQ(s.backend.underruns(), 1u);
  EXPECT_EQ(continuity(s.backend.played()).silent, silentAfterFirst);

  // A stretch with a stall as long keeps the lead; quiet ones take it back
  // one block each. The queue drains by leaving blocks unrendered, so
  // nothing is lost or doubled.
  s.backend.advance(5s);
  s.backend.stallLoop(60ms);
  s.backend.advance(5s);
  EXPECT_EQ(s.backend.pacer().leadFrames(), 7 * kBlock);
  s.backend.advance(60s);
  EXPECT_EQ(s.backend.pacer().leadFrames(), 3 * kBlock);
  EXPECT_LE(s.backend.queuedFrames(), s.backend.pacer().highFrames());
  const Continuity played = continuity(s.backend.played());
  EXPECT_EQ(s.backend.underruns(), 1u);
  EXPECT_EQ(played.silent, silentAfterFirst);
  EXPECT_EQ(played.jumps, 0u);
  EXPECT_TRUE(s.feed.captureInOrder);
}

TEST(PlaybackPacer, ClocksThatDriftApartKeepTheQueueBoundedAndLoseNothing) {
  for (const double speed : {1.005, 0.995}) {
    SCOPED_TRACE(speed);
    FakeAudioBackend::Simulation sim;
    sim.captureSpeed = speed;
    PacedStream s(sim);
    ASSERT_TRUE(s.opened);
    uint64_t most = 0;
    for (int i = 0; i < 600; ++i) {
      s.backend.advance(100ms);
      most = std::max(most, s.backend.queuedFrames());
    }
    EXPECT_LE(most, s.backend.pacer().highFrames());
    EXPECT_EQ(s.backend.underruns(), 0u);
    const Continuity played = continuity(s.backend.played());
    EXPECT_EQ(played.silent, 0u);
    EXPECT_EQ(played.jumps, 0u);
    // Every captured block reached the callback, in order.
    EXPECT_EQ(s.backend.deliveredBlocks(), s.backend.capturedBlocks());
    EXPECT_TRUE(s.feed.captureInOrder);
    // 0.5 % of 6,000 blocks: about 30 blocks run on their own side.
    EXPECT_GE(
        speed > 1 ? s.backend.pacer().captureOnlyBlocks() : s.backend.pacer().outputOnlyBlocks(),
        20u);
  }
}

TEST(PlaybackPacer, APlaybackOnlyStreamIsPacedByTheDeviceAlone) {
  FakeAudioBackend::Simulation sim;
  sim.limits.leadBlocks = 4;
  PacedStream s(sim, /*capture=*/false);
  ASSERT_TRUE(s.opened);
  // The lead is rendered inside the start.
  EXPECT_EQ(s.feed.rendered, 4u * kBlock);
  s.backend.advance(2s);
  s.backend.stallLoop(25ms);
  s.backend.advance(2s);
  EXPECT_EQ(s.backend.underruns(), 0u);
  EXPECT_EQ(continuity(s.backend.played()).silent, 0u);
  EXPECT_EQ(s.feed.captured, 0u);
}

// A feed that asks the playback side to rest from inside one block, and
// may wake it in that same block.
struct RestingFeed : CountingFeed {
  FakeAudioBackend* backend = nullptr;
  bool askRest = false;
  bool wakeInTheSameBlock = false;
  static int block(float* out, const float* in, uint32_t n, bool status, void* user) {
    const int r = CountingFeed::block(out, in, n, status, user);
    auto* f = static_cast<RestingFeed*>(user);
    if (out && f->askRest) {
      f->askRest = false;
      f->backend->restPlayback();
      if (f->wakeInTheSameBlock) f->backend->wakePlayback();
    }
    return r;
  }
};

TEST(PlaybackPacer, ARestingPlaybackSideRendersNothingAndAWakeIsHeardWithinOneBlock) {
  for (const bool wakeInTheSameBlock : {false, true}) {
    SCOPED_TRACE(wakeInTheSameBlock);
    FakeAudioBackend backend;
    const StreamChannels out{backend.addDevice({"Speakers", 0, 2}), 2, 0};
    const StreamChannels in{backend.addDevice({"Mic", 1, 0}), 1, 0};
    backend.simulate({});
    RestingFeed feed;
    feed.backend = &backend;
    feed.wakeInTheSameBlock = wakeInTheSameBlock;
    uint32_t frames = kBlock;
    std::string error;
    ASSERT_TRUE(backend.openStream(&out, &in, 48000, &frames, &RestingFeed::block, &feed, error));
    ASSERT_TRUE(backend.startStream(error));
    backend.advance(500ms);
    const uint32_t lead = backend.pacer().leadFrames();
    feed.askRest = true;
    backend.advance(20ms);
    // A wake that came while the block ran is not lost.
    ASSERT_EQ(backend.playbackResting(), !wakeInTheSameBlock);
    const uint64_t rendered = feed.rendered;
    const uint64_t delivered = backend.deliveredBlocks();
    backend.advance(1s);
    if (wakeInTheSameBlock) {
      EXPECT_GE(feed.rendered, rendered + 99 * kBlock);
      continue;
    }
    // The device runs dry without an underrun; the capture goes on.
    EXPECT_EQ(feed.rendered, rendered);
    EXPECT_GE(backend.deliveredBlocks(), delivered + 99);
    EXPECT_TRUE(feed.captureInOrder);
    EXPECT_EQ(backend.underruns(), 0u);
    EXPECT_EQ(backend.pacer().leadFrames(), lead);

    const size_t wokenAt = backend.played().size();
    backend.wakePlayback();
    backend.advance(200ms);
    const std::vector<float>& played = backend.played();
    size_t first = wokenAt;
    while (first < played.size() && played[first] == 0.0f) ++first;
    ASSERT_LT(first, played.size());
    // The next loop turn (1 ms) and the device's next burst.
    EXPECT_LE(first - wokenAt, kBlock + 48u);
    const Continuity after = continuity(std::vector<float>(played.begin() + first, played.end()));
    EXPECT_EQ(after.silent, 0u);
    EXPECT_EQ(after.jumps, 0u);
    EXPECT_EQ(backend.underruns(), 0u);
  }
}

// A muted host with nothing to play lets the paced device rest: no
// dropout, the capture goes on, and unmuting brings the output back.
TEST(PlaybackPacer, AMutedHostWithNothingToPlayRestsTheDeviceWithoutADropout) {
  testing::HostFixture f;
  f.backend->simulate({});
  ASSERT_TRUE(f.host->startCapture(f.error)) << f.error;
  ASSERT_TRUE(f.host->startPlayback(f.error)) << f.error;
  f.backend->advance(1s);
  ASSERT_TRUE(f.backend->playbackResting());
  const uint64_t rendered = f.backend->renderedBlocks();
  const uint64_t delivered = f.backend->deliveredBlocks();
  f.backend->advance(1s);
  EXPECT_EQ(f.backend->renderedBlocks(), rendered);
  EXPECT_GE(f.backend->deliveredBlocks(), delivered + 99);
  f.host->setMuted(false);
  f.backend->advance(1s);
  EXPECT_FALSE(f.backend->playbackResting());
  EXPECT_GE(f.backend->renderedBlocks(), rendered + 99);
  EXPECT_EQ(f.backend->underruns(), 0u);
  EXPECT_EQ(f.host->dropouts(), 0u);
}

// The host's own output through the paced device: the test tone plays
// sample for sample across a stall of the loop, then stops the stream.
TEST(PlaybackPacer, TheHostsToneRidesOutAStallSampleForSample) {
  testing::HostFixture f;
  FakeAudioBackend::Simulation sim;
  sim.limits.leadBlocks = 4;
  f.backend->simulate(sim);
  ASSERT_TRUE(f.host->playTestTone(f.error)) << f.error;
  f.backend->advance(400ms);
  f.backend->stallLoop(30ms);
  f.backend->advance(800ms);
  EXPECT_FALSE(f.backend->isStreamRunning());
  const std::vector<float>& played = f.backend->played();
  ASSERT_GE(played.size(), 48000u);
  uint32_t wrong = 0;
  for (uint32_t k = 0; k < 48000; ++k) {
    const auto tone = static_cast<float>(
        0.1 * std::sin(static_cast<double>(k) * 6.283185307179586 * 440.0 / 48000.0));
    if (played[k] != tone) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(f.backend->underruns(), 0u);
}

}  // namespace
}  // namespace qv::audio
