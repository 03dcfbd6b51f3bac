// The stage's enumerations, in declaration order. Some positions and names
// are part of stored or shared formats: StyleMode, StageQuality and
// TurnVariant are stored by name; LiquidStyle positions feed seeds and
// palette choice; StageMood positions pick the flat background's tint.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qv::stage {

enum class StageEvent {
  turnStart,
  turnEnd,
  move,
  hit,
  miss,
  combo,
  match,
  nearMiss,
  timeoutWarning,
  timeout,
  win,
  lose,
  draw,
  roundStart,
  invite,
  reveal,
  milestone
};
inline constexpr int kStageEventCount = 17;

enum class StageMood { calm, tense, victory, defeat };
enum class StagePhase { playing, finished };
enum class StageOutcome { none, win, lose, draw };
enum class StageWinStyle { youWin, ko, victory };
enum class StageBannerKind { yourTurn, theirTurn, round, ready, count, go, win, lose, draw };
enum class StageEntrance { rise, drop, slideLeft, slideRight, zoom, tilt, fan, reveal };
enum class StyleMode { shuffle, pin, perGame };
enum class StageQuality { full, lite, minimal };
enum class TurnVariant { classic, banner, panels, bars, ring, duel };
enum class TurnExtra { intro, pulse, finisher };
enum class ReactionKind {
  touch,
  opponentMove,
  good,
  bad,
  nearMiss,
  streak1,
  streak2,
  streak3,
  turnStart,
  timeoutWarning,
  win,
  lose,
  draw,
  neutral
};
enum class FxMoment {
  touch,
  mine,
  opponent,
  good,
  bad,
  nearMiss,
  streak1,
  streak2,
  streak3,
  turn,
  timeoutWarn,
  win,
  lose,
  draw
};
inline constexpr int kFxMomentCount = 14;
enum class FxTone { mine, good, bad, opp };
enum class HeroGlyph { check, cross, spark, heart, bubble, quill, pad, crown, brush };
enum class LiquidStyle {
  neon,
  glass,
  paper,
  ink,
  candy,
  cosmic,
  holo,
  retro,
  stained,
  clay,
  blueprint,
  sunset,
  origami
};
inline constexpr int kLiquidStyleCount = 13;
enum class ChoreoRole { mine, good, bad, opponent };
enum class ChoreoMove { jolt, pop, pulse };
enum class MemoryCardState { down, up, matched, mismatch };

// Names as stored and as the rules tables spell them.
std::string_view nameOf(StageEvent e) noexcept;
std::string_view nameOf(StyleMode m) noexcept;
std::string_view nameOf(StageQuality q) noexcept;
std::string_view nameOf(TurnVariant v) noexcept;
std::string_view nameOf(TurnExtra e) noexcept;
std::string_view nameOf(LiquidStyle s) noexcept;

// The value named exactly so, else none.
std::optional<StyleMode> styleModeNamed(std::string_view name) noexcept;
std::optional<StageQuality> stageQualityNamed(std::string_view name) noexcept;
std::optional<TurnVariant> turnVariantNamed(std::string_view name) noexcept;
std::optional<StageEvent> stageEventNamed(std::string_view name) noexcept;

// The particle budget each quality carries.
struct QualityBudget {
  int maxParticles;
  double countFactor;
};
constexpr QualityBudget budgetOf(StageQuality q) noexcept {
  switch (q) {
    case StageQuality::full:
      return {600, 1.0};
    case StageQuality::lite:
      return {250, 0.5};
    case StageQuality::minimal:
      break;
  }
  return {80, 0.2};
}

}  // namespace qv::stage
