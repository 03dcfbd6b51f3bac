// Concurrency stress of the voice core, built with ThreadSanitizer: counted
// readers against publication and retirement, and the real-time rings with
// every thread of a running core.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "exports/quorvanta_audio_exports.h"
#include "voice_core/core_registry.h"
#include "voice_core/room_tone_store.h"
#include "voice_core/voice_core.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::voice {
namespace {

using Clock = std::chrono::steady_clock;

// One raw PCM whisper record of 960 samples.
std::vector<uint8_t> rawWhisper(uint64_t seq, float value) {
  std::vector<uint8_t> b;
  const uint32_t body = 28 + 960 * 4;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(body >> (8 * i)));
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(seq >> (8 * i)));
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>((seq * 960) >> (8 * i)));
  b.insert(b.end(), 8, 0);
  b.insert(b.end(), {1, 3, 1, 0});
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  for (int s = 0; s < 960; ++s) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return b;
}

TEST(VoiceCoreTsan, CountedReadersAgainstPublishAndRetire) {
  std::atomic<bool> stop{false};
  Clock::duration waited{};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      std::vector<int16_t> pcm(480, static_cast<int16_t>(1000 * (t + 1)));
      int16_t tap[256];
      uint64_t position = 0;
      uint8_t host[88] = {88};
      uint64_t seq = 0;
      while (!stop.load()) {
        const auto batch = rawWhisper(seq++, 0.1f);
        quorvanta_audio_enqueue_whisper_frames_for_source(t, batch.data(),
                                                          static_cast<int32_t>(batch.size()));
        quorvanta_audio_capture_pcm(pcm.data(), 480);
        quorvanta_audio_set_source_gain(t, 0.5f);
        quorvanta_audio_read_decoded_room_pcm(t & 1, tap, 256, &position);
        quorvanta_audio_get_host_stats(host);
        quorvanta_audio_host_render(256);
        // Real callers come every few milliseconds; back-to-back readers
        // would only starve the publisher's wait for a zero count.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  // Control calls from another thread, as the application makes them.
  std::thread control([&] {
    uint8_t stats[104] = {104};
    std::vector<uint8_t> drain(65536);
    while (!stop.load()) {
      quorvanta_audio_get_receive_stats(0, stats);
      quorvanta_audio_read_encoded_frames_v2(drain.data(), 65536);
      quorvanta_audio_set_analysis_source_slot(0);
      quorvanta_audio_set_archive_source(1);
      quorvanta_audio_set_archive_source(0);
      quorvanta_audio_set_buffer_config(-1, 60, 200, 0);
    }
  });
  for (int cycle = 0; cycle < 4; ++cycle) {
    auto* core = new VoiceCore;
    const auto begin = Clock::now();
    {
      std::lock_guard lk(voiceCoreMutex());
      publishVoiceCore(core);
      ASSERT_EQ(core->hostStart(nullptr), 1);
      core->captureMuted.store(false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
      std::lock_guard lk(voiceCoreMutex());
      core->retire();
    }
    waited = std::max(waited, Clock::now() - begin);
    delete core;
  }
  stop.store(true);
  for (auto& r : readers) r.join();
  control.join();
  std::printf("longest publish-to-retire cycle: %.1f ms\n",
              std::chrono::duration<double, std::milli>(waited).count());
}

// A running core with every thread of its own at work: capture and render
// on one audio thread, the encoder and decode scheduler threads, the drain
// and receive queueing on an application thread, tap readers elsewhere.
int32_t liveTimeshift(uint64_t, const int16_t*, int16_t* out, int32_t n, int32_t) {
  if (n > 0 && out != nullptr) out[0] = 0;
  return 0;
}

TEST(VoiceCoreTsan, RingsOfARunningCore) {
  VoiceCore core;
  {
    std::lock_guard lk(voiceCoreMutex());
    publishVoiceCore(&core);
    ASSERT_EQ(core.hostStart(nullptr), 1);
    core.captureMuted.store(false);
  }
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<float> block(256);
    std::vector<float> out(2 * 480);
    uint64_t n = 0;
    while (!stop.load()) {
      for (auto& s : block)
        s = static_cast<float>(0.3 * std::sin(2 * M_PI * 300.0 * n++ / 48000.0));
      core.pushCaptureMono(block.data(), block.size());
      if (n % 1024 == 0) {
        core.renderStereoF32(out.data(), 480);
      } else {
        core.renderMonoF32(out.data(), 256);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::thread app([&] {
    std::vector<uint8_t> drain(65536);
    uint64_t seq = 0;
    while (!stop.load()) {
      int32_t got = 0;
      {
        std::lock_guard lk(voiceCoreMutex());
        got = core.drainV2(drain.data(), 65536);
      }
      // Loop the encoded packets back in as whisper frames of slot 2.
      std::vector<uint8_t> batch;
      for (int32_t pos = 0; pos + 24 <= got;) {
        uint32_t l = 0;
        std::memcpy(&l, drain.data() + pos, 4);
        const uint32_t payload = l - 20;
        const uint32_t body = 28 + payload;
        for (int i = 0; i < 4; ++i) batch.push_back(static_cast<uint8_t>(body >> (8 * i)));
        for (int i = 7; i >= 0; --i) batch.push_back(static_cast<uint8_t>(seq >> (8 * i)));
        batch.insert(batch.end(), 16, 0);
        batch.insert(batch.end(), {drain[pos + 20], 1, 1, 0});
        batch.insert(batch.end(), drain.begin() + pos + 24, drain.begin() + pos + 24 + payload);
        ++seq;
        pos += 4 + static_cast<int32_t>(l);
      }
      if (!batch.empty()) {
        core.enqueueWhisperFrames(2, batch.data(), static_cast<int32_t>(batch.size()));
      }
      const auto raw = rawWhisper(seq, 0.2f);
      core.enqueueWhisperFrames(kAuxSlot, raw.data(), static_cast<int32_t>(raw.size()));
      VoiceBufferStats stats{};
      core.bufferStats(2, stats);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread reader([&] {
    std::vector<int16_t> tap(2048);
    uint64_t position = 0;
    int i = 0;
    while (!stop.load()) {
      core.readDecodedRoom(i & 1, tap.data(), 2048, &position);
      if (++i % 50 == 0) {
        std::lock_guard lk(voiceCoreMutex());
        core.setAnalysisSourceSlot(i % 100 == 0 ? 2 : kAuxSlot);
        core.setArchiveSource(static_cast<uint32_t>((i / 50) & 1));
        core.releaseSource(3);
        core.setAecMode(static_cast<uint32_t>((i / 50) % 3));
        core.setRoomTimeshiftHook(i % 100 == 0 ? &liveTimeshift : nullptr, 7);
      }
      {
        std::lock_guard lk(voiceCoreMutex());
        int32_t word = 0, ducks = 0, open = 0;
        float erle = 0.0f;
        core.aecStatus(nullptr, nullptr, nullptr, nullptr, &erle, &word);
        core.selfEchoStatus(&ducks, nullptr, nullptr, nullptr);
        core.sendGateStatus(nullptr, nullptr, nullptr, &open);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // 1.5 s of work, and on (bounded) until the loop has carried audio: a
  // loaded machine may give these threads little of that time.
  const auto worked = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < worked ||
         (core.queueCounters(2).popped == 0 && std::chrono::steady_clock::now() < bound)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop.store(true);
  audio.join();
  app.join();
  reader.join();
  EXPECT_GT(core.queueCounters(2).popped, 0u) << "the loop carried no audio";
  {
    std::lock_guard lk(voiceCoreMutex());
    EXPECT_EQ(core.hostStop(0, false), 1);
    core.retire();
  }
}

// The hear-yourself ring between a capture thread and a separate render
// thread, with the host switching the loopback on and off.
TEST(VoiceCoreTsan, HearYourselfRingAcrossCaptureAndRenderThreads) {
  VoiceCore core;
  ASSERT_TRUE(core.captureResampler(0).configure(48000, 48000));
  core.setVoiceDspBypass(1);
  core.resetSendState(false);
  core.playoutRunning.store(true);
  core.captureRunning.store(true);
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    std::vector<float> block(480);
    uint64_t n = 0;
    while (!stop.load()) {
      // A whistle now and then stops the loopback until it is switched on again.
      const double hz = (n / 48000) % 3 == 0 ? 2000.0 : 0.0;
      for (auto& v : block) v = static_cast<float>(0.2 * std::sin(2 * M_PI * hz * n++ / 48000.0));
      core.pushCaptureMono(block.data(), block.size());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread render([&] {
    std::vector<int16_t> out(480);
    while (!stop.load()) {
      core.renderMonoS16(out.data(), 480);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int i = 0; i < 40; ++i) {
    core.setMonitor(i % 4 != 3);
    (void)core.monitorStops();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop.store(true);
  capture.join();
  render.join();
}

TEST(VoiceCoreTsan, PinnedRoomToneReadersSurviveRepeatedRetakes) {
  char dir[] = "/tmp/qv-tsan-tone-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  auto store = std::make_unique<RoomToneStore>();
  RoomToneCapture capture(*store);
  ASSERT_TRUE(store->setStorageDirectory(dir));  // the writer thread runs too
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> checked{0};
  std::atomic<uint64_t> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const uint32_t b = store->pinCurrent();
        if (b == kRoomToneNone) continue;
        // Every tone is constant; a reader must never see two values.
        const float* x = store->buffer(b);
        const uint32_t n = store->length(b);
        for (uint32_t i = 1; i < n; i += 997) {
          if (x[i] != x[0]) torn.fetch_add(1);
        }
        std::this_thread::yield();
        if (x[n - 1] != x[0]) torn.fetch_add(1);
        store->unpin(b);
        checked.fetch_add(1);
      }
    });
  }
  // Control calls from another thread: calibration tones, commits and the
  // occasional discard.
  std::thread control([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (i % 20 == 0) capture.requestCalibration();
      if (i % 97 == 0) capture.discard();
      capture.commit();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // The processing thread: retakes of 5 s at 16 kHz, one after the other.
  // On a loaded machine the control thread may commit few of the first 200,
  // so retakes go on (bounded) until enough tones were published.
  std::vector<float> block(1600);
  for (int take = 0; take < 200 || (store->publications() <= 10 && take < 4000); ++take) {
    std::fill(block.begin(), block.end(), 0.001f * (take + 1));
    capture.requestRetake();
    for (int k = 0; k < 60; ++k) {
      capture.poll(16000);
      capture.capture(block.data(), 1600);
      capture.finish();
    }
  }
  stop.store(true);
  for (auto& r : readers) r.join();
  control.join();
  store->stopWriter();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(checked.load(), 0u);
  EXPECT_GT(store->publications(), 10u);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Settings pushed from a control thread while the processing thread takes
// them from the queue, records takes and a fit and a refresh run.
TEST(VoiceCoreTsan, DspSettingsQueueTakesAndFitAgainstProcessing) {
  RoomToneStore store;
  auto dsp = std::make_unique<VoiceDspManager>(store);
  ASSERT_TRUE(dsp->prepare(16000));
  dsp->calibration().setReplayThreads(3);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<int16_t> frame(320);
    unsigned seed = 1;
    while (!stop.load()) {
      for (int16_t& v : frame) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>((seed >> 16) % 2000) - 1000;
      }
      dsp->processS16(frame.data(), 320);
    }
  });
  int accepted = 0;
  // Until the fit has run on its replay threads (or a generous deadline:
  // the six takes alone are 44 s of audio through the instrumented chain,
  // which a loaded machine runs many times slower).
  const auto until = Clock::now() + std::chrono::seconds(600);
  uint32_t nextTake = 0;
  while (Clock::now() < until && !(nextTake == 7 && dsp->calibrationFitStatus() != 1)) {
    accepted += dsp->setRefine(float(accepted % 10), 0, 20, 50, 10);
    if (nextTake < 6 && dsp->beginCalibrationTake(nextTake)) ++nextTake;
    if (nextTake == 6 && dsp->calibration().takesDone() == 6 && dsp->startCalibrationFit())
      nextTake = 7;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  dsp->calibration().waitForWorker();
  stop.store(true);
  audio.join();
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(nextTake, 7u);
  EXPECT_EQ(dsp->calibrationFitStatus(), 2);
}

}  // namespace
}  // namespace qv::voice
