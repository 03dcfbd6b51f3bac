// Concurrency stress of the listening engine, built with ThreadSanitizer:
// the plug-in's HLS and device threads against every control operation,
// and two renderers racing for the program mixer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "engine/program_mixer.h"
#include "exports/quorvanta_media.h"
#include "tests/fake_playback.h"
#include "tests/media_test_support.h"

namespace quorvanta::media {
namespace {

using namespace std::chrono_literals;

// Three threads submit, mix and read state for four seconds while this thread issues random
// control calls. ThreadSanitizer reports the data races; the two counts at the end only show that
// audio kept moving.
TEST(MediaTsan, SubmitAndMixAgainstSeekReturnPauseDetachAndStop) {
  testing::installFakePlayback(testing::FakePlayback::working);
  testing::TempDir dir;
  qv_media_engine* e = qv_media_create((dir.path() / "dvr").c_str(), 2, 1 << 26);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(qv_media_set_external_output(e, 1), 1);
  ASSERT_EQ(qv_media_start_hls(e, "https://h/s.m3u8", "st=1"), 1);

  std::atomic<bool> done{false};
  std::atomic<uint64_t> submitted{0}, mixed{0};
  std::thread producer([&] {
    std::vector<int16_t> pcm(960 * 2);
    uint64_t frame = 0;
    while (!done.load()) {
      testing::fillChirp(pcm.data(), frame, 960);
      // The token is fetched again for each block, so the thread carries on across the stops and
      // restarts made by the control loop. Only a return of 1 counts as submitted.
      if (qv_media_submit_hls_pcm(qv_media_get_hls_input_token(e), pcm.data(), 960) == 1) {
        submitted.fetch_add(1);
      }
      // The chirp position advances even when a block is refused, so the signal follows the loop
      // and not the accepted blocks.
      frame += 960;
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread device([&] {
    int16_t mono[480];
    float monoF[480];
    for (int i = 0; !done.load(); ++i) {
      const uint64_t token = qv_media_get_output_token(e);
      // Even passes use the 16-bit mix and odd passes the float mix, so both entry points meet the
      // control calls.
      const int32_t r = i % 2 == 0 ? qv_media_mix_s16_mono_48k(token, mono, 480, 48000)
                                   : qv_media_mix_f32_mono_48k(token, monoF, 480, 48000);
      if (r == 1) mixed.fetch_add(1);
      std::this_thread::sleep_for(500us);
    }
  });
  // The results are dropped on purpose: the reads are there to overlap with the writes of the
  // other threads.
  std::thread watcher([&] {
    while (!done.load()) {
      qv_media_get_state(e);
      qv_media_get_playout_sample(e);
      qv_media_get_live_edge_sample(e);
      qv_media_get_dvr_duration_samples(e);
      std::this_thread::sleep_for(1ms);
    }
  });

  // The fixed seed repeats the same sequence of random values in each run, though how far the loop
  // gets in four seconds still depends on timing.
  std::mt19937 random(7);
  const auto end = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < end) {
    switch (random() % 7) {
      case 0:
        qv_media_seek_behind_live(e, random() % 3000);
        break;
      case 1:
        qv_media_return_to_live(e);
        break;
      case 2:
        qv_media_set_paused(e, 1);
        std::this_thread::sleep_for(5ms);
        qv_media_set_paused(e, 0);
        break;
      case 3:
        // Detaches through the current token while the device thread may be mixing with it, then
        // turns external output on again so that mixing can resume.
        qv_media_detach_external_output(qv_media_get_output_token(e));
        qv_media_set_external_output(e, 1);
        break;
      case 4:
        // Volume runs from 0.00 to 1.99, so values above 1 are covered too; archive ingest is
        // turned off in about one call of four.
        qv_media_set_volume(e, static_cast<float>(random() % 200) / 100.0f);
        qv_media_set_archive_ingest(e, random() % 4 != 0);
        break;
      case 5:
        // A restart is the heaviest step and happens in about one pass of 28 (1/7 * 1/4), which
        // leaves the stream running long enough between restarts to submit and mix.
        if (random() % 4 == 0) {
          qv_media_stop(e);
          qv_media_set_external_output(e, 1);
          qv_media_start_hls(e, "https://h/s.m3u8", "st=2");
        }
        break;
      default:
        qv_media_set_dvr_window_minutes(e, 1 + random() % 3);
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
  }
  // The threads use the engine pointer, so all three are joined before the engine is destroyed.
  done = true;
  producer.join();
  device.join();
  watcher.join();
  qv_media_destroy(e);
  testing::restoreRealPlayback();
  // Guards against a run that passes because nearly every call was refused.
  EXPECT_GT(submitted.load(), 100u);
  EXPECT_GT(mixed.load(), 100u);
}

// Two threads call different render methods of one mixer at the same time while a producer feeds
// the live queue. The clock must advance for each request, including those that meet the other
// renderer inside.
TEST(MediaTsan, TwoRenderersNeverShareTheMixerAndEveryRequestIsClocked) {
  auto live = std::make_unique<LiveQueue>();
  auto dvr = std::make_unique<DvrQueue>();
  std::atomic<uint64_t> underruns{0};
  auto mixer = std::make_unique<ProgramMixer>(*live, *dvr, underruns);
  mixer->source = kSourceLive;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (uint64_t at = 0; !done.load();) {
      // No free slot means the queue is full; the producer then yields without advancing its
      // position, so the start samples stay contiguous: 0, 480, 960 and so on.
      if (PcmBlock* b = live->writeSlot()) {
        b->startSample = at;
        b->epoch = 0;
        b->frameCount = 480;
        // 480 stereo frames are 960 interleaved values.
        for (int i = 0; i < 960; ++i) b->frames[i] = 100;
        live->commitWrite();
        at += 480;
      } else {
        std::this_thread::yield();
      }
    }
  });
  constexpr int kCalls = 20000;
  std::thread a([&] {
    int16_t stereo[960];
    for (int i = 0; i < kCalls; ++i) mixer->renderDevice(stereo, 480);
  });
  std::thread b([&] {
    int16_t mono[240] = {};
    for (int i = 0; i < kCalls; ++i) mixer->mixS16(mono, 240);
  });
  a.join();
  b.join();
  // The producer is stopped only after both renderers finish, so it can supply audio for the whole
  // race.
  done = true;
  producer.join();
  // 20000 * 480 + 20000 * 240 = 14,400,000 frames; a request lost in the race would leave the
  // clock short.
  EXPECT_EQ(mixer->outputClockFrames.load(), kCalls * 480ull + kCalls * 240ull);
}

}  // namespace
}  // namespace quorvanta::media

namespace quorvanta::media {
namespace {

// Each round destroys the timeshift while the playout thread is still rendering. That thread holds
// only the token, not the pointer, so its later calls must be refused with a negative result.
TEST(MediaTsan, TimeshiftRenderAgainstCommandsStatusAndDestroy) {
  for (int round = 0; round < 5; ++round) {
    qv_room_timeshift* t = qv_room_timeshift_create(2);
    ASSERT_NE(t, nullptr);
    const uint64_t token = qv_room_timeshift_get_token(t);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> refused{0};
    std::thread playout([&] {
      int16_t in[480], out[480];
      for (int i = 0; i < 480; ++i) in[i] = static_cast<int16_t>(i);
      while (!done.load()) {
        if (qv_room_timeshift_render_s16_mono_48k(token, in, out, 480, 48000) < 0) {
          refused.fetch_add(1);
        }
      }
    });
    // Each of the five operations runs 400 times per round, with no pause between them, so
    // commands can arrive faster than renders take them.
    for (int i = 0; i < 2000; ++i) {
      switch (i % 5) {
        case 0:
          qv_room_timeshift_pause(t);
          break;
        case 1:
          qv_room_timeshift_play(t);
          break;
        case 2:
          qv_room_timeshift_seek_by_ms(t, -500);
          break;
        case 3:
          qv_room_timeshift_seek_to_ms(t, 100);
          break;
        default: {
          qv_room_timeshift_status s{};
          // The caller states the size of its struct before asking for the status.
          s.size = sizeof s;
          qv_room_timeshift_get_status(t, &s);
        }
      }
    }
    // Destroy comes before done is set, and the loop below then waits for at least one refusal.
    // Stopping the playout thread first would remove the overlap this test is about.
    qv_room_timeshift_destroy(t);
    while (refused.load() == 0) std::this_thread::yield();
    done = true;
    playout.join();
  }
}

}  // namespace
}  // namespace quorvanta::media
