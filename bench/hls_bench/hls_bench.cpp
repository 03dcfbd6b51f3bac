// The HLS client's figures:
// - start to the first accepted audio against the fake origin on loopback
//   (an encrypted fMP4 stream over HTTPS), beside FFmpeg's own HLS demuxer
//   opening the same stream over plain HTTP to its first decoded frame;
// - a 1 MiB media playlist through the text rules (keys, rewrite, window,
//   parse);
// - heap allocations per pump block (expected 0).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "fake_hls_origin/fake_hls_origin.h"
#include "hls/hls_decoder.h"
#include "hls/hls_frame_pump.h"
#include "hls/hls_media_playlist.h"
#include "hls/hls_playlist_rules.h"
#include "tests/alloc_counter.h"

namespace {

using qv::voice::testing::AllocationCounter;

// Times the HLS client's start, FFmpeg's start on a like stream, the playlist rules and the pump.
// The audio callbacks are plain functions without a context of their own, so they hand their
// results over through these file-wide variables: firstAudio stores a time, countingSubmit the
// block and allocation counts. A benchmark must reset them before it starts a decoder or pump.
// Waiting goes through spinUntil, which turns Qt's event loop and so needs the application object
// made in main.
std::atomic<int64_t> gFirstAudioNs{-1};
std::atomic<uint64_t> gBlocks{0};
std::atomic<uint64_t> gAllocations{0};
QElapsedTimer gClock;

// Swaps the time in only while the value is still -1, so the first block after a reset sets it and
// later blocks leave it alone.
int firstAudio(uint64_t, const int16_t*, uint32_t) {
  int64_t expected = -1;
  gFirstAudioNs.compare_exchange_strong(expected, gClock.nsecsElapsed());
  return 1;
}

// Turns the event loop of the calling thread while waiting, which a plain sleep would hold up. The
// condition is tested before the clock, so one that already holds succeeds whatever the limit.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// Made on first use and never deleted, so its destructor does not run after the application object
// in main has gone. Without an origin there is nothing to measure, hence the abort.
qv::tools::FakeHlsOrigin& origin() {
  static qv::tools::FakeHlsOrigin* o = [] {
    auto* p = new qv::tools::FakeHlsOrigin;
    qv::tools::HlsStreamOptions s;
    s.encrypt = true;
    for (int i = 0; i < 16; ++i) s.key[i] = static_cast<uint8_t>(i * 7);
    if (!p->start() || !p->addStream(s)) std::abort();
    return p;
  }();
  return *o;
}

void BM_StartToFirstAudio(benchmark::State& state) {
  qv::hls::HlsFetcher::Options fetch;
  // Lets the client accept the HTTPS certificate of the local origin.
  fetch.extraAnchors = {origin().origin().certificate()};
  double total = 0;
  for (auto _ : state) {
    qv::hls::HlsDecoder decoder(fetch);
    // Has to be -1 again before the start, or firstAudio would keep the time of the previous
    // iteration. The clock starts before the decoder does, so the whole start-up is counted.
    gFirstAudioNs.store(-1);
    gClock.start();
    int result = -1;
    decoder.start(origin().rootUrl("abc").toString().toStdString(), "token=secret", 1, &firstAudio,
                  [&](int r) { result = r; });
    // Ends on the first audio or on a positive result, which counts as failure; the initial -1
    // means that nothing has been reported yet.
    if (!spinUntil([&] { return gFirstAudioNs.load() >= 0 || result > 0; }, 10000) || result > 0) {
      state.SkipWithError("the session did not start");
      return;
    }
    total += gFirstAudioNs.load() / 1e6;
    // Stopping the session is kept out of the measured time.
    state.PauseTiming();
    decoder.stop();
    state.ResumeTiming();
  }
  state.counters["first_audio_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartToFirstAudio)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: FFmpeg's HLS demuxer on the plain stream to its first frame.
void BM_FfmpegHlsToFirstFrame(benchmark::State& state) {
  // A media playlist as the root: FFmpeg's demuxer would take the master's
  // video variant, which this origin lists but never serves.
  static qv::tools::FakeHlsOrigin plain;
  // The origin is started once and the outcome kept, so repeated runs of this function use the
  // same server.
  static bool started = [] {
    qv::tools::HlsStreamOptions s;
    s.master = false;
    return plain.start() && plain.addStream(s);
  }();
  if (!started) {
    state.SkipWithError("no origin");
    return;
  }
  const std::string url = plain.rootUrl("abc", "stream_live.m3u8", false).toString().toStdString();
  double total = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    double ms = -1;
    // FFmpeg's calls block, so they run on a thread of their own while this one keeps the event
    // loop turning. The plain double ms is read only after join, which makes the reader's write
    // visible.
    std::thread reader([&] {
      const auto t0 = std::chrono::steady_clock::now();
      AVFormatContext* f = avformat_alloc_context();
      // Gives up after 20 s instead of retrying for ever.
      static const auto deadlineOf = [](void* at) {
        return std::chrono::steady_clock::now() >
                       *static_cast<std::chrono::steady_clock::time_point*>(at)
                   ? 1
                   : 0;
      };
      // Shorter than the 25 s given to spinUntil, so FFmpeg normally gives up first and the join
      // does not hang. FFmpeg keeps a pointer to this local, so the context must be closed before
      // the lambda returns.
      auto deadline = t0 + std::chrono::seconds(20);
      f->interrupt_callback.callback = +[](void* at) -> int { return deadlineOf(at); };
      f->interrupt_callback.opaque = &deadline;
      // When opening fails, FFmpeg frees the context and sets f to null; the avformat_close_input
      // at the end accepts that.
      if (avformat_open_input(&f, url.c_str(), nullptr, nullptr) == 0 &&
          avformat_find_stream_info(f, nullptr) >= 0) {
        const AVCodec* dec = nullptr;
        const int s = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, &dec, 0);
        // This early way out has to close the input and set done itself, or the waiting thread
        // would spin until its limit.
        if (s < 0) {
          avformat_close_input(&f);
          done.store(true);
          return;
        }
        AVCodecContext* c = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(c, f->streams[s]->codecpar);
        avcodec_open2(c, dec, nullptr);
        AVPacket* p = av_packet_alloc();
        AVFrame* fr = av_frame_alloc();
        // A decoder may take several packets before it gives a frame, so reading goes on until ms
        // is set or the input ends. Packets of other streams are only released.
        while (ms < 0 && av_read_frame(f, p) >= 0) {
          if (p->stream_index == s && avcodec_send_packet(c, p) == 0 &&
              avcodec_receive_frame(c, fr) == 0)
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
          av_packet_unref(p);
        }
        av_frame_free(&fr);
        av_packet_free(&p);
        avcodec_free_context(&c);
      }
      avformat_close_input(&f);
      done.store(true);
    });
    spinUntil([&] { return done.load(); }, 25000);
    reader.join();
    if (ms < 0) {
      state.SkipWithError("FFmpeg did not decode the stream");
      return;
    }
    total += ms;
  }
  state.counters["first_audio_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FfmpegHlsToFirstFrame)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1 MiB media playlist of 2 s segments: one key with an IV, the init
// section under it, a new key every 900 segments.
const std::string& mebibytePlaylist() {
  static const std::string text = [] {
    std::string t =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1000\n";
    t += "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/abc/k1\",IV=0x0123456789abcdef0123456789abcdef\n";
    t += "#EXT-X-MAP:URI=\"init.mp4\"\n";
    // Stops within 64 bytes of 1 MiB, at 1,048,512 bytes or more. A segment takes 27 or 28 bytes,
    // which makes roughly 37,700 of them. The first key change comes before segment 899, counted
    // from 0, and the later keys carry no IV.
    for (int i = 0; t.size() < (1 << 20) - 64; ++i) {
      if (i % 900 == 899)
        t += "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/abc/k" + std::to_string(i) + "\"\n";
      t += "#EXTINF:2.005,\nseg" + std::to_string(1000 + i) + ".m4s\n";
    }
    return t;
  }();
  return text;
}

const qv::hls::HlsUri& benchRoot() {
  static const auto u =
      *qv::hls::HlsUri::parseAbsolute("https://cdn.example/streams/abc/stream_12hr.m3u8");
  return u;
}
const qv::hls::HlsUri& benchMedia() {
  static const auto u =
      *qv::hls::HlsUri::parseAbsolute("https://cdn.example/streams/abc/audio/a.m3u8");
  return u;
}

// What every playlist download passes: the key rule, the rewrite and the
// window sum.
void BM_OneMebibytePlaylistThroughTheRules(benchmark::State& state) {
  using namespace qv::hls;
  const std::string& text = mebibytePlaylist();
  for (auto _ : state) {
    // Fresh containers in each pass, so every iteration does the full work instead of finding the
    // entries of the one before.
    KeyUriSet keys;
    InitSegmentMap inits;
    std::string out;
    // The rewrite runs only when the key rule has accepted the text; a refusal by either leaves ok
    // false.
    const bool ok = validatePlaylistKeys(text, benchMedia(), benchRoot(), keys) &&
                    rewritePlaylist(text, benchMedia(), benchRoot(), out, inits);
    const double window = sumSegmentDurations(text);
    if (!ok || window <= 0) state.SkipWithError("rules refused the playlist");
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_OneMebibytePlaylistThroughTheRules)->Unit(benchmark::kMillisecond);

// The scheduler's reading of the same text into segments.
void BM_OneMebibytePlaylistParsed(benchmark::State& state) {
  using namespace qv::hls;
  const std::string& text = mebibytePlaylist();
  size_t segments = 0;
  for (auto _ : state) {
    const auto parsed = parseMediaPlaylist(text, benchMedia());
    if (!parsed) state.SkipWithError("not a media playlist");
    // Reported as a counter, it shows that the parser really went through the whole text; a
    // refused playlist gives 0.
    segments = parsed ? parsed->segments.size() : 0;
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_OneMebibytePlaylistParsed)->Unit(benchmark::kMillisecond);

// Counting stops on entry and starts again just before the return, so each figure covers the
// pump's work between two blocks. The first block has no interval before it and adds nothing.
int countingSubmit(uint64_t, const int16_t*, uint32_t) {
  // Counts on the pump's thread what it allocated since its last block.
  if (gBlocks.fetch_add(1) > 0) gAllocations.fetch_add(AllocationCounter::stop());
  AllocationCounter::start();
  return 1;
}

void BM_PumpBlockAllocations(benchmark::State& state) {
  using namespace qv::hls;
  for (auto _ : state) {
    PcmRing ring(48000 * 4);
    // 192,000 floats written as 96,000 frames of two samples, which is 2 s at 48 kHz: twice as
    // long as the pump runs, so that it does not run dry.
    std::vector<float> tone(2 * 48000 * 2, 0.25f);
    ring.write(tone.data(), tone.size() / 2);
    HlsSessionState shared;
    shared.callbacksEnabled.store(true);
    gBlocks.store(0);
    gAllocations.store(0);
    // Declared after the ring and the shared state it works on, so it is destroyed before them.
    HlsFramePump pump(ring, shared, 1, &countingSubmit);
    pump.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pump.stop();
  }
  state.counters["blocks"] = static_cast<double>(gBlocks.load());
  // N blocks have N - 1 intervals between them: 100 blocks are divided by 99. The -1 marks a run
  // without a figure, when the counter is not available or fewer than two blocks came, and keeps
  // it apart from a true 0.
  state.counters["allocs/block"] =
      AllocationCounter::available() && gBlocks.load() > 1
          ? static_cast<double>(gAllocations.load()) / static_cast<double>(gBlocks.load() - 1)
          : -1.0;
}
BENCHMARK(BM_PumpBlockAllocations)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Written out instead of BENCHMARK_MAIN because the application object must exist before a
// benchmark turns the event loop. The log level keeps FFmpeg's notices below errors out of the
// results.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
