/*
 * Lists the card games and decides whether a view map can be drawn as one of them. A game id picks
 * a marker from a fixed table, the marker is tested against the view, and liar's dice then has its
 * dice numbers held to fixed limits. The limits come last because they read the map that the
 * marker test has established.
 */
#include "games_engine_card/registration/card_registration.h"

#include "games_engine_card/cardduel/cardduel_session.h"
#include "games_engine_card/liarsdice/liarsdice_session.h"

namespace qv::games::card {

namespace {

constexpr std::int64_t kTableDice = 10;
constexpr std::size_t kHandDice = 5;

const ViewMarker* cardMarkerOf(std::string_view gameId) noexcept {
  for (const auto& m : cardMarkers()) {
    if (m.gameId == gameId) return &m;
  }
  return nullptr;
}

// An absent hand fits; one that is present but not an array does not.
bool handFits(const Json* dice) noexcept {
  return dice == nullptr || (dice->is_array() && dice->size() <= kHandDice);
}

// Needs the marker test first, since counts is read here without checking that it exists.
bool diceTableFits(const Json& view) noexcept {
  if (const Json* total = member(view, "total")) {
    auto n = integerOf(*total);
    if (!n || *n < 0 || *n > kTableDice) return false;
  }
  std::int64_t sum = 0;
  // A count that is not an integer adds 0 instead of refusing the view. Counts of 5, 5 and 1 each
  // pass, but their sum of 11 is refused below.
  for (const auto& count : view["counts"]) {
    auto n = integerOf(count);
    if (n && (*n < 0 || *n > static_cast<std::int64_t>(kHandDice))) return false;
    sum += n.value_or(0);
  }
  if (sum > kTableDice || !handFits(member(view, "myDice"))) return false;
  if (const Json* reveal = member(view, "reveal")) {
    if (const Json* dice = member(*reveal, "dice"); dice && dice->is_object()) {
      if (dice->size() > 2) return false;
      for (const auto& hand : *dice) {
        if (!handFits(&hand)) return false;
      }
    }
  }
  return true;
}

}  // namespace

const std::vector<const GameDefinition*>& cardDefinitions() {
  static const std::vector<const GameDefinition*> list = {&cardduelDefinition(),
                                                          &liarsdiceDefinition()};
  return list;
}

const std::vector<ViewMarker>& cardMarkers() {
  static const std::vector<ViewMarker> markers = {
      {"cardduel", "me", MarkerKind::object},
      {"liarsdice", "counts", MarkerKind::object},
  };
  return markers;
}

bool hasCardMarker(std::string_view gameId, const Json& view) noexcept {
  const ViewMarker* m = cardMarkerOf(gameId);
  return m != nullptr && hasMarker(*m, view);
}

bool cardBoardCanShow(std::string_view gameId, const Json& view) noexcept {
  if (!hasCardMarker(gameId, view)) return false;
  if (gameId == "liarsdice") return diceTableFits(view);
  return true;
}

}  // namespace qv::games::card
