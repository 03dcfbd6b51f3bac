// The call engine's main-loop timer work: one 250 ms tick, and one 2 s
// stretch (eight ticks and the heartbeat with its statistics, loss
// windows, decision merge and tier step), per engine. First a six-member
// mesh with every pair up; then seven members whose group is keyed and in
// `dual` (pairs and group side by side). Links are scripted and report
// statistics and encoder decisions; the group runs over in-memory sockets
// answered as the forwarder would. Time is virtual, so the figures are the
// engines' own work. Target: each under 1 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../support/scripted_call.h"
#include "base/detached_task.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "lean/lean_device_key.h"
#include "net/relay_types.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/group/sr1.h"
#include "room_lean/group/testing/memory_group_socket.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/testing/scripted_pair_link.h"

namespace {

using namespace qv;
using room_lean::testing::ScriptedPairHost;
using room_lean::testing::ScriptedPairLink;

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

struct Audio final : room_lean::MeshAudioPort,
                     room_lean::LeanWireAudioPort,
                     room_lean::LeanMusicAudioPort {
  QCoro::Task<> start() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  base::Broadcast<room_lean::MeshOpusFrame>& captured() override { return captured_; }
  void setMusicClass(bool) override {}
  void playFrame(const std::string&, const room_lean::MeshOpusFrame&) override {}
  void peerGone(const std::string&) override {}
  room_lean::LeanWireAudioPort* wire() noexcept override { return this; }
  room_lean::LeanMusicAudioPort* music() noexcept override { return this; }
  QCoro::Task<bool> enableLeanWire(room_lean::LeanRangeSender) override { co_return true; }
  void playLeanFrame(const std::string&, const room_media::LeanInboundFrame&) override {}
  void resetLeanPeer(const std::string&) override {}
  void applyEncoderDecision(const lean::EncoderDecision& d) override {
    benchmark::DoNotOptimize(d.kbps);
    ++decisions;
  }
  void setAudioRung(room_media::AudioRung rung, bool, bool) override {
    benchmark::DoNotOptimize(rung);
  }
  std::string qualityPreference() const override { return "auto"; }

  long decisions = 0;
  base::Broadcast<room_lean::MeshOpusFrame> captured_;
};

// Seats in one group, one slot each.
struct Relay final : group::GroupRelay {
  QCoro::Task<std::optional<app::GroupSeat>> joinGroup(std::string) override {
    app::GroupSeat seat;
    seat.relayAddr = "127.0.0.1:4000";
    seat.groupId = 0x0B0C0D;
    seat.slot = next++;
    seat.token.fill(0x21);
    co_return seat;
  }
  QCoro::Task<bool> leaveGroup(std::int64_t) override { co_return true; }
  QCoro::Task<std::optional<app::ForwarderHint>> forwarderHint() override {
    co_return std::nullopt;
  }
  std::optional<std::string> lastErrorCode() const override { return std::nullopt; }
  std::uint8_t next = 0;
};

struct Member {
  Member(Call& call, std::string own);
  room::MeshPeerInfo info() const {
    room::MeshPeerInfo p{id, "sid-" + id, id, "speaker"};
    return p;
  }

  std::string id;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> key =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  ScriptedPairHost host;
  Signal signal;
  Audio audio;
  std::unique_ptr<room_lean::LeanCallMedia> engine;
};

struct Call {
  explicit Call(int size) {
    // The forwarder: a challenge for a bind without cookie, then an
    // acknowledgement, a loop turn later.
    hub.onSend = [this](group::testing::MemoryGroupSocket& socket,
                        const std::vector<std::uint8_t>& d) {
      if (group::Sr1::kindOf(d) != group::Sr1::kBindKind) return;
      const bool cookie =
          !std::all_of(d.begin() + 21, d.begin() + 37, [](std::uint8_t x) { return x == 0; });
      std::vector<std::uint8_t> reply(cookie ? 4 : 20, 0x5A);
      reply[0] = cookie ? 0x46 : 0x44;
      group::Sr1::putId(std::span(reply).subspan(1, 3), group::Sr1::idOf(d));
      timers.push_back(scheduler.after(base::Millis(0), [this, id = socket.id(), reply] {
        for (auto* open : hub.open)
          if (open->id() == id) open->deliver(reply);
      }));
    };
    for (int i = 0; i < size; ++i)
      members.push_back(std::make_unique<Member>(*this, std::string(1, char('a' + i))));
    bench::connectScriptedCall(members, scheduler, [](ScriptedPairLink& l) {
      lean::LeanConnectionStats stats;
      stats.rtt = std::chrono::microseconds(30000);
      stats.framesReceived = 1000;
      stats.framesLost = 10;
      stats.lossPpm = 10000;
      l.connectionStats = stats;
      l.encoderDecision = lean::EncoderDecision{20, 96, true, 1, false, false};
    });
    scheduler.advance(base::Millis(4000));
  }
  // Pairs up on every engine.
  std::size_t pairsUp() const {
    std::size_t n = 0;
    for (const auto& m : members) n += m->engine->connectedPeers().size();
    return n;
  }

  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  group::testing::MemoryGroupHub hub{clock};
  std::shared_ptr<Relay> relay = std::make_shared<Relay>();
  std::vector<std::unique_ptr<Member>> members;
  std::vector<base::TimerHandle> timers;
};

Member::Member(Call& call, std::string own) : id(std::move(own)), host(call.clock) {
  host.key = key;
  host.hostClass = lean::LeanLinkClass::wired;
  signal.self = id;
  signal.call = &call;
  room_lean::LeanCallMediaDeps deps;
  deps.signal = &signal;
  deps.audio = &audio;
  deps.host = &host;
  deps.binding.preSharedKey.assign(32, 7);
  deps.groupHost = std::make_shared<group::LeanGroupHost>();
  deps.groupHost->relay = call.relay;
  const auto options = call.hub.options();
  deps.groupHost->openUdp = options.openUdp;
  deps.groupHost->openStream = options.openStream;
  deps.scheduler = &call.scheduler;
  deps.clock = &call.clock;
  engine = std::make_unique<room_lean::LeanCallMedia>(std::move(deps));
}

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

// Runs `step` of virtual time per iteration; the figure is per engine.
void run(benchmark::State& state, int size, base::Millis step) {
  Call call(size);
  const bool grouped = size > 6;
  for (const auto& m : call.members) {
    const auto phase = m->engine->migration().phase();
    // g, outside the mesh, has no pairs to wait for and is in the group.
    const bool inGroup = phase == group::GroupPhase::dual || phase == group::GroupPhase::group;
    if (grouped != inGroup || (grouped && m->id != "g" && phase != group::GroupPhase::dual)) {
      state.SkipWithError(("member " + m->id + " is in " + group::toString(phase)).c_str());
      return;
    }
  }
  const std::size_t up = call.pairsUp();
  for (auto _ : state) {
    call.scheduler.advance(step);
    call.timers.clear();
  }
  state.counters["engines"] = size;
  state.counters["connected"] = static_cast<double>(up);  // peers, pairs and group
  // Members still where they started (the timers ran for hours of call).
  int kept = 0;
  for (const auto& m : call.members) {
    const auto phase = m->engine->migration().phase();
    kept += grouped ? phase == group::GroupPhase::dual || phase == group::GroupPhase::group
                    : phase == group::GroupPhase::mesh;
  }
  state.counters["kept"] = kept;
  // Seconds of main-loop work per engine and step.
  state.counters["perEngine"] =
      benchmark::Counter(static_cast<double>(state.iterations() * size),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TickSixMembers(benchmark::State& state) {
  run(state, 6, base::Millis(250));
}
BENCHMARK(BM_TickSixMembers)->Unit(benchmark::kMicrosecond);

// Eight ticks and one heartbeat.
void BM_TwoSecondsSixMembers(benchmark::State& state) {
  run(state, 6, base::Millis(2000));
}
BENCHMARK(BM_TwoSecondsSixMembers)->Unit(benchmark::kMicrosecond);

void BM_TickSevenInDual(benchmark::State& state) {
  run(state, 7, base::Millis(250));
}
BENCHMARK(BM_TickSevenInDual)->Unit(benchmark::kMicrosecond);

void BM_TwoSecondsSevenInDual(benchmark::State& state) {
  run(state, 7, base::Millis(2000));
}
BENCHMARK(BM_TwoSecondsSevenInDual)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
