// Which shader effects the stage plays at each kind of moment, per visual
// style, with per-game variations; the touch trail of each style; and the
// particle recipe of each game's stage events. The tables are constants;
// effect names are the effects engine's catalogue names.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game_fx/fx_decisions.h"
#include "game_fx/fx_descriptor.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct FxStep {
  std::string name;
  FxTone tone = FxTone::mine;
  double intensity = 0;
  double offsetX = 0, offsetY = 0;
  int delayMs = 0;
  std::optional<double> size;
  fx::FxQuality minQuality = fx::FxQuality::low;
  std::optional<std::set<LiquidStyle>> styles;
  std::map<std::string, double> params;
  bool centred = false;
  int holdMs = 0;

  friend bool operator==(const FxStep&, const FxStep&) = default;
};

using FxStepList = std::vector<FxStep>;

struct FxGameMap {
  std::map<FxMoment, FxStepList> moments;  // replaces the style's list
  std::map<FxMoment, FxStepList> extra;    // appended
  std::optional<std::string> trail;
};

class FxMap {
 public:
  // None: the map declines the moment (the caller may play its own
  // fallback); empty: handled, nothing plays.
  static std::optional<FxStepList> resolve(std::optional<LiquidStyle> style,
                                           std::string_view gameId, FxMoment moment,
                                           fx::FxQuality quality, bool calm = false);
  static std::optional<std::string> trailFor(std::optional<LiquidStyle> style,
                                             std::string_view gameId);
  // Every effect name of the 14 moments and the trail, first seen first.
  static std::vector<std::string> effectsFor(std::optional<LiquidStyle> style,
                                             std::string_view gameId, fx::FxQuality quality);

  // Empty until the decisions file has loaded.
  static const fx::FxDecisions& decisions();
  static void setDecisions(fx::FxDecisions decisions);
  static bool allowed(std::string_view name);

  // Flashes (one-shot steps of a flashing effect) at least 340 ms apart;
  // the list sorted by delay.
  static void spaceFlashes(FxStepList& sorted);

  static const std::map<FxMoment, FxStepList>* styleTable(LiquidStyle style);
  static const FxGameMap* gameTable(std::string_view gameId);
};

class GameFxMaps {
 public:
  static constexpr const char* kRevealDefault = "bloom";
  static constexpr const char* kMilestoneDefault = "embers";
  // The game's entry, else the pack's, else the defaults; an empty name
  // means no burst.
  static std::optional<std::string> recipeFor(std::string_view gameId, StageEvent event,
                                              const std::map<StageEvent, std::string>& packFx);
};

}  // namespace qv::stage
