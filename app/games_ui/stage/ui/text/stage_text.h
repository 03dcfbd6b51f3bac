// The stage's announcer texts (whose turn it is, the round, the countdown,
// the finish) and the labels of the turn display choices. Only the round
// and the other player's turn go through the games texts; the rest read
// the same in every locale.
#pragma once

#include <string>
#include <string_view>

#include "games_ui/stage/model/stage_enums.h"

namespace qv::games {
class GamesUiLocalizations;
}

namespace qv::stage {

class StageText {
 public:
  explicit StageText(const games::GamesUiLocalizations& texts) : texts_(texts) {}

  static std::string yourTurn() { return "YOUR TURN"; }
  // "THEIR TURN" without a name; else the name in capitals with "'S TURN".
  std::string theirTurn(std::string_view name) const;
  std::string round(std::int64_t n) const;
  static std::string ready() { return "READY?"; }
  static std::string go() { return "GO!"; }
  static std::string draw() { return "DRAW"; }
  static std::string goodGame() { return "GOOD GAME"; }
  static std::string win(StageWinStyle style);
  static std::string variant(TurnVariant variant);

 private:
  const games::GamesUiLocalizations& texts_;
};

// The labels the settings and the style lab show.
std::string_view labelOf(TurnVariant variant) noexcept;
std::string_view labelOf(TurnExtra extra) noexcept;
// "TurnVariant.ring", "TurnExtra.intro".
std::string textOf(TurnVariant variant);
std::string textOf(TurnExtra extra);

}  // namespace qv::stage
