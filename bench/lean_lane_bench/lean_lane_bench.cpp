// The lane's per-frame paths: drain one 20 ms packet from the send ring
// and hand it to the sender, queue one received frame into its slot, and
// one tier ladder update. The voice core is a stand-in that answers at
// once, so the figures are the lane's own cost. Targets: a drain under
// 50 µs, a ladder update under 1 µs, and no allocation per frame after the
// first drain or delivery.
#include <benchmark/benchmark.h>

// The counting operator new below is paired with free() on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/virtual_clock.h"
#include "room_media/lean/audio_tier_ladder.h"
#include "room_media/lean/lean_audio_lane.h"

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

void* operator new(size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using namespace qv;

// One 20 ms Opus record per drain, and every batch accepted.
struct InstantCore final : audio::AudioCoreV2 {
  std::vector<std::uint8_t> record;
  InstantCore() {
    const std::uint32_t length = 20 + 120;
    record.resize(4 + length, 0);
    std::memcpy(record.data(), &length, 4);
    record[24] = 0xF8;  // CELT 20 ms
    record[20] = 1;
    record[22] = 1;
    record[23] = 1;
  }
  std::uint64_t capture = 0;
  bool supports(const char*) const override { return true; }
  bool setFrameMs(audio::AudioFrameMs) override { return true; }
  bool setBufferConfig(std::uint32_t, double, double, bool) override { return true; }
  bool setEncoderProfile(audio::AudioEncoderProfile) override { return true; }
  bool setLeanWire(bool) override { return true; }
  bool setEncoderLoss(std::uint32_t, bool) override { return true; }
  bool setEncoderBitrate(std::uint32_t, std::uint32_t) override { return true; }
  std::int32_t encodedChannels() override { return 1; }
  bool setEncoderChannels(std::uint32_t) override { return true; }
  bool setRoomPermitted(bool) override { return true; }
  bool setArchiveSource(audio::AudioArchiveSource) override { return true; }
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t, std::span<const std::uint8_t> b) override {
    benchmark::DoNotOptimize(b.data());
    return static_cast<std::int32_t>(b.size());
  }
  std::optional<std::int32_t> readEncodedFramesV2(audio::EncodedDrainBuffer& buffer) override {
    capture += 960;
    std::memcpy(record.data() + 12, &capture, 8);
    std::memcpy(buffer.data(), record.data(), record.size());
    return static_cast<std::int32_t>(record.size());
  }
  std::optional<audio::AudioBufferStats> bufferStats(std::uint32_t) override { return {}; }
  std::optional<audio::AudioInputLevel> inputLevel() override { return {}; }
};

void BM_DrainOneFrame(benchmark::State& state) {
  InstantCore core;
  base::VirtualClock clock;
  room_media::LeanAudioLane lane(
      core, [](const std::string&) { return std::optional<std::uint32_t>(0); }, clock);
  lane.setWireNow(true);
  std::size_t bytes = 0;
  const room_media::LeanAudioLane::RangeSender send =
      [&bytes](std::int64_t, std::span<const std::uint8_t>, std::size_t, std::size_t length, int,
               bool) { bytes += length; };
  lane.drainCaptureTo(send);  // allocates the capture buffer
  allocations = 0;
  counting = true;
  for (auto _ : state) benchmark::DoNotOptimize(lane.drainCaptureTo(send));
  counting = false;
  state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(allocations) /
                                                          static_cast<double>(state.iterations()));
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_DrainOneFrame);

void BM_EnqueueOneFrame(benchmark::State& state) {
  InstantCore core;
  base::VirtualClock clock;
  room_media::LeanAudioLane lane(
      core, [](const std::string&) { return std::optional<std::uint32_t>(0); }, clock);
  std::vector<std::uint8_t> payload(120, 0x78);
  room_media::LeanInboundFrame frame;
  frame.bytes = payload.data();
  frame.length = payload.size();
  frame.voiced = true;
  const std::string source = "peer-with-a-long-enough-id-to-leave-sso";
  lane.enqueueFrame(source, frame);  // the source's state and the buffer
  allocations = 0;
  counting = true;
  for (auto _ : state) {
    ++frame.frameNumber;
    benchmark::DoNotOptimize(lane.enqueueFrame(source, frame));
  }
  counting = false;
  state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(allocations) /
                                                          static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EnqueueOneFrame);

void BM_LadderUpdate(benchmark::State& state) {
  room_media::AudioTierLadder ladder;
  room_media::AudioTierInput input;
  input.automatic = true;
  input.pairEligible = true;
  input.aboveStandardAllowed = true;
  input.lossPct = 0.5;  // some trouble: nothing changes, the clean timer restarts
  std::int64_t now = 0;
  ladder.update(now, input);
  allocations = 0;
  counting = true;
  for (auto _ : state) benchmark::DoNotOptimize(ladder.update(now += 100, input));
  counting = false;
  state.counters["allocs_per_update"] = benchmark::Counter(static_cast<double>(allocations) /
                                                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LadderUpdate);

}  // namespace

BENCHMARK_MAIN();
