// The listening engine's hot paths and DVR work, each beside its floor:
// submit of a 2,048-frame block beside a memcpy of its 8 KiB, a 480-frame
// mix, Opus ingest beside libopus encoding the same frames, and the time
// from a seek request to the first playable DVR audio on a 30-minute window.

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "dvr/dvr_read_worker.h"
#include "dvr/dvr_segment_store.h"
#include "dvr/opus_archive_writer.h"
#include "dvr/opus_dvr_reader.h"
#include "engine/playout_session.h"
#include "exports/quorvanta_media.h"
#include "tests/fake_playback.h"
#include "tests/media_test_support.h"

namespace {

using namespace quorvanta::media;
using Clock = std::chrono::steady_clock;
namespace t = quorvanta::media::testing;

// Returns interleaved stereo, two samples per frame, so frame n starts at index 2n; first is the
// chirp position of the first frame.
std::vector<int16_t> chirp(uint64_t first, uint32_t frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  t::fillChirp(pcm.data(), first, frames);
  return pcm;
}

// Owns an engine on its own temporary directory. The destructor body destroys the engine before
// the members go, so the directory outlives it.
struct StartedEngine {
  t::TempDir dir;
  qv_media_engine* engine = nullptr;
  StartedEngine() {
    engine = qv_media_create((dir.path() / "dvr").c_str(), 30, 1 << 29);
    qv_media_set_external_output(engine, 1);
    qv_media_start_hls(engine, "https://bench/stream.m3u8", "st=1");
  }
  ~StartedEngine() { qv_media_destroy(engine); }
  uint64_t in() const { return qv_media_get_hls_input_token(engine); }
  uint64_t out() const { return qv_media_get_output_token(engine); }
};

// Only the submit is timed; between calls the block is played and the
// ingest thread gets the time to encode, so every call takes the full path.
void SubmitBlock(benchmark::State& state) {
  StartedEngine e;
  const auto pcm = chirp(0, 2048);
  std::vector<int16_t> mono(2048);
  for (auto _ : state) {
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(qv_media_submit_hls_pcm(e.in(), pcm.data(), 2048));
    // Manual time is given in seconds. The mix and the sleep come after the second clock reading,
    // so neither is charged to the submit.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    qv_media_mix_s16_mono_48k(e.out(), mono.data(), 2048, 48000);
    std::this_thread::sleep_for(std::chrono::microseconds(800));
  }
  state.counters["live_overruns"] = static_cast<double>(qv_media_get_live_overruns(e.engine));
  state.counters["archive_overruns"] = static_cast<double>(qv_media_get_archive_overruns(e.engine));
}
BENCHMARK(SubmitBlock)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

void MemcpyBlock(benchmark::State& state) {
  const auto pcm = chirp(0, 2048);
  std::vector<int16_t> copy(pcm.size());
  for (auto _ : state) {
    // 4096 samples of 2 bytes, the same 8192 bytes that SubmitBlock hands over.
    std::memcpy(copy.data(), pcm.data(), pcm.size() * 2);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(MemcpyBlock)->Unit(benchmark::kMicrosecond);

// A 480-frame mix at a volume below 1 (the scaled path), live audio queued.
void Mix480(benchmark::State& state) {
  StartedEngine e;
  qv_media_set_volume(e.engine, 0.8f);
  const auto pcm = chirp(0, 1920);
  std::vector<int16_t> mono(480);
  int calls = 0;
  for (auto _ : state) {
    // One submit of 1920 frames feeds four mixes of 480, so calls 0, 4, 8 and so on refill the
    // queue, before the clock is read.
    if (calls++ % 4 == 0) qv_media_submit_hls_pcm(e.in(), pcm.data(), 1920);
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(qv_media_mix_s16_mono_48k(e.out(), mono.data(), 480, 48000));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  state.counters["underrun_frames"] =
      static_cast<double>(qv_media_get_output_underrun_frames(e.engine));
}
BENCHMARK(Mix480)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr uint64_t kIngestFrames = 60 * 48000;

// The writer and store on disk, 60 s of chirp per iteration.
void IngestWriter(benchmark::State& state) {
  const auto pcm = chirp(0, static_cast<uint32_t>(kIngestFrames));
  for (auto _ : state) {
    t::TempDir dir;
    // A new directory and store for each iteration, so no run starts with segments left by the
    // last; their setup is part of the measured time.
    DvrSegmentStore store(
        DvrStoreConfig{dir.path() / "dvr", 30 * 2880000ull, 1 << 29, 240000, 3840, 4096});
    OpusArchiveWriter writer(store, 240000);
    writer.open();
    PcmBlock block;
    for (uint64_t at = 0; at < kIngestFrames; at += 2048) {
      block.startSample = at;
      block.frameCount = 2048;
      std::memcpy(block.frames, pcm.data() + at * 2, 2048 * 4);
      writer.write(block, false);
    }
    // Closing inside the loop charges the work of finishing the archive to the iteration.
    writer.close();
  }
  // Seconds of audio handled per second of measured time, which for a rate here is CPU time. Three
  // iterations hold 180 s of audio; at 0.9 s of CPU time the counter reads 200.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kIngestFrames * state.iterations()) / 48000.0,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(IngestWriter)->Unit(benchmark::kMillisecond)->Iterations(3);

// libopus alone on the same frames with the same settings.
void IngestLibopusOnly(benchmark::State& state) {
  const auto pcm = chirp(0, static_cast<uint32_t>(kIngestFrames));
  uint8_t packet[4096];
  for (auto _ : state) {
    int error = 0;
    // A fresh encoder per iteration, so each pass encodes from the same starting state; creating
    // it is timed, as opening the writer is in IngestWriter.
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(96000));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
    // Whole 960-frame (20 ms) packets only: 2,880,000 frames give exactly 3000.
    for (uint64_t at = 0; at + 960 <= kIngestFrames; at += 960) {
      benchmark::DoNotOptimize(opus_encode(enc, pcm.data() + at * 2, 960, packet, sizeof packet));
    }
    opus_encoder_destroy(enc);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kIngestFrames * state.iterations()) / 48000.0,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(IngestLibopusOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 30-minute window: one real 5 s segment's packets laid out 360 times
// (each segment starts from a fresh encoder, so every copy decodes).
struct ThirtyMinuteDvr {
  // Declared before the store so that it is destroyed after it, while the store may still have
  // files there.
  t::TempDir dir;
  std::unique_ptr<DvrSegmentStore> store;
  ThirtyMinuteDvr() {
    const DvrStoreConfig config{dir.path() / "dvr", 30 * 2880000ull, 1 << 30, 240000, 3840, 4096};
    {
      // The inner scope ends the first store and writer before their files are read back and a
      // second store opens on the same directory.
      DvrSegmentStore first(config);
      OpusArchiveWriter writer(first, 240000);
      writer.open();
      // One 960-frame block more than a 240000-frame segment, so the input runs past the 5 s
      // boundary; only the front segment file is used below.
      const auto pcm = chirp(0, 240000 + 960);
      PcmBlock block;
      for (uint64_t at = 0; at < 240000 + 960; at += 960) {
        block.startSample = at;
        block.frameCount = 960;
        std::memcpy(block.frames, pcm.data() + at * 2, 960 * 4);
        writer.write(block, false);
      }
      writer.close();
    }
    // The packets must be in memory before clearFiles below, because both stores use the same
    // directory.
    const auto seg = t::readSegmentContents(t::segmentFiles(config.directory).front());
    store = std::make_unique<DvrSegmentStore>(config);
    store->setPreSkip(seg.preSkip);
    store->clearFiles();
    store->open();
    // Copy s is shifted by s * 240000 samples, so copy 1 starts at 5 s. 360 copies make 86,400,000
    // samples, exactly the 30-minute limit in the config.
    for (uint64_t s = 0; s < 360; ++s) {
      for (const auto& r : seg.records) {
        store->appendPacket(s * 240000 + r.position, r.frameSize, r.packet.data(),
                            static_cast<uint32_t>(r.packet.size()), r.advance);
      }
      // Ends the segment after each copy, so the next copy's packets, which come from a fresh
      // encoder, do not continue this one.
      store->finishSegmentLocked();
    }
  }
};

void SeekToFirstDvrAudio(benchmark::State& state) {
  // Static, so the window is built once, before any timing, and reused if the benchmark function
  // is called again.
  static ThirtyMinuteDvr dvr;
  auto live = std::make_unique<LiveQueue>();
  auto queue = std::make_unique<DvrQueue>();
  std::atomic<uint64_t> underruns{0};
  PlatformPcmHlsDecoder decoder({});
  PlayoutSession session(*live, *queue, underruns);
  session.setDecoder(&decoder);
  session.start("https://bench/s.m3u8", "st=1");
  // Puts the session in the live state by hand, so seeks start from live without waiting for a
  // stream to connect.
  session.transition(kStateConnecting, kStateLive);
  OpusDvrReader reader(*dvr.store);
  DvrReadWorker worker(
      session, reader, [](const char*) {},
      [&](uint64_t s, SeekPoint& p) { return dvr.store->nextSegmentFrom(s, p); });
  // A fixed seed gives every run the same sequence of seek distances, which keeps results
  // comparable.
  std::mt19937 random(3);
  const uint64_t liveEdge = dvr.store->liveEdgeSample();
  for (auto _ : state) {
    // Between 10 and 1709 s behind the edge, so each target lies inside the 1800 s window.
    const uint64_t behind = 48000ull * (10 + random() % 1700);
    const auto begin = Clock::now();
    SeekPoint point;
    dvr.store->seekBehind(liveEdge, behind, point);
    // The timed span covers the store lookup, this request and the wait until the session reports
    // the rewound state; the wait yields rather than sleeps, so no sleep interval is added to the
    // result.
    worker.request(point);
    while (session.state() != kStateRewound) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    // Untimed reset, in this order: the worker stops first so it cannot refill the queue being
    // emptied, then the session leaves the rewound state. Without that, the next wait would end at
    // once and time nothing.
    worker.stop();
    session.returnToLive();
    queue->dropAll();
  }
  state.counters["window_s"] = static_cast<double>(dvr.store->durationSamples()) / 48000.0;
}
BENCHMARK(SeekToFirstDvrAudio)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The fake playback must be in place before a benchmark creates an engine, which is why this
  // program has its own main instead of BENCHMARK_MAIN.
  t::installFakePlayback(t::FakePlayback::working);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
