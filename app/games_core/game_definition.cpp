/*
 * Gives the text names of categories and kinds, and starts a session through whichever factory the
 * game has.
 */
#include "games_core/game_definition.h"

namespace qv::games {

std::string_view nameOf(GameCategory category) noexcept {
  switch (category) {
    case GameCategory::competitive:
      return "competitive";
    case GameCategory::bonding:
      return "bonding";
    case GameCategory::cooperative:
      return "cooperative";
  }
  return "competitive";
}

std::string_view nameOf(GameKind kind) noexcept {
  return kind == GameKind::realtime ? "realtime" : "turnBased";
}

std::unique_ptr<GameSession> GameDefinition::create(std::vector<std::string> players,
                                                    std::int64_t seed, std::string sessionId,
                                                    const Json& setup,
                                                    const base::Clock& clock) const {
  // Only the clock's address is passed on, so the clock must outlive a session that keeps it.
  SessionParams params{std::move(sessionId), std::move(players), seed, &clock};
  if (createWithSetup) return createWithSetup(params, setup);
  // Calling an empty std::function throws std::bad_function_call, so a game without
  // createWithSetup needs factory set.
  return factory(params);
}

}  // namespace qv::games
