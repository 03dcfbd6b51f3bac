// One relay frame of a joined listener session: the record written into
// the session's reused staging buffer and enqueued into receive slot 8.
// Run over the audio plug-in's real exports when they load, else over a
// stand-in that answers at once; both figures are printed when possible.
// Targets: under 50 µs a frame and no allocation per frame; one capture
// drain of the call audio port under 0.1 ms.
#include <benchmark/benchmark.h>

// The counting operator new below is paired with free() on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "audio/audio_core_v2.h"
#include "audio/native_library.h"
#include "audio/testing/null_audio_core_v2.h"
#include "base/virtual_scheduler.h"
#include "net/member_credentials.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "session/lantern_call_audio_port.h"
#include "session/murmurlink_media_connector.h"
#include "v2_client/v2_connection.h"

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

class NoCredentials final : public app::MemberCredentials {
 public:
  QCoro::Task<> whenSettled() override { co_return; }
  QString requireToken() override { return "bench"; }
  QCoro::Task<bool> handleUnauthorized() override { co_return false; }
};

class StandInCore final : public audio::testing::NullAudioCoreV2 {
 public:
  // What one capture read finds: a few encoded 20 ms frames.
  std::vector<std::uint8_t> drain;

 public:
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t, std::span<const std::uint8_t> batch) override {
    ++frames;
    return static_cast<std::int32_t>(batch.size());
  }
  std::optional<std::int32_t> readEncodedFramesV2(audio::EncodedDrainBuffer& buffer) override {
    std::copy(drain.begin(), drain.end(), buffer.begin());
    return static_cast<std::int32_t>(drain.size());
  }
  long frames = 0;
};

class ReadyControl final : public session::CallAudioControl {
 public:
  QCoro::Task<bool> requestMicrophonePermission() override { co_return true; }
  QCoro::Task<> startCapture() override { co_return; }
  QCoro::Task<> stopCapture() override { co_return; }
};

// One drain record of 120 bytes of Opus, kind 1.
void addRecord(std::vector<std::uint8_t>& out, std::uint64_t seq) {
  std::vector<std::uint8_t> r(24 + 120, 0x5A);
  const std::uint32_t length = 20 + 120;
  for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(length >> (8 * i));
  for (int i = 0; i < 8; ++i) r[4 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
  for (int i = 0; i < 8; ++i) r[12 + i] = static_cast<std::uint8_t>((seq * 960) >> (8 * i));
  r[20] = 0;
  r[21] = 0;
  r[22] = 1;
  r[23] = 1;
  out.insert(out.end(), r.begin(), r.end());
}

// A session joined by a joined notice handed straight to its connection's
// inbound stream; nothing goes over a network.
struct JoinedSession {
  explicit JoinedSession(audio::AudioCoreV2& core) {
    collaborators.scheduler = &scheduler;
    collaborators.clock = &scheduler.clock();
    collaborators.voiceCore = &core;
    v2::V2ConnectionConfig config;
    config.credentials = &credentials;
    config.endpoint = [] { return v2::V2Endpoint{}; };
    config.scheduler = &scheduler;
    config.clock = &scheduler.clock();
    session = std::make_shared<session::RoomMediaSession>(
        session::MurmurlinkMediaJoin{{"room", "Ann", room_media::SessionRole::listener}, "me"},
        std::nullopt, std::make_unique<v2::V2Connection>(std::move(config)), collaborators);
    proto::CtlJoined joined;
    joined.roomRef = 3;
    joined.selfId = proto::ProtoStr::of("me");
    session->subscribeConnection();
    session->connection()->messages().emit(proto::AnyMessage(joined));
    scheduler.advance(std::chrono::milliseconds(0));
  }

  base::VirtualScheduler scheduler;
  NoCredentials credentials;
  session::RoomMediaCollaborators collaborators;
  std::shared_ptr<session::RoomMediaSession> session;
};

v2::V2InboundAudio relayFrame(std::uint64_t n) {
  v2::V2InboundAudio in;
  in.seq = static_cast<std::uint32_t>(n);
  in.frame.roomRef = 3;
  in.frame.codec = proto::Codec::opusCelt;
  in.frame.channels = 1;
  in.frame.position = n * 960;
  in.frame.timeMs = 1'700'000'000'000ull + n * 20;
  const std::vector<std::uint8_t> opus(120, 0x5A);
  in.frame.payload = proto::Bytes::copyOf(std::span<const std::uint8_t>(opus));
  return in;
}

void runRelay(benchmark::State& state, audio::AudioCoreV2& core) {
  JoinedSession s(core);
  if (!s.session->joined()) {
    state.SkipWithError("the session did not join");
    return;
  }
  auto& frames = s.session->connection()->audioFrames();
  const auto frame = relayFrame(1);
  frames.emit(frame);  // the staging buffer grows once
  allocations = 0;
  counting = true;
  for (auto _ : state) frames.emit(frame);
  counting = false;
  state.counters["allocs/frame"] = benchmark::Counter(static_cast<double>(allocations) /
                                                      static_cast<double>(state.iterations()));
  state.counters["staging"] = static_cast<double>(s.session->stagingSize());
}

void BM_RelayFrameIntoSlot8StandIn(benchmark::State& state) {
  StandInCore core;
  runRelay(state, core);
}
BENCHMARK(BM_RelayFrameIntoSlot8StandIn);

void BM_RelayFrameIntoSlot8VoiceCore(benchmark::State& state) {
  std::unique_ptr<audio::DynamicAudioCoreV2> core;
  try {
    core = std::make_unique<audio::DynamicAudioCoreV2>(audio::openQuorvantaAudioLibrary());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  runRelay(state, *core);
}
BENCHMARK(BM_RelayFrameIntoSlot8VoiceCore);

// One 5 ms capture tick of the call audio port with one frame waiting:
// the read into the 64 KiB buffer, the record walk and the frame handed on.
void BM_CaptureDrain(benchmark::State& state) {
  base::VirtualScheduler scheduler;
  StandInCore core;
  addRecord(core.drain, 1);
  ReadyControl control;
  session::LanternCallAudioPort port(control, nullptr, &core, nullptr, scheduler,
                                     scheduler.clock());
  auto starting = port.start();
  (void)starting;
  long handed = 0;
  auto sub = port.captured().subscribe([&](const session::MeshOpusFrame&) { ++handed; });
  for (auto _ : state) scheduler.advance(session::LanternCallAudioPort::kCaptureTick);
  state.counters["frames/tick"] =
      benchmark::Counter(static_cast<double>(handed) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CaptureDrain);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
