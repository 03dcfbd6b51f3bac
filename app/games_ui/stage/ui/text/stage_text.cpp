/*
 * Gives the words the stage announces and the names of its turn display choices. The round and a
 * named player's turn are built by the texts object that StageText refers to, which must outlive
 * it; the rest are fixed strings picked by enum value.
 */
#include "games_ui/stage/ui/text/stage_text.h"

#include <QString>

#include "games_ui/texts/games_ui_localizations.h"

namespace qv::stage {

std::string StageText::theirTurn(std::string_view name) const {
  // Without a name the answer is fixed English and the texts object isn't asked.
  if (name.empty()) return "THEIR TURN";
  // Capitals of any script, not only of ASCII.
  const QString upper =
      QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper();
  return texts_.stageTheirTurn(upper.toStdString());
}

std::string StageText::round(std::int64_t n) const {
  return texts_.stageRound(n);
}

std::string StageText::win(StageWinStyle style) {
  switch (style) {
    case StageWinStyle::youWin:
      return "YOU WIN";
    case StageWinStyle::ko:
      return "K.O.";
    case StageWinStyle::victory:
      return "VICTORY";
  }
  // Reached only by a value outside the enum; both labelOf() functions end the same way, with
  // their first label.
  return "YOU WIN";
}

std::string StageText::variant(TurnVariant variant) {
  return std::string(labelOf(variant));
}

// The view points at string literals, so callers may keep it.
std::string_view labelOf(TurnVariant variant) noexcept {
  switch (variant) {
    case TurnVariant::classic:
      return "Classic";
    case TurnVariant::banner:
      return "A Banner";
    case TurnVariant::panels:
      return "B Panels";
    case TurnVariant::bars:
      return "C Bars";
    case TurnVariant::ring:
      return "D Ring";
    case TurnVariant::duel:
      return "Liquid duel";
  }
  return "Classic";
}

std::string_view labelOf(TurnExtra extra) noexcept {
  switch (extra) {
    case TurnExtra::intro:
      return "E Ready-Go";
    case TurnExtra::pulse:
      return "F Last-3 pulse";
    case TurnExtra::finisher:
      return "G Finisher";
  }
  return "E Ready-Go";
}

std::string textOf(TurnVariant variant) {
  return "TurnVariant." + std::string(nameOf(variant));
}

std::string textOf(TurnExtra extra) {
  return "TurnExtra." + std::string(nameOf(extra));
}

}  // namespace qv::stage
