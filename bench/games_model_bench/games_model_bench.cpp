// The game model's hot paths: realtime frames of the largest size through
// a sending and a receiving link (target: at least 200,000 frames a
// second), and one game action on the host followed by both players' views
// and a snapshot, as the controller does after every action (target: under
// 50 us per action for every game).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "games_core/realtime_link.h"
#include "games_engine_content/content_definitions.h"

namespace {

using qv::games::GameAction;
using qv::games::GameDefinition;
using qv::games::GameSession;
using qv::games::Json;
using qv::games::SeededRandom;

// Measures the game model without any widgets, in two parts. The realtime part passes a 700-byte
// payload from a sending link through a shared buffer into a receiving link, one frame per
// iteration. The action part runs through runGame(), which asks a small per-game policy for the
// next move, applies it, and then builds both views and a snapshot. The policies choose a move
// from the current phase, with fixed seeds behind the random choices, so a run can be repeated.
void BM_RealtimeFrames700(benchmark::State& state) {
  qv::base::VirtualClock clock;
  std::vector<std::uint8_t> wire;
  qv::games::RealtimeLink receiver([](std::span<const std::uint8_t>) { return true; }, clock);
  // The callback copies the frame into wire, which is then handed to the receiver. After the first
  // frame the vector already has the capacity, so the copy needs no new allocation.
  qv::games::RealtimeLink sender(
      [&](std::span<const std::uint8_t> f) {
        wire.assign(f.begin(), f.end());
        return true;
      },
      clock);
  std::size_t bytes = 0;
  auto sub =
      receiver.frames().subscribe([&](const std::vector<std::uint8_t>& p) { bytes += p.size(); });
  const std::vector<std::uint8_t> payload(700, 0x5A);
  for (auto _ : state) {
    // Keep the snapshot bucket full: the figure is the codec's, not the
    // rate limit's.
    clock.advance(std::chrono::milliseconds(40));
    sender.sendSnapshot(payload);
    receiver.receiveRaw(wire);
  }
  benchmark::DoNotOptimize(bytes);
  // kIsRate divides the count by the measured time. One iteration is one frame, so 1,000,000
  // iterations in 4 s show as 250,000 frames/s.
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("target >= 200000 frames/s");
}
BENCHMARK(BM_RealtimeFrames700);

// Plays random actions of one game; every iteration is one action applied
// on the host, both views and a snapshot. Finished games are replaced
// outside the timing.
using NextAction = std::function<GameAction(const GameSession&, SeededRandom&)>;

const GameDefinition& definitionOf(const std::string& id) {
  for (const auto* d : qv::games::content::contentDefinitions()) {
    if (d->id == id) return *d;
  }
  // An unknown id is a mistake in the registrations below, so the program stops instead of timing
  // the wrong game.
  std::abort();
}

void runGame(benchmark::State& state, const std::string& id, const NextAction& next) {
  const GameDefinition& def = definitionOf(id);
  qv::base::VirtualClock clock;
  const std::vector<std::string> players = {"alice", "bob"};
  // This generator picks the moves and is separate from the seed given to the game, so replacing a
  // finished game does not restart the sequence of moves.
  SeededRandom drive(99);
  std::int64_t seed = 1;
  auto session = def.create(players, seed, "m", Json::object(), clock);
  std::size_t sink = 0;
  for (auto _ : state) {
    // Choosing the move is inside the timing too, including the view that most policies build to
    // read the phase.
    GameAction a = next(*session, drive);
    // When the game names a current player, that player acts. Otherwise one of the two is drawn at
    // random, and an action from the wrong one may be refused.
    const std::string& by =
        session->currentPlayer() ? *session->currentPlayer() : players[drive.nextInt(2)];
    auto r = session->apply(a, by);
    // If a move is refused while a timer runs, the virtual clock jumps to the deadline and the
    // timeout is delivered, so the game moves on without real waiting. A refusal with no timer
    // still counts as an iteration, and the next one draws again.
    if (!r.ok && session->timer().running()) {
      clock.advance(session->timer().remaining());
      session->onTimeout();
    }
    // For sessions without this interface the cast gives null and the step is skipped. For the
    // others a pending hide is carried out at once, so it does not hold up the next move.
    if (auto* f = dynamic_cast<qv::games::RevealFollowUp*>(session.get()); f && f->pendingHide()) {
      f->hideMismatch();
    }
    // Adding up the sizes gives the views and the snapshot a use, so the work of building them is
    // kept.
    sink += session->viewFor(players[0]).size() + session->viewFor(players[1]).size();
    sink += session->snapshot().size();
    if (session->isFinished()) {
      state.PauseTiming();
      // The seed goes up with each replacement, 1 for the first game and 2 for the second, so
      // successive games do not start from the same seed.
      session = def.create(players, ++seed, "m", Json::object(), clock);
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetLabel("target < 50 us per action");
}

// The list must not be empty. Listing an option twice doubles its share of the draws.
GameAction pickOf(const std::vector<GameAction>& options, SeededRandom& r) {
  return options[r.nextInt(static_cast<int>(options.size()))];
}

GameAction act(const char* type, const char* data = "{}") {
  return GameAction(type, Json::parse(data));
}

GameAction triviaNext(const GameSession& s, SeededRandom& r) {
  if (!s.currentPlayer()) return act("buzz");
  return GameAction("answer", Json{{"choice", r.nextInt(4)}});
}

GameAction q36Next(const GameSession& s, SeededRandom& r) {
  if (s.viewFor("alice")["phase"] == "optin") return act("optin", R"({"accept":true})");
  // "done" fills two of the three slots, so about two moves in three finish a question and one
  // skips it.
  return pickOf({act("done"), act("done"), act("skip")}, r);
}

GameAction valuesNext(const GameSession& s, SeededRandom& r) {
  Json v = s.viewFor("alice");
  if (v["phase"] == "optin") return act("optin", R"({"accept":true})");
  // About one draw in eight submits and the rest move a card, so the ordering gets several moves
  // before it is handed in.
  if (r.nextInt(8) == 0) return act("submit");
  const Json& cards = v["cards"];
  // Indexes 0 to 9 are drawn, so the view must hold at least ten cards. The direction is 1 or -1.
  return GameAction("move",
                    Json{{"id", cards[r.nextInt(10)]["id"]}, {"dir", r.nextBool() ? 1 : -1}});
}

GameAction storyswapNext(const GameSession& s, SeededRandom& r) {
  Json v = s.viewFor("alice");
  if (v["phase"] == "optin") return act("accept");
  if (v["phase"] == "telling") return pickOf({act("done"), act("skip")}, r);
  return pickOf({act("react", R"({"sticker":"wow"})"), act("next")}, r);
}

GameAction complimentsNext(const GameSession& s, SeededRandom& r) {
  Json v = s.viewFor("alice");
  if (v["phase"] == "optin") return act("optin", R"({"accept":true})");
  if (v["phase"] == "give") {
    // In the raw string \t and \n reach the JSON parser as escapes, so the text arrives with a
    // double space, a real tab and a real line break.
    return pickOf({act("give", R"({"text":"You always  make\ttime for\nme"})"), act("skip")}, r);
  }
  return pickOf({act("react", R"({"sticker":"gem"})"), act("pass")}, r);
}

GameAction twotruthsNext(const GameSession& s, SeededRandom& r) {
  Json v = s.viewFor("alice");
  // This game spells the phase "optIn" with a capital I, unlike the "optin" of the others. The
  // comparison is exact, and with the wrong spelling the policy would fall through to "next".
  if (v["phase"] == "optIn") return act("accept");
  if (v["phase"] == "write") {
    return act(
        "submit",
        R"({"statements":["I grew up by the sea","I once met a famous chef","I have never seen snow"],"lie":1})");
  }
  if (v["phase"] == "guess") return GameAction("guess", Json{{"index", r.nextInt(3)}});
  return act("next");
}

GameAction wyrNext(const GameSession& s, SeededRandom& r) {
  Json v = s.viewFor("alice");
  if (v["phase"] == "optin") return act("optin", R"({"accept":true})");
  if (v["phase"] == "pick")
    return act("pick", r.nextBool() ? R"({"choice":"a"})" : R"({"choice":"b"})");
  return act("next");
}

GameAction knowmeNext(const GameSession& s, SeededRandom& r) {
  Json v = s.viewFor("alice");
  if (v["phase"] == "optin") return act("optin", R"({"tone":"medium"})");
  if (v["phase"] == "reveal") return act("next");
  // Opt-in and reveal are already handled, so whatever is not "answer" is treated as a guess. Both
  // moves take an index from 0 to 3.
  const char* type = v["phase"] == "answer" ? "answer" : "guess";
  return GameAction(type, Json{{"index", r.nextInt(4)}});
}

// One body serves all games. Each BENCHMARK_CAPTURE below supplies the id and the policy, and its
// second argument becomes the name shown in the results.
void BM_Action(benchmark::State& state, const char* id, NextAction next) {
  runGame(state, id, next);
}
BENCHMARK_CAPTURE(BM_Action, trivia, "trivia", triviaNext)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Action, q36, "q36", q36Next)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Action, values, "values", valuesNext)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Action, storyswap, "storyswap", storyswapNext)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Action, compliments, "compliments", complimentsNext)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Action, twotruths, "twotruths", twotruthsNext)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Action, wyr, "wyr", wyrNext)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Action, knowme, "knowme", knowmeNext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
