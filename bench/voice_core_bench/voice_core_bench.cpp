// Cost of one 20 ms frame through the voice core's send and receive paths,
// beside what libopus alone spends on the same frames (the floor), and the
// heap allocations per frame (expected 0).

#include <benchmark/benchmark.h>
#include <opus.h>

#include <atomic>
#include <memory>
#include <vector>

#include "tests/alloc_counter.h"
#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"

namespace {

using qv::voice::EncoderSettings;
using qv::voice::VoiceCore;
using qv::voice::testing::AllocationCounter;

// One 20 ms frame at 48 kHz: 0.020 * 48000 = 960 samples.
constexpr int kFrame = 960;
constexpr int kSignalFrames = 250;  // 5 s of speech, looped

// Built on the first call and kept for the life of the process, so callers may hold the reference.
// The benchmarks below fetch it before they start the allocation counter, which keeps its cost out
// of the result.
const std::vector<float>& speech48k() {
  static const auto s = qv::voice::testing::speechLike(kFrame * kSignalFrames, 3);
  return s;
}

// The same speech at a device rate (simple resampling is enough for a load).
std::vector<float> speechAt(int rate) {
  const auto& s = speech48k();
  // At 44100 Hz the 240000 source samples become 220500. The last one reads index 220499 * 48000 /
  // 44100, truncated to 239998, so the lookup stays inside the source.
  std::vector<float> out(static_cast<size_t>(s.size() * static_cast<double>(rate) / 48000.0));
  for (size_t i = 0; i < out.size(); ++i) out[i] = s[static_cast<size_t>(i * 48000.0 / rate)];
  return out;
}

// Divides by the iteration count, so the figure is per frame only for loops that handle one frame
// per iteration.
void reportAllocations(benchmark::State& state, uint64_t allocations) {
  if (!AllocationCounter::available()) {
    state.counters["allocs/frame"] = -1;  // not measurable in sanitizer builds
    return;
  }
  state.counters["allocs/frame"] = benchmark::Counter(static_cast<double>(allocations) /
                                                      static_cast<double>(state.iterations()));
}

// Device block -> resampler -> frame -> encoder -> send ring -> version-2 drain.
void CaptureEncode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const uint32_t bitrate = static_cast<uint32_t>(state.range(1));
  auto core = std::make_unique<VoiceCore>();
  core->captureResampler(0).configure(rate, 48000);
  core->captureResampler(1).configure(rate, 48000);
  core->createEncoder();
  core->resetSendState(false);
  EncoderSettings s;
  s.bitrate = bitrate;
  s.complexity = 10;
  core->applyEncoderSettings(s);
  core->captureMuted.store(false);
  core->captureRunning.store(true);
  const auto input = speechAt(rate);
  // Both registered rates split evenly: 48000 Hz gives 960 samples in two blocks of 480, 44100 Hz
  // gives 882 in two of 441. A rate with an odd frame length would make the loop below push a
  // third block.
  const size_t perFrame = static_cast<size_t>(rate) / 50;
  const size_t block = perFrame / 2;
  std::vector<uint8_t> drain(65536);
  size_t pos = 0;
  uint64_t bytes = 0;
  auto frame = [&] {
    for (size_t done = 0; done < perFrame; done += block) {
      // The input holds exactly 500 blocks at either registered rate, so wrapping here drops no
      // samples.
      if (pos + block > input.size()) pos = 0;
      core->pushCaptureMono(input.data() + pos, block);
      pos += block;
    }
    core->encodeReady();
    const int32_t n = core->drainV2(drain.data(), 65536);
    // A result of 24 or less, negative ones included, adds nothing, which keeps the unsigned total
    // from wrapping.
    bytes += static_cast<uint64_t>(n > 24 ? n - 24 : 0);
  };
  for (int i = 0; i < 50; ++i) frame();  // warm the encoder
  // The total is later divided by the measured iterations alone, so bytes from the warm-up must
  // not stay in it.
  bytes = 0;
  AllocationCounter::start();
  for (auto _ : state) frame();
  // stop() is evaluated as an argument, before the function body runs, so what the counters map
  // allocates is not charged to the frames.
  reportAllocations(state, AllocationCounter::stop());
  state.counters["bytes/packet"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

// libopus alone on the same 48 kHz frames with the encoder settings the core
// applies.
void OpusEncodeFloor(benchmark::State& state) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(static_cast<opus_int32>(state.range(0))));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(enc, OPUS_SET_LSB_DEPTH(24));
  opus_encoder_ctl(enc, OPUS_SET_DTX(0));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  // The frames the core hands its encoder: 16-bit samples as floats.
  std::vector<float> input = speech48k();
  // The cast truncates toward zero: 0.1 scales to 3276.8, becomes 3276 and returns as about
  // 0.09998.
  for (auto& v : input) v = static_cast<float>(static_cast<int16_t>(v * 32768.0f)) / 32768.0f;
  std::vector<uint8_t> packet(2048);
  size_t frame = 0;
  AllocationCounter::start();
  for (auto _ : state) {
    // The frame index cycles through 0 to 249, so the furthest read ends at 249 * 960 + 960 =
    // 240000, exactly the end of the input.
    const int n = opus_encode_float(enc, input.data() + (frame % kSignalFrames) * kFrame, kFrame,
                                    packet.data(), 2048);
    benchmark::DoNotOptimize(n);
    ++frame;
  }
  reportAllocations(state, AllocationCounter::stop());
  opus_encoder_destroy(enc);
}

// Time that moves only when the benchmark stores a new value. read is static and takes a void
// pointer so that the function and its object can be handed to the core as a plain pair.
struct ManualClock {
  std::atomic<double> now{0.0};
  static double read(void* self) { return static_cast<ManualClock*>(self)->now.load(); }
};

// Packets as a peer sends them: the core's own settings (64 kbit/s, FEC off),
// or speech-mode packets that carry in-band FEC.
std::vector<std::vector<uint8_t>> peerPackets(bool fec) {
  // A single encoder makes all the packets in order, because an Opus packet depends on the state
  // left by the frames before it.
  qv::voice::testing::TestEncoder enc(fec ? 32000 : 64000, fec, fec ? 10 : 0);
  std::vector<std::vector<uint8_t>> packets;
  const auto& s = speech48k();
  for (int f = 0; f < kSignalFrames; ++f) packets.push_back(enc.encode(s.data() + f * kFrame));
  return packets;
}

// Repeatable loss pattern, shared by the core and the libopus benchmark so both lose the same
// frames. 7919 has no common factor with 100, so any 100 consecutive numbers hit each remainder
// once and 10 percent loses exactly 10 of them. Sequence 0 gives 0 and is lost, 1 gives 19 and is
// kept, 16 gives 4 and is lost. Neighbours differ by 19, so at 10 percent two losses never touch.
bool lostFrame(uint64_t seq, int lossPercent) {
  return lossPercent > 0 && (seq * 7919 % 100) < static_cast<uint64_t>(lossPercent);
}

// Whisper batch -> reorder queue -> decode (with FEC or concealment for the
// lost ones) -> slot rings -> playout buffer -> 20 ms of mix.
void WhisperDecodePlayout(benchmark::State& state) {
  const bool fec = state.range(0) != 0;
  const int loss = static_cast<int>(state.range(1));
  const auto packets = peerPackets(fec);
  std::vector<std::vector<uint8_t>> batches;
  for (size_t seq = 0; seq < packets.size(); ++seq) {
    qv::voice::testing::WhisperRecord r;
    // Batches are built ahead of the timed loop, one record each. Positions count samples, so
    // sequence 3 starts at 2880.
    r.sequence = seq;
    r.capturePosition = seq * kFrame;
    r.payload = packets[seq];
    batches.push_back(qv::voice::testing::whisperBatch({r}));
  }
  // Declared before the core, which is given its address, so it is destroyed after the core.
  ManualClock clock;
  auto core = std::make_unique<VoiceCore>();
  core->setClock(&ManualClock::read, &clock);
  core->playoutRunning.store(true);
  std::vector<int16_t> out(kFrame);
  uint64_t seq = 0;
  uint64_t fecFrames = 0;
  uint64_t plcFrames = 0;
  auto frame = [&] {
    const size_t i = seq % packets.size();
    // The batches carry sequences 0 to 249 again, so the source is released before the replay. Its
    // counters are read first, because the totals at the end treat each stream's counters as
    // starting from zero.
    if (i == 0 && seq > 0) {
      // Replay the same packets as a new stream.
      const auto c = core->queueCounters(0);
      fecFrames += c.fecFrames;
      plcFrames += c.plcFrames;
      core->releaseSource(0);
    }
    // Loss follows the running number, not the packet index: packet 0 is lost at sequence 0 but
    // kept at 250, where the remainder is 50.
    if (!lostFrame(seq, loss)) {
      core->enqueueWhisperFrames(0, batches[i].data(), static_cast<int32_t>(batches[i].size()));
    }
    // 20 ms matches the 960 samples mixed next, so the virtual clock and the playout advance
    // together however fast the loop runs.
    clock.now.store(clock.now.load() + 20.0);
    core->mixBlock(out.data(), kFrame, nullptr);
    ++seq;
  };
  for (int i = 0; i < 20; ++i) frame();
  fecFrames = plcFrames = 0;
  const auto warm = core->queueCounters(0);
  AllocationCounter::start();
  for (auto _ : state) frame();
  reportAllocations(state, AllocationCounter::stop());
  const auto last = core->queueCounters(0);
  const double frames = static_cast<double>(state.iterations());
  // Finished streams plus the current one, less the warm-up. With 25 from a finished stream, 7 so
  // far and 2 at the end of warm-up, 30 frames count.
  state.counters["fec%"] =
      100.0 * static_cast<double>(fecFrames + last.fecFrames - warm.fecFrames) / frames;
  state.counters["plc%"] =
      100.0 * static_cast<double>(plcFrames + last.plcFrames - warm.plcFrames) / frames;
}

// libopus alone decoding the same packets with the same recovery.
void OpusDecodeFloor(benchmark::State& state) {
  const bool fec = state.range(0) != 0;
  const int loss = static_cast<int>(state.range(1));
  const auto packets = peerPackets(fec);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  // Room for 120 ms at 48 kHz, the longest Opus packet.
  std::vector<int16_t> pcm(5760);
  uint64_t seq = 0;
  bool missing = false;
  AllocationCounter::start();
  for (auto _ : state) {
    const auto& p = packets[seq % packets.size()];
    if (lostFrame(seq, loss)) {
      missing = true;
    } else {
      // A lost frame is rebuilt from the packet after it, so that packet is decoded twice: first
      // with the FEC flag for the gap, then normally. The order matters because the decoder state
      // must pass through the gap first. Without FEC data in the packet, libopus conceals instead.
      // One flag is enough as the registered loss rates never drop two frames in a row.
      if (missing) {
        benchmark::DoNotOptimize(
            opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), kFrame, 1));
        missing = false;
      }
      benchmark::DoNotOptimize(
          opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), 5760, 0));
    }
    ++seq;
  }
  reportAllocations(state, AllocationCounter::stop());
  opus_decoder_destroy(dec);
}

}  // namespace

BENCHMARK(CaptureEncode)
    ->ArgNames({"rate", "bitrate"})
    ->Args({48000, 64000})
    ->Args({44100, 64000})
    ->Args({48000, 128000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(OpusEncodeFloor)
    ->ArgName("bitrate")
    ->Arg(64000)
    ->Arg(128000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(WhisperDecodePlayout)
    ->ArgNames({"fec", "loss"})
    ->Args({0, 0})
    ->Args({0, 10})
    ->Args({1, 10})
    ->Unit(benchmark::kMicrosecond);
// Same rows as WhisperDecodePlayout, so each of its results has its own floor; keep the two lists
// in step.
BENCHMARK(OpusDecodeFloor)
    ->ArgNames({"fec", "loss"})
    ->Args({0, 0})
    ->Args({0, 10})
    ->Args({1, 10})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
