// The word, canvas and play games' hot paths, with their targets:
// dictionary load (< 1 ms) and lookup (< 100 ns), a word race deal
// (< 2 us), the worst size-6 jigsaw deal over 1,000 seeds (< 1 ms), one
// apply of each game (< 20 us), and snapshot + restore of a pictionary
// round at every limit (< 0.5 ms; as maps, and through JSON text), with that
// round's view size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "games_engine_canvas/canvas_definitions.h"
#include "games_engine_canvas/jigsaw_session.h"
#include "games_engine_canvas/pictionary_session.h"
#include "games_engine_play/play_definitions.h"
#include "games_engine_word/word_definitions.h"
#include "games_engine_word/wordrace_session.h"

namespace {

using qv::games::GameAction;
using qv::games::GameDefinition;
using qv::games::GameSession;
using qv::games::Json;
using qv::games::SeededRandom;
using qv::games::canvas::JigsawSession;
using qv::games::canvas::PictionarySession;
using qv::games::word::WordRaceDictionary;
using qv::games::word::WordRaceSession;

const std::vector<std::string> kPlayers = {"alice", "bob"};

void BM_DictionaryLoad(benchmark::State& state) {
  for (auto _ : state) {
    WordRaceDictionary d(WordRaceSession::dictionaryText());
    benchmark::DoNotOptimize(d.words().size());
  }
  state.SetLabel("target < 1 ms");
}
BENCHMARK(BM_DictionaryLoad)->Unit(benchmark::kMicrosecond);

void BM_DictionaryLookup(benchmark::State& state) {
  const auto& dict = WordRaceSession::dictionary();
  // Half hits, half misses of the same lengths.
  std::vector<std::string> probes;
  for (std::size_t i = 0; i < dict.words().size(); i += 7) {
    probes.emplace_back(dict.words()[i]);
    std::string miss(dict.words()[i]);
    miss[0] = miss[0] == 'q' ? 'x' : 'q';
    probes.push_back(miss);
  }
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += dict.contains(probes[i]);
    i = (i + 1) % probes.size();
  }
  benchmark::DoNotOptimize(hits);
  state.SetLabel("target < 100 ns");
}
BENCHMARK(BM_DictionaryLookup);

void BM_WordRaceDeal(benchmark::State& state) {
  qv::base::VirtualClock clock;
  (void)WordRaceSession::dictionary();
  std::int64_t seed = 1;
  for (auto _ : state) {
    WordRaceSession s(kPlayers, seed++, clock);
    benchmark::DoNotOptimize(s.tiles().data());
  }
  state.SetLabel("target < 2 us (a whole new session)");
}
BENCHMARK(BM_WordRaceDeal);

void BM_JigsawDealWorstOf1000(benchmark::State& state) {
  qv::base::VirtualClock clock;
  // Each seed's fastest run over the iterations, so that a preempted run
  // on a busy machine does not pass for a slow deal; the figure is the
  // slowest seed.
  std::vector<double> bestUs(1000, 1e18);
  for (auto _ : state) {
    for (std::int64_t seed = 1; seed <= 1000; ++seed) {
      auto t0 = std::chrono::steady_clock::now();
      JigsawSession s(kPlayers, seed, 6, clock);
      benchmark::DoNotOptimize(s.sceneSeed());
      auto us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      auto& b = bestUs[static_cast<std::size_t>(seed - 1)];
      b = std::min(b, us);
    }
  }
  state.counters["worst_deal_us"] = *std::max_element(bestUs.begin(), bestUs.end());
  state.SetLabel("per 1,000 size-6 deals; target worst < 1000 us");
}
BENCHMARK(BM_JigsawDealWorstOf1000)->Unit(benchmark::kMillisecond);

const GameDefinition& definitionOf(const std::string& id) {
  for (auto list : {qv::games::word::wordDefinitions(), qv::games::canvas::canvasDefinitions(),
                    qv::games::play::playDefinitions()}) {
    for (const auto* d : list) {
      if (d->id == id) return *d;
    }
  }
  std::abort();
}

// One typical action of each game, applied on the host; a finished game is
// replaced outside the timing.
GameAction typicalAction(const std::string& id, const GameSession& s, SeededRandom& rng) {
  if (id == "hangman")
    return GameAction("guess",
                      Json{{"letter", std::string(1, static_cast<char>('a' + rng.nextInt(26)))}});
  if (id == "wordrace") return GameAction("submit", Json{{"word", "stone"}});
  if (id == "pictionary") {
    Json p = Json::array();
    for (int i = 0; i < 16; ++i) p.push_back(rng.nextInt(1001));
    return GameAction("stroke", Json{{"c", 1}, {"w", 1}, {"new", true}, {"p", p}});
  }
  if (id == "jigsaw")
    return GameAction("move", Json{{"piece", rng.nextInt(16)}, {"x", 400}, {"y", 400}});
  if (id == "escape") return GameAction("submit", Json{{"answer", {1, 2, 3, 4}}});
  (void)s;
  return GameAction("ready");
}

void BM_Apply(benchmark::State& state, const std::string& id) {
  qv::base::VirtualClock clock;
  const auto& def = definitionOf(id);
  SeededRandom rng(5);
  std::int64_t seed = 1;
  auto session = def.create(kPlayers, seed, "", Json::object(), clock);
  bool full = false;
  for (auto _ : state) {
    if (session->isFinished() || full) {
      state.PauseTiming();
      session = def.create(kPlayers, ++seed, "", Json::object(), clock);
      state.ResumeTiming();
    }
    auto by = session->currentPlayer().value_or(kPlayers[static_cast<std::size_t>(rng.nextInt(2))]);
    auto r = session->apply(typicalAction(id, *session, rng), by);
    full = r.reason == "limit";
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel("target < 20 us");
}
BENCHMARK_CAPTURE(BM_Apply, hangman, std::string("hangman"));
BENCHMARK_CAPTURE(BM_Apply, wordrace, std::string("wordrace"));
BENCHMARK_CAPTURE(BM_Apply, pictionary, std::string("pictionary"));
BENCHMARK_CAPTURE(BM_Apply, jigsaw, std::string("jigsaw"));
BENCHMARK_CAPTURE(BM_Apply, escape, std::string("escape"));
BENCHMARK_CAPTURE(BM_Apply, rhythm, std::string("rhythm"));

// A round at every limit: 64-character ids, 60 strokes of 1000 points at
// the widest coordinates, 40 guesses of 40 units of two-byte letters.
void fillPictionary(PictionarySession& s, const std::vector<std::string>& players) {
  for (int i = 0; i < 60; ++i) {
    Json p = Json::array();
    for (int k = 0; k < (i < 40 ? 34 : 32); ++k) p.push_back(1000);
    s.apply(GameAction("stroke", Json{{"c", 5}, {"w", 2}, {"new", true}, {"p", p}}), s.drawer());
  }
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\u0436";
  const std::string& guesser = s.drawer() == players[0] ? players[1] : players[0];
  for (int i = 0; i < 40; ++i) s.apply(GameAction("guess", Json{{"text", wide}}), guesser);
}

void BM_PictionarySnapshotRestoreAtLimits(benchmark::State& state) {
  qv::base::VirtualClock clock;
  const std::vector<std::string> players = {std::string(64, 'a'), std::string(64, 'b')};
  PictionarySession s(players, 3, clock);
  fillPictionary(s, players);
  for (auto _ : state) {
    std::string text = s.snapshot().dump();
    PictionarySession fresh(players, 0, clock);
    fresh.restore(Json::parse(text));
    benchmark::DoNotOptimize(fresh.rng().state());
  }
  state.counters["view_bytes"] = static_cast<double>(s.viewFor(players[1]).dump().size());
  state.counters["snapshot_bytes"] = static_cast<double>(s.snapshot().dump().size());
  state.SetLabel("snapshot text, parse and restore into a fresh session; target < 0.5 ms");
}
BENCHMARK(BM_PictionarySnapshotRestoreAtLimits)->Unit(benchmark::kMicrosecond);

// The same without the text: the map the controller stores, restored.
void BM_PictionarySnapshotRestoreMapsAtLimits(benchmark::State& state) {
  qv::base::VirtualClock clock;
  const std::vector<std::string> players = {std::string(64, 'a'), std::string(64, 'b')};
  PictionarySession s(players, 3, clock);
  fillPictionary(s, players);
  for (auto _ : state) {
    Json snap = s.snapshot();
    PictionarySession fresh(players, 0, clock);
    fresh.restore(snap);
    benchmark::DoNotOptimize(fresh.rng().state());
  }
  state.SetLabel("snapshot map restored into a fresh session; target < 0.5 ms");
}
BENCHMARK(BM_PictionarySnapshotRestoreMapsAtLimits)->Unit(benchmark::kMicrosecond);


// The parts of the text round trip, to see where its time goes: building
// the snapshot, writing it as text, parsing the text, restoring the map.
void BM_PictionaryRoundTripParts(benchmark::State& state) {
  qv::base::VirtualClock clock;
  const std::vector<std::string> players = {std::string(64, 'a'), std::string(64, 'b')};
  PictionarySession s(players, 3, clock);
  fillPictionary(s, players);
  const Json snap = s.snapshot();
  const std::string text = snap.dump();
  const auto part = state.range(0);
  for (auto _ : state) {
    if (part == 0) {
      Json j = s.snapshot();
      benchmark::DoNotOptimize(j);
    } else if (part == 1) {
      std::string t = snap.dump();
      benchmark::DoNotOptimize(t);
    } else if (part == 2) {
      Json j = Json::parse(text);
      benchmark::DoNotOptimize(j);
    } else {
      PictionarySession fresh(players, 0, clock);
      fresh.restore(snap);
      benchmark::DoNotOptimize(fresh.rng().state());
    }
  }
  constexpr const char* kParts[] = {"snapshot", "dump", "parse", "restore into a fresh session"};
  state.SetLabel(kParts[part]);
}
BENCHMARK(BM_PictionaryRoundTripParts)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
