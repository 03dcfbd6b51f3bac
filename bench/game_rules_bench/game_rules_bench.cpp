// The grid and card games' rules as the host runs them, with their targets:
// random actions, each followed by a snapshot restored into a second
// session (>= 100,000 steps a second per game; as maps, and through JSON
// text as the server mirror stores them), and the battleship fill at its
// hardest (< 5 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "games_engine_card/cardduel/cardduel_session.h"
#include "games_engine_card/liarsdice/liarsdice_session.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_engine_grid/battleship/battleship_session.h"
#include "games_engine_grid/maze/maze_session.h"
#include "games_engine_grid/memory_session.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/tictactoe/tictactoe_session.h"

namespace {

using qv::games::GameAction;
using qv::games::GameDefinition;
using qv::games::GameSession;
using qv::games::Json;
using qv::games::SeededRandom;
namespace grid = qv::games::grid;
namespace card = qv::games::card;

const std::vector<std::string> kPlayers = {"alice", "bob"};

const GameDefinition& definitionOf(const std::string& id) {
  for (const auto& list : {grid::gridDefinitions(), card::cardDefinitions()}) {
    for (const auto* d : list) {
      if (d->id == id) return *d;
    }
  }
  std::abort();
}

std::size_t seatOf(const GameSession& s) {
  auto turn = s.currentPlayer();
  return turn && *turn == s.players()[1] ? 1 : 0;
}

// One likely move of the game, read from the session without a view, as a
// player would make it.
GameAction actionFor(const GameSession& s, SeededRandom& rng) {
  if (const auto* m = dynamic_cast<const grid::MemoryMatchSession*>(&s)) {
    return GameAction("flip", Json{{"index", rng.nextInt(static_cast<int>(m->faces().size()))}});
  }
  if (const auto* t = dynamic_cast<const grid::TictactoeSession*>(&s)) {
    const auto& cells = t->cells();
    int i = rng.nextInt(static_cast<int>(cells.size()));
    for (std::size_t k = 0; k < cells.size() && cells[static_cast<std::size_t>(i)] != 0; ++k) {
      i = (i + 1) % static_cast<int>(cells.size());
    }
    if (t->forced() && cells.size() == 81 && i / 9 != *t->forced()) {
      i = *t->forced() * 9 + rng.nextInt(9);
    }
    return GameAction("place", Json{{"index", i}});
  }
  if (const auto* b = dynamic_cast<const grid::BattleshipSession*>(&s)) {
    if (!b->inBattle()) return GameAction(rng.nextBool() ? "auto" : "ready");
    return GameAction("shoot", Json{{"row", rng.nextInt(10)}, {"col", rng.nextInt(10)}});
  }
  if (dynamic_cast<const grid::MazeSession*>(&s)) {
    const int pick = rng.nextInt(10);
    if (pick == 0) return GameAction("next");
    return GameAction(
        pick == 1 ? "hint" : "move",
        Json{{"dir", grid::MazeSession::kLetters[static_cast<std::size_t>(rng.nextInt(4))]}});
  }
  if (const auto* d = dynamic_cast<const card::CardDuelSession*>(&s)) {
    const auto& hand = d->side(seatOf(s)).hand;
    if (hand.empty() || rng.nextInt(4) == 0) return GameAction("end");
    return GameAction("play", Json{{"hand", rng.nextInt(static_cast<int>(hand.size()))},
                                   {"lane", rng.nextInt(3)}});
  }
  const auto& dice = dynamic_cast<const card::LiarsDiceSession&>(s);
  const auto& bid = dice.standingBid();
  if (bid && rng.nextInt(3) == 0) return GameAction("call");
  const std::int64_t count = bid ? bid->count + (bid->face == 6 ? 1 : 0) : 1;
  const std::int64_t face = bid && bid->face < 6 ? bid->face + 1 : 1 + rng.nextInt(6);
  return GameAction("bid", Json{{"count", count}, {"face", face}});
}

// A host's game: the player on turn acts (any seat when none is), the
// turn timer sometimes runs out, a pending reveal is taken away.
struct HostGame {
  explicit HostGame(const std::string& id) : def(definitionOf(id)) { next(); }

  void next() {
    live = def.create(kPlayers, seed++, "", Json::object(), clock);
    stored = def.create(kPlayers, 0, "", Json::object(), clock);
  }

  void step() {
    if (auto* f = dynamic_cast<qv::games::RevealFollowUp*>(live.get()); f && f->pendingHide()) {
      f->hideMismatch();
    } else if (rng.nextInt(20) == 0) {
      clock.advance(live->timer().remaining());
      benchmark::DoNotOptimize(live->onTimeout());
    } else {
      const auto& by = kPlayers[live->currentPlayer() ? seatOf(*live)
                                                      : static_cast<std::size_t>(rng.nextInt(2))];
      benchmark::DoNotOptimize(live->apply(actionFor(*live, rng), by));
    }
  }

  const GameDefinition& def;
  qv::base::VirtualClock clock;
  SeededRandom rng{17};
  std::int64_t seed = 1;
  std::unique_ptr<GameSession> live;
  std::unique_ptr<GameSession> stored;
};

void BM_StepSnapshotRestore(benchmark::State& state, const std::string& id) {
  HostGame g(id);
  for (auto _ : state) {
    if (g.live->isFinished()) {
      state.PauseTiming();
      g.next();
      state.ResumeTiming();
    }
    g.step();
    g.stored->restore(g.live->snapshot());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("action + snapshot + restore; target >= 100,000 a second");
}

void BM_StepSnapshotTextRestore(benchmark::State& state, const std::string& id) {
  HostGame g(id);
  for (auto _ : state) {
    if (g.live->isFinished()) {
      state.PauseTiming();
      g.next();
      state.ResumeTiming();
    }
    g.step();
    g.stored->restore(Json::parse(g.live->snapshot().dump()));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("action + snapshot as JSON text + parse + restore");
}

#define QV_GAME_BENCH(name)                                            \
  BENCHMARK_CAPTURE(BM_StepSnapshotRestore, name, std::string(#name)); \
  BENCHMARK_CAPTURE(BM_StepSnapshotTextRestore, name, std::string(#name))
QV_GAME_BENCH(memory);
QV_GAME_BENCH(tictactoe);
QV_GAME_BENCH(battleship);
QV_GAME_BENCH(maze);
QV_GAME_BENCH(cardduel);
QV_GAME_BENCH(liarsdice);

// The hardest fill a legal board asks for: the carrier to place around the
// four other ships laid where they leave it the fewest places (45 of the
// 200 lines of five), over 1,000 seeds; each seed's fastest run counts,
// so that a preempted run on a busy machine does not pass for a slow fill.
// The figure is the slowest seed. A whole fleet from nothing is the other
// half.
void BM_AutoFillWorstOf1000(benchmark::State& state) {
  qv::base::VirtualClock clock;
  const bool crowded = state.range(0) == 1;
  std::vector<double> bestUs(1000, 1e18);
  for (auto _ : state) {
    for (std::int64_t seed = 1; seed <= 1000; ++seed) {
      grid::BattleshipSession s(kPlayers, seed, clock);
      if (crowded) {
        const int ships[][4] = {{1, 0, 4, 0}, {2, 4, 6, 1}, {3, 5, 5, 0}, {4, 4, 0, 1}};
        for (const auto& p : ships) {
          s.apply(
              GameAction(
                  "place",
                  Json{{"ship", p[0]}, {"row", p[1]}, {"col", p[2]}, {"horizontal", p[3] == 1}}),
              "alice");
        }
      }
      auto t0 = std::chrono::steady_clock::now();
      s.autoFill(0);
      auto us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      benchmark::DoNotOptimize(s.fleetOf(0).data());
      auto& b = bestUs[static_cast<std::size_t>(seed - 1)];
      b = std::min(b, us);
    }
  }
  state.counters["worst_fill_us"] = *std::max_element(bestUs.begin(), bestUs.end());
  state.SetLabel(crowded ? "carrier around four ships; target worst < 5000 us"
                         : "whole fleet; target worst < 5000 us");
}
BENCHMARK(BM_AutoFillWorstOf1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
