// The guest's work for one full game state (a 16 KB GAME_STATE parsed from
// its wire text and applied, cue pass included) and the synthesis of the
// five cue WAVs. Goals: under 2 ms and under 5 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/hubs.h"
#include "feature_api/testing/fake_transport.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/sounds/game_synth.h"
#include "games_ui/stage/style/style_settings.h"

namespace {

using qv::games::Json;

class NoPersistence final : public qv::feature::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<> write(std::string, std::string) override { co_return; }
};

// Registers under kGamesModuleId, the same id that consent is granted for further down, and
// declares the signaling kinds of the games.
class Module final : public qv::feature::FeatureModule {
 public:
  std::string id() const override { return qv::games::kGamesModuleId; }
  std::vector<qv::feature::SignalingKind> signalingKinds() const override {
    return qv::games::gameSignalingKinds();
  }
  QCoro::Task<> onAttach(qv::feature::FeatureHostApi&) override { co_return; }
};

// Game and session id are fixed, so the hello, the invite and all states belong to the same
// session. Callers supply the sequence number, 0 for the handshake and rising from 1 for the
// states.
Json envelope(const std::string& type, std::int64_t seq, Json payload) {
  return Json{{"v", 1},     {"gameId", "trivia"}, {"sessionId", "bench001"},
              {"seq", seq}, {"type", type},       {"payload", std::move(payload)}};
}

void BM_GuestAppliesSixteenKilobyteState(benchmark::State& state) {
  qv::base::VirtualClock clock;
  qv::base::VirtualScheduler scheduler(clock);
  // Shared with the host, so the benchmark can keep pushing incoming messages through the same
  // transport after attaching it.
  auto fake = std::make_shared<qv::feature::testing::FakeTransport>();
  qv::feature::FeatureHost host({std::make_shared<Module>()}, std::make_shared<NoPersistence>(),
                                clock);
  host.attachPeerTransport(fake);
  qv::feature::CallSync call;
  call.roomId = "room";
  call.participants = {{"me", "Me", true, false}, {"peer", "Peer", false, false}};
  host.syncCall(qv::feature::ActivityKind::friendsCall, call);
  qv::feature::LinkStatsHub stats(clock);
  qv::feature::BackgroundSuspendGate gate;
  qv::games::SilentSystemSounds sounds;
  qv::stage::StyleSettings style;
  qv::games::GameDefinition trivia;
  trivia.id = "trivia";
  trivia.title = "Trivia";
  // Yields no session, so no trivia rules run here; the guest works from the views the peer sends.
  trivia.factory = [](const qv::games::SessionParams&) { return nullptr; };
  qv::games::GamesController guest(
      {trivia},
      qv::games::GamesController::Services{host, clock, scheduler, stats, gate, sounds, style});
  guest.sync();
  auto deliver = [&](const Json& e) {
    // Virtual time moves on by a second before each message, which costs no real waiting.
    clock.advance(std::chrono::seconds(1));
    fake->receive("peer", Json{{"type", e.at("type")}, {"e", e}});
  };
  deliver(envelope("GAME_HELLO", 0, Json{{"games", {"trivia"}}, {"rt", 1}}));
  deliver(envelope("GAME_INVITE", 0, Json{{"players", {"peer", "me"}}}));
  // Follows the invite, because there is nothing to accept before it has arrived.
  guest.accept();
  // The room name must match call.roomId above, since the consent is granted for that room.
  host.consents().grant("room", qv::games::kGamesModuleId);

  // A view of about 16 KB: questions with answers and a score sheet.
  Json view = {{"index", 0}, {"outcome", nullptr}, {"questions", Json::array()}};
  // The view is serialized again on each pass to check its size, which is acceptable in untimed
  // setup. A question takes about 115 bytes, so the loop adds roughly 130 of them, and the
  // envelope brings the message to about 16 KB.
  for (int i = 0; view.dump().size() < 15'500; ++i) {
    view["questions"].push_back(
        {{"q", "Which planet has the longest day of them all? #" + std::to_string(i)},
         {"answers", {"Venus", "Mars", "Jupiter", "Mercury"}},
         {"picked", i % 4}});
  }
  std::int64_t seq = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Set before seq is raised below, so the index equals the sequence number of the message: the
    // first state carries 1 in both.
    view["index"] = seq + 1;
    // Alternates between the two outcomes, so each state differs from the one before it and the
    // cue pass has a change to look at.
    view["outcome"] = seq % 2 == 0 ? "correct" : "wrong";
    const Json e = envelope("GAME_STATE", ++seq,
                            Json{{"view", view},
                                 {"turn", "me"},
                                 {"finished", false},
                                 {"winner", nullptr},
                                 {"timer", {{"totalMs", 10000}, {"remainingMs", 8000}}},
                                 {"tally", {{"points", Json::object()}, {"games", 0}}},
                                 {"ack", 0}});
    // Serializing is the sender's work, so it happens while the timing is paused.
    const std::string wire = Json{{"type", "GAME_STATE"}, {"e", e}}.dump();
    bytes = wire.size();
    clock.advance(std::chrono::seconds(1));
    state.ResumeTiming();
    fake->receive("peer", Json::parse(wire));
  }
  state.counters["wire_bytes"] = static_cast<double>(bytes);
  // The index the guest ends up showing. If the last state was applied it equals the number of
  // iterations, and it is 0 if the view has no index.
  state.counters["applied"] = static_cast<double>(guest.view().value("index", 0));
}
BENCHMARK(BM_GuestAppliesSixteenKilobyteState)->Unit(benchmark::kMicrosecond);

void BM_FiveCueWavs(benchmark::State& state) {
  using qv::games::GameCue;
  for (auto _ : state) {
    std::size_t total = 0;
    // One iteration makes all five cues, so the time is for the whole set. The unit is
    // microseconds, so the 5 ms goal reads as 5,000.
    for (const GameCue cue :
         {GameCue::whoosh, GameCue::thud, GameCue::snap, GameCue::plop, GameCue::chime}) {
      total += qv::games::GameSynth::toWav(qv::games::GameSynth::make(cue)).size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_FiveCueWavs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
