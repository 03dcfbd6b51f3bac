/*
 * Looks up how a game's stage event is to be shown, in one constant table keyed by game id and
 * then by event. The table is built on the first lookup, and its rows pass through withEnds, which
 * adds the shared win and lose beats. A lookup that fails at either level gives nullopt, which the
 * choreographer takes as no beat to stage.
 */
#include "games_ui/stage/hero/hero_profiles.h"

#include <map>
#include <string>

namespace qv::stage {
namespace {

using HG = HeroGlyph;
using SE = StageEvent;

// The defaults describe a plain beat, so a table row names just the flags that differ. Designated
// initialisers must follow this member order.
struct BeatFlags {
  bool grand = false, counted = false, silent = false, plate = true;
};

HeroBeat beat(HG glyph, bool good, int delayMs, double intensity, BeatFlags f,
              std::optional<SE> yieldTo = std::nullopt) {
  return HeroBeat{glyph, good, delayMs, intensity, f.grand, f.counted, f.silent, f.plate, yieldTo};
}

const HeroBeat kWin = beat(HG::crown, true, 0, 1.0, {.grand = true});
const HeroBeat kLose = beat(HG::cross, false, 0, 0.45, {});

using Profile = std::map<SE, HeroBeat>;

// emplace leaves an existing key alone, so a row with its own win or lose beat would keep it. With
// `lose` false a loss has no beat, as for q36.
Profile withEnds(Profile p, bool lose = true) {
  p.emplace(SE::win, kWin);
  if (lose) p.emplace(SE::lose, kLose);
  return p;
}

// std::less<> lets find take a string_view without building a std::string.
const std::map<std::string, Profile, std::less<>>& table() {
  // A lookup from another file's static initialiser could copy kWin and kLose before they are set.
  static const std::map<std::string, Profile, std::less<>> map = {
      {"trivia",
       withEnds({{SE::hit, beat(HG::check, true, 240, 0.85, {.grand = true, .counted = true})},
                 {SE::miss, beat(HG::cross, false, 140, 0.6, {.counted = true})}})},
      {"knowme", withEnds({{SE::reveal, beat(HG::spark, true, 320, 0.75, {.grand = true})}})},
      {"values", withEnds({{SE::reveal, beat(HG::heart, true, 320, 0.75, {.grand = true})}})},
      {"wyr",
       withEnds({{SE::reveal, beat(HG::bubble, true, 300, 0.7, {}, SE::combo)},
                 {SE::combo, beat(HG::heart, true, 80, 1.0, {.grand = true, .counted = true})}})},
      {"twotruths",
       withEnds({{SE::hit, beat(HG::check, true, 260, 0.9, {.grand = true, .counted = true})},
                 {SE::miss, beat(HG::cross, false, 180, 0.6, {.counted = true})}})},
      {"q36", withEnds({{SE::move, beat(HG::bubble, true, 0, 0.4, {})}}, false)},
      {"compliments", withEnds({{SE::move, beat(HG::heart, true, 120, 0.55, {})}}, false)},
      {"storyswap", withEnds({{SE::move, beat(HG::quill, true, 100, 0.5, {})}}, false)},
      {"pictionary",
       withEnds({{SE::reveal, beat(HG::brush, true, 260, 0.7, {.grand = true}, SE::hit)},
                 {SE::hit, beat(HG::check, true, 200, 0.95, {.grand = true, .counted = true})}})},
      {"rhythm",
       withEnds({{SE::hit, beat(HG::pad, true, 0, 0.3, {.counted = true, .plate = false})},
                 {SE::combo, beat(HG::spark, true, 0, 0.9, {.grand = true})},
                 {SE::miss, beat(HG::cross, false, 0, 0.7, {.counted = true, .silent = true})},
                 {SE::milestone, beat(HG::crown, true, 0, 0.8, {.grand = true})}})},
      {"cook", withEnds({})},
  };
  return map;
}

}  // namespace

std::optional<HeroBeat> HeroProfiles::of(std::string_view gameId, StageEvent event) {
  const auto& map = table();
  const auto game = map.find(gameId);
  if (game == map.end()) return std::nullopt;
  const auto it = game->second.find(event);
  if (it == game->second.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv::stage
