// The room timeshift's render of one playout block, listing an archive of
// 1,000 takes, exporting a one-hour take in the repository's chunks, and AAC
// encoding per second of audio beside libavcodec alone on the same frames.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "archive/room_aac_encoder.h"
#include "archive/room_archive_files.h"
#include "exports/quorvanta_media.h"
#include "tests/media_test_support.h"

namespace {

using namespace quorvanta::media;

std::vector<int16_t> tone(size_t n) {
  std::vector<int16_t> s(n);
  // 0.0576 radians per sample is about 440 Hz at 48 kHz, and the 9,000 peak stays well inside
  // int16_t, so the cast can't overflow.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(9000 * std::sin(i * 0.0576));
  return s;
}

// arg 0: live pass-through; arg 1: playing 20 s behind live.
void TimeshiftRender480(benchmark::State& state) {
  qv_room_timeshift* t = qv_room_timeshift_create(60);
  const uint64_t token = qv_room_timeshift_get_token(t);
  const auto in = tone(480);
  std::vector<int16_t> out(480);
  // 6,000 blocks of 10 ms feed 60 s of audio before the timing starts, giving the 20 s seek below
  // a past to land in.
  for (int i = 0; i < 6000; ++i)
    qv_room_timeshift_render_s16_mono_48k(token, in.data(), out.data(), 480, 48000);
  if (state.range(0) == 1) qv_room_timeshift_seek_by_ms(t, -20000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qv_room_timeshift_render_s16_mono_48k(token, in.data(), out.data(), 480, 48000));
  }
  qv_room_timeshift_destroy(t);
}
BENCHMARK(TimeshiftRender480)->Arg(0)->Arg(1);

// The payload is filler, not decodable AAC, but its size is realistic: 340 bytes per 1,024 samples
// at 48 kHz is about 127.5 kbit/s.
void writeTake(const testing::TempDir& dir, size_t frames, uint64_t startedAt) {
  RoomArchiveMetadata m;
  m.roomId = "room-1";
  m.peerId = "local-1";
  m.peerName = "Ann";
  m.sessionId = "s";
  m.startedAtMs = startedAt;
  RoomAacArchiveWriter writer(dir.path(), m);
  writer.start();
  std::vector<uint8_t> payload(340, 0x21);
  for (size_t i = 0; i < frames; ++i) writer.appendFrame(payload.data(), 340, 1024);
  writer.finalize(false);
}

void ListThousandTakes(benchmark::State& state) {
  testing::TempDir dir;
  // The first start time is midnight UTC and the others follow 1 ms apart, so all the takes fall
  // on one UTC day with distinct times.
  for (int i = 0; i < 1000; ++i) writeTake(dir, 2, 1718668800000ull + i);
  const std::string root = dir.str();
  std::string out(1 << 20, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qv_room_archive_list_json(root.c_str(), out.data(), static_cast<uint32_t>(out.size())));
  }
}
BENCHMARK(ListThousandTakes)->Unit(benchmark::kMillisecond);

// 168,750 frames of 1,024 samples: one hour at 48 kHz, exported in ranges of
// 262,144 samples as the repository does.
void ExportOneHourTake(benchmark::State& state) {
  testing::TempDir dir;
  constexpr size_t kFrames = 168750;
  writeTake(dir, kFrames, 1718668800000ull);
  const std::string root = dir.str();
  const std::string day = utcDateFolder(1718668800000ull);
  // 168,750 * 1,024 = 172,800,000 samples, which is 3,600 s at 48 kHz.
  const uint64_t durable = kFrames * 1024ull;
  std::vector<uint8_t> chunk(1048576);
  uint64_t bytes = 0;
  for (auto _ : state) {
    // A range spans 256 whole frames. The hour takes 660 calls, and the min cuts the last one to
    // the remaining 47,104 samples, or 46 frames.
    for (uint64_t start = 0; start < durable; start += 262144) {
      const int32_t n = qv_room_archive_export_range(
          root.c_str(), "call_1", day.c_str(), start, std::min<uint64_t>(262144, durable - start),
          durable, chunk.data(), static_cast<uint32_t>(chunk.size()));
      // A negative result would wrap the unsigned total, so only positive ones are added.
      bytes += n > 0 ? n : 0;
    }
  }
  // Averaged over the iterations, so it shows the size of one export.
  state.counters["MiB"] = static_cast<double>(bytes) / state.iterations() / 1048576.0;
}
BENCHMARK(ExportOneHourTake)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr size_t kSeconds = 20;

// The user pointer must be a uint64_t counter. The encoded data is ignored, so the callback adds
// next to nothing to the encoding time.
bool countFrame(void* n, const uint8_t*, uint32_t, uint32_t) {
  ++*static_cast<uint64_t*>(n);
  return true;
}

void AacEncoderPerSecond(benchmark::State& state) {
  const auto pcm = tone(kSeconds * 48000);
  for (auto _ : state) {
    // Declared before the encoder, which is given its address, so it outlives it.
    uint64_t frames = 0;
    PlatformRoomAacEncoder e;
    e.open(48000, 1, 128000, &countFrame, &frames);
    // 960,000 samples divide into exactly 1,000 pieces of 20 ms, so the last call doesn't read
    // past the end.
    for (size_t at = 0; at < pcm.size(); at += 960) e.encode(pcm.data() + at, 960, at);
    e.close();
    benchmark::DoNotOptimize(frames);
  }
  // Items are seconds of audio, so the items per second read as a multiple of real time.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSeconds));
}
BENCHMARK(AacEncoderPerSecond)->Unit(benchmark::kMillisecond);

void LibavcodecAacPerSecond(benchmark::State& state) {
  const auto pcm = tone(kSeconds * 48000);
  for (auto _ : state) {
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    AVCodecContext* c = avcodec_alloc_context3(aac);
    // The context's settings have to be in place before avcodec_open2.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = 48000;
    c->bit_rate = 128000;
    c->time_base = AVRational{1, 48000};
    av_channel_layout_default(&c->ch_layout, 1);
    avcodec_open2(c, aac, nullptr);
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_FLTP;
    f->nb_samples = 1024;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    // Sizes the buffer from the format, sample count and layout set above.
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    // Takes whole frames only: 937 fit, and the last 512 samples are left out.
    for (size_t at = 0; at + 1024 <= pcm.size(); at += 1024) {
      // The encoder may still hold a reference to the previous frame's buffer, and this gives the
      // frame its own copy before it is overwritten.
      av_frame_make_writable(f);
      auto* d = reinterpret_cast<float*>(f->data[0]);
      // Scales to the float range of -1 to 1, so the 9,000 peak becomes about 0.27.
      for (int i = 0; i < 1024; ++i) d[i] = pcm[at + i] / 32768.0f;
      f->pts = static_cast<int64_t>(at);
      avcodec_send_frame(c, f);
      while (avcodec_receive_packet(c, p) == 0) av_packet_unref(p);
    }
    // A null frame begins the flush, and the loop after it collects the packets the encoder had
    // held back.
    avcodec_send_frame(c, nullptr);
    while (avcodec_receive_packet(c, p) == 0) av_packet_unref(p);
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSeconds));
}
BENCHMARK(LibavcodecAacPerSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
