// How the liquid stage answers a game's moments: the reaction kind of a
// moment (per game where a game differs), and each kind's small score of
// liquid impulses, particle burst, sound and haptic pattern.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

enum class SoundCue { none, tap, good, bad, near, streak1, streak2, streak3, warn };
enum class HapticPattern { none, light, heavy, doubled, triple, soft };

struct ReactionImpulse {
  double dx = 0, dy = 0;  // from the reaction point, stage fractions
  double strength = 0;
  ImpulseKind kind = ImpulseKind::ring;
  int delay = 0;  // ms
  ReactionTone tone = ReactionTone::accent;
};

struct ReactionSpec {
  std::vector<ReactionImpulse> impulses;
  std::optional<std::string> burst;  // a particle recipe's name
  HapticPattern haptic = HapticPattern::none;
  SoundCue sound = SoundCue::none;

  static const ReactionSpec& of(ReactionKind kind);
  static const ReactionSpec& empty();
};

struct Reactions {
  static ReactionKind kindOf(StageEvent event, int streak) noexcept;
};

struct GameReactions {
  // The game's own kind for a moment, else Reactions::kindOf.
  static ReactionKind kindFor(std::string_view gameId, StageEvent event, int streak) noexcept;
};

// The sounds of a cue as (ms after the first, sound) pairs; `win` is the
// alert, `tick` the countdown tick, `tap` the click.
enum class ReactionSound { tap, win, tick };
struct ReactionBeat {
  int atMs;
  ReactionSound sound;
};
const std::vector<ReactionBeat>& scheduleOf(SoundCue cue);

}  // namespace qv::stage
