// The same timer work over the real transport library on loopback: six
// members (one room port on the fake server's room community, one
// transport host and device key each), and seven whose group is keyed at
// the fake forwarder (seats from the fake origin's relay API) and held in
// `dual`. The engines' timers run on a scheduler that times each callback,
// so the figures are what one tick and one heartbeat cost the main loop.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "fake_forwarder/fake_forwarder.h"
#include "fake_origin/fake_origin.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "lean/lean_device_key.h"
#include "net/http_lean_relay_api.h"
#include "net/pinned_hosts.h"
#include "net/testing/fake_credentials.h"
#include "net/testing/no_session_tokens.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/group/http_group_relay.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/lean_host_links.h"
#include "room_lean/testing/loopback_member.h"
#include "room_media/lean/lean_transport_host.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace {

using namespace qv;
using tools::FakeServer;

// Times every periodic callback, by period.
class TimingScheduler final : public base::Scheduler {
 public:
  explicit TimingScheduler(base::Scheduler& inner) : inner_(inner) {}
  // One-shot callbacks go straight to the inner scheduler, so their cost appears in no sample.
  base::TimerHandle after(base::Millis delay, std::function<void()> fn) override {
    return inner_.after(delay, std::move(fn));
  }
  // Wraps the callback before handing it on. The wrapper keeps `this`, so this scheduler must
  // outlive the timers it hands out. Timers of equal period share one list: the 250 ms callbacks
  // of six engines all land in samples[250].
  base::TimerHandle every(base::Millis period, std::function<void()> fn) override {
    return inner_.every(period, [this, period, fn = std::move(fn)] {
      const auto start = std::chrono::steady_clock::now();
      fn();
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
      // The callback runs whether or not recording is on; only keeping the sample is conditional.
      // The time is taken before push_back, so growing the vector is not counted against the
      // callback that just ran.
      if (recording) samples[period.count()].push_back(us);
    });
  }
  // Off while the call is being set up, so joining and pairing do not skew the figures.
  bool recording = false;
  // Microseconds per callback, keyed by the timer's period in milliseconds.
  std::map<std::int64_t, std::vector<double>> samples;

 private:
  base::Scheduler& inner_;
};

// Audio that does nothing: it accepts the lean wire but drops the range sender, and nothing here
// emits on captured_, so the engines get no microphone frames from it.
struct Port final : room_lean::MeshAudioPort, room_lean::LeanWireAudioPort {
  QCoro::Task<> start() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  base::Broadcast<room_lean::MeshOpusFrame>& captured() override { return captured_; }
  void setMusicClass(bool) override {}
  void playFrame(const std::string&, const room_lean::MeshOpusFrame&) override {}
  void peerGone(const std::string&) override {}
  room_lean::LeanWireAudioPort* wire() noexcept override { return this; }
  QCoro::Task<bool> enableLeanWire(room_lean::LeanRangeSender) override { co_return true; }
  void playLeanFrame(const std::string&, const room_media::LeanInboundFrame&) override {}
  void resetLeanPeer(const std::string&) override {}
  void applyEncoderDecision(const lean::EncoderDecision&) override {}
  base::Broadcast<room_lean::MeshOpusFrame> captured_;
};

// Reads two hex digits per byte, so "1f" gives 1 * 16 + 15 = 31. The text must hold at least twice
// as many digits as the token has bytes; a shorter one makes substr or stoi throw.
tools::SeatToken tokenOf(const std::string& hex) {
  tools::SeatToken token{};
  for (std::size_t i = 0; i < token.size(); ++i)
    token[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  return token;
}

struct Device : room_lean::testing::LoopbackMember {
  // The engine lives in the base, which is destroyed after this struct's own members. Without the
  // reset, `audio` would be gone while the engine still pointed at it.
  ~Device() { engine.reset(); }  // before the port it plays into
  Port audio;
};

bool waitFor(const std::function<bool()>& done, int ms) {
  return FakeServer::waitUntil(done, ms);
}

struct LoopbackCall {
  explicit LoopbackCall(int size) {
    ::setenv("QUORVANTA_LEAN_LIB", QV_LEAN_LIB_PATH, 1);
    ok = server.start() && forwarder.start() && origin.start();
    // Returning here leaves `devices` empty, so the destructor has no member to stop.
    if (!ok) return;
    server.welcome().features = room::kSigLeanFeature;
    tools::installRoomCommunity(server, rooms);
    // The pin table is shared by the whole process, so the destructor empties it again.
    app::PinnedHosts::shared().replaceAll({{"127.0.0.1", origin.pin().toStdString()}});
    // Passes each seat the origin hands out on to the forwarder, turning its hex token into bytes,
    // so that both know the same group, slot and token.
    origin.setGroupForwarder("127.0.0.1:" + std::to_string(forwarder.udpPort()),
                             "127.0.0.1:" + std::to_string(forwarder.streamPort()),
                             [this](std::int64_t group, int slot, const std::string& token) {
                               forwarder.addSeat(static_cast<std::uint32_t>(group),
                                                 static_cast<std::uint8_t>(slot), tokenOf(token));
                             });
    relayCredentials->token = "member";
    for (int i = 0; i < size; ++i) {
      devices.push_back(std::make_unique<Device>());
      devices.back()->id = std::string(1, static_cast<char>('a' + i));
    }
    // Taken once all the devices exist, because each build below receives the keys of the whole
    // call.
    const auto keys = room_lean::testing::publicKeys(devices);
    room_lean::testing::LoopbackCallSetup setup;
    setup.wsPort = server.wsUrl().port();
    setup.scheduler = &scheduler;
    setup.clock = &clock;
    setup.poster = &poster;
    setup.engineScheduler = &timing;  // only the engines' own timers are timed
    setup.groupRelay = std::make_shared<group::HttpGroupRelay>(relay);
    // The && stops building at the first failure, and then no engine is started.
    for (auto& d : devices) ok = ok && d->build(d->audio, keys, setup);
    if (!ok) return;
    // The starts run detached, so the constructor returns before the call is up; settled() tells
    // when it is.
    for (auto& d : devices) base::runDetached(d->engine->start(d->id, "bench"), "bench start");
  }
  ~LoopbackCall() {
    for (auto& d : devices) d->stop();
    server.waitUntilAllClosed();
    app::PinnedHosts::shared().replaceAll({});
  }

  // Every mesh member has its pairs up (and, above six, the group is in
  // dual; g, outside the mesh, is in the group).
  bool settled() const {
    // The mesh holds at most six, so a to f each need exactly five connected pairs, with six
    // devices or with seven. The seventh, at index 6, skips the pair check.
    const std::size_t mesh = std::min<std::size_t>(devices.size(), 6);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      auto& e = *devices[i]->engine;
      if (e.phase() != room::MeshCallPhase::connected) return false;
      if (i < mesh) {
        std::size_t up = 0;
        for (const auto& [id, status] : e.pairStatuses())
          up += status.state == room_lean::LeanPairState::connected;
        if (up != mesh - 1) return false;
      }
      if (devices.size() > 6) {
        const auto p = e.migration().phase();
        if (p != group::GroupPhase::dual && p != group::GroupPhase::group) return false;
      }
    }
    return true;
  }

  // Declaration order matters from here on: `timing` refers to `scheduler`, and `devices` comes
  // after what the engines use, so it is destroyed first.
  base::RealClock clock;
  base::QtScheduler scheduler;
  TimingScheduler timing{scheduler};
  base::QtPoster poster;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  app::testing::ScopedNoSessionTokens httpTokens;
  FakeServer server{FakeServer::Mode::v2};
  tools::RoomCommunity rooms;
  tools::FakeForwarder forwarder;
  tools::FakeOrigin origin;
  std::shared_ptr<app::testing::FakeCredentials> relayCredentials =
      std::make_shared<app::testing::FakeCredentials>();
  // The address and credentials are looked up through lambdas when needed, so the relay can be
  // built before the origin has started and before the constructor sets the token.
  std::shared_ptr<app::HttpLeanRelayApi> relay = std::make_shared<app::HttpLeanRelayApi>(
      [this] { return origin.httpsUrl("/"); }, [this] { return relayCredentials; },
      [](const QUrl&) { return std::optional<QString>(); });
  std::vector<std::unique_ptr<Device>> devices;
  bool ok = true;
};

// Adds mean, maximum and count: samples of 100, 300 and 200 give 200, 300 and 3. With no samples
// it adds no counters, which also avoids dividing by zero.
void report(benchmark::State& state, const std::vector<double>& us, const char* name) {
  if (us.empty()) return;
  double sum = 0, most = 0;
  for (double v : us) {
    sum += v;
    most = std::max(most, v);
  }
  state.counters[std::string(name) + "_mean_us"] = sum / static_cast<double>(us.size());
  state.counters[std::string(name) + "_max_us"] = most;
  state.counters[std::string(name) + "_n"] = static_cast<double>(us.size());
}

// One iteration: 10 s of the settled call; the counters are per callback.
void loopback(benchmark::State& state, int size) {
  LoopbackCall call(size);
  // `ok` has to be tested first: with no devices, settled() returns true.
  if (!call.ok || !waitFor([&] { return call.settled(); }, 60000)) {
    state.SkipWithError("the call did not settle");
    return;
  }
  for (auto _ : state) {
    // Cleared on each pass, so the report covers the last iteration only.
    call.timing.samples.clear();
    call.timing.recording = true;
    // The condition never holds, so this waits out the full 10 s while the timers fire: about 40
    // samples from each 250 ms timer and five from each 2 s one.
    waitFor([] { return false; }, 10000);
    call.timing.recording = false;
  }
  report(state, call.timing.samples[250], "tick");
  report(state, call.timing.samples[2000], "heartbeat");
}

void BM_LoopbackSixMembers(benchmark::State& state) {
  loopback(state, 6);
}
// The iteration's own time is mostly waiting, so the result is in the counters. The fixed count
// keeps the library from repeating the run to choose one.
BENCHMARK(BM_LoopbackSixMembers)->Iterations(1)->Unit(benchmark::kMillisecond);

// Seven exceeds the mesh's six, which makes settled() check the group phase as well.
void BM_LoopbackSevenInDual(benchmark::State& state) {
  loopback(state, 7);
}
BENCHMARK(BM_LoopbackSevenInDual)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
