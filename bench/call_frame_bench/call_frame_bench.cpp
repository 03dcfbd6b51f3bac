// The call engine's per-frame work in a six-member call: a captured range
// sent to the five ready links (wire on), and a frame received from one
// link handed to playback, mapped and copied (wire off) or raw (wire on).
// The links are scripted and only count, so the figures are the engine's
// own cost. Beside it, the floor: the same five link calls made directly.
// Targets: no allocation on the send path; one per received frame with
// the wire off, none with it on.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/scripted_call.h"
#include "../support/thread_allocations.h"
#include "base/detached_task.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "lean/lean_device_key.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/testing/scripted_pair_link.h"

namespace {

using namespace qv;
using room_lean::testing::ScriptedPairHost;
using room_lean::testing::ScriptedPairLink;

// Signal holds a pointer to Call, and Call owns the members that hold Signal, so sendSignal is
// defined once both types are complete.
struct Call;

struct Signal final : room::RoomSignalPort {
  base::Broadcast<room::MeshSignalEvent>& events() override { return events_; }
  QCoro::Task<> join(std::string, std::string) override { co_return; }
  QCoro::Task<> leave() override { co_return; }
  bool sendSignal(const std::string&, room::MeshSignalKind kind, const std::string& text,
                  const std::string& peerId) override;
  bool sendRecording(const std::string&, bool) override { return true; }
  bool inRoom() const override { return true; }
  uint16_t roomSlot() const override { return 1; }

  Call* call = nullptr;
  std::string self;
  base::Broadcast<room::MeshSignalEvent> events_;
};

// One object plays both audio ports: wire() returns itself, and the answer of enableLeanWire
// decides whether the wire is on. Both play methods raise the same counter, so receive can read it
// in either mode.
struct Audio final : room_lean::MeshAudioPort, room_lean::LeanWireAudioPort {
  QCoro::Task<> start() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  base::Broadcast<room_lean::MeshOpusFrame>& captured() override { return captured_; }
  void setMusicClass(bool) override {}
  void playFrame(const std::string&, const room_lean::MeshOpusFrame& f) override {
    benchmark::DoNotOptimize(f.opus.data());
    ++plays;
  }
  void peerGone(const std::string&) override {}
  room_lean::LeanWireAudioPort* wire() noexcept override { return this; }
  QCoro::Task<bool> enableLeanWire(room_lean::LeanRangeSender) override { co_return wireOn; }
  void playLeanFrame(const std::string&, const room_media::LeanInboundFrame& f) override {
    benchmark::DoNotOptimize(f.bytes);
    ++plays;
  }
  void resetLeanPeer(const std::string&) override {}
  void applyEncoderDecision(const lean::EncoderDecision&) override {}

  bool wireOn = true;
  long plays = 0;
  base::Broadcast<room_lean::MeshOpusFrame> captured_;
};

struct Member {
  Member(base::VirtualClock& clock, base::VirtualScheduler& scheduler, std::string own, bool wire)
      : id(std::move(own)), host(clock) {
    host.key = key;
    signal.self = id;
    audio.wireOn = wire;
    room_lean::LeanCallMediaDeps deps;
    deps.signal = &signal;
    deps.audio = &audio;
    deps.host = &host;
    // All members get the same 32 bytes, so both ends of a pair hold an equal key.
    deps.binding.preSharedKey.assign(32, 7);
    deps.scheduler = &scheduler;
    deps.clock = &clock;
    engine = std::make_unique<room_lean::LeanCallMedia>(std::move(deps));
  }
  room::MeshPeerInfo info() const { return {id, "sid-" + id, id, "speaker"}; }

  std::string id;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> key =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  ScriptedPairHost host;
  Signal signal;
  Audio audio;
  // Declared last, so it is destroyed first, while the signal, audio and host it points to still
  // exist.
  std::unique_ptr<room_lean::LeanCallMedia> engine;
};

// Six members in one process, their signalling relayed a turn later,
// every pair up over scripted links.
struct Call {
  explicit Call(bool wire) {
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
      members.push_back(std::make_unique<Member>(clock, scheduler, id, wire));
      // The back pointer must be in place before connectScriptedCall, since sendSignal uses it
      // unchecked.
      members.back()->signal.call = this;
    }
    bench::connectScriptedCall(members, scheduler, [](ScriptedPairLink&) {});
  }
  Member& a() { return *members[0]; }
  // Returns the last link to the peer that has not been disposed, or null if there is none; a
  // replaced link is passed over by its disposal count.
  ScriptedPairLink* linkOfA(const std::string& peer) {
    ScriptedPairLink* found = nullptr;
    for (const auto& l : a().host.links)
      if (l->request.peerId == peer && l->disposals == 0) found = l.get();
    return found;
  }

  // The order matters: the scheduler is built on the clock, and the members' engines point to
  // both. Destruction runs backwards, so timer handles go first, then members, then scheduler and
  // clock.
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  std::vector<std::unique_ptr<Member>> members;
  std::vector<base::TimerHandle> timers;
};

// Delivers through a zero-delay timer, so the receiver never runs inside the sender's call. The
// lambda copies its strings because the arguments are gone by then. A message to an unknown id
// reaches nobody, yet the result is still true.
bool Signal::sendSignal(const std::string&, room::MeshSignalKind kind, const std::string& text,
                        const std::string& peerId) {
  const std::string from = self;
  Call* c = call;
  c->timers.push_back(c->scheduler.after(base::Millis(0), [c, from, peerId, kind, text] {
    for (const auto& m : c->members)
      if (m->id == peerId)
        m->signal.events_.emit(
            room::MeshSignalReceived{room::MeshPeerSignal{from, "sid-" + from, kind, text}});
  }));
  return true;
}

// As an Opus header byte, 0xF8 is configuration 31, mono, one frame. At 160 bytes per 20 ms the
// packet stands for 64 kbit/s.
std::vector<std::uint8_t> packet() {
  std::vector<std::uint8_t> p(160, 0x5A);
  p[0] = 0xF8;  // CELT 20 ms
  return p;
}

void BM_SendRangeToFiveLinks(benchmark::State& state) {
  Call call(true);
  auto& engine = *call.a().engine;
  if (engine.connectedPeers().size() != 5) {
    state.SkipWithError("the call did not connect");
    return;
  }
  std::vector<std::uint8_t> ring(4096, 0x5A);
  // Puts the packet's header byte where the range starts; 160 bytes from 100 end at 259, well
  // inside the ring, so the range never wraps.
  ring[100] = 0xF8;
  std::int64_t frame = 0;
  // Counting starts after the call is built, so setup allocations stay out of the figure. The
  // reset is needed because the library may run this function several times with different
  // iteration counts.
  bench::allocations = 0;
  bench::counting = true;
  for (auto _ : state) engine.sendLeanRange(++frame, ring, 100, 160, 20, true);
  bench::counting = false;
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(bench::allocations) / state.iterations());
  // An average per frame: 1,000 iterations with a sent count of 5,000 give 5.
  state.counters["links"] = static_cast<double>(engine.sentCount()) / state.iterations();
}
BENCHMARK(BM_SendRangeToFiveLinks);

// The floor: the five link calls alone.
void BM_FiveLinkCallsDirect(benchmark::State& state) {
  Call call(true);
  // Fetched once before the loop, so the timed part is only the ready check and the send on each
  // link. The call keeps the engine alive while these plain pointers are in use.
  std::vector<room_lean::LeanPairLink*> links = call.a().engine->linksOf(std::nullopt);
  std::vector<std::uint8_t> ring(4096, 0x5A);
  std::int64_t frame = 0;
  for (auto _ : state) {
    ++frame;
    for (auto* l : links)
      if (l->ready()) benchmark::DoNotOptimize(l->sendAudioRange(ring, 20, 160, 100, true, frame));
  }
}
BENCHMARK(BM_FiveLinkCallsDirect);

// Feeds frames into the sink of a's link to b, the way an arriving packet would enter, and lets
// a's engine carry them to its audio port. The wire flag picks which of the two play methods ends
// the path.
void receive(benchmark::State& state, bool wire) {
  Call call(wire);
  ScriptedPairLink* link = call.linkOfA("b");
  if (!link || !link->sink) {
    state.SkipWithError("no link to b");
    return;
  }
  const auto bytes = packet();
  room_media::LeanInboundFrame f;
  // The frame only borrows the packet's memory, so bytes has to outlive the loop.
  f.bytes = bytes.data();
  f.length = bytes.size();
  f.voiced = true;
  std::int64_t frame = 0;
  bench::allocations = 0;
  bench::counting = true;
  for (auto _ : state) {
    // The number rises with each pass, starting at 1, so no frame repeats an earlier one.
    f.frameNumber = ++frame;
    link->sink(f);
  }
  bench::counting = false;
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(bench::allocations) / state.iterations());
  // Reads 1 when each frame handed to the sink reached playback, which shows that the timing
  // covers the whole path.
  state.counters["played"] = static_cast<double>(call.a().audio.plays) / state.iterations();
}

void BM_ReceiveWireOff(benchmark::State& state) {
  receive(state, false);
}
BENCHMARK(BM_ReceiveWireOff);

void BM_ReceiveWireOn(benchmark::State& state) {
  receive(state, true);
}
BENCHMARK(BM_ReceiveWireOn);

}  // namespace

int main(int argc, char** argv) {
  // Built before the benchmarks and alive until they end, so Qt code they reach finds an
  // application object. Its event loop is never run; the calls move on the virtual scheduler.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
