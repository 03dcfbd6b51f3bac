// The listening engine through its C interface, in process, with the test
// peer of the audio plug-in: a producer thread submitting the chirp under
// the input token and a device thread mixing under the output token.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/local_playback_device.h"
#include "engine/media_engine.h"
#include "engine/program_mixer.h"
#include "exports/quorvanta_media.h"
#include "frame/monotonic_clock.h"
#include "frame/token_tables.h"
#include "tests/alloc_counter.h"
#include "tests/fake_playback.h"
#include "tests/media_test_support.h"

namespace quorvanta::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChirpProducer;
using testing::MixingDevice;
using testing::TempDir;
using testing::waitFor;

constexpr const char* kUrl = "https://live.example/streams/room/stream_30min.m3u8";
// This is 512 MiB; create refuses a budget one byte over 2 GiB.
constexpr uint64_t kBudget = 536870912;

// Segments are synced to disk as they finish; on a busy machine that can
// take seconds.
constexpr auto kDiskWait = 60000ms;

// Appended to a wait that timed out, so the message tells ingest that failed (last error) or
// dropped blocks (archive overruns) from a disk that was merely slow.
std::string dvrStatus(qv_media_engine* e) {
  return "last error " + std::to_string(qv_media_get_last_error(e)) + ", archive overruns " +
         std::to_string(qv_media_get_archive_overruns(e)) + ", live edge " +
         std::to_string(qv_media_get_live_edge_sample(e));
}

// The clock hook takes a plain function pointer, which can carry no state, so the time lives in a
// global. It is atomic because engine threads may read it while a test moves it.
std::atomic<int64_t> gNowMs{1000};
int64_t fakeNow() {
  return gNowMs.load();
}

// Each test gets its own folder and the working fake device. Engines made through create() are
// destroyed in TearDown, while dir_ still exists, so no engine outlives the folder it writes to.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::installFakePlayback(testing::FakePlayback::working); }
  // Engines go first: one may still be running its fake device or reading the fake clock, so both
  // hooks are put back only when no engine is left to use them.
  void TearDown() override {
    for (auto* e : engines_) qv_media_destroy(e);
    testing::restoreRealPlayback();
    setMonotonicMsSource(nullptr);
  }

  // A refused create returns null and is not recorded, so the list holds only engines that
  // TearDown has to destroy.
  qv_media_engine* create(const std::string& sub = "dvr") {
    auto* e = qv_media_create((dir_.path() / sub).c_str(), 30, kBudget);
    if (e != nullptr) engines_.push_back(e);
    return e;
  }
  // Taken off the list first, otherwise TearDown would destroy the same engine a second time.
  void destroy(qv_media_engine* e) {
    std::erase(engines_, e);
    qv_media_destroy(e);
  }
  // Started with its program mixed into the plug-in.
  qv_media_engine* startedExternal(const char* url = kUrl, const char* query = "st=1") {
    auto* e = create();
    // The plug-in output is chosen before the start, so the start does not open the local device.
    // EXPECT is used because the ASSERT macros cannot appear in a function that returns a value.
    EXPECT_EQ(qv_media_set_external_output(e, 1), 1);
    EXPECT_EQ(qv_media_start_hls(e, url, query), 1);
    return e;
  }
  // The samples are interleaved stereo, hence two per frame. `first` is the position within the
  // chirp, so calls at 0 and then 2048 continue one signal. The token is read afresh on each call,
  // so after a stop this submits under token 0 and returns 0.
  static int32_t submitChirp(qv_media_engine* e, uint64_t first, uint32_t frames) {
    std::vector<int16_t> pcm(frames * 2);
    testing::fillChirp(pcm.data(), first, frames);
    return qv_media_submit_hls_pcm(qv_media_get_hls_input_token(e), pcm.data(), frames);
  }
  // Submits `frames` of chirp from `first`, faster than real time but never
  // more than half the ingest queue ahead of the ingest thread.
  static void feed(qv_media_engine* e, uint64_t first, uint64_t frames, double speed = 40) {
    // The C interface has no call for the ingest backlog, so the opaque handle is cast back to the
    // engine behind it. That works only because this test is linked with the engine itself.
    auto* engine = reinterpret_cast<MediaEngine*>(e);
    ChirpProducer producer(qv_media_submit_hls_pcm, qv_media_get_hls_input_token(e), first, frames,
                           speed, 2048, [engine] { return engine->ingestBacklog() < 32; });
    // The refusal count is final only once the producer thread has ended. At that point the audio
    // is submitted but not necessarily archived, so callers wait for the live edge or stop the
    // engine before checking the DVR.
    producer.join();
    EXPECT_EQ(producer.refused(), 0u);
  }

  TempDir dir_;
  std::vector<qv_media_engine*> engines_;
};

TEST_F(EngineTest, CreateRefusesBadArguments) {
  // The slash counts too: 1 + 4095 gives the longest accepted path of 4,096 bytes, and one more
  // letter is refused. Its single name is far longer than a Linux file system takes, so create
  // must succeed without opening the folder.
  const std::string deep = "/" + std::string(4095, 'a');
  const std::string tooDeep = "/" + std::string(4096, 'a');
  struct Case {
    const char* name;
    const char* dir;
    uint32_t minutes;
    uint64_t budget;
    bool created;
  };
  // Kept in a variable because the cases store bare pointers into it; a temporary string would be
  // gone before the loop runs.
  const std::string good = (dir_.path() / "dvr").string();
  const std::vector<Case> cases = {
      {"good", good.c_str(), 30, kBudget, true},
      {"4,096 bytes", deep.c_str(), 30, kBudget, true},
      {"4,097 bytes", tooDeep.c_str(), 30, kBudget, false},
      {"relative", "dvr", 30, kBudget, false},
      {"empty", "", 30, kBudget, false},
      {"null", nullptr, 30, kBudget, false},
      {"not UTF-8", "/tmp/\xff", 30, kBudget, false},
      {"0 minutes", good.c_str(), 0, kBudget, false},
      {"181 minutes", good.c_str(), 181, kBudget, false},
      {"no budget", good.c_str(), 30, 0, false},
      {"budget over 2 GiB", good.c_str(), 30, 2147483649ull, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_media_engine* e = qv_media_create(c.dir, c.minutes, c.budget);
    EXPECT_EQ(e != nullptr, c.created);
    // Destroying inside the loop also passes null for every refused case, which the interface
    // accepts.
    qv_media_destroy(e);
  }
}

TEST_F(EngineTest, StatesFollowAudioStallsRewindsAndReturns) {
  // Installed before the engine exists, so every time it takes comes from the same clock. Mixing
  // real and fake milliseconds would make the stall check meaningless.
  setMonotonicMsSource(&fakeNow);
  auto* e = startedExternal();
  EXPECT_EQ(qv_media_get_state(e), 2);
  EXPECT_EQ(qv_media_seek_behind_live(e, 0), 0) << "no live edge yet";
  ASSERT_EQ(submitChirp(e, 0, 480), 1);
  EXPECT_EQ(qv_media_get_state(e), 3);
  // The clock moves only by hand, so the limit can be hit exactly: audio came at 1000, the state
  // is still 3 at 7000 and becomes 4 at 7001. A stall therefore needs more than 6,000 ms without a
  // submit.
  gNowMs += 6000;
  EXPECT_EQ(qv_media_get_state(e), 3);
  gNowMs += 1;
  EXPECT_EQ(qv_media_get_state(e), 4);
  // This runs to sample 480 + 240,960 = 241,440, just past the first five-second segment. The live
  // edge stops at 240,000, since only finished segments count, and the last 1,440 samples wait in
  // the open one.
  feed(e, 480, 240000 + 960);
  // Read without waiting: submitting alone ends the stall, whether or not ingest has caught up.
  EXPECT_EQ(qv_media_get_state(e), 3);
  ASSERT_TRUE(waitFor([&] { return qv_media_get_live_edge_sample(e) == 240000; }, kDiskWait))
      << dvrStatus(e);

  // The limit is 180 minutes, or 10,800,000 ms, so this is one millisecond too far.
  EXPECT_EQ(qv_media_seek_behind_live(e, 10800001), 0);
  ASSERT_EQ(qv_media_seek_behind_live(e, 1000), 1);
  // A seek is only requested by the call and the state follows once DVR audio takes over, hence
  // the wait. Returning to live shows in the state at once.
  ASSERT_TRUE(waitFor([&] { return qv_media_get_state(e) == 6; }));
  EXPECT_EQ(qv_media_return_to_live(e), 1);
  EXPECT_EQ(qv_media_get_state(e), 3);
  // The output drains the older epoch's blocks while it plays live.
  int16_t mono[480] = {};
  ASSERT_EQ(qv_media_mix_s16_mono_48k(qv_media_get_output_token(e), mono, 480, 48000), 1);
  // A seek to the live edge itself plays its last second.
  ASSERT_EQ(qv_media_seek_behind_live(e, 0), 1);
  ASSERT_TRUE(waitFor([&] { return qv_media_get_state(e) == 6; }));
  // Two seeks have queued DVR audio with a single 480-frame mix between them, and still no block
  // was lost.
  EXPECT_EQ(qv_media_get_dvr_output_overruns(e), 0u);
  qv_media_stop(e);
  EXPECT_EQ(qv_media_get_state(e), 0);
}

TEST_F(EngineTest, FailedStartsReportTheirLastError) {
  auto* e = create();
  ASSERT_EQ(qv_media_set_external_output(e, 1), 1);
  struct Case {
    const char* name;
    const char* url;
    const char* query;
  };
  // A bad argument leaves the engine in state 9 with error 1, and even a correct start is then
  // refused. Only a stop brings it back to 0.
  for (const Case c : {Case{"empty URL", "", "st=1"}, Case{"empty query", kUrl, ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv_media_start_hls(e, c.url, c.query), 0);
    EXPECT_EQ(qv_media_get_last_error(e), 1);
    EXPECT_EQ(qv_media_get_state(e), 9);
    EXPECT_EQ(qv_media_start_hls(e, kUrl, "st=1"), 0) << "failed until stopped";
    qv_media_stop(e);
    EXPECT_EQ(qv_media_get_state(e), 0);
  }
  // Chosen again because a stop drops the choice of output.
  ASSERT_EQ(qv_media_set_external_output(e, 1), 1);
  ASSERT_EQ(qv_media_start_hls(e, kUrl, "st=1"), 1);
  EXPECT_EQ(qv_media_get_last_error(e), 0);
  EXPECT_EQ(qv_media_start_hls(e, kUrl, "st=1"), 0);
  EXPECT_EQ(qv_media_get_last_error(e), 0) << "a second start leaves the error";
  qv_media_stop(e);

  // The local device cannot start.
  testing::installFakePlayback(testing::FakePlayback::failing);
  // The last stop dropped the plug-in output, so this start needs the local device, whose back end
  // now fails. Unlike a bad argument, this ends in state 0 rather than 9.
  EXPECT_EQ(qv_media_start_hls(e, kUrl, "st=1"), 0);
  EXPECT_EQ(qv_media_get_last_error(e), 4);
  EXPECT_EQ(qv_media_get_state(e), 0);

  // No media slot left for the start.
  std::vector<qv_media_engine*> others;
  while (auto* o = qv_media_create((dir_.path() / "o").c_str(), 1, 1 << 20)) others.push_back(o);
  EXPECT_EQ(others.size(), 31u) << "32 slots, one held by the stopped engine's successor";
  // Stopping gives back the engine's slot and the next line fills it with another engine, so the
  // start after that finds all 32 taken.
  qv_media_stop(e);
  others.push_back(qv_media_create((dir_.path() / "o").c_str(), 1, 1 << 20));
  ASSERT_NE(others.back(), nullptr);
  // The device back end is still the failing one, yet the error is 5 and not 4: the slot is
  // claimed before the device is opened.
  EXPECT_EQ(qv_media_start_hls(e, kUrl, "st=1"), 0);
  EXPECT_EQ(qv_media_get_last_error(e), 5);
  // Frees the slots, without which the create below would return null.
  for (auto* o : others) qv_media_destroy(o);

  // Ingest that cannot open its folder fails later, with live playback on.
  testing::writeBytes(dir_.path() / "file", {1});
  auto* blocked = create("file/dvr");
  ASSERT_EQ(qv_media_set_external_output(blocked, 1), 1);
  ASSERT_EQ(qv_media_start_hls(blocked, kUrl, "st=1"), 1);
  ASSERT_TRUE(waitFor([&] { return qv_media_get_last_error(blocked) == 2; }));
  EXPECT_EQ(submitChirp(blocked, 0, 480), 1);
  EXPECT_EQ(qv_media_get_state(blocked), 3);
}

TEST_F(EngineTest, InputBlocksAreBoundedAndAFullLiveQueueStillFeedsTheDvr) {
  auto* e = startedExternal();
  const uint64_t in = qv_media_get_hls_input_token(e);
  // Room for 2,049 frames, so that block is refused for its frame count and not for a short
  // buffer.
  std::vector<int16_t> pcm(2049 * 2, 1);
  EXPECT_EQ(qv_media_submit_hls_pcm(in, pcm.data(), 0), 0);
  EXPECT_EQ(qv_media_submit_hls_pcm(in, pcm.data(), 2049), 0);
  EXPECT_EQ(qv_media_submit_hls_pcm(in, nullptr, 10), 0);
  // Nothing mixes here, so the live queue fills: 15 blocks wait and the 16th does not fit. The
  // submit still returns 1, because the block goes to the DVR as well, and only the live overrun
  // count shows the loss.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(qv_media_submit_hls_pcm(in, pcm.data(), 2048), 1);
  EXPECT_EQ(qv_media_get_live_overruns(e), 1u) << "15 blocks wait unplayed";
  qv_media_stop(e);
  EXPECT_EQ(qv_media_get_archive_overruns(e), 0u);
  // 16 * 2048 is 32,768 samples, far less than a segment of 240,000, so the live edge gets here
  // only because the stop finishes the partial segment. Read before the stop it would lag behind.
  EXPECT_EQ(qv_media_get_live_edge_sample(e), 16 * 2048u);
}

TEST_F(EngineTest, IngestSwitchedOffPlaysLiveAndLeavesAGapInTheDvr) {
  auto* e = startedExternal();
  const uint64_t out = qv_media_get_output_token(e);
  ASSERT_EQ(qv_media_set_archive_ingest(e, 0), 1);
  EXPECT_EQ(qv_media_set_archive_ingest(nullptr, 0), 0);
  // Each block is mixed as soon as it is submitted, so the live queue stays short. The ten blocks
  // take up samples 0 to 20,479, which the DVR must not contain.
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(submitChirp(e, i * 2048ull, 2048), 1);
    int16_t mono[2048] = {};
    ASSERT_EQ(qv_media_mix_s16_mono_48k(out, mono, 2048, 48000), 1);
    EXPECT_NE(mono[100], 0) << "live plays";
  }
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(qv_media_set_archive_ingest(e, 1), 1);
  // Blocks queued before ingest sees the discontinuity are dropped with it;
  // a few seconds of audio outlast that on any machine.
  feed(e, 20480, 288000);
  qv_media_stop(e);
  EXPECT_EQ(qv_media_get_live_edge_sample(e), 20480u + 288000u);
  const auto files = testing::segmentFiles(dir_.path() / "dvr");
  ASSERT_FALSE(files.empty());
  // At least, not exactly, 20,480: the first blocks after the switch may be dropped with the
  // discontinuity, which moves the start of the first segment later.
  EXPECT_GE(testing::readSegmentContents(files[0]).startSample, 20480u);
}

TEST_F(EngineTest, PauseBeforeTheDvrHoldsThePositionResumesLive) {
  auto* e = startedExternal();
  const uint64_t out = qv_media_get_output_token(e);
  // 2,048 frames are far too few to finish a segment, so there is no DVR audio from which the
  // paused position could resume.
  ASSERT_EQ(submitChirp(e, 0, 2048), 1);
  int16_t mono[480] = {};
  ASSERT_EQ(qv_media_mix_s16_mono_48k(out, mono, 480, 48000), 1);
  ASSERT_EQ(qv_media_set_paused(e, 1), 1);
  EXPECT_EQ(qv_media_set_paused(e, 1), 1);
  ASSERT_EQ(submitChirp(e, 2048, 2048), 1);
  std::fill(std::begin(mono), std::end(mono), 0);
  ASSERT_EQ(qv_media_mix_s16_mono_48k(out, mono, 480, 48000), 1);
  EXPECT_EQ(mono[10], 0) << "paused output is silent";
  ASSERT_EQ(qv_media_set_paused(e, 0), 1);
  EXPECT_EQ(qv_media_get_state(e), 3);
  ASSERT_EQ(submitChirp(e, 4096, 2048), 1);
  ASSERT_EQ(qv_media_mix_s16_mono_48k(out, mono, 480, 48000), 1);
  // Blocks from 0, 2048 and 4096 were submitted and 480 frames were heard before the pause.
  // Resuming skips the rest of the first block and all of the second, submitted while paused, so
  // one mix of 480 ends at 4,576.
  EXPECT_EQ(qv_media_get_playout_sample(e), 4096u + 480u) << "live again, from new audio";
  EXPECT_EQ(qv_media_set_paused(nullptr, 0), 0);
}

TEST_F(EngineTest, PausedASeekMovesWhereItResumesAndReturningToLiveResumesLive) {
  auto* e = startedExternal();
  // Four whole segments: the fifth, begun, closes the fourth.
  feed(e, 0, 21 * 48000);
  ASSERT_TRUE(waitFor([&] { return qv_media_get_live_edge_sample(e) == 4 * 240000u; }, kDiskWait))
      << dvrStatus(e);
  const uint64_t live = qv_media_get_live_edge_sample(e);
  ASSERT_EQ(qv_media_set_paused(e, 1), 1);
  ASSERT_EQ(qv_media_seek_behind_live(e, 10000), 1);
  // 10,000 ms are 480,000 samples, so the position reads 960,000 - 480,000 = 480,000 before
  // anything has been mixed.
  EXPECT_EQ(qv_media_get_playout_sample(e), live - 480000) << "the position reads the seek";

  // Resumed, it plays from there, not from where it was paused.
  ASSERT_EQ(qv_media_set_paused(e, 0), 1);
  std::mutex m;
  std::optional<uint64_t> first;
  {
    MixingDevice device(
        [&](uint64_t token, int16_t* mono, uint32_t n) {
          // The state is read before the mix: a block that began before the switch could hold live
          // audio and give a wrong first position.
          const bool rewound = qv_media_get_state(e) == 6;
          const int32_t r = qv_media_mix_s16_mono_48k(token, mono, n, 48000);
          std::lock_guard lk(m);
          // Only the first block with sound in its middle counts, so silence mixed before the DVR
          // audio arrives is passed over. The mutex is needed because this runs on the device
          // thread while the test polls `first`.
          if (r == 1 && rewound && !first && mono[n / 2] != 0)
            first = qv_media_get_playout_sample(e);
          return r;
        },
        qv_media_get_output_token(e), 2.0, nullptr);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lk(m);
      return first.has_value();
    }));
  }
  // The playout position is the end of the mixed block, so it lies a little past the target of
  // 480,000. One second of slack allows for the block length and any silent lead-in.
  EXPECT_GE(*first, live - 480000);
  EXPECT_LT(*first, live - 480000 + 48000);

  // Paused again, back to live: the position reads the live edge, and the
  // resume plays the new audio.
  ASSERT_EQ(qv_media_set_paused(e, 1), 1);
  ASSERT_EQ(qv_media_seek_behind_live(e, 10000), 1);
  ASSERT_EQ(qv_media_return_to_live(e), 1);
  // The live edge is 960,000 although audio up to 1,008,000 was submitted: the position follows
  // the archive, not the newest input.
  EXPECT_EQ(qv_media_get_playout_sample(e), live);
  ASSERT_EQ(qv_media_set_paused(e, 0), 1);
  EXPECT_EQ(qv_media_get_state(e), 3);
}

TEST_F(EngineTest, SixtySecondsOfChirpMakeFiveSecondSegmentsAndATenSecondSeekPlaysThem) {
  auto* e = startedExternal();
  // Sixty seconds at eight times real time. That is exactly twelve segments, but the twelfth stays
  // open because no sample follows it, so the wait is for 11 * 240,000 = 2,640,000.
  feed(e, 0, 60 * 48000, 8);
  ASSERT_TRUE(waitFor([&] { return qv_media_get_live_edge_sample(e) == 11 * 240000u; }, kDiskWait))
      << dvrStatus(e);
  EXPECT_EQ(qv_media_get_archive_overruns(e), 0u);
  // Equal to the live edge, because a minute of audio is well inside the 30-minute window and
  // nothing has been evicted.
  EXPECT_EQ(qv_media_get_dvr_duration_samples(e), 11 * 240000u);

  // One mixed block with the playout position read just after it, which is the position following
  // its last sample.
  struct Heard {
    uint64_t playout;
    std::vector<int16_t> mono;
  };
  std::mutex m;
  std::vector<Heard> heard;
  // The counter only accumulates, so it is sampled before the seek and compared block by block
  // afterwards.
  uint64_t lastUnderruns = qv_media_get_output_underrun_frames(e);
  ASSERT_EQ(qv_media_seek_behind_live(e, 10000), 1);
  {
    // A block counts once the state said "rewound" before it was mixed:
    // one mixed while the switch happened may still be live audio.
    bool rewoundBefore = false;
    auto mix = [&](uint64_t token, int16_t* mono, uint32_t n) {
      rewoundBefore = qv_media_get_state(e) == 6;
      return qv_media_mix_s16_mono_48k(token, mono, n, 48000);
    };
    MixingDevice device(
        mix, qv_media_get_output_token(e), 2.0,
        [&](const int16_t* mono, uint32_t n, int32_t result) {
          const uint64_t under = qv_media_get_output_underrun_frames(e);
          // A block during which the underrun count grew contains filled-in frames. Its samples
          // would not line up with the position, so it is left out of the comparison.
          const bool clean = under == lastUnderruns;
          lastUnderruns = under;
          if (result != 1 || !clean || !rewoundBefore) return;
          std::lock_guard lk(m);
          heard.push_back({qv_media_get_playout_sample(e), std::vector<int16_t>(mono, mono + n)});
        });
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lk(m);
      return heard.size() >= 150;
    }));
  }
  std::vector<float> got, want;
  {
    std::lock_guard lk(m);
    // Ten seconds before 2,640,000 is 2,160,000; the first counted block has to end less than one
    // second after that.
    EXPECT_GE(heard.front().playout, 11 * 240000u - 480000u);
    EXPECT_LT(heard.front().playout, 11 * 240000u - 480000u + 48000u);
    for (const auto& h : heard) {
      for (uint32_t i = 0; i < h.mono.size(); ++i) {
        got.push_back(h.mono[i]);
        // The position marks the end of the block, so sample i lies at playout - size + i. For a
        // 480-frame block ending at 2,160,480, sample 0 is chirp sample 2,160,000.
        want.push_back(testing::chirpSample(h.playout - h.mono.size() + i));
      }
    }
  }
  // The chirp's pitch keeps changing, so audio from the wrong place correlates badly, while small
  // changes to the waveform from storing it still pass.
  EXPECT_GE(testing::correlation(got, want), 0.9);

  qv_media_stop(e);
  const auto files = testing::segmentFiles(dir_.path() / "dvr");
  // Eleven segments were finished while running, and the stop closes the twelfth. Their starts run
  // from 0 to 2,640,000 in steps of 240,000, with no gap or overlap.
  ASSERT_EQ(files.size(), 12u);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const auto seg = testing::readSegmentContents(files[i]);
    ASSERT_TRUE(seg.valid);
    EXPECT_EQ(seg.startSample, i * 240000);
    EXPECT_EQ(seg.records.size(), 251u);
  }
}

TEST_F(EngineTest, ARestartOfTheSamePlaylistKeepsTheDvrAndAnotherEmptiesIt) {
  // The two addresses differ only after the question mark, and so do the start queries. Neither
  // difference makes it another playlist.
  const std::string first = std::string(kUrl) + "?member=a";
  auto* e = startedExternal(first.c_str(), "st=a");
  feed(e, 0, 288000);
  qv_media_stop(e);
  ASSERT_EQ(qv_media_get_live_edge_sample(e), 288000u);

  const std::string again = std::string(kUrl) + "?member=b";
  ASSERT_EQ(qv_media_set_external_output(e, 1), 1);
  ASSERT_EQ(qv_media_start_hls(e, again.c_str(), "st=b"), 1);
  EXPECT_EQ(qv_media_get_live_edge_sample(e), 288000u);
  feed(e, 288000, 288000);
  // The first stop closed a short segment at 288,000, so the restart begins a new one there and it
  // is full at 288,000 + 240,000 = 528,000. The remaining 48,000 samples reach the live edge only
  // with the next stop, at 576,000.
  ASSERT_TRUE(waitFor([&] { return qv_media_get_live_edge_sample(e) == 528000u; }, kDiskWait))
      << dvrStatus(e);
  EXPECT_EQ(qv_media_get_last_error(e), 0);
  qv_media_stop(e);
  EXPECT_EQ(qv_media_get_live_edge_sample(e), 576000u);
  EXPECT_EQ(qv_media_get_dvr_duration_samples(e), 576000u);
  EXPECT_TRUE(fs::exists(dir_.path() / "dvr" / "segment-1.qvopus"));

  ASSERT_EQ(qv_media_set_external_output(e, 1), 1);
  // Another path empties the DVR before start returns, so the checks need no wait. The sample
  // count also begins again at 0, which is why one block ends at 2,048.
  ASSERT_EQ(qv_media_start_hls(e, "https://live.example/streams/other.m3u8", "st=c"), 1);
  EXPECT_EQ(qv_media_get_live_edge_sample(e), 0u);
  EXPECT_EQ(qv_media_get_dvr_duration_samples(e), 0u);
  EXPECT_TRUE(testing::segmentFiles(dir_.path() / "dvr").empty());
  ASSERT_EQ(submitChirp(e, 0, 2048), 1);
  qv_media_stop(e);
  EXPECT_EQ(qv_media_get_live_edge_sample(e), 2048u);
}

TEST_F(EngineTest, AFirstStartClearsWhatAnEarlierRunLeftInTheFolder) {
  {
    auto* earlier = startedExternal();
    feed(earlier, 0, 48000);
    // Destroying without a stop still writes out the one-second partial segment, which gives the
    // next engine something to clear.
    destroy(earlier);
  }
  ASSERT_FALSE(testing::segmentFiles(dir_.path() / "dvr").empty());
  auto* e = startedExternal();
  EXPECT_TRUE(testing::segmentFiles(dir_.path() / "dvr").empty());
  feed(e, 0, 4096);
  qv_media_stop(e);
  EXPECT_EQ(qv_media_get_last_error(e), 0);
  EXPECT_EQ(qv_media_get_live_edge_sample(e), 4096u);
}

TEST_F(EngineTest, OutputTokensFollowAttachDetachAndStop) {
  auto* e = startedExternal();
  const uint64_t in = qv_media_get_hls_input_token(e);
  const uint64_t out = qv_media_get_output_token(e);
  int16_t mono[480] = {};
  // An attached output answers 1 even with nothing submitted, so the result tells whether the
  // token was accepted, not whether there was sound.
  EXPECT_EQ(qv_media_mix_s16_mono_48k(out, mono, 480, 48000), 1);
  EXPECT_EQ(qv_media_set_external_output(e, 0), 0) << "detach first";

  // A detach retires the token and issues another, so a plug-in still holding the old one can
  // never reach the output again. The new token is refused too until the output is attached.
  ASSERT_EQ(qv_media_detach_external_output(out), 1);
  EXPECT_EQ(qv_media_detach_external_output(out), 0);
  const uint64_t fresh = qv_media_get_output_token(e);
  EXPECT_NE(fresh, out);
  EXPECT_EQ(qv_media_mix_s16_mono_48k(out, mono, 480, 48000), 0);
  EXPECT_EQ(qv_media_mix_s16_mono_48k(fresh, mono, 480, 48000), 0) << "not attached";
  ASSERT_EQ(qv_media_set_external_output(e, 1), 1);
  EXPECT_EQ(qv_media_mix_s16_mono_48k(fresh, mono, 480, 48000), 1);

  qv_media_stop(e);
  EXPECT_EQ(qv_media_get_output_token(e), 0u);
  EXPECT_EQ(qv_media_get_hls_input_token(e), 0u);
  EXPECT_EQ(qv_media_mix_s16_mono_48k(fresh, mono, 480, 48000), 0);
  EXPECT_EQ(submitChirp(e, 0, 480), 0);
  // The 480 mono samples serve as 240 stereo frames, so the buffer is valid and only the stale
  // token can cause the refusal.
  EXPECT_EQ(qv_media_submit_hls_pcm(in, mono, 240), 0);
  EXPECT_EQ(qv_media_set_external_output(e, 1), 1) << "attached by the next start";
  ASSERT_EQ(qv_media_start_hls(e, kUrl, "st=1"), 1);
  const uint64_t next = qv_media_get_output_token(e);
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, fresh);
  EXPECT_EQ(qv_media_mix_s16_mono_48k(next, mono, 480, 48000), 1);
  EXPECT_NE(qv_media_get_hls_input_token(e), in);
}

TEST_F(EngineTest, ADetachReturnsOnlyAfterTheMixInsideHasLeft) {
  auto* e = startedExternal();
  const uint64_t out = qv_media_get_output_token(e);
  // The very entry a mixing call holds while it renders.
  std::optional<MediaSlotTable::Entry> mixing;
  // Entering by hand stands in for a mix that never finishes, which a real call could not be
  // relied on to do at the right moment.
  mixing.emplace(MediaSlotTable::instance().enter(out, TokenSide::output));
  ASSERT_TRUE(static_cast<bool>(*mixing));
  std::atomic<bool> detached{false};
  std::thread detach([&] {
    EXPECT_EQ(qv_media_detach_external_output(out), 1);
    detached = true;
  });
  // Gives the detach time to close the token and start waiting. The mix below is refused because
  // the token is closed first, before the wait for those already inside.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(detached.load());
  int16_t mono[480] = {};
  EXPECT_EQ(qv_media_mix_s16_mono_48k(out, mono, 480, 48000), 0) << "no new mix gets in";
  // Has to come before the join: the detach waits for this entry to leave, so the reverse order
  // would hang.
  mixing.reset();
  detach.join();
  EXPECT_TRUE(detached.load());
}

TEST_F(EngineTest, TheLocalDeviceRendersUntilTheOutputIsReleased) {
  auto* e = create();
  ASSERT_EQ(qv_media_start_hls(e, kUrl, "st=1"), 1);
  const uint64_t in = qv_media_get_hls_input_token(e);
  uint64_t clock = 0;
  // 4,800 frames are ten device callbacks of 480, about 100 ms. The clock advances by whole
  // callbacks even though only silence is played.
  ASSERT_TRUE(waitFor(
      [&] { return qv_media_get_hls_output_clock_frames(in, &clock) == 1 && clock >= 4800; }));
  EXPECT_EQ(qv_media_get_hls_output_clock_frames(in, nullptr), 0);
  EXPECT_EQ(clock % 480, 0u);
  EXPECT_GT(qv_media_get_output_underrun_frames(e), 0u) << "nothing submitted yet";

  // Moving to the plug-in's mix stops the device; coming back restarts it.
  ASSERT_EQ(qv_media_set_external_output(e, 1), 1);
  // Read after the switch has returned, so any further callback would mean the device was still
  // running. The 40 ms would fit about four of them.
  const uint64_t callbacks = testing::fakePlaybackCallbacks();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(testing::fakePlaybackCallbacks(), callbacks);
  // The plug-in has to be detached first; switching to the local device while it is attached is
  // refused.
  ASSERT_EQ(qv_media_detach_external_output(qv_media_get_output_token(e)), 1);
  ASSERT_EQ(qv_media_set_external_output(e, 0), 1);
  ASSERT_TRUE(waitFor([&] { return testing::fakePlaybackCallbacks() > callbacks + 2; }));

  ASSERT_EQ(qv_media_release_hls_output(in), 1);
  EXPECT_EQ(submitChirp(e, 0, 480), 0);
  const uint64_t stopped = testing::fakePlaybackCallbacks();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(testing::fakePlaybackCallbacks(), stopped);
  // Releasing the output ends submitting and rendering but not the session. No audio was ever
  // accepted, so the state is 2 and not 3.
  EXPECT_EQ(qv_media_get_state(e), 2) << "still started";
}

TEST(LocalPlaybackDevice, StartsOnceStopsHarmlesslyAndIgnoresMissingBuffers) {
  testing::installFakePlayback(testing::FakePlayback::working);
  auto live = std::make_unique<LiveQueue>();
  auto dvr = std::make_unique<DvrQueue>();
  std::atomic<uint64_t> underruns{0};
  auto mixer = std::make_unique<ProgramMixer>(*live, *dvr, underruns);
  LocalPlaybackDevice device(*mixer);
  device.stop();
  EXPECT_FALSE(device.started());
  EXPECT_TRUE(device.start());
  EXPECT_TRUE(device.start());
  device.stop();
  EXPECT_FALSE(device.started());
  LocalPlaybackDevice::dataCallback(&device, nullptr, 480);
  LocalPlaybackDevice::dataCallback(nullptr, nullptr, 480);
  // The fake thread may have rendered any number of blocks between start and stop, so only the
  // multiple of 480 is certain. The two calls without a buffer must not add a partial amount.
  EXPECT_EQ(mixer->outputClockFrames.load() % 480, 0u);
  testing::installFakePlayback(testing::FakePlayback::failing);
  // The start has to ask the factory again to fail here; a back end kept from the earlier start
  // would still work. The -7 is what the failing back end's init returned, passed on unchanged.
  EXPECT_FALSE(device.start());
  EXPECT_EQ(device.lastDeviceError(), -7);
  testing::restoreRealPlayback();
}

TEST_F(EngineTest, SubmitMixAndRenderAllocateNothing) {
  if (!qv::voice::testing::AllocationCounter::available()) GTEST_SKIP() << "sanitizer build";
  auto* e = startedExternal();
  const uint64_t in = qv_media_get_hls_input_token(e);
  const uint64_t out = qv_media_get_output_token(e);
  std::vector<int16_t> pcm(2048 * 2, 100);
  int16_t mono[4096] = {};
  float monoF[4096] = {};
  // All buffers exist before counting starts, and the mix asks for 4,096 frames after a submit of
  // 2,048, so running short is covered as well.
  auto counted = [&] {
    qv::voice::testing::AllocationCounter::start();
    qv_media_submit_hls_pcm(in, pcm.data(), 2048);
    qv_media_mix_s16_mono_48k(out, mono, 4096, 48000);
    qv_media_mix_f32_mono_48k(out, monoF, 480, 48000);
    return qv::voice::testing::AllocationCounter::stop();
  };
  EXPECT_EQ(counted(), 0u) << "live";
  // With the 2,048 frames already submitted this makes 243,008, enough to finish one segment and
  // give the seek below something to play.
  feed(e, 4096, 240000 + 960);
  ASSERT_TRUE(waitFor([&] { return qv_media_get_live_edge_sample(e) > 0; }, kDiskWait))
      << dvrStatus(e);
  ASSERT_EQ(qv_media_seek_behind_live(e, 2000), 1);
  ASSERT_TRUE(waitFor([&] { return qv_media_get_state(e) == 6; }));
  EXPECT_EQ(counted(), 0u) << "from the DVR";

  auto live = std::make_unique<LiveQueue>();
  auto dvr = std::make_unique<DvrQueue>();
  std::atomic<uint64_t> underruns{0};
  auto mixer = std::make_unique<ProgramMixer>(*live, *dvr, underruns);
  LocalPlaybackDevice device(*mixer);
  int16_t stereo[960];
  qv::voice::testing::AllocationCounter::start();
  // Called directly on a device that was never started, so only the render itself is counted and
  // not the start of a thread.
  LocalPlaybackDevice::dataCallback(&device, stereo, 480);
  EXPECT_EQ(qv::voice::testing::AllocationCounter::stop(), 0u) << "device render";
}

}  // namespace
}  // namespace quorvanta::media
