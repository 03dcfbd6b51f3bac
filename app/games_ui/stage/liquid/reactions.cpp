/*
 * Turns a stage event into a reaction kind, a kind into its score of impulses, burst, haptic and
 * sound, and a sound cue into timed beats. A game's overrides are tried before the general streak
 * rules. The tables are function-local statics built on first use and then only read, so the
 * references handed out stay valid while the program runs.
 */
#include "games_ui/stage/liquid/reactions.h"

#include <array>
#include <map>

namespace qv::stage {
namespace {

using IK = ImpulseKind;
using RT = ReactionTone;

ReactionImpulse imp(double dx, double dy, double s, IK k, int delay, RT tone) {
  return {dx, dy, s, k, delay, tone};
}

// The fourteen slots are filled by kind, so the order of the statements is free, but each kind's
// number must stay below 14. A kind left out would keep a default spec with no impulses and no
// sound. A new kind needs the size raised here and in ReactionSpec::of.
std::array<ReactionSpec, 14> buildTable() {
  std::array<ReactionSpec, 14> t;
  auto at = [&](ReactionKind k) -> ReactionSpec& { return t[static_cast<std::size_t>(k)]; };
  at(ReactionKind::touch) = {{imp(0, 0, 0.55, IK::ring, 0, RT::accent)}, std::nullopt,
                             HapticPattern::none, SoundCue::none};
  at(ReactionKind::opponentMove) = {
      {imp(0, 0, 0.85, IK::ring, 0, RT::soft), imp(0, 0, 0.5, IK::bump, 140, RT::accent)},
      std::nullopt, HapticPattern::soft, SoundCue::tap};
  at(ReactionKind::good) = {{imp(0, 0, 1.0, IK::bump, 0, RT::good),
                             imp(-0.07, -0.05, 0.6, IK::ring, 90, RT::good),
                             imp(0.07, -0.05, 0.6, IK::ring, 140, RT::good)},
                            std::nullopt, HapticPattern::doubled, SoundCue::good};
  at(ReactionKind::bad) = {
      {imp(0, 0, 1.1, IK::bump, 0, RT::bad), imp(0, 0, 0.6, IK::bump, 180, RT::bad)}, std::nullopt,
      HapticPattern::heavy, SoundCue::bad};
  at(ReactionKind::nearMiss) = {
      {imp(0, 0, 0.7, IK::ring, 0, RT::soft), imp(0.05, 0.03, 0.4, IK::ring, 110, RT::soft)},
      std::nullopt, HapticPattern::light, SoundCue::near};
  at(ReactionKind::streak1) = {
      {imp(0, 0, 0.9, IK::bump, 0, RT::good), imp(0, 0, 0.6, IK::ring, 120, RT::accent)}, std::string("ribbon"),
      HapticPattern::doubled, SoundCue::streak1};
  // The two side rings share a delay of 100 ms, so they start together; the last ring follows at
  // 220.
  at(ReactionKind::streak2) = {
      {imp(0, 0, 1.0, IK::bump, 0, RT::good), imp(-0.1, 0, 0.7, IK::ring, 100, RT::accent),
       imp(0.1, 0, 0.7, IK::ring, 100, RT::accent), imp(0, 0.08, 0.6, IK::ring, 220, RT::good)},
      std::string("ribbon"), HapticPattern::triple, SoundCue::streak2};
  // Delays step by 90 ms, so the four rings open one after another around the central bump instead
  // of at once.
  at(ReactionKind::streak3) = {
      {imp(0, 0, 1.2, IK::bump, 0, RT::good), imp(-0.14, -0.06, 0.9, IK::ring, 90, RT::accent),
       imp(0.14, -0.06, 0.9, IK::ring, 180, RT::accent), imp(-0.08, 0.1, 0.8, IK::ring, 270, RT::good),
       imp(0.08, 0.1, 0.8, IK::ring, 360, RT::good)},
      std::string("fireworks"), HapticPattern::triple, SoundCue::streak3};
  // The offset counts from the reaction point: from the centre at 0.5 the ring lands at y 0.25.
  at(ReactionKind::turnStart) = {{imp(0, -0.25, 0.8, IK::ring, 0, RT::accent)}, std::nullopt,
                                 HapticPattern::none, SoundCue::none};
  at(ReactionKind::timeoutWarning) = {
      {imp(0, 0, 0.7, IK::ring, 0, RT::bad), imp(0, 0, 0.5, IK::ring, 300, RT::bad)}, std::nullopt,
      HapticPattern::none, SoundCue::none};
  // No cue here, so ReactionPlayer::play stays silent for a win and leaves its last sound time
  // untouched.
  at(ReactionKind::win) = {
      {imp(0, 0, 1.2, IK::bump, 0, RT::good), imp(-0.2, -0.1, 1.0, IK::ring, 350, RT::accent),
       imp(0.2, -0.1, 1.0, IK::ring, 700, RT::accent), imp(0, 0.15, 1.0, IK::ring, 1050, RT::good)},
      std::nullopt, HapticPattern::triple, SoundCue::none};
  at(ReactionKind::lose) = {
      {imp(0, 0, 1.2, IK::bump, 0, RT::bad), imp(0, 0.1, 0.7, IK::ring, 500, RT::bad)}, std::nullopt,
      HapticPattern::heavy, SoundCue::none};
  at(ReactionKind::draw) = {
      {imp(-0.08, 0, 0.7, IK::ring, 0, RT::soft), imp(0.08, 0, 0.7, IK::ring, 260, RT::soft)},
      std::nullopt, HapticPattern::light, SoundCue::none};
  at(ReactionKind::neutral) = {{imp(0, 0, 0.5, IK::ring, 0, RT::soft)}, std::nullopt,
                               HapticPattern::none, SoundCue::none};
  return t;
}

using SE = StageEvent;
using RK = ReactionKind;
using Overrides = std::map<SE, RK>;

// Only differences are listed. A game with an empty map behaves like one that is absent: both fall
// through to Reactions::kindOf. The keys view string literals, which outlive the map.
const std::map<std::string_view, Overrides>& overrides() {
  static const std::map<std::string_view, Overrides> map = {
      {"memory", {{SE::miss, RK::nearMiss}}},
      {"tictactoe", {{SE::move, RK::touch}}},
      {"trivia", {}},
      {"battleship", {{SE::miss, RK::nearMiss}, {SE::combo, RK::streak2}}},
      {"maze", {{SE::move, RK::touch}, {SE::milestone, RK::good}}},
      {"cardduel", {{SE::move, RK::touch}}},
      {"liarsdice", {{SE::move, RK::touch}, {SE::reveal, RK::nearMiss}}},
      {"wordrace", {}},
      {"hangman", {}},
      {"knowme", {{SE::reveal, RK::good}, {SE::match, RK::streak1}}},
      {"q36", {{SE::move, RK::neutral}, {SE::miss, RK::neutral}}},
      {"compliments", {{SE::move, RK::good}, {SE::miss, RK::neutral}}},
      {"twotruths", {{SE::move, RK::touch}}},
      {"values", {{SE::reveal, RK::good}, {SE::match, RK::streak1}}},
      {"wyr", {{SE::reveal, RK::good}, {SE::combo, RK::streak3}}},
      {"storyswap", {{SE::move, RK::good}, {SE::miss, RK::neutral}}},
      {"jigsaw", {{SE::move, RK::good}, {SE::milestone, RK::streak2}}},
      {"pictionary", {}},
      {"escape", {{SE::milestone, RK::streak1}}},
      {"rhythm", {{SE::hit, RK::touch}, {SE::miss, RK::neutral}, {SE::milestone, RK::streak1}}},
      {"cook", {}},
  };
  return map;
}

}  // namespace

const ReactionSpec& ReactionSpec::of(ReactionKind kind) {
  static const std::array<ReactionSpec, 14> table = buildTable();
  // at() throws on a number past the table rather than reading beyond it.
  return table.at(static_cast<std::size_t>(kind));
}

// Lets a caller silence a reaction without testing for null; StageLiquid::onHit swaps it in when a
// board does the work itself.
const ReactionSpec& ReactionSpec::empty() {
  static const ReactionSpec none;
  return none;
}

ReactionKind Reactions::kindOf(StageEvent event, int streak) noexcept {
  switch (event) {
    case SE::hit:
    case SE::match:
      // StageLiquid::onHit counts the hit before asking, so a first hit arrives as 1 and gives
      // good; 2 gives streak1, 3 and 4 streak2, 5 and up streak3.
      return streak >= 5 ? RK::streak3 : streak >= 3 ? RK::streak2 : streak == 2 ? RK::streak1 : RK::good;
    case SE::combo:
      // A combo never falls below streak1, even with a streak of 0.
      return streak >= 5 ? RK::streak3 : streak >= 3 ? RK::streak2 : RK::streak1;
    case SE::miss: return RK::bad;
    case SE::nearMiss: return RK::nearMiss;
    case SE::turnStart: return RK::turnStart;
    case SE::timeoutWarning:
    case SE::timeout: return RK::timeoutWarning;
    case SE::win: return RK::win;
    case SE::lose: return RK::lose;
    case SE::draw: return RK::draw;
    // Takes moves, reveals, milestones and round starts among others; onHit later drops a local
    // neutral unless it is one of the first three.
    default: return RK::neutral;
  }
}

ReactionKind GameReactions::kindFor(std::string_view gameId, StageEvent event,
                                    int streak) noexcept {
  const auto& map = overrides();
  if (const auto game = map.find(gameId); game != map.end()) {
    // An override is returned as it stands and ignores the streak: a battleship combo gives
    // streak2 at a streak of 1 or 9.
    if (const auto it = game->second.find(event); it != game->second.end()) return it->second;
  }
  return Reactions::kindOf(event, streak);
}

const std::vector<ReactionBeat>& scheduleOf(SoundCue cue) {
  using S = ReactionSound;
  // Times count from the start of the cue, not from the beat before: streak3 taps every 70 ms up
  // to 280, then sounds win at 400.
  static const std::vector<ReactionBeat> none, tap = {{0, S::tap}},
                                               good = {{0, S::tap}, {110, S::tap}},
                                               bad = {{0, S::win}},
                                               streak1 = {{0, S::tap}, {90, S::tap}, {180, S::tap}},
                                               streak2 = {{0, S::tap}, {80, S::tap}, {160, S::tap},
                                                          {240, S::tap}},
                                               streak3 = {{0, S::tap},   {70, S::tap},
                                                          {140, S::tap}, {210, S::tap},
                                                          {280, S::tap}, {400, S::win}},
                                               warn = {{0, S::tap}, {140, S::tick}};
  switch (cue) {
    case SoundCue::tap:
    case SoundCue::near: return tap;
    case SoundCue::good: return good;
    case SoundCue::bad: return bad;
    case SoundCue::streak1: return streak1;
    case SoundCue::streak2: return streak2;
    case SoundCue::streak3: return streak3;
    case SoundCue::warn: return warn;
    case SoundCue::none: break;
  }
  return none;
}

}  // namespace qv::stage
