#pragma once
// Recorded cook matches: the level, seed, difficulty and flags and both
// chefs' input per tick, as a text file, and the golden record of what the
// simulation made of them (per-tick snapshot hashes and the result map).
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "games_engine_cook/sim/cook_sim.h"

namespace qv::games::cook::testing {

struct CookTrace {
  std::string level = "bistro-01";
  std::int64_t seed = 1;
  std::string diff = "normal";
  bool endless = false;
  bool competitive = false;
  int ticks = 0;
  // Input changes: from tick on (before that tick's step) both chefs use
  // these until the next change.
  struct Change {
    int tick = 0;
    std::array<CookInput, 2> inputs;
  };
  std::vector<Change> changes;

  // Text form: "key value" header lines, then "tick dx0 dy0 b0 dx1 dy1 b1".
  std::string toText() const;
  static std::optional<CookTrace> parse(const std::string& text);

  // Seeded random play: sticks held for a while, taps, held work, dashes,
  // throws and emotes, for ticks ticks.
  static CookTrace random(std::string level, std::int64_t seed, std::string diff, bool endless,
                          bool competitive, int ticks, std::uint32_t inputSeed);
  // Two partner bots play, and their inputs are recorded.
  static CookTrace bots(std::string level, std::int64_t seed, std::string diff, bool endless,
                        bool competitive, int ticks, std::uint32_t botSeed);
};

struct CookRun {
  std::vector<std::uint32_t> hashes;  // fnv32 of the snapshot after each tick
  std::string result;                 // resultJson after the last tick
};

// Plays a trace on a fresh kitchen (stopping when the match ends).
CookRun play(const CookTrace& trace);
// The golden text of a run: the header, the hashes (eight a line) and the
// result.
std::string goldenText(const CookTrace& trace, const CookRun& run);

}  // namespace qv::games::cook::testing
